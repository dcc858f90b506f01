// The ".migrating" lock beside the store: taken as the maintenance lock is
// (base/filelock.hpp), on a regular file only, never opened through a
// symbolic link, so that it excludes other processes and other opens within
// this process, and nothing is made wherever a link points. A wait for
// another open's move of the legacy store says so once it passes a second.

#include <chrono>
#include <memory>
#include <optional>

#include "base/filelock.hpp"
#include "base/log.hpp"
#include "database/internal.hpp"

namespace tarvo::database {

namespace {

// A wait longer than this says so, once.
constexpr std::chrono::seconds kSayAfter{1};

}  // namespace

Result<std::function<void()>> acquireMigrationLock(const Context& ctx, const std::string& path) {
  const std::string lockPath = path + ".migrating";
  const auto began = std::chrono::steady_clock::now();
  bool said = false;
  for (;;) {
    if (auto s = ctx.Check(); !s) return Fail(s.error());
    auto tried = PathLock::TryAcquire(lockPath);
    if (!tried) return Fail(tried.error());
    if (*tried) {
      auto held = std::make_shared<std::optional<PathLock>>(std::move(*tried));
      return std::function<void()>([held] { held->reset(); });
    }
    if (!said && std::chrono::steady_clock::now() - began >= kSayAfter) {
      logLine("tarvo: waiting for another process to move the legacy store into place\u2026");
      said = true;
    }
    if (ctx.WaitFor(std::chrono::milliseconds(50))) return Fail(*ctx.Err());
  }
}

}  // namespace tarvo::database
