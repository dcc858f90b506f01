// A bounded pool of worker threads for the desktop's background work.
//
// Calls start in the order they were queued. Calls given the same owner run
// one at a time, in the order they were queued, so writes that would only
// wait on each other's lock hold one thread instead of many. Threads are
// started on demand, never more than the bound, and live until stop().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::gui {

class workerPool {
 public:
  using owner = const void*;

  // At most `bound` threads (at least 1).
  explicit workerPool(int bound);
  // stop().
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  // The bound for this machine: twice the cores, 4 to 32.
  static int defaultBound();

  // Queues `fn`; with a non-null `by`, it runs after every call queued
  // earlier with the same owner has ended. Throws std::system_error only
  // when no thread exists and none can be started (nothing is queued then).
  // After stop() has begun, `fn` is dropped.
  void submit(std::move_only_function<void()> fn, owner by = nullptr);

  // Runs everything queued, then ends and joins the threads. Any thread but
  // a pool thread; safe to call more than once.
  void stop();

  int bound() const { return bound_; }
  // Threads started so far.
  int threads() const;

 private:
  struct task {
    std::move_only_function<void()> fn;
    owner by;
  };
  void run();
  // Whether a call that becomes ready now needs a new thread; mu_ held.
  bool needsThread() const;

  const int bound_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<task> ready_;                     // may start now, in queue order
  std::map<owner, std::deque<task>> waiting_;  // behind a running or ready call of their owner
  int idle_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace tarvo::gui
