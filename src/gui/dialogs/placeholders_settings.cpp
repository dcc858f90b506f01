// The settings dialog, until it lands.
#include "gui/app/desktop.hpp"

namespace tarvo::gui {

void desktop::showSettings() {}

}  // namespace tarvo::gui
