// Holds a store's one connection from a thread of its own, as a long write
// does: every store call of the desktop waits until release() (or the end
// of the hold). The store must hold at least one item.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "database/database.hpp"

namespace tarvo::gui::testing {

class storeHold {
 public:
  explicit storeHold(database::DB& db)
      : thread_([this, &db] {
          database::SearchQuery q;
          q.Limit = 1;
          // The walk keeps the connection while its visitor waits.
          (void)database::SearchEach(Context::Background(), db, q, [this](const database::FeedItem&) -> Result<bool> {
            held_ = true;
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return released_; });
            return false;
          });
          held_ = true;  // an empty store: nothing to hold, but no waiting either
        }) {
    while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  storeHold(const storeHold&) = delete;
  storeHold& operator=(const storeHold&) = delete;
  ~storeHold() {
    release();
    thread_.join();
  }

  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::atomic<bool> held_{false};
  std::jthread thread_;
};

}  // namespace tarvo::gui::testing
