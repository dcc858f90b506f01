/*
 * Sends a failure to Qt's log at critical level.
 */
#include "gui/app/log.hpp"

#include <QtGlobal>
#include <string>

namespace tarvo::gui {

void logError(std::string_view message, const Error& err) {
  // A string_view may lack the terminator that %s needs.
  const std::string what(message);
  qCritical("%s: %s", what.c_str(), err.message().c_str());
}

}  // namespace tarvo::gui
