// State of the sidebar's filter section and of the sidebar split. UI thread
// only.
#pragma once

#include <QPointer>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;
class QSplitter;
class QWidget;

namespace tarvo::gui {

class filterRow;
class recycledList;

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

  // Items per filter key, plus "" (all items) and "__saved__" (read later).
  std::map<std::string, int64_t> navCounts;
  // The active filter: "" (all news), "__saved__", a group or a subfilter key.
  std::string active;
  bool groupsCollapsed = false;
  std::set<std::string> collapsedFilter;
  bool subfilterChanging = false;
  uint64_t groupRowVersion = 0;
  // One sidebar count runs at a time; requests meanwhile fold into one
  // that starts when it ends.
  bool navCountRunning = false;
  bool navCountQueued = false;

  double sidebarOffset = 0.24;
  double groupSplitOffset = 0.58;
  bool sidebarDragging = false;

  // Widgets, replaced by every build.
  QPointer<QWidget> groupSection;
  QPointer<QPushButton> groupToggle;
  QPointer<QPushButton> groupNewButton;
  QPointer<QPushButton> groupCollapseButton;
  QPointer<QPushButton> groupExpandButton;
  QPointer<QPushButton> editButton;
  QPointer<QPushButton> deleteButton;
  QPointer<QWidget> subfilterBar;
  QPointer<QComboBox> subfilterSelect;

  // The sidebar's filter list, the split of filters over sources and the
  // filter rows bound now (key -> row); replaced by every build.
  QPointer<recycledList> groupList;
  QPointer<QSplitter> groupSplit;
  std::map<std::string, QPointer<filterRow>> filterRowWidgets;
};

}  // namespace tarvo::gui
