/*
 * Runs the stored callbacks once, on the first close, and then drops them; mu_ guards this state
 * and stays held while they run.
 */
#include "gui/app/change_signal.hpp"

namespace tarvo::gui {

void changeSignal::close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  for (auto& [ticket, fn] : subscribers_) fn();
  subscribers_.clear();
}

bool changeSignal::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

uint64_t changeSignal::subscribe(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  // Ticket 0 means that fn was neither stored nor called; unsubscribe ignores it.
  if (closed_) return 0;
  uint64_t ticket = next_++;
  subscribers_.emplace(ticket, std::move(fn));
  return ticket;
}

void changeSignal::unsubscribe(uint64_t ticket) {
  if (ticket == 0) return;
  std::lock_guard lock(mu_);
  subscribers_.erase(ticket);
}

}  // namespace tarvo::gui
