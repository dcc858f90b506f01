// Whole-file reads with system-error values ("open <path>: ...").
#pragma once

#include <string>

#include "base/error.hpp"

namespace tarvo {

Result<std::string> ReadFile(const std::string& path);

}  // namespace tarvo
