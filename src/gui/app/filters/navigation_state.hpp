// State of the sidebar's filter section and of the sidebar split. UI thread
// only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarvo::gui {

// One entry of the filter list.
struct navItem {
  std::string key;     // "" (all news), "__saved__", a group or a subfilter key
  std::string label;
  std::string parent;  // a subfilter's group key; empty otherwise
  int depth = 0;       // 1 for subfilters
  bool isSub = false;
  bool operator==(const navItem&) const = default;
};

struct navigationState {
  // The filter list's entries in display order (refreshNav).
  std::vector<navItem> nav;

  // Items per filter key, plus "" (all items) and "__saved__" (read later);
  // empty until the first count is in (every count holds "" and "__saved__").
  std::map<std::string, int64_t> navCounts;
  // The active filter: "" (all news), "__saved__", a group or a subfilter key.
  std::string active;
  std::set<std::string> collapsedFilter;
  uint64_t groupRowVersion = 0;
  // One sidebar count runs at a time; requests meanwhile fold into one
  // that starts when it ends.
  bool navCountRunning = false;
  bool navCountQueued = false;

};

}  // namespace tarvo::gui
