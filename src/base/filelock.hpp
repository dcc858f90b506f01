// A write lock on the first byte of an open file, taken as an
// open-file-description lock: it belongs to the open file, not to the
// process, so two opens within one process exclude each other as well as
// two processes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <sys/types.h>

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
  ByteLock& operator=(ByteLock&& o) noexcept {
    if (this != &o) {
      Release();
      fd_ = std::move(o.fd_);
    }
    return *this;
  }
  ~ByteLock() { Release(); }

  // Unlocks and closes now; nothing when already released.
  void Release() noexcept;
  int fd() const noexcept { return fd_.get(); }

 private:
  explicit ByteLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// A byte lock on the lock file a path names: a regular file, created (0600)
// when missing, never opened through a symbolic link, so nothing is made or
// written wherever a link points. Held means that the path names the locked
// file: a file removed or replaced between the open and the lock is let go
// and the one now there taken instead. A path that names anything but a
// regular file fails with "lock file <path>: <what it is>".
class PathLock {
 public:
  // Waits while another open holds the lock, polling every `poll` (each
  // look opens the path anew, so a file put there meanwhile counts), until
  // it is taken or ctx ends; `waiting` (when given) is called once, before
  // the first wait (waited() tells afterwards).
  static Result<PathLock> Acquire(const Context& ctx, const std::string& path, std::chrono::milliseconds poll,
                                  const std::function<void()>& waiting = nullptr);
  // Takes the lock only when no other open holds it: none then.
  static Result<std::optional<PathLock>> TryAcquire(const std::string& path);

  // For a holder to call now and then: true while the path still names the
  // held file. After a removal or a replacement, the file now at the path
  // (created when there is none) is taken instead, and false means that
  // another open holds it. A path that cannot be used as a lock file any
  // more (a link, a folder, a failed look or open) fails with a line that
  // names it, and the held lock stays as it is: no other open can take
  // such a path either.
  Result<bool> Keep();
  // Whether the path still names the held file, or the unusable entry that
  // Keep last failed on: a look only, cheap enough for every step of a
  // holder.
  bool Intact() const;

  const std::string& path() const noexcept { return path_; }
  bool waited() const noexcept { return waited_; }

 private:
  PathLock(ByteLock lock, std::string path) : lock_(std::move(lock)), path_(std::move(path)) {}
  ByteLock lock_;
  std::string path_;
  bool waited_ = false;
  std::optional<std::pair<dev_t, ino_t>> unusable_;  // device and inode
};

}  // namespace tarvo
