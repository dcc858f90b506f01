// The sources manager, until it lands.
#include "gui/app/desktop.hpp"

namespace tarvo::gui {

void desktop::showSourcesManager() {}

}  // namespace tarvo::gui
