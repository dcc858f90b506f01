// Connections of their own to the store's file, beside the handle's one,
// and the checkpointer that runs on such a connection and a thread of its
// own.

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "database/database.hpp"
#include "database/internal.hpp"

namespace tarvo::database {

SideConnection::~SideConnection() { sqlite3_close(h_); }

std::optional<SideConnection> SideConnection::Open(const std::string& file, Kind kind, int busyTimeoutMs) {
  if (file.empty()) return std::nullopt;
  SideConnection side;
  const int flags = (kind == Kind::Reader ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &side.h_, flags, nullptr) != SQLITE_OK) return std::nullopt;
  sqlite3_busy_timeout(side.h_, busyTimeoutMs);
  if (kind == Kind::Checkpointer) {
    // The first read opens the log; a checkpoint before it does nothing,
    // and so does one of a store not in WAL mode.
    bool wal = false;
    auto isWal = [](void* out, int, char** values, char**) {
      *static_cast<bool*>(out) = values[0] != nullptr && std::string_view(values[0]) == "wal";
      return 0;
    };
    if (sqlite3_exec(side.h_, "PRAGMA journal_mode", isWal, &wal, nullptr) != SQLITE_OK || !wal) return std::nullopt;
  }
  return side;
}

void SideConnection::checkpoint() { (void)sqlite3_wal_checkpoint_v2(h_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr); }

bool SideConnection::restartLog(std::chrono::milliseconds wait) {
  sqlite3_busy_timeout(h_, static_cast<int>(wait.count()));
  const int rc = sqlite3_wal_checkpoint_v2(h_, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  sqlite3_busy_timeout(h_, 0);
  return rc == SQLITE_OK;
}

struct LogCheckpointer::State {
  SideConnection side;  // used only by the thread once it runs
  std::mutex mu;
  std::condition_variable cv;
  bool wanted = false, running = false, stopping = false;
  std::optional<std::chrono::milliseconds> restartWait;  // the next one restarts the log, waiting so long
  std::jthread thread;

  explicit State(SideConnection s) : side(std::move(s)) {}
  ~State() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }

  void loop() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return wanted || stopping; });
      if (stopping) return;
      wanted = false;
      running = true;
      const std::optional<std::chrono::milliseconds> restart = std::exchange(restartWait, std::nullopt);
      lock.unlock();
      // Copies what it can without waiting; what a reader still holds goes
      // with a later checkpoint or the one that closes the run.
      if (restart) {
        (void)side.restartLog(*restart);
      } else {
        side.checkpoint();
      }
      lock.lock();
      running = false;
      cv.notify_all();
    }
  }
};

LogCheckpointer::LogCheckpointer(DB& db) {
  auto side = SideConnection::Open(FilePath(db), SideConnection::Kind::Checkpointer, 0);
  if (!side) return;
  auto s = std::make_unique<State>(std::move(*side));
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
  s_->cv.notify_all();
}

void LogCheckpointer::restartLog(std::chrono::milliseconds wait) {
  if (!s_) return;
  {
    std::lock_guard lock(s_->mu);
    s_->wanted = true;
    s_->restartWait = wait;
  }
  s_->cv.notify_all();
  idle();
}

void LogCheckpointer::idle() {
  if (!s_) return;
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return !s_->wanted && !s_->running; });
}

LogLeftTo::LogLeftTo(sql::Conn& c, LogCheckpointer* checkpointer)
    : db_(checkpointer != nullptr && checkpointer->Active() ? c.raw() : nullptr), checkpointer_(checkpointer) {
  if (db_ != nullptr) sqlite3_wal_autocheckpoint(db_, kCheckpointBehindPages);
}

LogLeftTo::~LogLeftTo() {
  if (db_ != nullptr) sqlite3_wal_autocheckpoint(db_, kAutoCheckpointPages);
}

void LogLeftTo::committed() {
  if (db_ != nullptr) checkpointer_->request();
}

}  // namespace tarvo::database
