// Retention pruning and Optimize.

#include "database/database.hpp"

#include <chrono>

#include <fmt/format.h>

#include "database/internal.hpp"

namespace tarvo::database {

namespace {

constexpr int64_t kMaxRetentionDays = 365000;

}  // namespace

Status optimizeOn(sql::Conn& c) {
  if (auto s = c.exec("PRAGMA optimize"); !s) return s;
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
  return Fail("wal checkpoint busy after retry");
}

namespace {

Result<int64_t> pruneWith(const Context& ctx, DB& db, const std::string& q, const std::string& arg, bool intArg,
                          int64_t n, const char* what) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare(q);
  if (!st) return Fail(Wrap(what, st.error()));
  if (intArg) {
    st->bind(1, n);
  } else {
    st->bind(1, arg);
  }
  auto deleted = st->exec();
  if (!deleted) return Fail(Wrap(what, deleted.error()));
  if (auto s = optimizeOn(*c); !s) {
    return Fail(Error::Typed(DeletedItems{*deleted}, "checkpoint after prune: " + s.error().message(), s.error()));
  }
  return *deleted;
}

}  // namespace

Status Optimize(const Context& ctx, DB& db) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  return optimizeOn(*c);
}

Result<int64_t> PruneOldBy(const Context& ctx, DB& db, int64_t days, std::string_view basis) {
  if (days < 1 || days > kMaxRetentionDays) return 0;
  const char* q = basis == "published"
                      ? "DELETE FROM feed_items\nWHERE " TARVO_EFFECTIVE_DATE " < datetime(?) AND flagged = 0"
                      : "DELETE FROM feed_items\nWHERE datetime(fetched_at) < datetime(?) AND flagged = 0";
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string cutoff = formatRFC3339(now.count() - days * 86400);
  return pruneWith(ctx, db, q, cutoff, false, 0, "prune old items");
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
