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
#include "gui/dialogs/settings_dialog.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

namespace {

void rebuildWindow(desktop& d) {
  if (!windowOf(d).window) return;
  const QString search = windowOf(d).newsUI.search ? windowOf(d).newsUI.search->text() : QString();
  windowOf(d).build();
  if (!search.isEmpty() && windowOf(d).newsUI.search) windowOf(d).newsUI.search->setText(search);
  windowOf(d).reloadItems();
  windowOf(d).refreshPreview();
}

// The retention prune of a Save, on a counted worker. A result whose
// context ended (shutdown) is dropped rather than shown as an error.
void startPrune(desktop& d) {
  d.background([&d] {
    const Context ctx = d.shutdownContext();
    pruneResult result = d.pruneWithCurrentSettings(ctx);
    d.runUI([&d, result = std::move(result), ctx] {
      const pruneReport report = reportPrune(result, ctx);
      switch (report.kind) {
        case pruneReport::Kind::Nothing:
          break;
        case pruneReport::Kind::Error:
          windowOf(d).showError(gui::tr("Greška pri brisanju starih vesti"), *report.err);
          break;
        case pruneReport::Kind::Reload: {
          // After the reload: it writes the line itself and would wipe the count.
          const int64_t removed = report.removed;
          d.addReloadDone([&d, removed] {
            windowOf(d).setStatusLine(prunedStatusText(windowOf(d).status ? windowOf(d).status->text() : QString(), removed));
          });
          windowOf(d).reloadItemsWithScroll(false);
          windowOf(d).refreshUnreadCounts();
          windowOf(d).rebuildSourceRows();
          break;
        }
      }
    });
  });
}

}  // namespace

bool saveSettingsForm(desktop& d, const settingsOptions& options, const settingsForm& opened,
                      const settingsForm& now) {
  const appSettings before = d.settings;
  const appSettings after = settingsFromForm(before, options, opened, now);
  if (auto st = saveSettingsOrRestore(d, before, after); !st) {
    windowOf(d).showError(gui::tr("Greška pri čuvanju"), st.error());
    return false;
  }
  d.setSettings(after);
  QTimer::singleShot(kApplyDelayMs, d.uiObject(), [&d, before, after] {
    d.post([&d, before, after] { firstApplyStep(d, before, after); });
  });
  return true;
}

void firstApplyStep(desktop& d, const appSettings& before, const appSettings& after) {
  if (d.isShuttingDown()) return;
  if (!compareSettings(before, after).colours) {
    mainApplyStep(d, before, after);
    return;
  }
  QPointer<QDialog> loading = themeLoadingDialog(windowOf(d).window);
  loading->open();
  QTimer::singleShot(kThemeLoadingDelayMs, d.uiObject(), [&d, before, after, loading] {
    d.post([&d, before, after, loading] {
      if (!d.isShuttingDown()) mainApplyStep(d, before, after);
      if (loading) loading->deleteLater();
    });
  });
}

void mainApplyStep(desktop& d, const appSettings& before, const appSettings& after) {
  if (d.isShuttingDown()) return;
  for (applyAction action : mainApplyActions(compareSettings(before, after))) {
    switch (action) {
      case applyAction::ApplyTheme:
        windowOf(d).applyTheme();
        break;
      case applyAction::SetLanguage:
        setLanguage(after.language);
        announceLanguageChange();  // open windows and Qt's own widgets follow
        break;
      case applyAction::Rebuild:
        rebuildWindow(d);
        break;
      case applyAction::RefreshNewsList:
        if (windowOf(d).newsUI.newsList) windowOf(d).newsUI.newsList->refresh();
        break;
      case applyAction::RefreshPreview:
        windowOf(d).refreshPreview();
        break;
      case applyAction::ToggleUnreadOnly:
        if (windowOf(d).newsUI.unreadOnlyCheck) windowOf(d).newsUI.unreadOnlyCheck->setHidden(after.hideRead);
        windowOf(d).reloadItemsWithScroll(false);
        break;
      case applyAction::NewImageClient:
        d.imageClient = d.newImageClient();
        break;
      case applyAction::Prune:
        startPrune(d);
        break;
    }
  }
}

}  // namespace tarvo::gui
