// Crash-safe replacement of whole files: the data goes to a temporary file
// in the target's folder, is flushed, and is renamed over the target, so a
// crash leaves the old or the new file, never a mixture.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.hpp"

namespace tarvo::atomicfile {

// Replaces `path` with `data` inside the trusted folder `root`: refuses a
// target that is a symbolic link and a folder that resolves outside `root`.
// A new file gets `perm`; an existing one keeps its permission bits.
Status WriteWithin(const std::string& path, std::string_view data, mode_t perm, const std::string& root);

// Replaces a user-chosen `path` with `data`: refuses a target that is a
// symbolic link and any symbolically linked folder on the path.
Status WriteStrict(const std::string& path, std::string_view data, mode_t perm);

// Creates `dir` and its missing parents, new folders 0700.
Status MkdirAll(const std::string& dir);

}  // namespace tarvo::atomicfile
