#include "gui/app/worker_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tarvo::gui {

workerPool::workerPool(int bound) : bound_(std::max(bound, 1)) {}

workerPool::~workerPool() { stop(); }

int workerPool::defaultBound() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(2 * cores, 4, 32);
}

bool workerPool::needsThread() const {
  return static_cast<int>(ready_.size()) > idle_ && static_cast<int>(threads_.size()) < bound_;
}

void workerPool::submit(std::move_only_function<void()> fn, owner by) {
  std::unique_lock lock(mu_);
  if (stopping_) return;
  if (by != nullptr) {
    if (auto it = waiting_.find(by); it != waiting_.end()) {
      it->second.push_back({std::move(fn), by});
      return;  // starts when the calls before it have ended
    }
  }
  ready_.push_back({std::move(fn), by});
  if (needsThread()) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) {
        ready_.pop_back();
        throw;
      }
      // The threads there are take it in turn.
    }
  }
  if (by != nullptr) waiting_.try_emplace(by);
  lock.unlock();
  wake_.notify_one();
}

void workerPool::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return !ready_.empty() || (stopping_ && waiting_.empty()); });
    --idle_;
    if (ready_.empty()) return;  // stopping, and nothing is left
    task t = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    t.fn();
    t.fn = nullptr;  // its captures go before the next call of the owner starts
    lock.lock();
    if (t.by == nullptr) continue;
    auto it = waiting_.find(t.by);
    if (it->second.empty()) {
      waiting_.erase(it);
      if (stopping_ && waiting_.empty() && ready_.empty()) wake_.notify_all();
      continue;
    }
    ready_.push_back(std::move(it->second.front()));
    it->second.pop_front();
    // This thread takes it next unless an idle one does first.
  }
}

void workerPool::stop() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

int workerPool::threads() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(threads_.size());
}

}  // namespace tarvo::gui
