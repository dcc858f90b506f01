/*
 * Reads a regular file up to a limit, and turns a path into an absolute one with its links
 * replaced. The read checks the file type on the open descriptor, so what was checked is what is
 * read. The path walk moves elements from a queue to a resolved prefix, and a link puts its
 * target's elements at the front of the queue.
 */
#include "base/fileio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string_view>

#include "base/fd.hpp"
#include "base/filepath.hpp"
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

  // A limit of 8 gives 9, so a ninth byte shows that the file is too long. SIZE_MAX is kept as it
  // is, since adding 1 would wrap to 0 and nothing would be read.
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

namespace {

void pushElements(std::deque<std::string>& rest, std::string_view path) {
  const std::vector<std::string> elems = filepath::Elements(path);
  rest.insert(rest.begin(), elems.begin(), elems.end());
}

// As the kernel: a path may pass through this many links.
constexpr int kMaxLinks = 40;

}  // namespace

Result<std::string> ResolvePath(const std::string& path) {
  std::deque<std::string> rest;
  if (path.empty() || path.front() != '/') {
    std::string cwd(PATH_MAX, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return path;
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    // Each push goes to the front, so the working folder is pushed second to be walked first.
    pushElements(rest, path);
    pushElements(rest, cwd);
  } else {
    pushElements(rest, path);
  }
  std::string done;  // "" is the root
  bool beyond = false;  // past an element that is not there
  int links = 0;
  while (!rest.empty()) {
    std::string elem = std::move(rest.front());
    rest.pop_front();
    if (elem == ".") continue;
    if (elem == "..") {
      // Links met so far are already replaced, so cutting the last element gives the real parent:
      // "/a/b" becomes "/a", "/a" becomes "", and the root stays the root.
      const size_t slash = done.rfind('/');
      done.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    std::string next = done + "/" + elem;
    struct stat st {};
    // Once set, this stays set, even when a later ".." leads back to a folder that exists.
    if (!beyond && ::lstat(next.c_str(), &st) != 0) beyond = true;
    if (beyond || !S_ISLNK(st.st_mode)) {
      done = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return Fail(SysError("resolve", path, ELOOP));
    // One byte more than the reported length: readlink cuts a long target without an error, so a
    // full buffer means that it may be incomplete.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) {
      // Changed meanwhile: the rest as it stands.
      beyond = true;
      done = std::move(next);
      continue;
    }
    target.resize(static_cast<size_t>(n));
    // A relative target goes on from the link's own folder, which done still names because elem
    // was not added to it.
    if (!target.empty() && target.front() == '/') done.clear();
    pushElements(rest, target);
  }
  return done.empty() ? std::string("/") : done;
}

}  // namespace tarvo
