#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/filelock.hpp"
#include "base/filepath.hpp"
#include "base/syserror.hpp"

namespace tarvo {

namespace {

int lockByte(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  fl.l_pid = 0;  // required by open-file-description locks
  return ::fcntl(fd, F_OFD_SETLK, &fl);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class Create { No, IfMissing, New };

// The regular file at path, opened without following a link at its end
// (nonblocking, so a FIFO never holds the open up).
Result<UniqueFd> openLockFile(const std::string& path, Create create) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  if (create != Create::No) flags |= O_CREAT;
  if (create == Create::New) flags |= O_EXCL;
  UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd.valid()) {
    const int err = errno;
    if (err == ELOOP) return Fail(Error("lock file " + path + ": is a symbolic link"));
    if (err == EISDIR) return Fail(Error("lock file " + path + ": is a directory"));
    return Fail(SysError("open", path, err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Error("lock file " + path + ": not a regular file"));
  return fd;
}

// Whether path names the file open as fd.
bool atPath(int fd, const std::string& path) {
  struct stat held {}, at {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &at) == 0 && sameFile(held, at);
}

// Gives up on a path whose file keeps being replaced under each lock.
constexpr int kMaxLooks = 100;

enum class Made { Locked, Taken, Unsupported };

// A new lock file at path that is locked before it appears there, so that
// no other open can take it in between: made unnamed in the path's folder,
// locked, then linked in, which fails when something is at the path by
// then (Taken). Unsupported where the file system makes no unnamed files
// or cannot link one in; `lock` holds the lock when Locked.
Result<Made> makeLocked(const std::string& path, std::optional<ByteLock>& lock) {
  UniqueFd fd(::open(filepath::Dir(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd.valid()) return Made::Unsupported;
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  auto taken = ByteLock::TryAcquire(std::move(fd), path);
  if (!taken) return Fail(taken.error());
  if (!*taken) return Made::Unsupported;  // no one else can see it: a lock that does not work here
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return errno == EEXIST ? Made::Taken : Made::Unsupported;
  }
  lock = std::move(*taken);
  return Made::Locked;
}

}  // namespace

Result<ByteLock> ByteLock::Acquire(const Context& ctx, UniqueFd fd, const std::string& path,
                                   std::chrono::milliseconds poll) {
  for (;;) {
    if (lockByte(fd.get(), F_WRLCK) == 0) return ByteLock(std::move(fd));
    const int err = errno;
    if (err != EAGAIN && err != EACCES) return Fail(SysError("lock", path, err));
    if (ctx.WaitFor(poll)) return Fail(*ctx.Err());
  }
}

Result<std::optional<ByteLock>> ByteLock::TryAcquire(UniqueFd fd, const std::string& path) {
  if (lockByte(fd.get(), F_WRLCK) == 0) return std::optional<ByteLock>(ByteLock(std::move(fd)));
  const int err = errno;
  if (err != EAGAIN && err != EACCES) return Fail(SysError("lock", path, err));
  return std::optional<ByteLock>();
}

void ByteLock::Release() noexcept {
  if (!fd_.valid()) return;
  (void)lockByte(fd_.get(), F_UNLCK);
  fd_.reset();
}

Result<std::optional<PathLock>> PathLock::TryAcquire(const std::string& path) {
  for (int look = 0; look < kMaxLooks; ++look) {
    auto fd = openLockFile(path, Create::IfMissing);
    if (!fd) return Fail(fd.error());
    auto lock = ByteLock::TryAcquire(std::move(*fd), path);
    if (!lock) return Fail(lock.error());
    if (!*lock) return std::optional<PathLock>();
    // Removed or replaced between the open and the lock: a lock nobody
    // else would look at.
    if (atPath((*lock)->fd(), path)) return std::optional<PathLock>(PathLock(std::move(**lock), path));
  }
  return Fail(Error("lock file " + path + ": replaced at every look"));
}

Result<PathLock> PathLock::Acquire(const Context& ctx, const std::string& path, std::chrono::milliseconds poll,
                                   const std::function<void()>& waiting) {
  bool said = false;
  for (;;) {
    if (auto s = ctx.Check(); !s) return Fail(s.error());
    auto tried = TryAcquire(path);
    if (!tried) return Fail(tried.error());
    if (*tried) {
      (*tried)->waited_ = said;
      return std::move(**tried);
    }
    if (!said && waiting) waiting();
    said = true;
    if (ctx.WaitFor(poll)) return Fail(*ctx.Err());
  }
}

bool PathLock::Intact() const {
  if (atPath(lock_.fd(), path_)) return true;
  // The unusable entry Keep reported: no other open can take that either.
  struct stat at {};
  return unusable_ && ::lstat(path_.c_str(), &at) == 0 && at.st_dev == unusable_->first &&
         at.st_ino == unusable_->second;
}

Result<bool> PathLock::Keep() {
  unusable_.reset();
  // Locks the file open as fd in place of the held one: true when taken,
  // false when another open holds it, none when it left the path meanwhile.
  auto takeOver = [this](UniqueFd fd) -> Result<std::optional<bool>> {
    auto lock = ByteLock::TryAcquire(std::move(fd), path_);
    if (!lock) return Fail(lock.error());
    if (!*lock) return std::optional<bool>(false);
    if (!atPath((*lock)->fd(), path_)) return std::optional<bool>();
    lock_ = std::move(**lock);
    return std::optional<bool>(true);
  };
  for (int look = 0; look < kMaxLooks; ++look) {
    struct stat at {};
    std::optional<UniqueFd> there;
    if (::lstat(path_.c_str(), &at) != 0) {
      const int err = errno;
      if (err != ENOENT) return Fail(SysError("stat", path_, err));
      // Gone: put a new one there, locked as it appears, unless another
      // open does first.
      std::optional<ByteLock> made;
      auto how = makeLocked(path_, made);
      if (!how) return Fail(how.error());
      if (*how == Made::Taken) continue;
      if (*how == Made::Locked) {
        lock_ = std::move(*made);
        return true;
      }
      auto fd = openLockFile(path_, Create::New);
      if (!fd) {
        if (HasErrno(fd.error(), EEXIST)) continue;
        return Fail(fd.error());
      }
      there.emplace(std::move(*fd));
    } else {
      struct stat held {};
      if (::fstat(lock_.fd(), &held) == 0 && sameFile(held, at)) return true;
      if (!S_ISREG(at.st_mode)) {
        // A link, a folder, ...: nobody can lock it, so the held lock
        // still excludes every other open.
        auto fd = openLockFile(path_, Create::No);
        if (fd || IsNotExist(fd.error())) continue;  // changed meanwhile
        unusable_.emplace(at.st_dev, at.st_ino);
        return Fail(fd.error());
      }
      // Another file: held by whoever put it there, else ours now.
      auto fd = openLockFile(path_, Create::No);
      if (!fd) {
        if (IsNotExist(fd.error())) continue;
        return Fail(fd.error());
      }
      if (!atPath(fd->get(), path_)) continue;
      there.emplace(std::move(*fd));
    }
    auto taken = takeOver(std::move(*there));
    if (!taken) return Fail(taken.error());
    if (*taken) return **taken;
  }
  return Fail(Error("lock file " + path_ + ": replaced at every look"));
}

}  // namespace tarvo
