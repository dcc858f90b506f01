// Whole-file reads with system-error values ("open <path>: ..."), and a
// path resolved as the kernel reads it.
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

// The absolute path without links, "." or ".." that the kernel reaches by
// path: each element in turn, a symbolic link (the last element's too, also
// a dangling one) replaced by its target, ".." taken from the folder reached
// so far, so that ".." after a linked folder is the parent of the link's
// target. From the first element that does not exist (or cannot be looked
// at) on, the rest is joined as it stands, as creating those folders in
// turn reaches it. A relative path without a working folder comes back as
// it stands. Fails only on a loop of links ("resolve <path>: too many
// levels of symbolic links").
Result<std::string> ResolvePath(const std::string& path);

}  // namespace tarvo
