// Crash-safe replacement of whole files: the data goes to a temporary file
// in the target's folder, is flushed, and is renamed over the target, so a
// crash leaves the old or the new file, never a mixture.
#pragma once

#include <functional>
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

// WriteStrict with the data written piece by piece by `produce`, through
// the sink it is handed, into the temporary file; a large file is then never
// held whole. A failure of `produce` is returned unchanged and leaves the
// old file (or none) in place.
using Sink = std::function<Status(std::string_view)>;
using Producer = std::function<Status(const Sink&)>;
Status WriteStrictFrom(const std::string& path, const Producer& produce, mode_t perm);

// Creates `dir` and its missing parents, new folders 0700.
Status MkdirAll(const std::string& dir);

}  // namespace tarvo::atomicfile
