// The maintenance lock and the mends of what a delete in steps that ended
// early left.

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "base/fd.hpp"
#include "base/syserror.hpp"
#include "database/database.hpp"
#include "database/internal.hpp"

namespace tarvo::database {

namespace {

Result<UniqueFd> openLockFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return Fail(SysError("open", path, errno));
  return fd;
}

std::string lockPath(DB& db) {
  const std::string& store = db.connection().path;
  return store.empty() ? std::string() : store + ".maintenance";
}

// An old full-text index that an earlier build's removal set aside under
// this name, emptied about a megabyte a step (its own two records, IDs 1
// and 10, stay, since the drop opens it) and then dropped. The look and the
// delete share their transaction.
constexpr const char* kOldSearchIndex = "feed_items_fts_gone";
constexpr const char* kEmptyOldSearchIndex =
    "DELETE FROM feed_items_fts_gone_data WHERE id IN\n"
    "(SELECT id FROM feed_items_fts_gone_data WHERE id > 10 LIMIT 256)";
constexpr const char* kDropOldSearchIndex = "DROP TABLE feed_items_fts_gone";

Status dropOldSearchIndex(const Context& ctx, DB& db) {
  for (;;) {
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    // A look without the write lock first: there is none in the usual store.
    auto there = objectExists(*c, "table", kOldSearchIndex);
    if (!there) return Fail(there.error());
    if (!*there) return {};
    auto tx = sql::Tx::Begin(*c);
    if (!tx) return Fail(tx.error());
    auto old = objectExists(*c, "table", kOldSearchIndex);
    if (!old) return Fail(old.error());
    if (!*old) return {};
    auto st = c->prepare(kEmptyOldSearchIndex);
    if (!st) return Fail(st.error());
    auto n = st->exec();
    if (!n) return Fail(n.error());
    if (*n == 0) {
      if (auto s = c->exec(kDropOldSearchIndex); !s) return s;
    }
    if (auto s = tx->Commit(); !s) return s;
  }
}

// The table's missing secondary indexes, each built in a statement of its
// own.
Status createMissingItemIndexes(const Context& ctx, DB& db) {
  for (const ItemIndex& i : itemIndexes()) {
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    auto exists = objectExists(*c, "index", i.name);
    if (!exists) return Fail(exists.error());
    if (*exists) continue;
    if (auto s = c->exec(i.create); !s) return s;
  }
  return {};
}

}  // namespace

Result<MaintenanceLock> MaintenanceLock::Acquire(const Context& ctx, DB& db) {
  MaintenanceLock held;
  const std::string path = lockPath(db);
  if (path.empty()) return held;
  auto fd = openLockFile(path);
  if (!fd) return Fail(fd.error());
  auto lock = ByteLock::Acquire(ctx, std::move(*fd), path, std::chrono::milliseconds(50));
  if (!lock) return Fail(lock.error());
  held.lock_.emplace(std::move(*lock));
  return held;
}

Result<std::optional<MaintenanceLock>> MaintenanceLock::Try(DB& db) {
  MaintenanceLock held;
  const std::string path = lockPath(db);
  if (path.empty()) return std::optional<MaintenanceLock>(std::move(held));
  auto fd = openLockFile(path);
  if (!fd) return Fail(fd.error());
  auto lock = ByteLock::TryAcquire(std::move(*fd), path);
  if (!lock) return Fail(lock.error());
  if (!*lock) return std::optional<MaintenanceLock>();
  held.lock_.emplace(std::move(**lock));
  return std::optional<MaintenanceLock>(std::move(held));
}

Status mendStore(const Context& ctx, DB& db, const MaintenanceLock& /*held*/, bool itemIndexes) {
  if (auto s = dropOldSearchIndex(ctx, db); !s) return Fail(Wrap("drop old search index", s.error()));
  if (auto s = restoreSearchIndexCrisisMerge(ctx, db); !s) return s;
  {
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    if (auto s = ensureSearchIndex(*c); !s) return s;
  }
  if (itemIndexes) {
    if (auto s = createMissingItemIndexes(ctx, db); !s) return Fail(Wrap("create migration indexes", s.error()));
  }
  return {};
}

Result<bool> needsMend(const Context& ctx, DB& db, bool withItemIndexes) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto old = objectExists(*c, "table", kOldSearchIndex);
  if (!old) return Fail(old.error());
  if (*old) return true;
  auto current = searchIndexCurrent(*c);  // the crisis merge left off among the settings
  if (!current) return Fail(current.error());
  if (!*current) return true;
  if (withItemIndexes) {
    for (const ItemIndex& i : itemIndexes()) {
      auto exists = objectExists(*c, "index", i.name);
      if (!exists) return Fail(exists.error());
      if (!*exists) return true;
    }
  }
  return false;
}

Status MendStore(const Context& ctx, DB& db) {
  auto needed = needsMend(ctx, db, true);
  if (!needed) return Fail(needed.error());
  if (!*needed) return {};
  auto held = MaintenanceLock::Try(db);
  if (!held) return Fail(held.error());
  if (!*held) return {};  // another handle's delete runs, and puts its state back itself
  return mendStore(ctx, db, **held, true);
}

}  // namespace tarvo::database
