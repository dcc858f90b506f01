// Site icons shown in the window.
#include "gui/app/desktop.hpp"

namespace tarvo::gui {

void desktop::prewarmFavicons() {
  // The window shows no site icons yet.
}

}  // namespace tarvo::gui
