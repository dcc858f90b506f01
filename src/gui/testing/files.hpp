// Whole-file reads and writes for the desktop's tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "testing/files_testing.hpp"

namespace tarvo::gui::testing {

// The bytes of a file; "" when it is missing or unreadable, without a test
// failure (tests poll files that are being written).
inline std::string slurp(const std::filesystem::path& p) { return tarvo::testing::readFileIfAny(p.string()); }

// Writes `data` to `p`, creating its folders.
inline void spit(const std::filesystem::path& p, std::string_view data) {
  tarvo::testing::writeFile(p.string(), data);
}

}  // namespace tarvo::gui::testing
