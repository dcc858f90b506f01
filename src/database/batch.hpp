// Store writes of several fetched feeds in one transaction: fewer commits,
// and one full-text index segment for all of them instead of one per feed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "database/database.hpp"
#include "rules/rules.hpp"

namespace tarvo::database {

struct DerivedItem;

// The items of one fetched feed with the derived text of each computed
// beforehand, on the caller's thread and outside the store's locks.
class PreparedItems {
 public:
  // keysFromRules: every item's GroupKeys are those that the rule set later
  // given to WriteBatch::InsertItems gives the item's own title, description
  // and content (as the fetch run computes them).
  PreparedItems(std::vector<FeedItemWithGroups> items, bool keysFromRules);
  PreparedItems(PreparedItems&&) noexcept;
  PreparedItems& operator=(PreparedItems&&) noexcept;
  ~PreparedItems();

  const std::vector<FeedItemWithGroups>& Items() const { return items_; }

 private:
  friend class WriteBatch;
  std::vector<FeedItemWithGroups> items_;
  std::vector<DerivedItem> derived_;
  bool keysFromRules_ = false;
};

// One write transaction (BEGIN IMMEDIATE) on the store's connection, under
// the membership write lock; both are held until the batch ends, and rolled
// back when it is destroyed without a successful Commit.
//
// Each call does what the store operation of its name does, with the same
// results and errors, but inside the batch: the items insert in a savepoint
// of its own, so that its failure takes back only its own writes. The
// context is checked before each call and each statement; SQLite's own
// interruption is off while the batch lives, because an interrupted write
// would roll back the whole transaction. A failure that still ends the
// transaction (SQLite does so on a full disk or an I/O error) leaves the
// batch closed: nothing of it is stored and every later call fails.
class WriteBatch {
 public:
  static Result<WriteBatch> Begin(const Context& ctx, DB& db);
  WriteBatch(WriteBatch&&) noexcept;
  WriteBatch& operator=(WriteBatch&&) = delete;
  ~WriteBatch();

  // RecordFetch.
  Status RecordFetch(int64_t feedID, std::string_view title, std::string_view url, std::string_view lastError);
  // InsertItemsWithGroupsWithRules.
  Result<int64_t> InsertItems(const PreparedItems& items, const rules::Rules* rules);

  // False once a failure ended the transaction.
  bool Open() const;
  // Commits everything; not interrupted by the context, so that what the
  // calls did is stored also when the context ended meanwhile.
  Status Commit();

 private:
  struct State;
  explicit WriteBatch(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace tarvo::database
