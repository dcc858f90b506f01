// The composition of the rooms, and the dialogs' entries to the filter and
// add-source dialogs, for the window's buttons and menus.
#include <memory>

#include "gui/dialogs/window_dialogs.hpp"
#include "gui/dialogs/add_source_dialog.hpp"
#include "gui/dialogs/filter_editor.hpp"

namespace tarvo::gui {

void attachDialogs(desktop& d) { d.dialogs = std::make_unique<windowDialogs>(d, windowOf(d)); }

desktopWindow& attachRooms(desktop& d) {
  desktopWindow& w = attachWindow(d);
  attachDialogs(d);
  return w;
}

void windowDialogs::showNewGroup() { gui::showNewGroup(d); }
void windowDialogs::showEditGroup() { gui::showEditGroup(d); }
void windowDialogs::confirmDeleteGroup() { gui::confirmDeleteGroup(d); }
void windowDialogs::showAddSingleSourceToFolder(const std::string& folder, std::function<void()> completion) {
  gui::showAddSingleSourceToFolder(d, folder, std::move(completion));
}
void windowDialogs::showAddSourcesToFolder(const std::string& folder, std::function<void()> completion) {
  gui::showAddSourcesToFolder(d, folder, std::move(completion));
}

}  // namespace tarvo::gui
