// The RSS export of the current view: the search and the document on a
// worker, then the save dialog, then the write on another worker. The
// query, the document and the writing are in app/rss_export.
#include <memory>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/transfer/rss_export.hpp"
#include "gui/dialogs/transfer/file_chooser.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

void windowDialogs::exportRSS() {
  const database::SearchQuery view = d.searchQuery();
  w.refresh.setStatusLine(gui::tr("Pripremam izvoz..."));
  d.background([this, view] {
    const Context ctx = d.shutdownContext();
    rssExportOutcome out = runRSSExport(
        ctx, [this](const Context& c, const database::SearchQuery& q) { return database::Search(c, *d.db, q); }, view,
        [this] { return d.isShuttingDown(); });
    switch (out.kind) {
      case rssExportOutcome::Kind::Silent:
        return;
      case rssExportOutcome::Kind::Error:
        d.runUI([this, err = *out.err] { w.showError(gui::tr("Greška pri izvozu"), err); });
        return;
      case rssExportOutcome::Kind::Ready:
        break;
    }
    // runUI: the dialog opens only while shutdown has not begun.
    d.runUI([this, ready = std::move(out.ready)]() mutable {
      showRSSExportDialog(std::move(ready.items), std::move(ready.bytes), ready.limited);
    });
  });
}

void windowDialogs::showRSSExportDialog(std::vector<database::FeedItem> items, std::string bytes, bool limited) {
  const auto count = static_cast<int64_t>(items.size());
  w.refresh.setStatusLine(rssReadyText(count, limited));
  // Held until the dialog's callback has written them or the dialog is gone.
  auto data = std::make_shared<const std::string>(std::move(bytes));
  items.clear();
  const exportGuard guard = exportGuardFor(d);
  openFileChooser(w.window, {true, QString::fromUtf8(kRSSExportName), {}}, [this, data, count, guard](const QString& path) {
    if (d.isShuttingDown()) return;
    const std::string target = path.toStdString();
    if (auto st = validateExportTarget(target, guard); !st) {
      w.showError(gui::tr("Greška pri izvozu"), st.error());
      return;
    }
    w.refresh.setStatusLine(gui::tr("Izvozim RSS..."));
    d.background([this, data, count, guard, target] {
      Status written = [&]() -> Status {
        auto writer = openExportFile(target, guard);
        if (!writer) return Fail(writer.error());
        return writeExportFile(**writer, *data);
      }();
      d.runUI([this, written, count] {
        if (!written) {
          w.showError(gui::tr("Greška pri izvozu"), written.error());
          return;
        }
        w.refresh.showOutcome(rssExportedText(count));
      });
    });
  });
}

}  // namespace tarvo::gui
