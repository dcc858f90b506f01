// The ".migrating" lock beside the store: taken as the maintenance lock is
// (base/filelock.hpp), on a regular file only, never opened through a
// symbolic link, so that it excludes other processes and other opens within
// this process, and nothing is made wherever a link points.

#include <chrono>
#include <memory>
#include <optional>

#include "base/filelock.hpp"
#include "database/internal.hpp"

namespace tarvo::database {

Result<std::function<void()>> acquireMigrationLock(const Context& ctx, const std::string& path) {
  auto lock = PathLock::Acquire(ctx, path + ".migrating", std::chrono::milliseconds(50));
  if (!lock) return Fail(lock.error());
  auto held = std::make_shared<std::optional<PathLock>>(std::move(*lock));
  return std::function<void()>([held] { held->reset(); });
}

}  // namespace tarvo::database
