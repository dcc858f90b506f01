// Loading of the news list.
#include "gui/app/desktop.hpp"

namespace tarvo::gui {

void desktop::reloadItems() { reloadItemsWithScroll(true); }

void desktop::reloadItemsWithScroll(bool) {
  // The window has no news list yet.
}

void desktop::refreshPreview() {
  // The window has no preview pane yet.
}

void desktop::clearHoveredLink(int64_t) {
  // The status bar shows no hovered link yet.
}

void desktop::refreshNewsRow(int64_t) {
  // The window has no news rows yet.
}

}  // namespace tarvo::gui
