// The sidebar's source tree.
#include "gui/app/desktop.hpp"

namespace tarvo::gui {

void desktop::reloadSources() {
  // The window has no source tree yet.
}

void desktop::refreshUnreadCounts() {
  // The window shows no unread counts yet.
}

}  // namespace tarvo::gui
