#include <pthread.h>
#include <signal.h>

#include "cli/internal.hpp"

namespace tarvo::cli {

namespace {

// Wakes the watcher when the watch is stopped. Sent only to the watcher
// thread, which keeps it blocked from its start.
int wakeSignal() { return SIGRTMIN; }

sigset_t watchedSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, wakeSignal());
  return set;
}

}  // namespace

void blockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CommandContext::CommandContext() : CommandContext(WithCancel(Context::Background())) {}

CommandContext::CommandContext(std::pair<Context, CancelFunc> c) : ctx_(std::move(c.first)), cancel_(c.second) {
  // The watcher inherits the mask in force while it is created: every
  // watched signal is blocked in it from its first instruction, so the wake
  // signal can never take its default action.
  const sigset_t set = watchedSet();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  watcher_ = std::jthread([set, cancel = cancel_](std::stop_token stop) {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) return;
      if (sig == SIGINT || sig == SIGTERM) {
        cancel();
        return;
      }
      if (stop.stop_requested()) return;
    }
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

CommandContext::~CommandContext() { stop(); }

void CommandContext::stop() {
  if (!watcher_.joinable()) return;
  watcher_.request_stop();
  pthread_kill(watcher_.native_handle(), wakeSignal());
  watcher_.join();
}

}  // namespace tarvo::cli
