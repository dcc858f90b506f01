// The end of a worker's UI operation, whatever way the worker leaves.
#pragma once

#include <functional>
#include <string>

namespace tarvo::gui {

class desktop;

// A counted worker always ends the UI operation it runs for (a refresh's
// progress, a reload, a recomputation): the guard lives on the worker's
// stack and, unless ended() was called, its destructor logs that
// `operation` ended without its last step and posts `lost` to the UI
// thread, so a worker left by an exception or an unhandled return still
// ends what it began. `atExit`, when given, runs on the worker at every
// exit, after that.
class workerEndGuard {
 public:
  workerEndGuard(desktop& d, std::string operation, std::move_only_function<void()> lost,
                 std::move_only_function<void()> atExit = nullptr);
  ~workerEndGuard();
  workerEndGuard(const workerEndGuard&) = delete;
  workerEndGuard& operator=(const workerEndGuard&) = delete;

  // The operation's last step has been handed over (or it needs none).
  void ended() { ended_ = true; }
  bool isEnded() const { return ended_; }

 private:
  desktop& d_;
  std::string operation_;
  std::move_only_function<void()> lost_;
  std::move_only_function<void()> atExit_;
  bool ended_ = false;
};

}  // namespace tarvo::gui
