// The source deletion of the sources manager: the confirmation, the guard
// and the locked read before the deletion's steps (app/sources), and what
// the window shows of their result.
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_edit.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/app/icons/site_icon_loads.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

// Only asks. The question is answered after this call has returned, so the source is captured by
// value. Answering No runs neither callback.
void windowDialogs::confirmDeleteSource(const config::Source& source, std::function<void()> deleted,
                                        std::function<void()> failed) {
  askYesNo(w.window, gui::tr("Obriši izvor"), gui::trf("Obrisati izvor %q i sve njegove sačuvane vesti?", source.Name),
           [this, source, deleted = std::move(deleted), failed = std::move(failed)] {
             deleteSourceConfirmed(source, deleted, failed);
           });
}

void windowDialogs::deleteSourceConfirmed(const config::Source& source, std::function<void()> deleted,
                                          std::function<void()> failed) {
  // The lock is taken after Yes, so an open question never holds it. A refusal ends here without
  // calling either callback.
  auto held = lockSourcesForChange();
  if (!held) return;
  deleteSource(d, std::move(*held), source,
               [this, source, deleted = std::move(deleted), failed = std::move(failed)](const sourceDeleteOutcome& out) {
                 // Nothing was saved, so the source list is not reloaded and neither callback
                 // runs.
                 if (!out.saved) {
                   w.showError(gui::tr("Greška pri čuvanju izvora"), out.status.error());
                   return;
                 }
                 // The file was saved but a later step failed: the list is reloaded to match the
                 // file, and only this path calls `failed`.
                 if (!out.status) {
                   reloadSources(w.d);
                   w.showError(gui::tr("Greška pri brisanju izvora"), out.status.error());
                   if (failed) failed();
                   return;
                 }
                 forgetSiteIcon(w.d, source.ID);
                 refreshUnreadCounts(w.d);
                 // The news list and `deleted` wait for the reload's completion, so both work from
                 // a source list without the deleted source. The name is copied for the closing
                 // message.
                 reloadSources(w.d, [this, deleted, name = source.Name] {
                   w.reloadItems();
                   if (deleted) deleted();
                   w.refresh.showOutcome(gui::trf("Uklonjen izvor %q", name));
                 });
               });
}

}  // namespace tarvo::gui
