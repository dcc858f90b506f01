// The sidebar's source tree.
#include "gui/app/desktop.hpp"

namespace tarvo::gui {

void desktop::reloadSources() {
  // The window has no source tree yet.
}

void desktop::refreshUnreadCounts() {
  // The window shows no unread counts yet.
}

void desktop::rebuildSourceRows() {
  // The window has no source rows yet.
}

void desktop::rebuildGroupRows() {
  // The window has no filter rows yet.
}

}  // namespace tarvo::gui
