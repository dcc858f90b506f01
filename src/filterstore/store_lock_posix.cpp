// The store lock: a byte lock (base/filelock.hpp) on a lock file in the
// temporary folder, so two operations of one process exclude each other as
// well as two processes.
//
// The lock file has a predictable name in a folder every user can write,
// so it is opened without following a link and refused unless it is a
// regular file of the current user: another user could otherwise hold it
// to block the store or point it elsewhere.

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/filepath.hpp"
#include "base/syserror.hpp"
#include "filterstore/internal.hpp"

namespace tarvo::filterstore {

namespace {

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? std::string(t) : std::string("/tmp");
}

}  // namespace

std::string storeLockPath(const std::string& dir) {
  auto abs = filepath::Abs(dir);
  const std::string key = abs ? *abs : dir;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(key.data(), key.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", md[i]);
  return filepath::Join(tempDir(), "tarvo-filter-" + hex + ".lock");
}

Result<StoreLock> acquireStoreLock(const Context& ctx, const std::string& dir) {
  const std::string path = storeLockPath(dir);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    if (errno == ELOOP) return Fail("refuse filter store lock " + path + ": it is a symbolic link");
    return Fail(SysError("open", path, errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return Fail("refuse filter store lock " + path + ": not a regular file owned by the current user");
  }
  return ByteLock::Acquire(ctx, std::move(fd), path, std::chrono::milliseconds(25));
}

}  // namespace tarvo::filterstore
