// The window's sources pane: the sidebar's source list and its rows, the
// drag of a source onto a folder, the source-change guard's notices and the
// sources manager's feed-errors hook. It owns the list and the rows' state;
// the source tree it draws is the record's. UI thread only.
#pragma once

#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarvo::gui {

class desktop;
class desktopWindow;
class recycledList;
class sourceRow;

// The sidebar's source list and the source rows bound now (node ID -> row),
// replaced by every build.
struct sourceTreeWidgets {
  QPointer<recycledList> sourceList;
  std::map<std::string, QPointer<sourceRow>> sourceRowWidgets;
};

// The source list's row binding, its drag and the sources manager's hook.
struct sourcesWindowState {
  uint64_t sourceRowVersion = 0;  // raised when every bound source row must bind again
  bool sourceDragging = false;
  int64_t sourceDragFeedID = 0;
  std::chrono::steady_clock::time_point sourceDragAt;
  bool sourceRebuildPending = false;
  // The drag's clock (tests; unset is the steady clock).
  std::function<std::chrono::steady_clock::time_point()> dragClock;

  bool sourcesManagerOpen = false;
  std::function<void()> feedErrorsDone;  // set while the sources manager is open
};

class sourcesPane {
 public:
  sourcesPane(desktopWindow& frame, desktop& record) : w(frame), d(record) {}
  sourcesPane(const sourcesPane&) = delete;
  sourcesPane& operator=(const sourcesPane&) = delete;

  // The notices it takes: the source list, its counts or the selection
  // changed; these sources' unread counts changed; the feed errors were
  // reloaded; new site icons came in.
  void sourcesChanged();
  void unreadCountsChanged(const std::vector<int64_t>& feeds);
  void feedErrorsLoaded();
  void siteIconsChanged();

  void rebuildSourceRows();
  // Sets the unread badges of these sources' rows and of their folders' rows
  // from unreadByFeed, in place: counts move no row, so none is re-bound.
  void redrawSourceBadges(const std::vector<int64_t>& feeds);
  // reloadFeedErrors with the sources manager's hook set first.
  void reloadFeedErrorsWithCallback(std::function<void()> done);
  void collapseAllFolders();
  void expandAllFolders();
  void beginSourceDrag(int64_t sourceID);
  void finishSourceDrag();

  // The guard's notices (non-modal); true / false when the change must wait.
  bool sourceMutationBlocked();
  bool sourcesMutable();

  sourceTreeWidgets ui;
  sourcesWindowState state;

 private:
  desktopWindow& w;
  desktop& d;
};

}  // namespace tarvo::gui
