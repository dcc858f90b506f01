// The ".migrating" lock beside the store: a byte lock (base/filelock.hpp),
// so that it excludes other processes and also other opens within this
// process.

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "base/fd.hpp"
#include "base/filelock.hpp"
#include "database/internal.hpp"

namespace tarvo::database {

Result<std::function<void()>> acquireMigrationLock(const Context& ctx, const std::string& path) {
  const std::string lockPath = path + ".migrating";
  UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return Fail(SysError("open", lockPath, errno));
  auto lock = ByteLock::Acquire(ctx, std::move(fd), lockPath, std::chrono::milliseconds(50));
  if (!lock) return Fail(lock.error());
  auto held = std::make_shared<ByteLock>(std::move(*lock));
  return std::function<void()>([held] { held->Release(); });
}

}  // namespace tarvo::database
