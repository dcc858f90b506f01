// The command context: a cancellation context that ends on an interrupt or
// termination signal. The signals are blocked in every thread (main blocks
// them before any thread starts) and taken by one watcher thread with
// sigwait, so no handler runs at an arbitrary point of the program.
#pragma once

#include <thread>
#include <utility>

#include "base/context.hpp"

namespace tarvo::cli {

// Blocks SIGINT and SIGTERM in the calling thread; threads started later
// inherit the mask. Called by main first thing.
void blockTerminationSignals();

// A context that a watcher thread cancels when SIGINT or SIGTERM arrives.
// stop() ends the watch and waits for the watcher; the destructor stops too.
class CommandContext {
 public:
  CommandContext();
  ~CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  const Context& ctx() const { return ctx_; }
  // Ends the signal watch; idempotent. The context stays as it is.
  void stop();

 private:
  explicit CommandContext(std::pair<Context, CancelFunc> c);
  Context ctx_;
  CancelFunc cancel_;
  std::jthread watcher_;
};

}  // namespace tarvo::cli
