// The source deletion of the sources manager: the confirmation, the locked
// removal and save, the store step on a worker and its result.
#include <algorithm>
#include <optional>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/source_editor.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

// Deletes a source in two stages: its entry leaves the source file under the lock, then a worker
// removes what the store holds for it. The mutation mark raised before the save is dropped on both
// ways out, at once when the save fails and otherwise at the end of the UI callback. A failed
// store step puts the entry back in the file. The question holds its own copy of the source, so
// the caller's reference may end before the answer.
void confirmDeleteSource(desktop& d, const config::Source& source, std::function<void()> deleted,
                         std::function<void()> failed) {
  askYesNo(windowOf(d).window, gui::tr("Obriši izvor"), gui::trf("Obrisati izvor %q i sve njegove sačuvane vesti?", source.Name),
           [&d, source, deleted = std::move(deleted), failed = std::move(failed)] {
             deleteSourceConfirmed(d, source, deleted, failed);
           });
}

void deleteSourceConfirmed(desktop& d, const config::Source& source, std::function<void()> deleted,
                           std::function<void()> failed) {
  auto held = lockSourcesForChange(d);
  if (!held) return;
  std::optional<sourceDocumentLock>& lock = held->lock;
  config::Document* doc = &held->doc;
  // Matches by ID, so duplicates of the entry go too; when the ID is already gone, the save and
  // the store step still run.
  std::erase_if(doc->Sources, [&source](const config::Source& s) { return s.ID == source.ID; });
  d.beginSourceMutation(*lock);
  if (auto st = doc->Save(d.sourcesPath); !st) {
    d.endSourceMutation();
    lock.reset();
    windowOf(d).showError(gui::tr("Greška pri čuvanju izvora"), st.error());
    return;
  }
  // Released before the worker starts, so the store step does not hold the file; the mutation mark
  // stays raised meanwhile.
  lock.reset();
  d.background([&d, source, deleted = std::move(deleted), failed = std::move(failed)] {
    Status st = storeDeleteFeed(d, d.shutdownContext(), source.ID);
    d.runUI([&d, source, deleted, failed, st] {
      if (!st) {
        // The entry as the manager showed it returns at the end of the list.
        auto restored = d.updateSourceDocument([&source](config::Document& doc) {
          // The lock was free while the worker ran, so another change may have put the ID back;
          // the check avoids a second entry.
          const bool present = std::any_of(doc.Sources.begin(), doc.Sources.end(),
                                           [&source](const config::Source& s) { return s.ID == source.ID; });
          if (!present) doc.Sources.push_back(source);
          return Status{};
        });
        if (!restored) logError("Failed to restore source after delete failure", restored.error());
        windowOf(d).reloadSources();
        windowOf(d).showError(gui::tr("Greška pri brisanju izvora"), st.error());
        if (failed) failed();
      } else {
        windowOf(d).forgetSourceIcon(source.ID);
        windowOf(d).refreshUnreadCounts();
        windowOf(d).reloadSourcesThen([&d, deleted, name = source.Name] {
          windowOf(d).reloadItems();
          if (deleted) deleted();
          windowOf(d).setStatusLine(gui::trf("Uklonjen izvor %q", name));
        });
      }
      // Last, so the mark still stands while a failed step writes the entry back.
      d.endSourceMutation();
    });
  });
}

}  // namespace tarvo::gui
