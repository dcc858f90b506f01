// Site icons shown in the window.
#include "gui/app/desktop.hpp"

namespace tarvo::gui {

void desktop::prewarmFavicons() {
  // The window shows no site icons yet.
}

void desktop::backgroundFavicons(httpx::Client, std::vector<config::Source>) {
  // Site icons are not downloaded yet.
}

}  // namespace tarvo::gui
