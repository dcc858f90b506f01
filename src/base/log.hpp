// The standard-error log: each line starts with the local date and time
// ("2006/01/02 15:04:05 ") and ends with a line feed.
#pragma once

#include <string_view>

namespace tarvo {

void logLine(std::string_view message);

}  // namespace tarvo
