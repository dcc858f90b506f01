// Retention pruning and Optimize.

#include "database/database.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sqlite3.h>

#include "base/log.hpp"
#include "database/internal.hpp"

namespace tarvo::database {

namespace {

constexpr int64_t kMaxRetentionDays = 365000;

// The partial indexes of feed_items; in a current store all are empty.
struct PartialIndex {
  const char* name;
  const char* emptyQuery;
};
constexpr PartialIndex kPartialIndexes[] = {
    {"feed_items_search_backfill_v2_idx",
     "SELECT NOT EXISTS (SELECT 1 FROM feed_items WHERE " TARVO_SEARCH_BACKFILL_CONDITION ")"},
    {"feed_items_derived_backfill_idx",
     "SELECT NOT EXISTS (SELECT 1 FROM feed_items WHERE " TARVO_DERIVED_BACKFILL_CONDITION ")"},
    {"feed_items_search_nul_idx", "SELECT NOT EXISTS (SELECT 1 FROM feed_items WHERE " TARVO_SEARCH_NUL_CONDITION ")"},
};

// The indexes the store creates, each with the analysis of itself alone.
struct OwnIndex {
  const char* name;
  const char* analyze;
};
#define TARVO_OWN_INDEX(name) {#name, "ANALYZE " #name}
constexpr OwnIndex kOwnIndexes[] = {
    TARVO_OWN_INDEX(feed_item_groups_group_idx),
    TARVO_OWN_INDEX(feed_item_groups_unread_idx),
    TARVO_OWN_INDEX(feed_items_derived_backfill_idx),
    TARVO_OWN_INDEX(feed_items_feed_flagged_published_v2_idx),
    TARVO_OWN_INDEX(feed_items_feed_idx),
    TARVO_OWN_INDEX(feed_items_feed_order_v2_idx),
    TARVO_OWN_INDEX(feed_items_feed_read_order_v2_idx),
    TARVO_OWN_INDEX(feed_items_flagged_feed_order_v2_idx),
    TARVO_OWN_INDEX(feed_items_flagged_fetched_idx),
    TARVO_OWN_INDEX(feed_items_flagged_published_desc_idx),
    TARVO_OWN_INDEX(feed_items_flagged_published_v2_idx),
    TARVO_OWN_INDEX(feed_items_published_order_v2_idx),
    TARVO_OWN_INDEX(feed_items_read_feed_idx),
    TARVO_OWN_INDEX(feed_items_read_flagged_idx),
    TARVO_OWN_INDEX(feed_items_read_order_v2_idx),
    TARVO_OWN_INDEX(feed_items_search_backfill_v2_idx),
    TARVO_OWN_INDEX(feed_items_search_nul_idx),
    TARVO_OWN_INDEX(feed_items_source_order_idx),
    TARVO_OWN_INDEX(feed_items_title_order_idx),
};
#undef TARVO_OWN_INDEX

// ANALYZE writes no statistics row for an empty index, and PRAGMA optimize
// analyses every table with an index that lacks one, so the empty partial
// indexes would have feed_items analysed in full by every optimize. Such an
// index, and every index of an empty table, gets the row of a one-row index
// instead; SQLite's own rule (a table 25 times larger than at its last
// analysis) analyses the table again once it has grown. An index of the
// store's lacking a row that is not empty (a new index on an analysed
// table, as a migration adds) is analysed alone: left to PRAGMA
// optimize, it would have the whole table read again, seconds on a big store.
Status keepIndexStatistics(sql::Conn& c) {
  auto hasStats = objectExists(c, "table", "sqlite_stat1");
  if (!hasStats) return Fail(hasStats.error());
  if (!*hasStats) return {};
  struct Missing {
    std::string table, index;
  };
  std::vector<Missing> missing;
  {
    auto st = c.prepare(
        "SELECT m.tbl_name, m.name FROM sqlite_master AS m\n"
        "WHERE m.type = 'index' AND NOT EXISTS (SELECT 1 FROM sqlite_stat1 AS s WHERE s.idx = m.name)");
    if (!st) return Fail(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      missing.push_back({st->text(0), st->text(1)});
    }
  }
  if (missing.empty()) return {};
  // Only the store's own tables are looked at, each with a query of its own.
  struct OwnTable {
    const char* name;
    const char* emptyQuery;
  };
  static constexpr OwnTable kTables[] = {
      {"feed_items", "SELECT NOT EXISTS (SELECT 1 FROM feed_items)"},
      {"feed_item_groups", "SELECT NOT EXISTS (SELECT 1 FROM feed_item_groups)"},
      {"feed_fetches", "SELECT NOT EXISTS (SELECT 1 FROM feed_fetches)"},
      {"app_state", "SELECT NOT EXISTS (SELECT 1 FROM app_state)"},
  };
  auto isEmpty = [&c](const Missing& m) -> Result<int64_t> {
    for (const PartialIndex& p : kPartialIndexes) {
      if (m.index == p.name) return sql::queryInt(c, p.emptyQuery);
    }
    for (const OwnTable& t : kTables) {
      if (m.table == t.name) return sql::queryInt(c, t.emptyQuery);
    }
    return 0;  // another program's table: left to SQLite
  };
  auto insert = c.prepare("INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES (?, ?, '1 1')");
  if (!insert) return Fail(insert.error());
  bool added = false;
  for (const Missing& m : missing) {
    auto empty = isEmpty(m);
    if (!empty) return Fail(empty.error());
    if (*empty == 0) {
      for (const OwnIndex& own : kOwnIndexes) {
        if (m.index != own.name) continue;
        if (auto r = c.exec(own.analyze); !r) return r;
      }
      continue;
    }
    insert->bindAll(std::string_view(m.table), std::string_view(m.index));
    if (auto r = insert->exec(); !r) return Fail(r.error());
    added = true;
  }
  // Loads the rows into this connection's planner too.
  if (added) return c.exec("ANALYZE sqlite_schema");
  return {};
}

// Whether the table and the full-text index hold as many rows, counted on
// a read-only connection of its own to the store's file; none when that
// could not count (no file, a failure, the context ended).
std::optional<bool> searchRowsAgreeAside(const Context& ctx, const std::string& file) {
  auto side = SideConnection::Open(file, SideConnection::Kind::Reader, 1000);
  if (!side) return std::nullopt;
  sqlite3_progress_handler(
      side->raw(), 10000, [](void* c) { return static_cast<const Context*>(c)->Done() ? 1 : 0; },
      const_cast<Context*>(&ctx));
  std::optional<bool> agree;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(side->raw(), kSearchRowsAgree, -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    agree = sqlite3_column_int64(st, 0) == 1;
  }
  sqlite3_finalize(st);
  return agree;
}

// A truncating checkpoint of the log, tried three times, 50 ms and 250 ms
// apart. It gives up at once while another connection writes or reads an
// older snapshot (no busy wait: a truncating checkpoint holds the write
// lock while it waits for the readers, and so held off every other
// writer); after the third busy try the log is left to the next
// checkpoint, since what it holds is committed. Any other failure is one.
Status truncateLog(sql::Conn& c) {
  sqlite3_busy_timeout(c.raw(), 0);
  struct BusyTimeoutBack {
    sqlite3* h;
    ~BusyTimeoutBack() { sqlite3_busy_timeout(h, kBusyTimeoutMs); }
  } back{c.raw()};
  using std::chrono::milliseconds;
  const milliseconds waits[] = {milliseconds(50), milliseconds(250)};
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto st = c.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!st) return Fail(st.error());
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (!*row) return Fail(ErrNoRows());
    if (st->i64(0) == 0) return {};
    if (attempt < 2) {
      if (auto s = Sleep(c.ctx(), waits[attempt]); !s) return s;
    }
  }
  return {};
}

}  // namespace

// What one Optimize spends merging the full-text index's segments, in steps
// of a few milliseconds each (see the index's merge settings beside
// kSearchIndexMergesSet); an unfinished merge goes on at the next one.
const MergeSteps kMaintenanceMerges{std::chrono::milliseconds(50), 64};

Status optimizeStore(const Context& ctx, DB& db, const MergeSteps& merges,
                     const std::function<void()>& betweenSteps, MaintenanceLock* held) {
  // While another handle's delete in steps runs, the state it set aside is
  // its own: no mend, no row check (its counts may part meanwhile) and no
  // statistics of indexes it dropped or builds again.
  // A lock file that cannot be used is nobody's: the statistics run, and
  // the mends and the row check, which need the lock, wait for a usable one
  // (said once a call).
  std::optional<MaintenanceLock> taken;
  bool statistics = held != nullptr;
  if (held == nullptr) {
    auto tried = mendIfFree(ctx, db);
    if (!tried) return Fail(tried.error());
    if (tried->held) {
      taken.emplace(std::move(*tried->held));
      held = &*taken;
      statistics = true;
    } else if (tried->unusable) {
      statistics = true;
      logLine(fmt::format("tarvo: {}: {}", tried->unusable->message(),
                          tried->remnant ? "what a removal that ended early set aside stays so until it is a file"
                                         : "the store's row check waits until it is a file"));
    }
  } else if (auto s = mendWhileHeld(ctx, db, *held, true); !s) {
    return s;
  }
  // The counts of the table and of the index only part when a writer
  // bypassed the triggers, which this connection never does: they are
  // counted at the first maintenance and again once another connection has
  // committed, and on a connection of their own, since they scan both
  // (100-700 ms at a million items); the repair, if any, on the store's.
  int64_t version = 0;
  bool check = false;
  if (held != nullptr) {
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    auto v = sql::queryInt(*c, "PRAGMA data_version");
    if (!v) return Fail(v.error());
    version = *v;
    check = c->connection().searchRowsCheckedAt != version;
  }
  if (check) {
    const std::optional<bool> agree = searchRowsAgreeAside(ctx, FilePath(db));
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    if (agree != true) {
      if (auto s = repairSearchIndexRows(*c); !s) return Fail(Wrap("check search index", s.error()));
    }
    c->connection().searchRowsCheckedAt = version;
  }
  if (auto merged = mergeSearchIndexInSteps(ctx, db, merges, betweenSteps); !merged) return Fail(merged.error());
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  if (statistics) {
    // Before, so that a new index costs an analysis of itself only; after,
    // for the rows an analysis of the table dropped.
    if (auto s = keepIndexStatistics(*c); !s) return Fail(Wrap("keep index statistics", s.error()));
    if (auto s = c->exec("PRAGMA optimize"); !s) return s;
    if (auto s = keepIndexStatistics(*c); !s) return Fail(Wrap("keep index statistics", s.error()));
  }
  return truncateLog(*c);
}

namespace {

Result<int64_t> pruneWith(const Context& ctx, DB& db, const std::string& q, const std::string& arg, bool intArg,
                          int64_t n, const char* what) {
  int64_t deleted = 0;
  {
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    auto st = c->prepare(q);
    if (!st) return Fail(Wrap(what, st.error()));
    if (intArg) {
      st->bind(1, n);
    } else {
      st->bind(1, arg);
    }
    auto r = st->exec();
    if (!r) return Fail(Wrap(what, r.error()));
    deleted = *r;
  }
  if (auto s = optimizeStore(ctx, db, kMaintenanceMerges, nullptr); !s) {
    return Fail(Error::Typed(DeletedItems{deleted}, "checkpoint after prune: " + s.error().message(), s.error()));
  }
  return deleted;
}

}  // namespace

Status Optimize(const Context& ctx, DB& db) { return optimizeStore(ctx, db, kMaintenanceMerges, nullptr); }

namespace {

// The condition of a prune by age, by basis. The step statements repeat it,
// so that an item flagged between the read of the IDs and its step stays;
// there the unary plus keeps the planner on the ID list.
struct AgeQueries {
  const char* ids;
  const char* step;
};
constexpr AgeQueries kByPublished = {
    "SELECT id FROM feed_items\nWHERE " TARVO_EFFECTIVE_DATE " < datetime(?) AND flagged = 0",
    "DELETE FROM feed_items\nWHERE id IN (SELECT value FROM json_each(?))\n"
    "AND +(" TARVO_EFFECTIVE_DATE ") < datetime(?) AND +flagged = 0",
};
constexpr AgeQueries kByFetched = {
    "SELECT id FROM feed_items\nWHERE datetime(fetched_at) < datetime(?) AND flagged = 0",
    "DELETE FROM feed_items\nWHERE id IN (SELECT value FROM json_each(?))\n"
    "AND +datetime(fetched_at) < datetime(?) AND +flagged = 0",
};

const AgeQueries& ageQueries(std::string_view basis) { return basis == "published" ? kByPublished : kByFetched; }

Result<std::vector<int64_t>> idsToPrune(const Context& ctx, DB& db, const AgeQueries& q, const std::string& cutoff) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare(q.ids);
  if (!st) return Fail(st.error());
  st->bindAll(cutoff);
  auto ids = readIDs(*st);
  if (!ids) return Fail(ids.error());
  // In ID order, the table's: each step touches neighbouring pages, and the
  // full-text index, which writes out its pending changes whenever the ID
  // goes down, takes a step's deletes in one run.
  std::sort(ids->begin(), ids->end());
  return ids;
}

}  // namespace

// One statement over a million items held the connection for seconds; the
// IDs are read first and deleted in short steps in bounded transactions, so
// a crash or a cancel leaves a store with fewer items pruned, never an
// inconsistent one. The steps' pages are written back beside the next
// steps by a checkpoint of their own (stepCheckpoints), not inside the
// commits, where the checkpoint made a waiting read wait twice as long; one
// checkpoint at the end would hold the connection for all of them at once,
// and a log that holds all of them slows every page read.
Result<int64_t> pruneOldInSteps(const Context& ctx, DB& db, int64_t days, std::string_view basis,
                                const PruneSteps& steps, const std::function<void()>& betweenSteps) {
  if (days < 1 || days > kMaxRetentionDays) return 0;
  const AgeQueries& q = ageQueries(basis);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string cutoff = formatRFC3339(now.count() - days * 86400);
  // Taken only once there is something to prune, and held from the read of
  // the IDs to the end of the closing Optimize.
  std::optional<MaintenanceLock> held;
  bool announced = false;
  int64_t deleted = 0;
  // Every failure carries what was pruned before it (DeletedItems).
  auto failed = [&deleted](Error e) { return Fail(withDeletedItems(deleted, std::move(e))); };
  for (int retake = 0;; ++retake) {
    auto ids = idsToPrune(ctx, db, q, cutoff);
    if (!ids) return failed(Wrap("prune old items", ids.error()));
    if (ids->empty()) break;
    // One wait said once, however often the lock is taken from under it.
    auto lock = MaintenanceLock::Acquire(ctx, db, announced);
    if (!lock) return failed(Wrap("prune old items", lock.error()));
    announced = announced || lock->waited();
    held.emplace(std::move(*lock));
    if (held->waited()) {
      ids = idsToPrune(ctx, db, q, cutoff);
      if (!ids) return failed(Wrap("prune old items", ids.error()));
    }
    auto n = deleteInSteps(ctx, db, *held, "prune old items", q.step, {SqlArg(cutoff)}, *ids, steps, betweenSteps);
    if (n) {
      deleted += *n;
      break;
    }
    // Another handle took the lock (its file was removed): wait for that
    // one, then prune what is left, up to kMaxLockRetakes times.
    if (!lockTaken(n.error()) || retake >= kMaxLockRetakes) return failed(n.error());
    if (const DeletedItems* d = As<DeletedItems>(n.error())) deleted += d->Count;
    held.reset();
  }
  if (auto s = optimizeStore(ctx, db, kMaintenanceMerges, nullptr, held ? &*held : nullptr); !s) {
    return Fail(Error::Typed(DeletedItems{deleted}, "checkpoint after prune: " + s.error().message(), s.error()));
  }
  return deleted;
}

const char* pruneOldStepSQL(std::string_view basis) { return ageQueries(basis).step; }

Result<int64_t> PruneOldBy(const Context& ctx, DB& db, int64_t days, std::string_view basis) {
  return pruneOldInSteps(ctx, db, days, basis, kPruneSteps, nullptr);
}

Result<int64_t> PruneOld(const Context& ctx, DB& db, int64_t days) { return PruneOldBy(ctx, db, days, "fetched"); }

Result<int64_t> PruneExcessPerFeed(const Context& ctx, DB& db, int64_t perFeed) {
  if (perFeed <= 0) return 0;
  static const std::string q =
      "DELETE FROM feed_items\n"
      "WHERE flagged = 0 AND id IN (\n"
      "SELECT id FROM (\n"
      "SELECT id, ROW_NUMBER() OVER (\n"
      "PARTITION BY feed_id\n"
      "ORDER BY " TARVO_EFFECTIVE_DATE " DESC, id DESC\n"
      ") AS row_number\n"
      "FROM feed_items\n"
      "WHERE flagged = 0\n"
      ")\n"
      "WHERE row_number > ?\n"
      ")";
  return pruneWith(ctx, db, q, {}, true, perFeed, "prune excess items per feed");
}

}  // namespace tarvo::database
