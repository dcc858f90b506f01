/*
 * Keeps cancellation as a tree of shared states: a child holds its parent strongly, while a parent
 * holds its children weakly and so does not keep them alive. An end travels from a state down to
 * its children, and the first error recorded stays. No timer runs here: a passed deadline is
 * recorded when a check, often the one that closes a wait, notices it.
 */
#include "base/context.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tarvo {

const Error& ErrCanceled() {
  static const Error e("context canceled");
  return e;
}

const Error& ErrDeadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

struct Context::State {
  std::optional<Clock::time_point> deadline;  // already the earliest along the chain
  // Set after err and under mu; lets check() skip the mutex while the context runs.
  std::atomic<bool> ended{false};
  mutable std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;                  // guarded by mu
  std::vector<std::weak_ptr<State>> children;  // guarded by mu
  std::shared_ptr<State> parent;             // keeps the chain alive
  bool permanent = false;                    // the background: never ends, tracks no children

  // Ends this state and its children with `e` unless it ended already.
  void end(const Error& e) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = e;
      ended.store(true, std::memory_order_release);
      // Taken out under the lock but ended after it is released, so no state's mutex is held while
      // a child's is locked.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids) {
      if (auto k = w.lock()) k->end(e);
    }
  }

  std::optional<Error> check() {
    if (ended.load(std::memory_order_acquire)) {
      std::lock_guard lock(mu);
      return err;
    }
    if (deadline && Clock::now() >= *deadline) {
      end(ErrDeadlineExceeded());
      // A cancel may have got in first, making end() a no-op, so the recorded error is read back
      // instead of assuming the deadline's.
      std::lock_guard lock(mu);
      return err;
    }
    return std::nullopt;
  }
};

Context Context::Background() {
  static const std::shared_ptr<State> bg = [] {
    auto s = std::make_shared<State>();
    s->permanent = true;
    return s;
  }();
  return Context(bg);
}

std::optional<Error> Context::Err() const { return state_->check(); }

Status Context::Check() const {
  if (auto e = Err()) return Fail(*e);
  return {};
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

bool Context::WaitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  // A nearer deadline cuts the wait short; Done() then records the expiry. With a 5 s timeout and
  // 20 ms left, this returns true after about 20 ms.
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_until(lock, until, [&] { return state_->err.has_value(); });
  }
  return Done();
}

void Context::Wait() const {
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

void CancelFunc::operator()() const {
  // Once the state is gone, there is nothing left to end.
  if (auto s = state_.lock()) s->end(ErrCanceled());
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent.state_;
  s->deadline = deadline;
  if (parent.state_->deadline && *parent.state_->deadline < deadline) s->deadline = parent.state_->deadline;
  if (!parent.state_->permanent) {
    std::lock_guard lock(parent.state_->mu);
    if (!parent.state_->err) {
      auto& kids = parent.state_->children;
      // Drop children that are gone so a long-lived parent does not grow.
      std::erase_if(kids, [](const std::weak_ptr<Context::State>& w) { return w.expired(); });
      kids.push_back(s);
    }
  }
  // A parent that had already ended did not register the new state, so its error is passed on
  // here. One that ends after the registration reaches the state through its children list.
  if (auto e = parent.Err()) s->end(*e);
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto [ctx, cancel] = WithDeadline(parent, Context::Clock::time_point::max());
  // The maximum stands for "no deadline". An earlier one inherited from the parent differs from it
  // and is kept.
  if (ctx.state_->deadline == Context::Clock::time_point::max()) ctx.state_->deadline.reset();
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

Status Sleep(const Context& ctx, Context::Clock::duration d) {
  // Dereferencing is sound because a recorded error is never cleared.
  if (ctx.WaitFor(d)) return Fail(*ctx.Err());
  return {};
}

}  // namespace tarvo
