// Adoption of the store file of the earlier layout ("zimbet.db").

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/filepath.hpp"
#include "base/log.hpp"
#include "base/quote.hpp"
#include "database/internal.hpp"

namespace tarvo::database {

namespace {

constexpr std::string_view kStoreName = "morvask.db";
constexpr std::string_view kLegacyName = "zimbet.db";
// The move in migrateLegacyDatabase spells out the same three suffixes, so a change here belongs
// there too.
constexpr const char* kSidecars[] = {"-wal", "-shm", "-journal"};

Status renamePath(const std::string& from, const std::string& to) {
  if (legacyRename(from.c_str(), to.c_str()) != 0) {
    // Copied first, since building the message may overwrite errno.
    int err = errno;
    return Fail(SysError("rename", fmt::format("{} {}", from, to), err));
  }
  return {};
}

// A rename outlasts a power loss only once its directory is synced. Failures are ignored, because
// the files have already moved by then.
void syncDir(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;
  (void)::fsync(fd.get());
}

}  // namespace

// Every rename here, the undo's included, goes through this pointer, so a test can make a chosen
// one fail.
RenameFunc legacyRename = ::rename;

Status statPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
  return {};
}

// Tries p, then p-1, p-2 and so on up to kMaxOrphanSuffix. Only "not found" counts as free, since
// a rename onto an existing file would replace it. The name is not reserved; the migration lock
// keeps other opens from choosing it too.
Result<std::string> uniqueOrphanPath(const std::string& p) {
  auto free = [](const std::string& candidate) {
    auto st = statPath(candidate);
    return !st && IsNotExist(st.error());
  };
  if (free(p)) return p;
  for (int i = 1; i <= kMaxOrphanSuffix; ++i) {
    std::string candidate = fmt::format("{}-{}", p, i);
    if (free(candidate)) return candidate;
  }
  return Fail(fmt::format("no free name for {} after {} tries", quote(p), kMaxOrphanSuffix));
}

Status adoptLegacySidecars(const std::string& path, const std::string& legacyPath) {
  for (const char* s : kSidecars) {
    const std::string legacySidecar = legacyPath + s;
    if (auto st = statPath(legacySidecar); !st) {
      if (IsNotExist(st.error())) continue;
      return Fail(Wrap("inspect legacy sidecar", st.error()));
    }
    // Present or absent makes no difference; only a failure to tell stops the work, before this
    // companion is renamed.
    if (auto st = statPath(path + s); !st && !IsNotExist(st.error())) {
      return Fail(Wrap("inspect target sidecar", st.error()));
    }
    auto target = uniqueOrphanPath(legacySidecar + ".orphan");
    if (!target) return Fail(Wrap("quarantine legacy sidecar", target.error()));
    if (auto st = renamePath(legacySidecar, *target); !st) {
      return Fail(Wrap("quarantine legacy sidecar", st.error()));
    }
    logLine("tarvo: quarantined legacy sidecar " + *target);
  }
  return {};
}

Status migrateLegacyDatabase(const Context& ctx, const std::string& path) {
  if (auto st = ctx.Check(); !st) return st;
  // Returns before the lock is taken, so a store of another name gets no lock file beside it.
  if (filepath::Base(path) != kStoreName) return {};

  auto release = acquireMigrationLock(ctx, path);
  if (!release) return Fail(release.error());
  // Releases the lock on every return below, after the undo or the directory sync.
  struct Unlock {
    std::function<void()>& fn;
    ~Unlock() { fn(); }
  } unlock{*release};

  const std::string dir = filepath::Dir(path);
  const std::string legacy = filepath::Join(dir, kLegacyName);

  if (auto st = statPath(path); st) {
    return adoptLegacySidecars(path, legacy);
  } else if (!IsNotExist(st.error())) {
    return Fail(Wrap("inspect database", st.error()));
  }

  if (auto st = statPath(legacy); !st) {
    if (IsNotExist(st.error())) return {};
    return Fail(Wrap("inspect legacy database", st.error()));
  }

  // Companions first, the main file last: until it has moved, no current
  // store exists and the next open tries again.
  std::vector<std::string> toMove;
  for (std::string candidate : {legacy + "-wal", legacy + "-shm", legacy + "-journal", legacy}) {
    if (auto st = statPath(candidate); !st) {
      if (IsNotExist(st.error())) continue;
      return Fail(Wrap("inspect legacy database file", st.error()));
    }
    toMove.push_back(std::move(candidate));
  }

  std::vector<std::pair<std::string, std::string>> moved;
  // Puts back the newest move first. A failed rename back is ignored, and the caller still gets
  // the error that led here.
  auto undo = [&moved] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)legacyRename(it->second.c_str(), it->first.c_str());
  };
  for (const std::string& from : toMove) {
    // A cancel between two moves undoes the earlier ones; after the last move it is no longer
    // looked at.
    if (auto st = ctx.Check(); !st) {
      undo();
      return st;
    }
    // Keeps the suffix: "/d/zimbet.db-wal" less the 12 characters of "/d/zimbet.db" leaves "-wal",
    // giving "/d/morvask.db-wal". The main file leaves nothing, giving path itself.
    std::string to = path + from.substr(legacy.size());
    if (auto st = renamePath(from, to); !st) {
      undo();
      return Fail(Wrap("migrate legacy database", st.error()));
    }
    moved.emplace_back(from, std::move(to));
  }
  syncDir(dir);
  return {};
}

}  // namespace tarvo::database
