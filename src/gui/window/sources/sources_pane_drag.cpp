// The drag of a source row onto a folder: the drag's state and the drop
// target under the pointer, found arithmetically from the row pitch and the
// list's scroll offset rather than by asking each row.
#include <QWidget>

#include "gui/app/desktop.hpp"
#include "gui/app/sources/source_tree_model.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/sidebar_rows.hpp"

namespace tarvo::gui {

namespace {

std::chrono::steady_clock::time_point dragNow(const sourcesWindowState& tree) {
  return tree.dragClock ? tree.dragClock() : std::chrono::steady_clock::now();
}

}  // namespace

void sourcesPane::beginSourceDrag(int64_t sourceID) {
  sourcesWindowState& tree = state;
  const auto now = dragNow(tree);
  // A drag event more than 2 s after the last one starts a new drag.
  if (!tree.sourceDragging || now - tree.sourceDragAt > std::chrono::seconds(2)) tree.sourceDragFeedID = sourceID;
  tree.sourceDragging = true;
  tree.sourceDragAt = now;
}

void sourcesPane::finishSourceDrag() {
  sourcesWindowState& tree = state;
  tree.sourceDragging = false;
  tree.sourceDragFeedID = 0;
  tree.sourceDragAt = {};
  if (tree.sourceRebuildPending) {
    tree.sourceRebuildPending = false;
    rebuildSourceRows();
  }
}

int sourceListPitch(const desktopWindow& w) {
  const recycledList* list = w.sources.ui.sourceList;
  if (list == nullptr) return 0;
  for (QWidget* row : list->pool()) {
    if (row->height() > 0) return list->rowHeight();
  }
  return 0;
}

std::optional<int> sourceEntryIndexAtPosition(const desktopWindow& w, QPoint absolute) {
  const desktop& d = w.d;
  const recycledList* list = w.sources.ui.sourceList;
  if (list == nullptr || d.sourceTree.sourceEntries.empty()) return std::nullopt;
  const QWidget* area = list->viewport();
  const QPoint origin = area->mapTo(area->window(), QPoint(0, 0));
  return sourceEntryIndexAt(absolute.x() - origin.x(), absolute.y() - origin.y(), area->width(), area->height(),
                            list->scrollOffset(), sourceListPitch(w),
                            static_cast<int>(d.sourceTree.sourceEntries.size()));
}

std::optional<sourceDropTarget> sourceFolderTargetAtPosition(const desktopWindow& w, QPoint absolute) {
  const desktop& d = w.d;
  const std::optional<int> index = sourceEntryIndexAtPosition(w, absolute);
  if (!index) return std::nullopt;
  return sourceFolderTarget(d.sourceTree.sourceEntries, d.sourceTree.sourceNodes, *index);
}

}  // namespace tarvo::gui
