// Removing a large share of the store's items: the stepped delete with the
// secondary indexes of feed_items set aside while it runs.

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/internal.hpp"

namespace tarvo::database {

namespace {

// The steps of setting the indexes aside and building them again: each in
// a transaction of its own, its pages copied back into the file by a
// checkpoint on a connection and thread of their own, as a write batch's
// are (a drop writes thousands of pages; checkpointed inside its commit,
// with the sync, it held the connection twice as long), then betweenSteps.
struct RemovalSteps {
  DB& db;
  MaintenanceLock& held;
  const std::function<void()>& betweenSteps;
  std::optional<LogCheckpointer> checkpointer;  // from the first step on

  Status run(const Context& ctx, const char* statement) {
    if (!checkpointer) checkpointer.emplace(db);
    {
      auto c = acquire(ctx, db);
      if (!c) return Fail(c.error());
      // Declared before the transaction: in force for its commit or rollback.
      LogLeftTo left(*c, &*checkpointer);
      auto tx = sql::Tx::Begin(*c);
      if (!tx) return Fail(tx.error());
      if (auto s = c->exec(statement); !s) return s;
      if (auto s = tx->Commit(); !s) return s;
      left.committed();
    }
    if (auto s = held.keep(); !s) return s;
    if (betweenSteps) betweenSteps();
    return {};
  }
};

// Each index's statement in a step of its own. A statement of an index
// that is already (or not yet) there is skipped.
Status eachIndex(const Context& ctx, RemovalSteps& steps, bool create) {
  for (const ItemIndex& i : itemIndexes()) {
    if (i.keptByRemovals) continue;
    {
      auto c = acquire(ctx, steps.db);
      if (!c) return Fail(c.error());
      auto exists = objectExists(*c, "index", i.name);
      if (!exists) return Fail(exists.error());
      if (*exists == create) continue;
    }
    if (auto s = steps.run(ctx, create ? i.create : i.drop); !s) return s;
  }
  return {};
}

// Copies the log back into the file from a connection of its own, on
// this thread: the Optimize that follows a removal then finds little left
// to copy while it holds the connection.
void checkpointAside(DB& db) {
  if (auto side = SideConnection::Open(FilePath(db), SideConnection::Kind::Checkpointer, 0)) side->checkpoint();
}

}  // namespace

Result<int64_t> removeItemsInSteps(const Context& ctx, DB& db, MaintenanceLock& held, std::string_view what,
                                   const char* stepSQL, const std::vector<SqlArg>& args,
                                   const std::vector<int64_t>& ids, const PruneSteps& steps,
                                   const std::function<void()>& betweenSteps, const LargeRemoval& large) {
  BackgroundCalls background;
  auto failed = [what](const Error& e) { return Fail(Wrap(std::string(what), e)); };
  int64_t rows = 0;
  {
    auto c = acquire(ctx, db);
    if (!c) return failed(c.error());
    auto n = sql::queryInt(*c, "SELECT COUNT(*) FROM feed_items");
    if (!n) return failed(n.error());
    rows = *n;
  }
  const bool aside = !ids.empty() && large.setsIndexesAside(ids.size(), rows);
  // What an earlier delete that ended early left; the indexes it set aside
  // stay so when this one sets them aside too.
  if (auto s = mendWhileHeld(ctx, db, held, !aside); !s) return failed(s.error());
  if (ids.empty()) return 0;
  if (!aside) return deleteInSteps(ctx, db, held, what, stepSQL, args, ids, steps, betweenSteps);

  RemovalSteps own{db, held, betweenSteps, std::nullopt};
  Status dropped = eachIndex(ctx, own, false);
  auto deleted = dropped ? deleteInSteps(ctx, db, held, what, stepSQL, args, ids, steps, betweenSteps)
                         : Result<int64_t>(Fail(Wrap(std::string(what), dropped.error())));
  // The indexes are the new holder's to build once another handle took
  // the lock.
  if (!deleted && lockTaken(deleted.error())) return deleted;
  // Built again also after a failed step; after a cancel or a crash, by the
  // next holder of the lock (mendWhileHeld).
  Status built = eachIndex(ctx, own, true);
  if (!built && lockTaken(built.error())) {
    int64_t gone = 0;
    if (deleted) {
      gone = *deleted;
    } else if (const DeletedItems* d = As<DeletedItems>(deleted.error())) {
      gone = d->Count;
    }
    return Fail(withDeletedItems(gone, Wrap(std::string(what), built.error())));
  }
  own.checkpointer.reset();
  checkpointAside(db);
  if (!deleted) return deleted;
  if (!built) {
    return Fail(
        Error::Typed(DeletedItems{*deleted}, std::string(what) + ": " + built.error().message(), built.error()));
  }
  return deleted;
}

}  // namespace tarvo::database
