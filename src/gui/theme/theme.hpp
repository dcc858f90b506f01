// Colour themes: the registry of built-in and custom themes, theme files,
// seasons.
#pragma once

#include <chrono>
#include <string>

#include "base/error.hpp"

namespace tarvo::gui {

// Replaces the custom themes with the theme files of `folder`.
Status LoadDirectory(const std::string& folder);

// The time of the next season boundary after `t`.
std::chrono::system_clock::time_point NextSeasonChange(std::chrono::system_clock::time_point t);

}  // namespace tarvo::gui
