// Pieces of the theme registry shared by its sources and tests.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "gui/theme/theme.hpp"

namespace tarvo::gui {
class appTheme;
}

namespace tarvo::gui::detail {

// Largest theme file read (1 MiB; exactly this size is accepted).
inline constexpr std::size_t kMaxThemeFileBytes = std::size_t{1} << 20;

// The built-in themes as theme-file YAML, in registration order.
std::span<const std::string_view> builtinThemeFiles();

// The first failure of the theme's checks ("theme key is required", ...).
Status validate(const Schema& s);

// Reads a regular file of at most `limit` bytes: anything else (a FIFO, a
// device, a folder, also behind a link) is refused with "not a regular file"
// without blocking, a larger file (also one that grew after its size was
// read) with "theme file too large". `afterStat` runs on the open descriptor
// once its size was checked (tests use it to grow the file).
Result<std::string> readThemeFile(const std::string& path, std::size_t limit = kMaxThemeFileBytes,
                                  const std::function<void(int fd)>& afterStat = {});

// Makes `theme` the current theme (what currentAppTheme returns).
void installAppTheme(std::shared_ptr<const appTheme> theme);

}  // namespace tarvo::gui::detail
