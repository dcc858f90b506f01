// Write batches: several feeds' fetch states and items in one transaction.

#include "database/database.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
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

struct LogCheckpointer::State {
  sqlite3* h = nullptr;  // used only by the thread once it runs
  std::mutex mu;
  std::condition_variable cv;
  bool wanted = false, stopping = false;
  std::jthread thread;

  ~State() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    cv.notify_one();
    if (thread.joinable()) thread.join();
    sqlite3_close(h);
  }

  void loop() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return wanted || stopping; });
      if (stopping) return;
      wanted = false;
      lock.unlock();
      // Copies what it can without waiting; what a reader still holds goes
      // with a later checkpoint or the one that closes the run.
      (void)sqlite3_wal_checkpoint_v2(h, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
  }
};

LogCheckpointer::LogCheckpointer(DB& db) {
  const std::string file = FilePath(db);
  if (file.empty()) return;
  auto s = std::make_unique<State>();
  if (sqlite3_open_v2(file.c_str(), &s->h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) return;
  sqlite3_busy_timeout(s->h, 0);
  // The first read opens the log; a checkpoint before it does nothing.
  bool wal = false;
  auto isWal = [](void* out, int, char** values, char**) {
    *static_cast<bool*>(out) = values[0] != nullptr && std::string_view(values[0]) == "wal";
    return 0;
  };
  if (sqlite3_exec(s->h, "PRAGMA journal_mode", isWal, &wal, nullptr) != SQLITE_OK || !wal) return;
  try {
    State* st = s.get();
    s->thread = std::jthread([st] { st->loop(); });
  } catch (const std::system_error&) {
    return;
  }
  s_ = std::move(s);
}

LogCheckpointer::~LogCheckpointer() = default;

bool LogCheckpointer::Active() const { return s_ != nullptr; }

void LogCheckpointer::request() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->mu);
    s_->wanted = true;
  }
  s_->cv.notify_one();
}

struct WriteBatch::State {
  std::unique_lock<std::timed_mutex> membershipLock;
  sql::Conn lease;
  std::optional<sql::Tx> tx;
  bool broken = false;  // a failure ended the transaction
  StagedItems staged;   // new items of the calls so far, stored by Commit
  LogCheckpointer* checkpointer = nullptr;  // active, with the log's checkpoints left to it

  State(std::unique_lock<std::timed_mutex> lock, sql::Conn c) : membershipLock(std::move(lock)), lease(std::move(c)) {}
  ~State() {
    tx.reset();  // rolled back here unless committed
    lease.connection().ignoreContext = false;
    // The connection's other calls checkpoint as usual.
    if (checkpointer != nullptr) sqlite3_wal_autocheckpoint(lease.raw(), kAutoCheckpointPages);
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
  if (checkpointer != nullptr && checkpointer->Active()) {
    s->checkpointer = checkpointer;
    sqlite3_wal_autocheckpoint(s->lease.raw(), kCheckpointBehindPages);
  }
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
  if (st && s_->checkpointer != nullptr) s_->checkpointer->request();
  return st;
}

}  // namespace tarvo::database
