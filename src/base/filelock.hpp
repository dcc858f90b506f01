// A write lock on the first byte of an open file, taken as an
// open-file-description lock: it belongs to the open file, not to the
// process, so two opens within one process exclude each other as well as
// two processes.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/fd.hpp"

namespace tarvo {

class ByteLock {
 public:
  // Takes the lock on `fd`, polling every `poll` while another open holds
  // it, until it is taken or ctx ends (its error). Any other failure is
  // "lock <path>: <reason>". The descriptor is closed on failure.
  static Result<ByteLock> Acquire(const Context& ctx, UniqueFd fd, const std::string& path,
                                  std::chrono::milliseconds poll);
  // Takes the lock only when no other open holds it: none then. Failures
  // as above.
  static Result<std::optional<ByteLock>> TryAcquire(UniqueFd fd, const std::string& path);

  ByteLock(ByteLock&&) noexcept = default;
  ByteLock& operator=(ByteLock&&) = delete;
  ~ByteLock() { Release(); }

  // Unlocks and closes now; nothing when already released.
  void Release() noexcept;

 private:
  explicit ByteLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace tarvo
