// State of the desktop's filter-file access and of the staged progress a
// reload of all filters shows. UI thread only.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace tarvo::gui {

// The staged progress of a reload of all filters, as the status bar shows
// it: the run's status text, "done/steps" and the step's label. The reload
// offers no cancel button, so cancelShown stays false while it runs.
struct reloadProgress {
  bool running = false;
  bool cancelShown = false;
  int done = 0;
  int steps = 0;
  QString statusText;
  QString stepText;
};

struct filterFileState {
  // How long a filter-file operation of the UI thread waits for the filter
  // store's lock file (another process may hold it) before it gives up.
  std::chrono::milliseconds lockWait{3000};

  reloadProgress progress;
  // The latest recomputation asked for per group key: one that lost to a
  // filter change starts again only while it is still the latest.
  std::map<std::string, uint64_t> refilterRequests;
  uint64_t refilterSeq = 0;
  // Called after every change of `progress` (the status bar follows it).
  std::function<void(const reloadProgress&)> progressChanged;
};

}  // namespace tarvo::gui
