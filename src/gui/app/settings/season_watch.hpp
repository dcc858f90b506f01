// The seasonal-theme watcher re-applies the theme at each season boundary
// and at least once an hour while the seasonal colour theme is selected.
#pragma once

#include <chrono>

namespace tarvo::gui {

// How long the watcher sleeps from `now` until `next`: at least 1 second,
// at most 1 hour.
std::chrono::system_clock::duration seasonWait(std::chrono::system_clock::time_point now,
                                               std::chrono::system_clock::time_point next);

}  // namespace tarvo::gui
