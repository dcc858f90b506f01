// Loading of the news list.
#include "gui/app/desktop.hpp"

namespace tarvo::gui {

void desktop::reloadItems() { reloadItemsWithScroll(true); }

void desktop::reloadItemsWithScroll(bool) {
  // The window has no news list yet.
}

}  // namespace tarvo::gui
