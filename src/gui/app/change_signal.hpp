// A signal that is closed once and never reopened. The desktop replaces its
// signal whenever the retention policy changes; a prune subscribes to the
// signal current when it took its settings and stops when that one closes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tarvo::gui {

class changeSignal {
 public:
  // Calls every subscriber once, on this thread; later calls do nothing.
  void close();
  bool closed() const;

  // Registers `fn` to run at the close and returns its ticket; returns 0
  // (and registers nothing) when the signal is closed already.
  uint64_t subscribe(std::function<void()> fn);
  // Removes a subscriber. Once it returns the subscriber neither runs nor
  // will run. Ticket 0 is ignored.
  void unsubscribe(uint64_t ticket);

 private:
  mutable std::mutex mu_;  // held while the subscribers run
  bool closed_ = false;
  uint64_t next_ = 1;
  std::map<uint64_t, std::function<void()>> subscribers_;
};

}  // namespace tarvo::gui
