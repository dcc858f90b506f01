// Removing a large share of the store's items: the stepped delete with
// the secondary indexes of feed_items set aside while it runs.

#include <string>
#include <vector>

#include "database/internal.hpp"

namespace tarvo::database {

namespace {

// Deleting a row costs a write in each of the table's fourteen secondary
// indexes, at a place of its own in each: with most of a store going, four
// fifths of the removal's time and of the pages it wrote were theirs
// (each step's commit wrote most of the pages of every index again). When
// enough items go (kLargeRemoval) and at most a fifth of the rows stays,
// the indexes are dropped first, one a step, and built again from the rows
// left, one a step: dropping one costs a write of its pages (secure_delete),
// building one a read of the rows left.
constexpr int64_t kGoingPerKept = 4;
// A build of one index stays a short step only over so many rows.
constexpr int64_t kMostKept = 50000;

// Each index's statement in a transaction of its own, betweenSteps after
// each. A statement of an index that is already (or not yet) there does
// nothing.
Status eachIndex(const Context& ctx, DB& db, bool create, const std::function<void()>& betweenSteps) {
  BackgroundCalls background;
  for (const ItemIndex& i : itemIndexes()) {
    {
      auto c = acquire(ctx, db);
      if (!c) return Fail(c.error());
      auto exists = objectExists(*c, "index", i.name);
      if (!exists) return Fail(exists.error());
      if (*exists == create) continue;
      auto tx = sql::Tx::Begin(*c);
      if (!tx) return Fail(tx.error());
      if (auto s = c->exec(create ? i.create : i.drop); !s) return s;
      if (auto s = tx->Commit(); !s) return s;
    }
    if (betweenSteps) betweenSteps();
  }
  return {};
}

}  // namespace

Status restoreItemIndexes(const Context& ctx, DB& db, const std::function<void()>& betweenSteps) {
  return eachIndex(ctx, db, true, betweenSteps);
}

Result<int64_t> removeItemsInSteps(const Context& ctx, DB& db, std::string_view what, const char* stepSQL,
                                   const std::vector<SqlArg>& args, const std::vector<int64_t>& ids,
                                   const PruneSteps& steps, const std::function<void()>& betweenSteps,
                                   size_t largeFrom) {
  auto failed = [what](const Error& e) { return Fail(Wrap(std::string(what), e)); };
  // A removal that ended early (a crash, a cancel) may have left the
  // indexes out; the open builds them too.
  if (auto s = restoreItemIndexes(ctx, db, betweenSteps); !s) return failed(s.error());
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
  if (ids.size() < largeFrom || kept * kGoingPerKept > rows - kept || kept > kMostKept) {
    return deleteInSteps(ctx, db, what, stepSQL, args, ids, steps, betweenSteps);
  }
  if (auto s = eachIndex(ctx, db, false, betweenSteps); !s) {
    (void)restoreItemIndexes(ctx, db, betweenSteps);
    return failed(s.error());
  }
  auto deleted = deleteInSteps(ctx, db, what, stepSQL, args, ids, steps, betweenSteps);
  // Built again also after a failed step; after a cancel the next removal
  // or the next open builds them.
  auto restored = restoreItemIndexes(ctx, db, betweenSteps);
  if (!deleted) return deleted;
  if (!restored) return Fail(Error::Typed(DeletedItems{*deleted}, std::string(what) + ": " + restored.error().message(),
                                          restored.error()));
  return deleted;
}

}  // namespace tarvo::database
