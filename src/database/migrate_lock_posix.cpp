// The ".migrating" lock beside the store: an open-file-description lock on
// its first byte, so that it excludes other processes and also other opens
// within this process.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "database/internal.hpp"

namespace tarvo::database {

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

Result<std::function<void()>> acquireMigrationLock(const Context& ctx, const std::string& path) {
  const std::string lockPath = path + ".migrating";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SysError("open", lockPath, errno));
  for (;;) {
    if (lockByte(fd, F_WRLCK) == 0) break;
    int err = errno;
    if (err != EAGAIN && err != EACCES) {
      ::close(fd);
      return Fail(SysError("lock", lockPath, err));
    }
    if (ctx.WaitFor(std::chrono::milliseconds(50))) {
      ::close(fd);
      return Fail(*ctx.Err());
    }
  }
  return std::function<void()>([fd] {
    (void)lockByte(fd, F_UNLCK);
    ::close(fd);
  });
}

}  // namespace tarvo::database
