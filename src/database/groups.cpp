// Filter memberships and the membership write lock.

#include "database/database.hpp"

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "database/internal.hpp"

namespace tarvo::database {

namespace {

// Every connection of ours enables foreign keys, and a trigger does their
// work on connections without them, so an item's memberships go with it;
// memberships of missing items (a store written with triggers turned off)
// are removed where such a store comes in: on adoption and migration at
// open, where the trigger is first made, when maintenance finds the
// full-text index out of step (what such a writer also leaves), and by the
// clean-up of stale keys. The counts therefore read the
// key index alone. Each membership holds its item's read state (kept by the
// store's triggers), so the unread counts read the partial index of the
// unread memberships alone, never the item table.
//
// The counts go key by key through the index, a bounded number of its
// entries per lease of the connection: a position within a key is the
// last entry passed (item_id in the key index, rowid in the unread one),
// and a step skips ahead a whole budget of entries with an OFFSET, which
// costs what a count of them costs.
constexpr NavCountStatements kNavCounts{
    .FirstKey = "SELECT group_key FROM feed_item_groups WHERE group_key >= '' ORDER BY group_key LIMIT 1",
    .NextKey = "SELECT group_key FROM feed_item_groups WHERE group_key > ? ORDER BY group_key LIMIT 1",
    .Skip = "SELECT item_id FROM feed_item_groups WHERE group_key = ? AND item_id > ?\n"
            "ORDER BY item_id LIMIT 1 OFFSET ?",
    .Rest = "SELECT COUNT(*) FROM feed_item_groups WHERE group_key = ? AND item_id > ?",
    .Totals = "SELECT (SELECT COUNT(*) FROM feed_items WHERE flagged = 1), (SELECT COUNT(*) FROM feed_items)",
};

constexpr NavCountStatements kNavCountsUnread{
    .FirstKey = "SELECT group_key FROM feed_item_groups INDEXED BY feed_item_groups_unread_idx\n"
                "WHERE item_read = 0 AND group_key >= '' ORDER BY group_key LIMIT 1",
    .NextKey = "SELECT group_key FROM feed_item_groups INDEXED BY feed_item_groups_unread_idx\n"
               "WHERE item_read = 0 AND group_key > ? ORDER BY group_key LIMIT 1",
    .Skip = "SELECT rowid FROM feed_item_groups INDEXED BY feed_item_groups_unread_idx\n"
            "WHERE group_key = ? AND item_read = 0 AND rowid > ? ORDER BY rowid LIMIT 1 OFFSET ?",
    .Rest = "SELECT COUNT(*) FROM feed_item_groups INDEXED BY feed_item_groups_unread_idx\n"
            "WHERE group_key = ? AND item_read = 0 AND rowid > ?",
    .Totals = "SELECT (SELECT COUNT(*) FROM feed_items WHERE flagged = 1 AND read = 0),"
              " (SELECT COUNT(*) FROM feed_items WHERE read = 0)",
};

// What finding a key and its two statements cost, in index entries.
constexpr int64_t kNavKeyCost = 32;

// The read state of the memberships, item_read (named apart from the item's
// own column, so that a join of the two tables still reads both
// unqualified): a copy of their item's, written by the inserts and mended by
// a trigger where a writer leaves it out (another program, an older version
// of this one); a change of an item's read state goes to its memberships.
#define TARVO_MEMBERSHIP_READ_INSERT_TRIGGER                                                                  \
  "feed_item_groups_read_ai AFTER INSERT ON feed_item_groups\n"                                              \
  "WHEN new.item_read IS NOT COALESCE((SELECT read FROM feed_items WHERE id = new.item_id), new.item_read) " \
  "BEGIN\n"                                                                                                  \
  "  UPDATE feed_item_groups SET item_read = (SELECT read FROM feed_items WHERE id = new.item_id) "          \
  "WHERE rowid = new.rowid;\n"                                                                               \
  "END"
constexpr const char* kMembershipReadTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS feed_items_read_au AFTER UPDATE OF read ON feed_items
WHEN old.read IS NOT new.read BEGIN
  UPDATE feed_item_groups SET item_read = new.read WHERE item_id = new.id;
END;
CREATE TRIGGER IF NOT EXISTS )sql" TARVO_MEMBERSHIP_READ_INSERT_TRIGGER R"sql(;
CREATE TRIGGER IF NOT EXISTS feed_items_groups_ad AFTER DELETE ON feed_items BEGIN
  DELETE FROM feed_item_groups WHERE item_id = old.id;
END;
)sql";

// The column and its two triggers, then the trigger that takes an item's
// memberships with it also on a connection without foreign keys (the
// sqlite3 shell's default), where the cascade does not run; with the
// cascade it finds nothing left, one look in the membership key.
constexpr const char* kMembershipReadInPlace =
    "SELECT (SELECT COUNT(*) FROM pragma_table_info('feed_item_groups') WHERE name = 'item_read')"
    " + (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"
    " AND name IN ('feed_items_read_au', 'feed_item_groups_read_ai')),"
    " (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'feed_items_groups_ad')";

// Copies every item's read state to its memberships where they differ.
constexpr const char* kFillMembershipRead =
    "UPDATE feed_item_groups AS g SET item_read = i.read FROM feed_items AS i\n"
    "WHERE i.id = g.item_id AND g.item_read IS NOT i.read";

// The IDs of all items as one in-memory list, probed once per membership.
constexpr const char* kDeleteOrphanMemberships =
    "DELETE FROM feed_item_groups WHERE +item_id NOT IN (SELECT +id FROM feed_items)";

// The memberships of a key and of the keys below it, as two index
// searches: the key itself and the range of childKeyRange.
constexpr const char* kDeleteFilterMemberships =
    "DELETE FROM feed_item_groups\n"
    "WHERE group_key = ? OR (group_key >= ? AND group_key < ?)";
// The same up to an item ID.
constexpr const char* kDeleteFilterMembershipsUpTo =
    "DELETE FROM feed_item_groups\n"
    "WHERE (group_key = ? OR (group_key >= ? AND group_key < ?)) AND item_id <= ?";

// Runs one statement under the membership write lock.
template <class... A>
Status deleteLocked(const Context& ctx, DB& db, const char* q, const A&... args) {
  auto lock = lockMembershipWrites(ctx);
  if (!lock) return Fail(lock.error());
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare(q);
  if (!st) return Fail(st.error());
  st->bindAll(args...);
  if (auto r = st->exec(); !r) return Fail(r.error());
  return {};
}

}  // namespace

// SQLite keeps a trigger's statement without "IF NOT EXISTS".
const char* const kMembershipReadInsertTrigger = "CREATE TRIGGER " TARVO_MEMBERSHIP_READ_INSERT_TRIGGER;
#undef TARVO_MEMBERSHIP_READ_INSERT_TRIGGER

const NavCountStatements& navCountsSQL(bool unreadOnly) { return unreadOnly ? kNavCountsUnread : kNavCounts; }

Status removeOrphanMembershipsOn(sql::Conn& c) {
  auto st = c.prepare(kDeleteOrphanMemberships);
  if (!st) return Fail(st.error());
  if (auto r = st->exec(); !r) return Fail(Wrap("remove memberships of missing items", r.error()));
  return {};
}

Status ensureMembershipReadState(sql::Conn& c) {
  bool readState = false, deleteTrigger = false;
  {
    auto st = c.prepare(kMembershipReadInPlace);
    if (!st) return Fail(st.error());
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (!*row) return Fail(ErrNoRows());
    readState = st->i64(0) == 3;
    deleteTrigger = st->i64(1) == 1;
  }
  if (!readState || !deleteTrigger) {
    // Column, triggers and their first filling in one transaction, so that
    // no opener sees the column without the triggers that keep it; with
    // the delete trigger, the memberships that deletes without it left
    // behind go.
    auto tx = sql::Tx::Begin(c);
    if (!tx) return Fail(tx.error());
    if (auto s = ensureColumn(c, "feed_item_groups", "item_read", "INTEGER NOT NULL DEFAULT 0"); !s) return s;
    if (auto s = c.exec(kMembershipReadTriggers); !s) return s;
    if (!readState) {
      if (auto s = c.exec(kFillMembershipRead); !s) return s;
    }
    if (!deleteTrigger) {
      if (auto s = removeOrphanMembershipsOn(c); !s) return s;
    }
    if (auto s = tx->Commit(); !s) return s;
  }
  return c.exec(
      "CREATE INDEX IF NOT EXISTS feed_item_groups_unread_idx ON feed_item_groups (group_key, item_read)"
      " WHERE item_read = 0");
}

const char* deleteFilterMembershipsSQL(bool upToItem) {
  return upToItem ? kDeleteFilterMembershipsUpTo : kDeleteFilterMemberships;
}

std::timed_mutex& membershipWriteMutex() {
  static std::timed_mutex mu;
  return mu;
}

Result<std::unique_lock<std::timed_mutex>> lockMembershipWrites(const Context& ctx) {
  std::unique_lock lock(membershipWriteMutex(), std::defer_lock);
  if (auto st = LockUntilDone(ctx, lock); !st) return Fail(st.error());
  return lock;
}

void LockMembershipWrites() { membershipWriteMutex().lock(); }
void UnlockMembershipWrites() { membershipWriteMutex().unlock(); }

KeyRange childKeyRange(std::string_view key) {
  std::string from(key), to(key);
  from += '/';
  to += '0';
  return {std::move(from), std::move(to)};
}

Result<NavCountsResult> navCountsInSteps(const Context& ctx, DB& db, bool unreadOnly, int64_t stepRows,
                                         const std::function<void()>& betweenSteps) {
  const NavCountStatements& q = navCountsSQL(unreadOnly);
  stepRows = std::max<int64_t>(stepRows, 1);
  NavCountsResult out;
  std::optional<std::string> key;  // the key being counted, or the last one counted
  bool inKey = false;              // whether key's entries after `after` are still to count
  int64_t after = 0;               // the last entry of key passed
  // One step: up to stepRows entries under one lease; false once all keys
  // are counted.
  auto step = [&]() -> Result<bool> {
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    auto first = c->prepare(q.FirstKey);
    if (!first) return Fail(first.error());
    auto next = c->prepare(q.NextKey);
    if (!next) return Fail(next.error());
    auto skip = c->prepare(q.Skip);
    if (!skip) return Fail(skip.error());
    auto rest = c->prepare(q.Rest);
    if (!rest) return Fail(rest.error());
    for (int64_t budget = stepRows; budget > 0;) {
      if (!inKey) {
        sql::Stmt& st = key ? *next : *first;
        st.reset();
        if (key) st.bindAll(*key);
        auto row = st.step();
        if (!row) return Fail(row.error());
        if (!*row) return false;
        key = st.text(0);
        inKey = true;
        after = INT64_MIN;
        budget = std::max<int64_t>(budget - kNavKeyCost, 1);
      }
      skip->reset();
      skip->bindAll(*key, after, budget - 1);
      auto row = skip->step();
      if (!row) return Fail(row.error());
      if (*row) {  // a whole budget of entries, up to this one
        out.Groups[*key] += budget;
        after = skip->i64(0);
        return true;
      }
      rest->reset();
      rest->bindAll(*key, after);
      auto n = rest->step();
      if (!n) return Fail(n.error());
      const int64_t counted = *n ? rest->i64(0) : 0;
      if (counted > 0) out.Groups[*key] += counted;  // only keys with a counted item
      inKey = false;
      budget -= 2 * counted;  // read twice: skipped over, then counted
    }
    return true;
  };
  for (;;) {
    auto more = step();
    if (!more) return Fail(more.error());
    if (!*more) break;
    if (betweenSteps) betweenSteps();
  }
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto totals = c->prepare(q.Totals);
  if (!totals) return Fail(totals.error());
  auto row = totals->step();
  if (!row) return Fail(row.error());
  if (*row) {
    out.Saved = totals->i64(0);
    out.Total = totals->i64(1);
  }
  return out;
}

Result<NavCountsResult> NavCounts(const Context& ctx, DB& db, bool unreadOnly) {
  return navCountsInSteps(ctx, db, unreadOnly, NavCountStepRows, nullptr);
}

Status EachItem(const Context& ctx, DB& db, const ItemVisitor& visit) {
  if (!visit) return Fail("each item: no visit function");
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare(std::string("SELECT ") + std::string(itemColumns(false)) + " FROM feed_items ORDER BY id");
  if (!st) return Fail(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (!*row) return {};
    auto more = visit(scanItem(*st, false));
    if (!more) return Fail(more.error());
    if (!*more) return {};
  }
}

Status EachItemAfter(const Context& ctx, DB& db, int64_t afterID, int64_t upToID, int64_t limit,
                     const ItemVisitor& visit) {
  if (!visit) return Fail("each item: no visit function");
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare(std::string("SELECT ") + std::string(itemColumns(false)) +
                       " FROM feed_items WHERE id > ? AND id <= ? ORDER BY id LIMIT ?");
  if (!st) return Fail(st.error());
  st->bindAll(afterID, upToID, limit);
  for (;;) {
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (!*row) return {};
    auto more = visit(scanItem(*st, false));
    if (!more) return Fail(more.error());
    if (!*more) return {};
  }
}

Result<std::vector<ItemText>> ItemTextsAfter(const Context& ctx, DB& db, int64_t afterID, int64_t upToID,
                                             int64_t limit) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare(
      "SELECT id, title, description, content FROM feed_items WHERE id > ? AND id <= ? ORDER BY id LIMIT ?");
  if (!st) return Fail(st.error());
  st->bindAll(afterID, upToID, limit);
  std::vector<ItemText> out;
  for (;;) {
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    ItemText& it = out.emplace_back();
    it.ID = st->i64(0);
    it.Text.Title = st->text(1);
    it.Text.Description = st->text(2);
    it.Text.Content = st->text(3);
  }
}

Result<int64_t> MaxItemID(const Context& ctx, DB& db) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  return sql::queryInt(*c, "SELECT COALESCE(MAX(id), 0) FROM feed_items");
}

Status ReplaceFilterMembershipsUpToLocked(const Context& ctx, DB& db, std::string_view filterKey,
                                          const std::map<std::string, std::vector<int64_t>>& memberships,
                                          int64_t maxItemID) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto tx = sql::Tx::Begin(*c);
  if (!tx) return Fail(tx.error());
  {
    auto del = c->prepare(kDeleteFilterMembershipsUpTo);
    if (!del) return Fail(del.error());
    const KeyRange below = childKeyRange(filterKey);
    del->bindAll(filterKey, below.From, below.To, maxItemID);
    if (auto r = del->exec(); !r) return Fail(r.error());
  }
  {
    auto ins = c->prepare(
        "INSERT OR IGNORE INTO feed_item_groups (item_id, group_key, item_read)\n"
        "SELECT id, ?, read FROM feed_items WHERE id = ?");
    if (!ins) return Fail(ins.error());
    for (const auto& [key, ids] : memberships) {
      for (int64_t id : ids) {
        ins->bindAll(key, id);
        if (auto r = ins->exec(); !r) return Fail(r.error());
      }
    }
  }
  return tx->Commit();
}

Status DeleteFilterMemberships(const Context& ctx, DB& db, std::string_view filterKey) {
  const KeyRange below = childKeyRange(filterKey);
  return deleteLocked(ctx, db, kDeleteFilterMemberships, filterKey, below.From, below.To);
}

Status DeleteGroupMembership(const Context& ctx, DB& db, std::string_view filterKey) {
  return deleteLocked(ctx, db, "DELETE FROM feed_item_groups WHERE group_key = ?", filterKey);
}

Status CleanupStaleGroupMemberships(const Context& ctx, DB& db, const std::map<std::string, bool>& validKeys) {
  auto lock = lockMembershipWrites(ctx);
  if (!lock) return Fail(lock.error());
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  std::vector<std::string> stale;
  {
    auto st = c->prepare("SELECT DISTINCT group_key FROM feed_item_groups");
    if (!st) return Fail(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      std::string key = st->text(0);
      auto it = validKeys.find(key);
      if (it == validKeys.end() || !it->second) stale.push_back(std::move(key));
    }
  }  // the cursor is closed before the transaction begins
  auto tx = sql::Tx::Begin(*c);
  if (!tx) return Fail(tx.error());
  if (auto s = removeOrphanMembershipsOn(*c); !s) return s;
  {
    auto del = c->prepare("DELETE FROM feed_item_groups WHERE group_key = ?");
    if (!del) return Fail(del.error());
    for (const std::string& key : stale) {
      del->bindAll(key);
      if (auto r = del->exec(); !r) return Fail(r.error());
    }
  }
  return tx->Commit();
}

}  // namespace tarvo::database
