// Removing a large share of the store's items: the stepped delete with the
// secondary indexes of feed_items set aside while it runs and, when few
// rows stay, the full-text index built anew from them.

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "database/internal.hpp"

namespace tarvo::database {

namespace {

// Deleting a row costs a write in each of the table's fourteen secondary
// indexes, at a place of its own in each: with most of a store going, four
// fifths of the removal's time and of the pages it wrote were theirs
// (each step's commit wrote most of the pages of every index again). When
// enough items go, at most a fifth of the rows stays and the store is not
// so large that one index's drop holds the connection long (LargeRemoval's
// mostRows), the indexes are dropped first, one a step, and built again
// from the rows left, one a step: dropping one costs a write of its pages
// (secure_delete), building one a read of the rows left, which bounds the
// rows left.
constexpr int64_t kGoingPerKept = 4;
constexpr int64_t kMostKept = 50000;

// The full-text index's delete trigger reads each row's text again to
// remove its terms, and the terms' deletions are merged into the index
// later, at times inside a step for seconds. When no more rows stay than
// one step can index, the trigger is dropped for the removal (the index
// then still holds the rows deleted: every read joins the table, and the
// open rebuilds an index whose trigger is missing); in one step the index
// is set aside under another name and a new one is filled from the rows
// left, with its triggers; the old one is then emptied in steps and
// dropped. Indexing 5,000 rows takes about a fifth of a second on a quiet
// machine (LargeRemoval).
constexpr const char* kDropDeleteTrigger = "DROP TRIGGER IF EXISTS feed_items_fts_ad";
constexpr const char* kSetSearchIndexAside[] = {
    "DROP TRIGGER IF EXISTS feed_items_fts_ai",
    "DROP TRIGGER IF EXISTS feed_items_fts_ad",
    "DROP TRIGGER IF EXISTS feed_items_fts_au",
    "ALTER TABLE feed_items_fts RENAME TO feed_items_fts_gone",
};
constexpr const char* kFillSearchIndex =
    "INSERT INTO feed_items_fts(rowid, search_text) SELECT id, search_text FROM feed_items";
// About a megabyte of the old index's pages a step; its own two records
// (IDs 1 and 10, its averages and its list of segments) stay, since the
// drop opens it.
constexpr const char* kEmptyOldSearchIndex =
    "DELETE FROM feed_items_fts_gone_data WHERE id IN\n"
    "(SELECT id FROM feed_items_fts_gone_data WHERE id > 10 LIMIT 256)";
constexpr const char* kDropOldSearchIndex = "DROP TABLE feed_items_fts_gone";

using StepFunc = std::function<Status(sql::Conn&)>;

// The steps of a removal: each in a transaction of its own, its pages
// copied back into the file by a checkpoint on a connection and thread of
// their own, as a write batch's are (a drop writes thousands of pages;
// checkpointed inside its commit, with the sync, it held the connection
// twice as long), then betweenSteps.
struct RemovalSteps {
  DB& db;
  const std::function<void()>& betweenSteps;
  std::optional<LogCheckpointer> checkpointer;  // from the first step on

  Status run(const Context& ctx, const StepFunc& fn) {
    if (!checkpointer) checkpointer.emplace(db);
    {
      auto c = acquire(ctx, db);
      if (!c) return Fail(c.error());
      // Restored before the lease goes, after the commit or the rollback.
      struct LogLeftToCheckpointer {
        sqlite3* h;
        ~LogLeftToCheckpointer() { sqlite3_wal_autocheckpoint(h, kAutoCheckpointPages); }
      } left{c->raw()};
      if (checkpointer->Active()) sqlite3_wal_autocheckpoint(c->raw(), kCheckpointBehindPages);
      auto tx = sql::Tx::Begin(*c);
      if (!tx) return Fail(tx.error());
      if (auto s = fn(*c); !s) return s;
      if (auto s = tx->Commit(); !s) return s;
    }
    checkpointer->request();
    if (betweenSteps) betweenSteps();
    return {};
  }
};

// Each index's statement in a step of its own. A statement of an index
// that is already (or not yet) there is skipped.
Status eachIndex(const Context& ctx, RemovalSteps& steps, bool create) {
  for (const ItemIndex& i : itemIndexes()) {
    {
      auto c = acquire(ctx, steps.db);
      if (!c) return Fail(c.error());
      auto exists = objectExists(*c, "index", i.name);
      if (!exists) return Fail(exists.error());
      if (*exists == create) continue;
    }
    auto s = steps.run(ctx, [&](sql::Conn& c) { return c.exec(create ? i.create : i.drop); });
    if (!s) return s;
  }
  return {};
}

Result<bool> exists(const Context& ctx, DB& db, std::string_view kind, std::string_view name) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  return objectExists(*c, kind, name);
}

// The new full-text index of the rows there are, in one step.
Status newSearchIndex(const Context& ctx, RemovalSteps& steps) {
  return steps.run(ctx, [](sql::Conn& c) -> Status {
    for (const char* q : kSetSearchIndexAside) {
      if (auto s = c.exec(q); !s) return s;
    }
    if (auto s = createSearchIndexOn(c); !s) return s;
    return c.exec(kFillSearchIndex);
  });
}

// Empties and drops an index set aside, when there is one.
Status dropOldSearchIndex(const Context& ctx, RemovalSteps& steps) {
  for (;;) {
    auto old = exists(ctx, steps.db, "table", "feed_items_fts_gone");
    if (!old) return Fail(old.error());
    if (!*old) return {};
    auto s = steps.run(ctx, [](sql::Conn& c) -> Status {
      auto st = c.prepare(kEmptyOldSearchIndex);
      if (!st) return Fail(st.error());
      auto n = st->exec();
      if (!n) return Fail(n.error());
      if (*n == 0) return c.exec(kDropOldSearchIndex);
      return {};
    });
    if (!s) return s;
  }
}

// Copies the log back into the file from a connection of its own, on
// this thread: the Optimize that follows a removal then finds little left
// to copy while it holds the connection (the last steps write the old
// index's pages, a quarter of a gigabyte at 200,000 items).
void checkpointAside(DB& db) {
  const std::string file = FilePath(db);
  if (file.empty()) return;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    // The first read opens the log; a checkpoint before it does nothing.
    (void)sqlite3_exec(h, "PRAGMA journal_mode", nullptr, nullptr, nullptr);
    (void)sqlite3_wal_checkpoint_v2(h, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  sqlite3_close(h);
}

// What a removal that ended early (a failure, a cancel) left: the old
// full-text index, the index without its delete trigger, the table
// without its indexes. The open mends the last two as well.
Status finishEarlierRemoval(const Context& ctx, RemovalSteps& steps) {
  if (auto s = dropOldSearchIndex(ctx, steps); !s) return s;
  auto trigger = exists(ctx, steps.db, "trigger", "feed_items_fts_ad");
  if (!trigger) return Fail(trigger.error());
  if (!*trigger) {
    if (auto s = newSearchIndex(ctx, steps); !s) return s;
  }
  if (auto s = eachIndex(ctx, steps, true); !s) return s;
  return dropOldSearchIndex(ctx, steps);
}

}  // namespace

Result<int64_t> removeItemsInSteps(const Context& ctx, DB& db, std::string_view what, const char* stepSQL,
                                   const std::vector<SqlArg>& args, const std::vector<int64_t>& ids,
                                   const PruneSteps& steps, const std::function<void()>& betweenSteps,
                                   const LargeRemoval& large) {
  BackgroundCalls background;
  auto failed = [what](const Error& e) { return Fail(Wrap(std::string(what), e)); };
  RemovalSteps own{db, betweenSteps, std::nullopt};
  if (auto s = finishEarlierRemoval(ctx, own); !s) return failed(s.error());
  if (ids.empty()) return 0;
  int64_t rows = 0;
  {
    auto c = acquire(ctx, db);
    if (!c) return failed(c.error());
    auto n = sql::queryInt(*c, "SELECT COUNT(*) FROM feed_items");
    if (!n) return failed(n.error());
    rows = *n;
  }
  const int64_t kept = rows - static_cast<int64_t>(ids.size());
  if (ids.size() < large.from || rows > large.mostRows || kept * kGoingPerKept > rows - kept || kept > kMostKept) {
    return deleteInSteps(ctx, db, what, stepSQL, args, ids, steps, betweenSteps);
  }
  const bool newIndex = kept <= large.newSearchIndexUpTo;
  Status aside;
  if (newIndex) aside = own.run(ctx, [](sql::Conn& c) { return c.exec(kDropDeleteTrigger); });
  if (aside) aside = eachIndex(ctx, own, false);
  auto deleted = aside ? deleteInSteps(ctx, db, what, stepSQL, args, ids, steps, betweenSteps)
                       : Result<int64_t>(Fail(Wrap(std::string(what), aside.error())));
  // Mended also after a failed step; after a cancel, by the next removal
  // or the next open.
  auto mended = finishEarlierRemoval(ctx, own);
  own.checkpointer.reset();
  checkpointAside(db);
  if (!deleted) return deleted;
  if (!mended) {
    return Fail(
        Error::Typed(DeletedItems{*deleted}, std::string(what) + ": " + mended.error().message(), mended.error()));
  }
  return deleted;
}

}  // namespace tarvo::database
