#include "atomicfile/atomicfile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "base/fd.hpp"
#include "base/filepath.hpp"
#include "base/syserror.hpp"

namespace tarvo::atomicfile {

namespace {

constexpr int maxTempAttempts = 10000;

Result<std::string> realPath(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return Fail(SysError("lstat", path, errno));
  std::string out(r);
  std::free(r);
  return out;
}

// The path resolved through links, else its absolute form.
std::optional<std::string> resolvedOrAbs(const std::string& path) {
  if (auto r = realPath(path)) return *r;
  if (auto a = filepath::Abs(path)) return *a;
  return std::nullopt;
}

bool withinRoot(const std::string& root, const std::string& folder) {
  auto r = resolvedOrAbs(root);
  auto f = resolvedOrAbs(folder);
  if (!r || !f) return false;
  auto rel = filepath::Rel(*r, *f);
  if (!rel) return false;
  return !(*rel == ".." || rel->starts_with("../"));
}

bool hasAnySymlinkComponent(const std::string& folder) {
  auto abs = filepath::Abs(folder);
  if (!abs) return true;
  std::string current = "/";
  size_t i = 1;
  while (i <= abs->size()) {
    size_t j = abs->find('/', i);
    if (j == std::string::npos) j = abs->size();
    if (j > i) {
      current = filepath::Join(current, std::string_view(*abs).substr(i, j - i));
      struct stat st;
      if (::lstat(current.c_str(), &st) != 0) return false;
      if (S_ISLNK(st.st_mode)) return true;
    }
    i = j + 1;
  }
  return false;
}

// The folder an open descriptor names now.
std::optional<std::string> fdPath(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buf(4096);
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<size_t>(n));
}

Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", name, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

constexpr std::string_view kTempPrefix = ".tarvo-";

// Whether name is one of our temporaries: the prefix and a decimal number.
bool isTempName(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || name.size() == kTempPrefix.size()) return false;
  for (char ch : name.substr(kTempPrefix.size())) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// Removes the temporaries that writes killed before their rename left in
// the folder. A writer holds a lock on its temporary for as long as it
// lives, so one whose lock can be taken has no writer any more. Failures
// are passed over: this is tidying, never a reason to fail the write.
void removeStaleTemporaries(int dirfd) {
  int listfd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listfd < 0) return;
  DIR* d = ::fdopendir(listfd);
  if (d == nullptr) {
    ::close(listfd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    if (isTempName(e->d_name)) stale.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : stale) {
    UniqueFd f(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f.valid()) continue;
    struct stat held, named;
    if (::fstat(f.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live writer's
    // Still the file that was locked under that name.
    if (::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev) {
      continue;
    }
    ::unlinkat(dirfd, name.c_str(), 0);
  }
}

Status write(const std::string& path, const Producer& produce, mode_t perm, const std::string& root) {
  std::string folder = filepath::Dir(path);
  if (auto st = MkdirAll(folder); !st) return Fail(Wrap("create directory", st.error()));

  std::string name = filepath::Base(path);
  std::string target = path;
  int dirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!root.empty()) {
    if (!withinRoot(root, folder)) return Fail("refuse to write outside trusted directory: " + folder);
    auto resolved = realPath(folder);
    if (!resolved) return Fail(Wrap("resolve directory", resolved.error()));
    folder = *resolved;
    target = filepath::Join(folder, name);
    dirFlags |= O_NOFOLLOW;  // resolved: no link may appear here now
  } else {
    struct stat st;
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Fail("refuse to write through symlinked directory: " + folder);
    }
    dirFlags |= O_NOFOLLOW;
  }

  // Everything below works relative to this descriptor, so the folder
  // checked is the folder written.
  UniqueFd dir(::open(folder.c_str(), dirFlags));
  if (!dir.valid()) {
    if (errno == ELOOP) return Fail("refuse to write through symlinked directory: " + folder);
    return Fail(Wrap("create temporary file", SysError("open", folder, errno)));
  }
  if (!root.empty()) {
    auto actual = fdPath(dir.get());
    if (!actual || !withinRoot(root, *actual)) return Fail("refuse to write outside trusted directory: " + folder);
  }

  struct stat st;
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return Fail("refuse to write through symlink: " + target);
    perm = st.st_mode & 0777;
  }

  removeStaleTemporaries(dir.get());

  std::random_device rd;
  std::string tmpName;
  int tmp = -1;
  for (int attempt = 0; attempt < maxTempAttempts; ++attempt) {
    tmpName = std::string(kTempPrefix) + std::to_string(rd());
    tmp = ::openat(dir.get(), tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (tmp < 0) {
      if (errno != EEXIST) break;
      continue;
    }
    // Held until the file is closed, so that another writer's tidying
    // leaves this temporary alone. Such a writer may have taken it as
    // left over before the lock was set: then it is gone, and another
    // name is tried. Where the folder takes no locks, no tidying removes
    // anything either.
    struct stat st;
    if (::flock(tmp, LOCK_EX) != 0 || ::fstat(tmp, &st) != 0 || st.st_nlink > 0) break;
    ::close(tmp);
    tmp = -1;
    errno = EEXIST;
  }
  if (tmp < 0) {
    return Fail(Wrap("create temporary file", SysError("open", filepath::Join(folder, tmpName), errno)));
  }
  UniqueFd file(tmp);
  std::string tmpPath = filepath::Join(folder, tmpName);
  bool renamed = false;
  struct Cleanup {
    int dirfd;
    const std::string& name;
    const bool& renamed;
    ~Cleanup() {
      if (!renamed) ::unlinkat(dirfd, name.c_str(), 0);
    }
  } cleanup{dir.get(), tmpName, renamed};

  const Sink sink = [&](std::string_view data) -> Status {
    if (auto w = writeAll(file.get(), data, tmpPath); !w) return Fail(Wrap("write temporary file", w.error()));
    return {};
  };
  if (auto w = produce(sink); !w) return w;
  if (::fchmod(file.get(), perm) != 0) return Fail(Wrap("set temporary mode", SysError("chmod", tmpPath, errno)));
  if (::fsync(file.get()) != 0) return Fail(Wrap("sync temporary file", SysError("sync", tmpPath, errno)));
  if (file.close() != 0) return Fail(Wrap("close temporary file", SysError("close", tmpPath, errno)));
  if (::renameat(dir.get(), tmpName.c_str(), dir.get(), name.c_str()) != 0) {
    return Fail(Wrap("replace file", SysError("rename " + tmpPath, target, errno)));
  }
  renamed = true;
  ::fsync(dir.get());  // a failure here is not reported: the file is in place
  return {};
}

}  // namespace

Status MkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", dir, ENOTDIR));
  }
  std::string parent = filepath::Dir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto p = MkdirAll(parent); !p) return p;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int e = errno;
    // Another writer may have made it in the meantime.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", dir, e));
  }
  return {};
}

namespace {

Producer whole(std::string_view data) {
  return [data](const Sink& sink) { return sink(data); };
}

}  // namespace

Status WriteWithin(const std::string& path, std::string_view data, mode_t perm, const std::string& root) {
  return write(path, whole(data), perm, root);
}

Status WriteStrict(const std::string& path, std::string_view data, mode_t perm) {
  return WriteStrictFrom(path, whole(data), perm);
}

Status WriteStrictFrom(const std::string& path, const Producer& produce, mode_t perm) {
  std::string folder = filepath::Dir(path);
  if (auto st = MkdirAll(folder); !st) return Fail(Wrap("create directory", st.error()));
  if (hasAnySymlinkComponent(folder)) return Fail("refuse to write through symlinked directory: " + folder);
  return write(path, produce, perm, "");
}

}  // namespace tarvo::atomicfile
