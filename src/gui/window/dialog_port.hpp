// The dialogs and menus the window opens: the window's own way to the
// dialogs room above it, which implements this and is set on the window
// when the rooms are composed. A completion runs after a successful change.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/sources.hpp"

class QMenu;
class QPoint;

namespace tarvo::gui {

class windowDialogPort {
 public:
  virtual ~windowDialogPort() = default;

  virtual void showSettings() = 0;
  virtual void showNewGroup() = 0;
  virtual void showEditGroup() = 0;
  virtual void confirmDeleteGroup() = 0;
  virtual void showAddSingleSourceToFolder(const std::string& folder, std::function<void()> completion) = 0;

  // Pop-up menus; null when there is nothing to offer.
  virtual QMenu* groupMenu() = 0;
  virtual QMenu* sourcesMenu() = 0;
  virtual QMenu* sourceMenu(const config::Source& source) = 0;
  // The news menu for an item (0: none selected).
  virtual QMenu* newsMenu(int64_t itemID) = 0;
  virtual QMenu* folderTreeMenu(const std::string& folder, std::function<void()> completion) = 0;
  virtual void showContextMenu(QMenu* menu, const QPoint& globalPos) = 0;
};

}  // namespace tarvo::gui
