#include "base/fileio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/fd.hpp"
#include "base/syserror.hpp"

namespace tarvo {

Result<std::string> ReadFile(const std::string& path, std::size_t limit, FollowLinks follow) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (follow == FollowLinks::No) flags |= O_NOFOLLOW;
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), flags));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) return Fail(SysError("open", path, errno));

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(SysError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(SysError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(Error("read " + path + ": not a regular file"));

  const std::size_t want = limit == SIZE_MAX ? SIZE_MAX : limit + 1;
  std::string data;
  if (st.st_size > 0) data.reserve(std::min(static_cast<std::size_t>(st.st_size), want));
  char buf[65536];
  while (data.size() < want) {
    const std::size_t chunk = std::min(sizeof buf, want - data.size());
    ssize_t n = ::read(fd.get(), buf, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace tarvo
