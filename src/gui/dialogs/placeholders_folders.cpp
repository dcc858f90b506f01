// Folder menus, OPML and RSS export, until they land.
#include <QMenu>

#include "gui/app/desktop.hpp"

namespace tarvo::gui {

QMenu* desktop::folderMenu(const std::string&, std::function<void()>) { return nullptr; }
QMenu* desktop::folderTreeMenu(const std::string&, std::function<void()>) { return nullptr; }
void desktop::exportOPML() {}
void desktop::showImportOPMLToFolder(const std::string&, std::function<void()>) {}
void desktop::showImportOPML(std::function<void()>) {}
void desktop::exportRSS() {}

}  // namespace tarvo::gui
