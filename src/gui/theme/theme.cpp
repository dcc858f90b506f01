#include "gui/theme/theme.hpp"

namespace tarvo::gui {

// Placeholders until the registry lands.
Status LoadDirectory(const std::string&) { return {}; }

std::chrono::system_clock::time_point NextSeasonChange(std::chrono::system_clock::time_point t) {
  return t + std::chrono::hours(24 * 90);
}

}  // namespace tarvo::gui
