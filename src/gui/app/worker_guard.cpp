/*
 * Runs a worker's fallback from a destructor, so early returns and exceptions reach it too; the
 * desktop is held by reference and must outlive the guard.
 */
#include "gui/app/worker_guard.hpp"

#include <utility>

#include "base/error.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/log.hpp"

namespace tarvo::gui {

workerEndGuard::workerEndGuard(desktop& d, std::string operation, std::move_only_function<void()> lost,
                               std::move_only_function<void()> atExit)
    : d_(d), operation_(std::move(operation)), lost_(std::move(lost)), atExit_(std::move(atExit)) {}

workerEndGuard::~workerEndGuard() {
  if (!ended_) {
    logError(operation_ + " ended without its last step", Error("worker stopped"));
    if (lost_) d_.post(std::move(lost_));
  }
  // Runs whether or not ended() was called.
  if (atExit_) atExit_();
}

}  // namespace tarvo::gui
