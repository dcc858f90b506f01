// The replacement of a filter's memberships in short steps, and the marking
// of background calls.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "database/database.hpp"
#include "database/internal.hpp"

namespace tarvo::database {

namespace {

// The next stored key of the range after `after` (from the range's start
// when `first`), as one index search: the keys below a filter are few, their
// memberships many.
constexpr const char* kFirstKeyInRange =
    "SELECT group_key FROM feed_item_groups WHERE group_key >= ? AND group_key < ? ORDER BY group_key LIMIT 1";
constexpr const char* kNextKeyInRange =
    "SELECT group_key FROM feed_item_groups WHERE group_key > ? AND group_key < ? ORDER BY group_key LIMIT 1";
constexpr const char* kHasKey = "SELECT 1 FROM feed_item_groups WHERE group_key = ? LIMIT 1";
constexpr const char* kKeyItems =
    "SELECT item_id FROM feed_item_groups WHERE group_key = ? AND item_id > ? AND item_id <= ?\n"
    "ORDER BY item_id LIMIT ?";
// A step's changes of one key, one statement each way: the IDs (?2) as a
// JSON array, walked in ascending order. The insert takes each row's read
// state from its item in the same statement.
constexpr const char* kDeleteOfKey =
    "DELETE FROM feed_item_groups WHERE group_key = ?1 AND item_id IN (SELECT value FROM json_each(?2))";
constexpr const char* kInsertOfKey =
    "INSERT OR IGNORE INTO feed_item_groups (item_id, group_key, item_read)\n"
    "SELECT id, ?1, read FROM feed_items WHERE id IN (SELECT value FROM json_each(?2))";

// Whether the store holds the read state's insert trigger with this
// statement (?).
constexpr const char* kReadInsertTriggerStored =
    "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = 'feed_item_groups_read_ai' AND sql = ?";

// IDs read per step of the read of a key's stored memberships.
constexpr int64_t kReadStepRows = 20000;

// The stored keys among filterKey and the keys below it, one short read.
Result<std::vector<std::string>> storedKeys(const Context& ctx, DB& db, std::string_view filterKey) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  std::vector<std::string> keys;
  {
    auto st = c->prepare(kHasKey);
    if (!st) return Fail(st.error());
    st->bindAll(filterKey);
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (*row) keys.emplace_back(filterKey);
  }
  const KeyRange below = childKeyRange(filterKey);
  auto first = c->prepare(kFirstKeyInRange);
  if (!first) return Fail(first.error());
  auto next = c->prepare(kNextKeyInRange);
  if (!next) return Fail(next.error());
  for (bool start = true;; start = false) {
    sql::Stmt& st = start ? *first : *next;
    st.reset();
    st.bindAll(start ? below.From : keys.back(), below.To);
    auto row = st.step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    keys.push_back(st.text(0));
  }
  return keys;
}

// The key's stored item IDs up to maxItemID, ascending, read in steps.
Result<std::vector<int64_t>> storedItems(const Context& ctx, DB& db, const std::string& key, int64_t maxItemID) {
  std::vector<int64_t> ids;
  for (int64_t after = 0;;) {
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    auto st = c->prepare(kKeyItems);
    if (!st) return Fail(st.error());
    st->bindAll(key, after, maxItemID, kReadStepRows);
    int64_t n = 0;
    for (;;) {
      auto row = st->step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      ids.push_back(st->i64(0));
      ++n;
    }
    if (n < kReadStepRows) return ids;
    after = ids.back();
  }
}

// While it lives, the lease's connection checks no foreign keys; set and
// restored outside a transaction (inside one SQLite ignores the change).
// The restore is never interrupted by the lease's context.
class foreignKeysOff {
 public:
  explicit foreignKeysOff(sql::Conn& c) : c_(c) {
    int on = 0;
    sqlite3_db_config(c_.raw(), SQLITE_DBCONFIG_ENABLE_FKEY, -1, &on);
    if (on == 1) restore_ = sqlite3_db_config(c_.raw(), SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr) == SQLITE_OK;
  }
  ~foreignKeysOff() {
    if (restore_) sqlite3_db_config(c_.raw(), SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
  }
  foreignKeysOff(const foreignKeysOff&) = delete;
  foreignKeysOff& operator=(const foreignKeysOff&) = delete;

 private:
  sql::Conn& c_;
  bool restore_ = false;
};

// Whether the store holds the read state's insert trigger as it makes it.
Result<bool> readInsertTriggerIsOurs(sql::Conn& c) {
  auto st = c.prepare(kReadInsertTriggerStored);
  if (!st) return Fail(st.error());
  st->bindAll(kMembershipReadInsertTrigger);
  auto row = st->step();
  if (!row) return Fail(row.error());
  return *row;
}

struct change {
  const std::string* key;
  int64_t id;
  bool insert;
};

}  // namespace

Status ReplaceFilterMembershipsUpToInStepsLocked(const Context& ctx, DB& db, std::string_view filterKey,
                                                 const std::map<std::string, std::vector<int64_t>>& memberships,
                                                 int64_t maxItemID) {
  auto stored = storedKeys(ctx, db, filterKey);
  if (!stored) return Fail(stored.error());
  // Every key of the range that is stored or given, and every given key
  // outside it (whose stored memberships are left alone, as in the
  // replacement in one transaction).
  std::map<std::string, bool> keys;  // key -> its stored memberships may be deleted
  for (std::string& k : *stored) keys[std::move(k)] = true;
  const KeyRange below = childKeyRange(filterKey);
  for (const auto& [k, _] : memberships) {
    keys.emplace(k, k == filterKey || (k >= below.From && k < below.To));
  }

  std::vector<change> changes;
  for (const auto& [key, inRange] : keys) {
    auto have = storedItems(ctx, db, key, maxItemID);
    if (!have) return Fail(have.error());
    std::vector<int64_t> want;
    if (auto it = memberships.find(key); it != memberships.end()) want = it->second;
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    // Walks both ascending lists: IDs only stored go (within the range and
    // the bound), IDs only given are recorded.
    std::size_t i = 0, j = 0;
    while (i < have->size() || j < want.size()) {
      if (j == want.size() || (i < have->size() && (*have)[i] < want[j])) {
        if (inRange) changes.push_back({&key, (*have)[i], false});
        ++i;
      } else if (i == have->size() || want[j] < (*have)[i]) {
        changes.push_back({&key, want[j], true});
        ++j;
      } else {
        ++i;
        ++j;
      }
    }
  }

  // In item order across the keys, so that a step covers one range of IDs:
  // the pages of the primary key it touches are those of that range. Within
  // a step each key's deletes and inserts go as one statement each.
  std::stable_sort(changes.begin(), changes.end(), [](const change& a, const change& b) { return a.id < b.id; });
  // With more than one step, the log's checkpoints run beside the steps
  // rather than inside their commits.
  std::optional<LogCheckpointer> checkpointer;
  if (changes.size() > static_cast<std::size_t>(MembershipStepRows)) checkpointer.emplace(db);
  std::map<std::pair<const std::string*, bool>, std::string> lists;  // (key, insert) -> JSON array of IDs
  for (std::size_t from = 0; from < changes.size();) {
    const std::size_t to = std::min(changes.size(), from + static_cast<std::size_t>(MembershipStepRows));
    lists.clear();
    bool inserts = false;
    for (std::size_t k = from; k < to; ++k) {
      std::string& ids = lists[{changes[k].key, changes[k].insert}];
      ids += ids.empty() ? '[' : ',';
      fmt::format_to(std::back_inserter(ids), "{}", changes[k].id);
      inserts = inserts || changes[k].insert;
    }
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    const bool last = to == changes.size();
    LogLeftTo checkpoints(*c, checkpointer && !last ? &*checkpointer : nullptr);
    // The inserts take each row and its read state from the item in the
    // same statement, so the foreign key's check and the trigger that mends
    // a row's read state have nothing to find; the two were half the time of
    // an insert. The check is off for the step; the trigger is dropped and
    // made again before the step's commit, so that every committed state
    // has it for the other writers (only the trigger as the store makes it:
    // one of another text stays and runs).
    std::optional<foreignKeysOff> unchecked;
    if (inserts) unchecked.emplace(*c);
    auto tx = sql::Tx::Begin(*c);
    if (!tx) return Fail(tx.error());
    bool recreate = false;
    if (inserts) {
      auto ours = readInsertTriggerIsOurs(*c);
      if (!ours) return Fail(ours.error());
      recreate = *ours;
    }
    if (recreate) {
      if (auto st = c->exec("DROP TRIGGER feed_item_groups_read_ai"); !st) return st;
    }
    auto del = c->prepareCached(kDeleteOfKey);
    if (!del) return Fail(del.error());
    auto ins = c->prepareCached(kInsertOfKey);
    if (!ins) return Fail(ins.error());
    for (auto& [which, ids] : lists) {
      ids += ']';
      sql::Stmt& st = which.second ? *ins : *del;
      st.reset();
      st.bindAll(*which.first, ids);
      if (auto r = st.exec(); !r) return Fail(r.error());
    }
    if (recreate) {
      if (auto st = c->exec(kMembershipReadInsertTrigger); !st) return st;
    }
    if (auto st = tx->Commit(); !st) return st;
    checkpoints.committed();
    from = to;
  }
  return {};
}

BackgroundCalls::BackgroundCalls() : previous_(sql::backgroundCalls()) { sql::backgroundCalls() = true; }
BackgroundCalls::~BackgroundCalls() { sql::backgroundCalls() = previous_; }

}  // namespace tarvo::database
