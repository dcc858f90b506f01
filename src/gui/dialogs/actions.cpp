// The record's entries to the filter and add-source dialogs, for the
// window's buttons and menus.
#include "gui/app/desktop.hpp"
#include "gui/dialogs/add_source_dialog.hpp"
#include "gui/dialogs/filter_editor.hpp"

namespace tarvo::gui {

void desktop::showNewGroup() { gui::showNewGroup(*this); }
void desktop::showEditGroup() { gui::showEditGroup(*this); }
void desktop::confirmDeleteGroup() { gui::confirmDeleteGroup(*this); }
void desktop::showAddSingleSourceToFolder(const std::string& folder, std::function<void()> completion) {
  gui::showAddSingleSourceToFolder(*this, folder, std::move(completion));
}
void desktop::showAddSourcesToFolder(const std::string& folder, std::function<void()> completion) {
  gui::showAddSourcesToFolder(*this, folder, std::move(completion));
}

}  // namespace tarvo::gui
