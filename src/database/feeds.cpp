// Renames, deletes and reconciliation of stored feeds.

#include "database/database.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include <vector>

#include "database/internal.hpp"
#include "feedurl/feedurl.hpp"
#include "text/text.hpp"

namespace tarvo::database {

namespace {

// A removal of feeds' unflagged items: the IDs read first, deleted in short
// steps like a prune's (one statement over a source's 200,000 items held
// the connection for most of a minute, and its statement journal, kept in
// memory, every page it changed), then the removal's own two deletes in one
// transaction: they find what came or changed since the read and remove
// the fetch states. Optimize follows when anything went, or always.
struct FeedRemoval {
  const char* ids;    // the items' IDs, from the args
  const char* step;   // a step's delete: the step's IDs, then the args
  std::string items;  // the removal's delete of items, from the args
  std::string states;  // and of fetch states
  const char* itemsWhat;
  const char* statesWhat;
  bool alwaysOptimize = false;
};

Result<std::vector<int64_t>> readFeedRemovalIDs(const Context& ctx, DB& db, const FeedRemoval& r,
                                                const std::vector<SqlArg>& args) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare(r.ids);
  if (!st) return Fail(Wrap(r.itemsWhat, st.error()));
  bindArgs(*st, args);
  auto read = readIDs(*st);
  if (!read) return Fail(Wrap(r.itemsWhat, read.error()));
  std::sort(read->begin(), read->end());
  return read;
}

// Whether the removal's own two deletes would find anything: looked at
// first, so that a removal with nothing left (the usual reconciliation)
// takes no write lock, which another process's delete in steps may hold
// for up to a second.
Result<bool> anyLeft(const Context& ctx, DB& db, const FeedRemoval& r, const std::vector<SqlArg>& args) {
  constexpr std::string_view kDelete = "DELETE FROM ";
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  for (auto [q, what] : {std::pair{&r.items, r.itemsWhat}, std::pair{&r.states, r.statesWhat}}) {
    if (!q->starts_with(kDelete)) return true;
    const std::string look = "SELECT EXISTS (SELECT 1 FROM " + q->substr(kDelete.size()) + ")";
    auto st = c->prepare(look);
    if (!st) return Fail(Wrap(what, st.error()));
    bindArgs(*st, args);
    auto row = st->step();
    if (!row) return Fail(Wrap(what, row.error()));
    if (*row && st->i64(0) != 0) return true;
  }
  return false;
}

Result<bool> removeFeeds(const Context& ctx, DB& db, const FeedRemoval& r, const std::vector<SqlArg>& args,
                         const std::vector<SqlArg>& stepArgs, const PruneSteps& steps,
                         const std::function<void()>& betweenSteps, const LargeRemoval& large) {
  int64_t changed = 0;
  // Every failure carries what was removed before it (DeletedItems), so
  // that a caller reloads what it shows.
  auto failed = [&changed](Error e) { return Fail(withDeletedItems(changed, std::move(e))); };
  // Taken only once there is something to remove, and held to the end of
  // the closing Optimize: another handle's removal of the same feeds waits
  // for it and then finds nothing left to remove, while a removal that
  // finds nothing goes on at once.
  std::optional<MaintenanceLock> held;
  bool announced = false;
  for (int retake = 0;; ++retake) {
    auto ids = readFeedRemovalIDs(ctx, db, r, args);
    if (!ids) return failed(ids.error());
    if (ids->empty()) break;
    // One wait said once, however often the lock is taken from under it.
    auto lock = MaintenanceLock::Acquire(ctx, db, announced);
    if (!lock) return failed(Wrap(r.itemsWhat, lock.error()));
    announced = announced || lock->waited();
    held.emplace(std::move(*lock));
    // Read again after a wait: the removal it waited for may have taken them.
    if (held->waited()) {
      ids = readFeedRemovalIDs(ctx, db, r, args);
      if (!ids) return failed(ids.error());
    }
    auto n = removeItemsInSteps(ctx, db, *held, r.itemsWhat, r.step, stepArgs, *ids, steps, betweenSteps, large);
    if (n) {
      changed += *n;
      break;
    }
    // Another handle took the lock from under this removal (its file was
    // removed): wait for that one, then go on with what is left, up to
    // kMaxLockRetakes times.
    if (!lockTaken(n.error()) || retake >= kMaxLockRetakes) return failed(n.error());
    if (const DeletedItems* d = As<DeletedItems>(n.error())) changed += d->Count;
    held.reset();
  }
  auto left = anyLeft(ctx, db, r, args);
  if (!left) return failed(left.error());
  if (*left) {
    auto c = acquire(ctx, db);
    if (!c) return failed(c.error());
    auto tx = sql::Tx::Begin(*c);
    if (!tx) return failed(tx.error());
    int64_t inTx = 0;
    for (auto [q, what] : {std::pair{&r.items, r.itemsWhat}, std::pair{&r.states, r.statesWhat}}) {
      auto st = c->prepare(*q);
      if (!st) return failed(Wrap(what, st.error()));
      bindArgs(*st, args);
      auto n = st->exec();
      if (!n) return failed(Wrap(what, n.error()));
      inTx += *n;
    }
    if (auto s = tx->Commit(); !s) return failed(s.error());
    changed += inTx;
  }
  if (changed == 0 && !r.alwaysOptimize) return false;
  if (auto s = optimizeStore(ctx, db, kMaintenanceMerges, nullptr, held ? &*held : nullptr); !s) {
    return failed(Wrap("checkpoint after feed delete", s.error()));
  }
  return changed > 0;
}

Result<bool> resetFeedForURLChange(const Context& ctx, DB& db, int64_t feedID) {
  static const FeedRemoval r = {
      "SELECT id FROM feed_items WHERE feed_id = ? AND flagged = 0",
      "DELETE FROM feed_items\nWHERE id IN (SELECT value FROM json_each(?))\nAND +feed_id = ? AND +flagged = 0",
      "DELETE FROM feed_items WHERE feed_id = ? AND flagged = 0",
      "DELETE FROM feed_fetches WHERE feed_id = ?",
      "reset feed items",
      "reset feed fetch state",
      false,
  };
  return removeFeeds(ctx, db, r, {SqlArg(feedID)}, {SqlArg(feedID)}, kPruneSteps, nullptr, kLargeRemoval);
}

}  // namespace

Result<bool> deleteMissingFeedsInSteps(const Context& ctx, DB& db, const std::vector<int64_t>& keep,
                                       const PruneSteps& steps, const std::function<void()>& betweenSteps,
                                       const LargeRemoval& large) {
  if (keep.empty()) return false;
  const std::string list = idListSQL(keep.size());
  const std::string ids = fmt::format("SELECT id FROM feed_items WHERE feed_id NOT IN ({}) AND flagged = 0", list);
  const FeedRemoval r = {
      ids.c_str(),
      "DELETE FROM feed_items\nWHERE id IN (SELECT value FROM json_each(?))\n"
      "AND +feed_id NOT IN (SELECT value FROM json_each(?)) AND +flagged = 0",
      fmt::format("DELETE FROM feed_items WHERE feed_id NOT IN ({}) AND flagged = 0", list),
      fmt::format("DELETE FROM feed_fetches WHERE feed_id NOT IN ({})", list),
      "delete orphan feed items",
      "delete orphan feed state",
      false,
  };
  const std::string keepJSON = fmt::format("[{}]", fmt::join(keep, ","));
  return removeFeeds(ctx, db, r, idListArgs(keep), {SqlArg(keepJSON)}, steps, betweenSteps, large);
}

namespace {

Result<bool> deleteMissingFeeds(const Context& ctx, DB& db, const std::vector<int64_t>& keep) {
  return deleteMissingFeedsInSteps(ctx, db, keep, kPruneSteps, nullptr);
}

Result<std::vector<int64_t>> feedIDsWithItems(const Context& ctx, DB& db) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare("SELECT DISTINCT feed_id FROM feed_items");
  if (!st) return Fail(st.error());
  std::vector<int64_t> out;
  for (;;) {
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    out.push_back(st->i64(0));
  }
}

}  // namespace

Status renameFeedOn(sql::Conn& c, int64_t feedID, std::string_view title) {
  const std::string sortKey = text::Fold(title);
  {
    auto st = c.prepareCached(
        "UPDATE feed_items SET feed_title = ?, feed_title_sort = ?\n"
        "WHERE feed_id = ?\n"
        "AND (feed_title <> ? OR feed_title_sort IS NULL OR feed_title_sort <> ?)");
    if (!st) return Fail(Wrap("rename feed items", st.error()));
    st->bindAll(title, sortKey, feedID, title, sortKey);
    if (auto r = st->exec(); !r) return Fail(Wrap("rename feed items", r.error()));
  }
  {
    auto st = c.prepareCached("UPDATE feed_fetches SET title = ? WHERE feed_id = ? AND title <> ?");
    if (!st) return Fail(Wrap("rename feed fetch state", st.error()));
    st->bindAll(title, feedID, title);
    if (auto r = st->exec(); !r) return Fail(Wrap("rename feed fetch state", r.error()));
  }
  return {};
}

Status RenameFeed(const Context& ctx, DB& db, int64_t feedID, std::string_view title) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto tx = sql::Tx::Begin(*c);
  if (!tx) return Fail(tx.error());
  if (auto st = renameFeedOn(*c, feedID, title); !st) return st;
  return tx->Commit();
}

Result<bool> deleteFeedInSteps(const Context& ctx, DB& db, int64_t feedID, const PruneSteps& steps,
                               const std::function<void()>& betweenSteps, const LargeRemoval& large) {
  static const FeedRemoval r = {
      "SELECT id FROM feed_items WHERE feed_id = ?",
      "DELETE FROM feed_items\nWHERE id IN (SELECT value FROM json_each(?))\nAND +feed_id = ?",
      "DELETE FROM feed_items WHERE feed_id = ?",
      "DELETE FROM feed_fetches WHERE feed_id = ?",
      "delete feed items",
      "delete feed fetch state",
      true,
  };
  return removeFeeds(ctx, db, r, {SqlArg(feedID)}, {SqlArg(feedID)}, steps, betweenSteps, large);
}

Status DeleteFeed(const Context& ctx, DB& db, int64_t feedID) {
  auto r = deleteFeedInSteps(ctx, db, feedID, kPruneSteps, nullptr);
  if (!r) return Fail(r.error());
  return {};
}

Result<int64_t> CountFeedItems(const Context& ctx, DB& db, int64_t feedID) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare("SELECT COUNT(*) FROM feed_items WHERE feed_id = ?");
  if (!st) return Fail(st.error());
  st->bind(1, feedID);
  auto row = st->step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(ErrNoRows());
  return st->i64(0);
}

Result<bool> BackfillFeedURL(const Context& ctx, DB& db, int64_t feedID, std::string_view url) {
  if (text::IsBlank(url)) return false;
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  std::optional<std::string> stored;
  {
    auto st = c->prepare("SELECT url FROM feed_fetches WHERE feed_id = ?");
    if (!st) return Fail(st.error());
    st->bind(1, feedID);
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (*row) stored = st->text(0);
  }
  if (!stored) {
    auto st = c->prepare(
        "INSERT OR IGNORE INTO feed_fetches (feed_id, title, url, last_fetched_at, last_error)\n"
        "SELECT feed_id, feed_title, ?, '', ''\n"
        "FROM feed_items\n"
        "WHERE feed_id = ?\n"
        "LIMIT 1");
    if (!st) return Fail(st.error());
    st->bindAll(url, feedID);
    auto n = st->exec();
    if (!n) return Fail(n.error());
    return *n > 0;
  }
  if (!text::IsBlank(*stored)) return false;
  auto st = c->prepare(
      "UPDATE feed_fetches SET url = ?\n"
      "WHERE feed_id = ? AND url = ?");
  if (!st) return Fail(st.error());
  st->bindAll(url, feedID, *stored);
  auto n = st->exec();
  if (!n) return Fail(n.error());
  return *n > 0;
}

Result<bool> ReconcileFeedsChanged(const Context& ctx, DB& db, const std::map<int64_t, std::string>& configured) {
  auto states = FetchStates(ctx, db);
  if (!states) return Fail(states.error());
  bool changed = false;
  auto configuredURL = [&](int64_t feedID) -> const std::string* {
    auto it = configured.find(feedID);
    if (it == configured.end() || text::IsBlank(it->second)) return nullptr;
    return &it->second;
  };

  for (auto it = states->begin(); it != states->end();) {
    const std::string* url = configuredURL(it->first);
    if (url == nullptr) {
      ++it;
      continue;
    }
    if (text::IsBlank(it->second.URL)) {
      auto r = BackfillFeedURL(ctx, db, it->first, *url);
      if (!r) return Fail(r.error());
      changed = changed || *r;
      ++it;
    } else if (!feedurl::Same(it->second.URL, *url)) {
      auto r = resetFeedForURLChange(ctx, db, it->first);
      if (!r) return Fail(r.error());
      changed = changed || *r;
      it = states->erase(it);
    } else {
      ++it;
    }
  }

  auto withItems = feedIDsWithItems(ctx, db);
  if (!withItems) return Fail(withItems.error());
  for (int64_t feedID : *withItems) {
    if (states->contains(feedID)) continue;
    const std::string* url = configuredURL(feedID);
    if (url == nullptr) continue;
    auto r = BackfillFeedURL(ctx, db, feedID, *url);
    if (!r) return Fail(r.error());
    changed = changed || *r;
  }

  std::vector<int64_t> keep;
  keep.reserve(configured.size());
  for (const auto& [feedID, url] : configured) keep.push_back(feedID);
  auto r = deleteMissingFeeds(ctx, db, keep);
  if (!r) return Fail(r.error());
  return changed || *r;
}

Status ReconcileFeeds(const Context& ctx, DB& db, const std::map<int64_t, std::string>& configured) {
  auto r = ReconcileFeedsChanged(ctx, db, configured);
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace tarvo::database
