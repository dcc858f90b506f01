// Menus not built yet: each gives no menu until it lands.
#include <QMenu>
#include <QPoint>

#include "gui/app/desktop.hpp"

namespace tarvo::gui {

// Each builder gives null and drops its callback uncalled, so callers have to allow for no menu
// and must not wait for a completion.
QMenu* desktop::groupMenu() { return nullptr; }
QMenu* desktop::sourcesMenuForFolder(const std::string&, std::function<void()>) { return nullptr; }
QMenu* desktop::sourcesMenuWithCallback(std::function<void()>) { return nullptr; }
QMenu* desktop::sourcesMenu() { return nullptr; }
QMenu* desktop::sourceMenuWithCallback(std::function<void()>, const config::Source&) { return nullptr; }
QMenu* desktop::sourceMenu(const config::Source&) { return nullptr; }
QMenu* desktop::newsMenuForItem(int64_t) { return nullptr; }
QMenu* desktop::newsMenu(int64_t) { return nullptr; }
// Ignores its arguments, so a null from the builders above can be passed straight in.
void desktop::showContextMenu(QMenu*, const QPoint&) {}

}  // namespace tarvo::gui
