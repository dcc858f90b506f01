// The settings dialog's Save and the steps that bring the running window up
// to date: 25 ms after Save, and 160 ms more behind "Šema boja" when the
// colours changed. The delays are one-shot timers on the hand-off object;
// each step tests for shutdown itself.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/settings/toolkit_texts.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/dialogs/settings/settings_dialog.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

namespace {

void rebuildWindow(desktopWindow& w) {
  if (!w.window) return;
  const QString search = w.news.ui.search ? w.news.ui.search->text() : QString();
  w.build();
  if (!search.isEmpty() && w.news.ui.search) w.news.ui.search->setText(search);
  w.reloadItems();
  w.news.refreshPreview();
}

// The retention prune of a Save, on a counted worker. A result whose
// context ended (shutdown) is dropped rather than shown as an error.
void startPrune(windowDialogs& dl) {
  desktop& d = dl.d;
  desktopWindow& w = dl.w;
  d.background([&d, &w] {
    const Context ctx = d.shutdownContext();
    pruneResult result = d.pruneWithCurrentSettings(ctx);
    d.runUI([&w, result = std::move(result), ctx] {
      const pruneReport report = reportPrune(result, ctx);
      switch (report.kind) {
        case pruneReport::Kind::Nothing:
          break;
        case pruneReport::Kind::Error:
          w.showError(gui::tr("Greška pri brisanju starih vesti"), *report.err);
          break;
        case pruneReport::Kind::Reload: {
          // After the reload: it writes the line itself and would wipe the count.
          const int64_t removed = report.removed;
          w.d.addReloadDone([&w, removed] {
            w.refresh.setStatusLine(prunedStatusText(w.status ? w.status->text() : QString(), removed));
          });
          w.reloadItemsWithScroll(false);
          refreshUnreadCounts(w.d);
          w.sources.rebuildSourceRows();
          break;
        }
      }
    });
  });
}

}  // namespace

bool windowDialogs::saveSettingsForm(const settingsOptions& options, const settingsForm& opened,
                                     const settingsForm& now) {
  const appSettings before = d.settings;
  const appSettings after = settingsFromForm(before, options, opened, now);
  if (auto st = saveSettingsOrRestore(d, before, after); !st) {
    w.showError(gui::tr("Greška pri čuvanju"), st.error());
    return false;
  }
  d.setSettings(after);
  QTimer::singleShot(kApplyDelayMs, d.uiObject(), [this, before, after] {
    d.post([this, before, after] { firstApplyStep(before, after); });
  });
  return true;
}

void windowDialogs::firstApplyStep(const appSettings& before, const appSettings& after) {
  if (d.isShuttingDown()) return;
  if (!compareSettings(before, after).colours) {
    mainApplyStep(before, after);
    return;
  }
  QPointer<QDialog> loading = themeLoadingDialog(w.window);
  loading->open();
  QTimer::singleShot(kThemeLoadingDelayMs, d.uiObject(), [this, before, after, loading] {
    d.post([this, before, after, loading] {
      if (!d.isShuttingDown()) mainApplyStep(before, after);
      if (loading) loading->deleteLater();
    });
  });
}

void windowDialogs::mainApplyStep(const appSettings& before, const appSettings& after) {
  if (d.isShuttingDown()) return;
  for (applyAction action : mainApplyActions(compareSettings(before, after))) {
    switch (action) {
      case applyAction::ApplyTheme:
        w.applyTheme();
        break;
      case applyAction::SetLanguage:
        setLanguage(after.language);
        announceLanguageChange();  // open windows and Qt's own widgets follow
        break;
      case applyAction::Rebuild:
        rebuildWindow(w);
        break;
      case applyAction::RebindNewsList:
        if (w.news.ui.newsList) w.news.ui.newsList->rebind();
        break;
      case applyAction::RefreshPreview:
        w.news.refreshPreview();
        break;
      case applyAction::ToggleUnreadOnly:
        if (w.news.ui.unreadOnlyCheck) w.news.ui.unreadOnlyCheck->setHidden(after.hideRead);
        w.reloadItemsWithScroll(false);
        break;
      case applyAction::NewImageClient:
        d.renewImageClient();
        break;
      case applyAction::Prune:
        startPrune(*this);
        break;
    }
  }
}

}  // namespace tarvo::gui
