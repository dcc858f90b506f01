// Write batches: several feeds' fetch states and items in one transaction.

#include "database/database.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "database/internal.hpp"

namespace tarvo::database {

PreparedItems::PreparedItems(std::vector<FeedItemWithGroups> items, bool keysFromRules)
    : items_(std::move(items)), keysFromRules_(keysFromRules) {
  derived_.reserve(items_.size());
  for (const FeedItemWithGroups& in : items_) derived_.push_back(deriveItem(in.Item));
}
PreparedItems::PreparedItems(PreparedItems&&) noexcept = default;
PreparedItems& PreparedItems::operator=(PreparedItems&&) noexcept = default;
PreparedItems::~PreparedItems() = default;

struct WriteBatch::State {
  std::unique_lock<std::timed_mutex> membershipLock;
  sql::Conn lease;
  std::optional<sql::Tx> tx;
  bool broken = false;  // a failure ended the transaction
  StagedItems staged;   // new items of the calls so far, stored by Commit
  // With a checkpointer, the log's checkpoints left to it; the connection's
  // other calls checkpoint as usual once it goes, after the rollback.
  std::optional<LogLeftTo> logLeft;

  State(std::unique_lock<std::timed_mutex> lock, sql::Conn c) : membershipLock(std::move(lock)), lease(std::move(c)) {}
  ~State() {
    tx.reset();  // rolled back here unless committed
    lease.connection().ignoreContext = false;
  }

  // Notes a failure that ended the transaction.
  void check() {
    if (!broken && sqlite3_get_autocommit(lease.raw())) broken = true;
  }
  Status usable() const {
    if (broken) return Fail(Error("write batch: the transaction ended after an earlier failure"));
    return lease.ctx().Check();
  }
};

WriteBatch::WriteBatch(std::unique_ptr<State> s) : s_(std::move(s)) {}
WriteBatch::WriteBatch(WriteBatch&&) noexcept = default;
WriteBatch::~WriteBatch() = default;

Result<WriteBatch> WriteBatch::Begin(const Context& ctx, DB& db, LogCheckpointer* checkpointer) {
  auto lock = lockMembershipWrites(ctx);
  if (!lock) return Fail(lock.error());
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto s = std::make_unique<State>(std::move(*lock), std::move(*c));
  s->logLeft.emplace(s->lease, checkpointer);
  auto tx = sql::Tx::Begin(s->lease);
  if (!tx) return Fail(tx.error());
  s->tx.emplace(std::move(*tx));
  s->lease.connection().ignoreContext = true;
  return WriteBatch(std::move(s));
}

Status WriteBatch::RenameFeed(int64_t feedID, std::string_view title) {
  if (auto st = s_->usable(); !st) return st;
  auto st = renameFeedOn(s_->lease, feedID, title);
  if (!st) s_->check();
  return st;
}

Status WriteBatch::RecordFetch(int64_t feedID, std::string_view title, std::string_view url,
                               std::string_view lastError) {
  if (auto st = s_->usable(); !st) return st;
  auto st = recordFetchOn(s_->lease, feedID, title, url, lastError);
  if (!st) s_->check();
  return st;
}

Result<int64_t> WriteBatch::InsertItems(const PreparedItems& items, const rules::Rules* rules) {
  if (items.items_.empty()) return 0;
  if (auto st = s_->usable(); !st) return Fail(st.error());
  sql::Conn& c = s_->lease;
  if (auto st = c.exec("SAVEPOINT insert_items"); !st) {
    s_->check();
    return Fail(st.error());
  }
  const StagedItems before = s_->staged;
  auto inserted = insertItemsOn(c, items.items_, &items.derived_, items.keysFromRules_, rules, &s_->staged);
  // Rolled back to the savepoint, the staging tables hold what they held.
  if (!inserted) s_->staged = before;
  s_->check();
  if (s_->broken) {
    if (inserted) return Fail(Error("write batch: the transaction ended"));
    return Fail(inserted.error());
  }
  const char* end = inserted ? "RELEASE insert_items" : "ROLLBACK TO insert_items; RELEASE insert_items";
  if (int rc = sqlite3_exec(c.raw(), end, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    Error e = c.error(rc);
    // Without its savepoint the transaction cannot keep the insert apart.
    s_->tx.reset();
    s_->broken = true;
    return Fail(inserted ? std::move(e) : inserted.error());
  }
  return inserted;
}

bool WriteBatch::Open() const { return !s_->broken && s_->tx.has_value(); }

Status WriteBatch::Commit() {
  if (!Open()) return Fail(Error("write batch: the transaction ended after an earlier failure"));
  // Not interrupted by the context either (see Begin).
  sql::Connection& conn = s_->lease.connection();
  std::optional<Context> callerCtx = std::exchange(conn.ctx, Context::Background());
  Status stored = storeStagedItems(s_->lease, s_->staged);
  conn.ctx = std::move(callerCtx);
  if (auto st = std::move(stored); !st) {
    // Nothing of the batch is stored: its writes go together or not at all.
    s_->tx.reset();
    s_->broken = true;
    return st;
  }
  auto st = s_->tx->Commit();
  s_->tx.reset();
  if (!st) s_->broken = true;
  if (st) s_->logLeft->committed();
  return st;
}

}  // namespace tarvo::database
