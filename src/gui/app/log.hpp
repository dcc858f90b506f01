// The desktop's error log: Qt's message log (standard error by default), in
// English, for failures that are not shown or are shown and also kept.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace tarvo::gui {

// Writes "<message>: <error>".
void logError(std::string_view message, const Error& err);

}  // namespace tarvo::gui
