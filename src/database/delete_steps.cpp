// Deleting many items in short steps: the stepped delete shared by the
// prune by age and the removal of feeds, and the checkpoint beside it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sqlite3.h>

#include "database/internal.hpp"

namespace tarvo::database {

namespace {

// A connection of its own to the store's file that only checkpoints, on a
// thread of its own: the pages of a prune's steps are written back while the
// next steps run and the store's connection serves the calls that waited for
// it. A checkpoint inside each commit made a waiting read wait twice as
// long; one between the steps, on the prune's thread, took two fifths of a
// prune's time (syncing both files each time). Without it (the file could
// not be opened) the commits checkpoint as usual.
class stepCheckpointer {
 public:
  stepCheckpointer(sql::Conn& c, int maxLogFrames) : maxLogFrames_(maxLogFrames) {
    const char* file = sqlite3_db_filename(c.raw(), "main");
    if (file == nullptr || *file == '\0') return;
    bool wal = false;
    if (sqlite3_open_v2(file, &h_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
      // The first read opens the log; a checkpoint before it does nothing.
      auto isWal = [](void* out, int, char** values, char**) {
        *static_cast<bool*>(out) = values[0] != nullptr && std::string_view(values[0]) == "wal";
        return 0;
      };
      (void)sqlite3_exec(h_, "PRAGMA journal_mode", isWal, &wal, nullptr);
    }
    if (!wal) {
      sqlite3_close(h_);
      h_ = nullptr;
      return;
    }
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  stepCheckpointer(const stepCheckpointer&) = delete;
  stepCheckpointer& operator=(const stepCheckpointer&) = delete;
  ~stepCheckpointer() {
    worker_ = std::jthread();  // stopped and joined before its connection closes
    sqlite3_close(h_);
  }

  // Takes over the connection's automatic checkpoint for one lease: its
  // commits only note the log's length. On again before the lease goes, so
  // that the other calls on the connection keep it.
  class lease {
   public:
    lease(sql::Conn& c, stepCheckpointer& k) : db_(k.h_ != nullptr ? c.raw() : nullptr) {
      if (db_ != nullptr) sqlite3_wal_hook(db_, &stepCheckpointer::noteLog, &k.logFrames_);
    }
    lease(const lease&) = delete;
    lease& operator=(const lease&) = delete;
    ~lease() {
      if (db_ != nullptr) sqlite3_wal_autocheckpoint(db_, kAutoCheckpointPages);
    }

   private:
    sqlite3* db_;
  };

  // Before a lease: once the log is long, waits until the checkpoint has
  // written back all of it, so that the next commit starts the log over
  // (SQLite does so only when nothing in it is left to write back); else
  // the file would grow by every page the prune writes.
  void bound() {
    if (h_ == nullptr || logFrames_ < maxLogFrames_) return;
    idle();
    logFrames_ = 0;
  }
  // After a commit, outside the lease: the thread writes back what it can
  // without waiting for readers; what is left goes with the next
  // checkpoint or the closing one.
  void committed() {
    if (h_ == nullptr) return;
    {
      std::lock_guard lk(m_);
      pending_ = true;
    }
    cv_.notify_all();
  }
  // Waits until everything committed so far is written back.
  void idle() {
    if (h_ == nullptr) return;
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return !pending_ && !running_; });
  }

 private:
  static int noteLog(void* frames, sqlite3*, const char*, int n) {
    *static_cast<int*>(frames) = n;
    return SQLITE_OK;
  }
  void run(std::stop_token stop) {
    std::unique_lock lk(m_);
    while (cv_.wait(lk, stop, [&] { return pending_; })) {
      pending_ = false;
      running_ = true;
      lk.unlock();
      (void)sqlite3_wal_checkpoint_v2(h_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lk.lock();
      running_ = false;
      cv_.notify_all();
    }
  }

  sqlite3* h_ = nullptr;
  const int maxLogFrames_;
  int logFrames_ = 0;  // frames in the log after the last commit (the prune's thread only)
  std::mutex m_;
  std::condition_variable_any cv_;
  bool pending_ = false;  // a commit not yet written back
  bool running_ = false;  // a checkpoint running
  std::jthread worker_;
};

// The merge between the steps of a delete: one statement of a few pages
// after every fourth commit, about what a level of 16 segments of a step's
// deletes needs to be merged in time.
constexpr MergeSteps kStepMerges{std::chrono::steady_clock::duration::zero(), 32};
constexpr int kCommitsPerMerge = 4;

}  // namespace

// Each step is one statement sized by time; the steps run in one
// transaction on one lease of the connection until a call the user waits
// for is queued or the transaction reaches its bound, since each commit
// costs the full-text index a new segment and its merges, and the indexes a
// write of every page they touched.
Result<int64_t> deleteInSteps(const Context& ctx, DB& db, std::string_view what, const char* stepSQL,
                              const std::vector<SqlArg>& args, const std::vector<int64_t>& ids,
                              const PruneSteps& steps, const std::function<void()>& betweenSteps) {
  using Clock = std::chrono::steady_clock;
  // Each step takes the connection anew; a call that waits for it goes first.
  BackgroundCalls background;
  int64_t deleted = 0;  // committed
  auto failed = [&deleted, what](const Error& e) {
    return Fail(Error::Typed(DeletedItems{deleted}, std::string(what) + ": " + e.message(), e));
  };
  const size_t most = std::max<size_t>(steps.maxItems, 1);
  size_t stepItems = std::clamp<size_t>(steps.firstItems, 1, most);
  double lastPerItem = 0;  // seconds
  std::optional<stepCheckpointer> checkpointer;
  int commits = 0;
  for (size_t from = 0; from < ids.size();) {
    if (checkpointer) checkpointer->bound();
    {
      auto c = acquire(ctx, db);
      if (!c) return failed(c.error());
      if (!checkpointer) checkpointer.emplace(*c, steps.maxLogFrames);
      // Declared before the transaction: on again after its commit or
      // rollback, so neither checkpoints.
      stepCheckpointer::lease unchecked(*c, *checkpointer);
      auto tx = sql::Tx::Begin(*c);
      if (!tx) return failed(tx.error());
      auto st = c->prepare(stepSQL);
      if (!st) return failed(st.error());
      const auto began = Clock::now();
      int64_t inTx = 0;
      for (;;) {
        const size_t to = std::min(ids.size(), from + stepItems);
        const std::string list = fmt::format("[{}]", fmt::join(ids.begin() + from, ids.begin() + to, ","));
        const auto start = Clock::now();
        st->reset();
        st->bind(1, list);
        for (size_t i = 0; i < args.size(); ++i) {
          const int at = static_cast<int>(i) + 2;
          std::visit([&](const auto& v) { st->bind(at, v); }, args[i]);
        }
        auto n = st->exec();
        if (!n) return failed(n.error());
        inTx += *n;
        const auto held = Clock::now() - start;
        // The next step is sized by what this one took, to last about the
        // target: by the slower of this step's time per item and the one
        // before it, since the same number of items takes twice as long now
        // and then, and at most half as many items again.
        if (steps.target > Clock::duration::zero()) {
          const double done = static_cast<double>(to - from);
          const double perItem = std::chrono::duration<double>(held).count() / done;
          const double slower = std::max(perItem, lastPerItem);
          lastPerItem = perItem;
          const double fit = slower > 0 ? std::chrono::duration<double>(steps.target).count() / slower : done * 2;
          stepItems = std::clamp<size_t>(static_cast<size_t>(std::min(fit, done * 1.5 + 1)), 1, most);
        }
        from = to;
        if (from == ids.size() || Clock::now() - began >= steps.maxTransaction ||
            c->connection().mu.foregroundWaiting()) {
          break;
        }
      }
      if (auto s = tx->Commit(); !s) return failed(s.error());
      deleted += inTx;
    }
    checkpointer->committed();
    // Each commit gave the full-text index a segment; a short merge every
    // few commits keeps their number down, which FTS5 would otherwise do
    // by merging a whole level inside a later step.
    if (++commits % kCommitsPerMerge == 0) {
      if (auto m = mergeSearchIndexInSteps(ctx, db, kStepMerges, nullptr); !m) return failed(m.error());
    }
    if (betweenSteps) betweenSteps();
  }
  if (checkpointer) checkpointer->idle();
  return deleted;
}

}  // namespace tarvo::database
