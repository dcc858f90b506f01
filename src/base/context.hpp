// Cancellation and deadlines for long-running work.  A Context is a cheap
// handle; copies share one state.  Cancelling a context also ends every
// context derived from it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.hpp"

namespace tarvo {

// The two errors an ended context reports.
const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  static Context Background();

  // Why the context ended, or nothing while it runs.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  // Err() as a Status, for `if (auto st = ctx.Check(); !st) return st;`.
  Status Check() const;

  // The point in time at which the context ends by itself, if any.
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends or `timeout` passes; true when it ended.
  bool WaitFor(Clock::duration timeout) const;
  // Blocks until the context ends.
  void Wait() const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;

  friend class CancelFunc;
  friend std::pair<Context, class CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, class CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
};

// Ends its context with "context canceled"; idempotent and thread-safe.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  explicit CancelFunc(std::weak_ptr<Context::State> s) : state_(std::move(s)) {}
  std::weak_ptr<Context::State> state_;
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);

// Sleeps for `d` unless the context ends first; then returns its error.
Status Sleep(const Context& ctx, Context::Clock::duration d);

// Takes `lock`'s timed mutex, waiting only while the context lasts (tries
// of 20 ms, the context checked between them); else the context's error.
template <class Mutex>
Status LockUntilDone(const Context& ctx, std::unique_lock<Mutex>& lock) {
  while (!lock.try_lock_for(std::chrono::milliseconds(20))) {
    if (auto st = ctx.Check(); !st) return st;
  }
  return {};
}

}  // namespace tarvo
