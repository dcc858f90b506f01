#include <fcntl.h>

#include <cerrno>

#include "base/filelock.hpp"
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

}  // namespace tarvo
