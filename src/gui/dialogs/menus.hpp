// The items of the sources menu, for the menus that end with them (the
// source menu, the folder menu).
#pragma once

#include <functional>
#include <string>

class QMenu;

namespace tarvo::gui {

class desktop;

// Appends the sources menu's eight items for `folder` (normalised here);
// the dialogs they open call `completion` (none: nothing) after a change,
// and "Ponovo učitaj izvore" calls it after its reload.
void appendSourcesMenuItems(desktop& d, QMenu* menu, const std::string& folder, std::function<void()> completion);

}  // namespace tarvo::gui
