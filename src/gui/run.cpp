#include "gui/run.hpp"

namespace tarvo::gui {

Status RunContext(const Context&, database::DB&, const std::string&, const std::string&, const std::string&,
                  const std::string&) {
  return Fail("desktop window is not available yet");
}

}  // namespace tarvo::gui
