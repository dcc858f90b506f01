// Whole-file reads with system-error values ("open <path>: ...").
#pragma once

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace tarvo {

// No: a link as the last part of the path fails the open (ELOOP).
enum class FollowLinks { Yes, No };

// Reads a regular file of at most `limit` bytes. No more than limit + 1
// bytes are read: a longer file comes back one byte over, and the caller
// refuses it with its own error without the rest being read. The open
// never waits (a FIFO or device does not block it); anything but a regular
// file is refused after the open, a folder with "read <path>: is a
// directory", anything else with "read <path>: not a regular file".
Result<std::string> ReadFile(const std::string& path, std::size_t limit, FollowLinks follow = FollowLinks::Yes);

}  // namespace tarvo
