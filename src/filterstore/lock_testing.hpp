// The filter store's lock, for tests that stand in for another process
// holding the store (the store takes it itself in every call).
#pragma once

#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/filelock.hpp"

namespace tarvo::filterstore {

// The held store lock; released (unlocked and closed) on destruction.
using StoreLock = ByteLock;

// "<tmp>/tarvo-filter-<16 hex digits>.lock" for the folder's absolute path.
std::string storeLockPath(const std::string& dir);
// Waits (polling every 25 ms) until the lock is free or ctx ends.
Result<StoreLock> acquireStoreLock(const Context& ctx, const std::string& dir);

}  // namespace tarvo::filterstore
