// The replacement of a filter's memberships in short steps, and the marking
// of background calls.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
constexpr const char* kDeleteOne = "DELETE FROM feed_item_groups WHERE group_key = ? AND item_id = ?";
constexpr const char* kInsertOne =
    "INSERT OR IGNORE INTO feed_item_groups (item_id, group_key, item_read)\n"
    "SELECT id, ?, read FROM feed_items WHERE id = ?";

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

  // In item order across the keys: an item's rows of all the keys sit side
  // by side in the primary key and its row is looked up once, where key by
  // key every key walked both again.
  std::stable_sort(changes.begin(), changes.end(), [](const change& a, const change& b) { return a.id < b.id; });
  for (std::size_t from = 0; from < changes.size();) {
    const std::size_t to = std::min(changes.size(), from + static_cast<std::size_t>(MembershipStepRows));
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    auto tx = sql::Tx::Begin(*c);
    if (!tx) return Fail(tx.error());
    auto del = c->prepare(kDeleteOne);
    if (!del) return Fail(del.error());
    auto ins = c->prepare(kInsertOne);
    if (!ins) return Fail(ins.error());
    for (std::size_t k = from; k < to; ++k) {
      sql::Stmt& st = changes[k].insert ? *ins : *del;
      st.reset();
      st.bindAll(*changes[k].key, changes[k].id);
      if (auto r = st.exec(); !r) return Fail(r.error());
    }
    if (auto st = tx->Commit(); !st) return st;
    from = to;
  }
  return {};
}

BackgroundCalls::BackgroundCalls() : previous_(sql::backgroundCalls()) { sql::backgroundCalls() = true; }
BackgroundCalls::~BackgroundCalls() { sql::backgroundCalls() = previous_; }

}  // namespace tarvo::database
