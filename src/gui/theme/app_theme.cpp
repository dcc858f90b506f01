#include "gui/theme/app_theme.hpp"

namespace tarvo::gui {

// Placeholder until the application theme lands.
void applyTheme(bool, double, const std::string&) {}

}  // namespace tarvo::gui
