// The source tree without widgets: nodes from the source list, the visible
// rows, the look of one row, the unread badge's width, the drop target under
// a pointer. Shared by the sidebar
// and the sources manager.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/sources.hpp"
#include "gui/app/sources/sources_state.hpp"

namespace tarvo::gui {

class desktop;

// The node ID of a folder path ("" for the root) and of a source.
std::string folderNodeID(const std::string& normalisedPath);
std::string feedNodeID(int64_t id);

// The tree: the root, with withAll the "all" row first, every listed folder
// (so empty ones too) and every source under its normalised folder; each
// node's children sorted stably ("all", folders, then by lower-cased label
// compared code point by code point).
sourceNodeMap buildSourceNodes(const std::vector<config::Source>& sources, const std::vector<std::string>& folders,
                               bool withAll);

// The visible rows, depth first from the root's children; children of a
// collapsed folder are left out. Iterative, so any depth of folders works.
std::vector<sourceListEntry> flattenSourceEntries(const sourceNodeMap& nodes, const std::set<std::string>& collapsed);

// The minimum width of the unread badge of a count: 20 below 100, 26 below
// 1000, else 30; 0 for no badge (a count of 0 or less).
int unreadBadgeWidth(int64_t count);

// The row under a point given relative to the list (inclusive edges) with
// the list's scroll offset and row pitch; none outside or without rows.
std::optional<int> sourceEntryIndexAt(double x, double y, double width, double height, double scrollY, double pitch,
                                      int rows);

// Where a source dropped on a row goes: the row to highlight and the folder
// path ("" for the root).
struct sourceDropTarget {
  std::string uid;
  std::string folder;
  bool operator==(const sourceDropTarget&) const = default;
};
std::optional<sourceDropTarget> sourceFolderTarget(const std::vector<sourceListEntry>& rows,
                                                   const sourceNodeMap& nodes, int index);

// The look of one bound source row.
enum class sourceRowIcon { list, folder, source };
enum class sourceLabelColour { primary, error, foreground };
struct sourceRowLook {
  int indent = 0;              // 18 per depth
  bool expander = false;       // a folder with children
  bool expanderCollapsed = false;
  sourceRowIcon icon = sourceRowIcon::source;
  bool disabledMark = false;
  bool errorMark = false;      // never together with disabledMark
  std::string label;           // a folder's with "/" appended
  bool selected = false;
  bool bold = false;
  sourceLabelColour colour = sourceLabelColour::foreground;
  int64_t badge = 0;           // 0: no badge
  bool operator==(const sourceRowLook&) const = default;
};
// None for a node ID the tree does not hold.
std::optional<sourceRowLook> sourceRowLookFor(const desktop& d, const sourceListEntry& entry);

// Unread items of a folder and its subfolders.
int64_t folderUnreadCount(const sourceTreeState& tree, const std::string& folder);

}  // namespace tarvo::gui
