// Mending what a delete in steps that ended early (a crash, a cancel) left,
// and the maintenance lock that tells such a state from a live delete's.
//
// A delete in steps (a prune by age, a removal of feeds' items) sets state
// aside while it runs: FTS5's crisis merge off and, for a large removal,
// the table's secondary indexes dropped; it puts them back at its end. It
// holds the maintenance lock from the moment it has found something to
// delete to the end of its closing Optimize. Only a holder of the lock
// mends, always through mendWhileHeld, which reads first and writes only
// what it finds left; a handle that finds the lock held leaves the store
// as it stands. Who mends, and when:
//
//   who                                  when                          the lock
//   a removal of feeds' items            before its steps              its own, waited for
//   Optimize (the end of every fetch,    at its start                  its caller's, else tried
//     removal and prune)
//   an open with .mend (init)            once the store is current     tried, if anything is left
//   the window's start-up worker         before its reconciliation     tried, if anything is left
//     (MendStore)
//
// Every other open (list, match, export, gui, fetch) reads the store as it
// stands. A new store or an older layout is made current by its open,
// whatever the lock.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "database/database.hpp"
#include "database/internal.hpp"

namespace tarvo::database {

namespace {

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

// Whether a mend would find anything to do. Reads only, so the usual
// store, where there is nothing, is neither locked nor written.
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

}  // namespace

bool lockTaken(const Error& e) { return As<MaintenanceLockTaken>(e) != nullptr; }

Error withDeletedItems(int64_t before, Error e) {
  const DeletedItems* own = As<DeletedItems>(e);
  const int64_t n = before + (own != nullptr ? own->Count : 0);
  if (n == 0 || (own != nullptr && own->Count == n)) return e;
  std::string message = e.message();
  return Error::Typed(DeletedItems{n}, std::move(message), std::move(e));
}

// The held lock and its watcher, which shares it with the holder's thread.
struct MaintenanceLock::Held {
  mutable std::mutex mu;
  PathLock lock;
  bool taken = false;   // by another handle, after its file was removed
  bool warned = false;  // that its path became unusable
  std::condition_variable_any wake;
  std::jthread watcher;

  explicit Held(PathLock l) : lock(std::move(l)) {
    watcher = std::jthread([this](std::stop_token stop) {
      std::unique_lock<std::mutex> g(mu);
      while (!taken) {
        wake.wait_for(g, stop, kWatch, [] { return false; });
        if (stop.stop_requested()) return;
        if (!lock.Intact()) keepLocked();
      }
    });
  }

  // Under mu. A path that became unusable keeps the held lock (nobody can
  // take that path), said once.
  void keepLocked() {
    auto kept = lock.Keep();
    if (kept) {
      taken = !*kept;
      return;
    }
    if (warned) return;
    warned = true;
    logLine("tarvo: " + kept.error().message() + " (the store's maintenance goes on under the lock it holds)");
  }
};

MaintenanceLock::MaintenanceLock() = default;
MaintenanceLock::MaintenanceLock(PathLock lock) : held_(std::make_unique<Held>(std::move(lock))) {}
MaintenanceLock::MaintenanceLock(MaintenanceLock&&) noexcept = default;
MaintenanceLock& MaintenanceLock::operator=(MaintenanceLock&&) noexcept = default;
MaintenanceLock::~MaintenanceLock() = default;

Result<MaintenanceLock> MaintenanceLock::Acquire(const Context& ctx, DB& db, bool announced) {
  const std::string path = lockPath(db);
  if (path.empty()) return MaintenanceLock();
  auto lock = PathLock::Acquire(ctx, path, std::chrono::milliseconds(50), [announced] {
    if (!announced) logLine("tarvo: waiting for another process's maintenance of the store\u2026");
  });
  if (!lock) return Fail(lock.error());
  const bool waited = lock->waited();
  MaintenanceLock held(std::move(*lock));
  held.waited_ = waited;
  return held;
}

Result<std::optional<MaintenanceLock>> MaintenanceLock::Try(DB& db) {
  const std::string path = lockPath(db);
  if (path.empty()) return std::optional<MaintenanceLock>(MaintenanceLock());
  auto lock = PathLock::TryAcquire(path);
  if (!lock) return Fail(lock.error());
  if (!*lock) return std::optional<MaintenanceLock>();
  return std::optional<MaintenanceLock>(MaintenanceLock(std::move(**lock)));
}

Status MaintenanceLock::keep() {
  if (!held_) return {};
  std::lock_guard<std::mutex> g(held_->mu);
  if (!held_->taken) held_->keepLocked();
  if (!held_->taken) return {};
  return Fail(Error::Typed(MaintenanceLockTaken{},
                           "lock file " + held_->lock.path() + ": removed, and taken by another process"));
}

bool MaintenanceLock::intact() const {
  if (!held_) return true;
  std::lock_guard<std::mutex> g(held_->mu);
  return !held_->taken && held_->lock.Intact();
}

Status mendWhileHeld(const Context& ctx, DB& db, MaintenanceLock& /*held*/, bool itemIndexes) {
  auto needed = needsMend(ctx, db, itemIndexes);
  if (!needed) return Fail(needed.error());
  if (!*needed) return {};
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

Result<MendTry> mendIfFree(const Context& ctx, DB& db) {
  MendTry out;
  auto held = MaintenanceLock::Try(db);
  if (!held) {
    // A lock file that cannot be used (a folder, a link, no permission):
    // nobody holds it, and nothing is mended.
    auto needed = needsMend(ctx, db, true);
    if (!needed) return Fail(needed.error());
    out.unusable = held.error();
    out.remnant = *needed;
    return out;
  }
  if (!*held) return out;  // another handle's delete runs, and puts its state back itself
  if (auto s = mendWhileHeld(ctx, db, **held, true); !s) return Fail(s.error());
  out.held = std::move(*held);
  return out;
}

Status MendStore(const Context& ctx, DB& db) {
  auto needed = needsMend(ctx, db, true);
  if (!needed) return Fail(needed.error());
  if (!*needed) return {};
  auto tried = mendIfFree(ctx, db);
  if (!tried) return Fail(tried.error());
  // Left unmended for want of the lock: said at every open that mends.
  if (tried->unusable && tried->remnant) return Fail(*tried->unusable);
  return {};
}

}  // namespace tarvo::database
