// The rows of the sidebar's two recycled lists, both sidebarRows (selection
// background, indent, expander, label, taps): a filter row and a source row
// (besides: a drop background, folder/site/disabled/error icons, the unread
// badge, drags); their factories and binders; the sidebar's wheel handler.
#pragma once

#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include "gui/app/filters/nav_model.hpp"
#include "gui/app/filters/navigation_state.hpp"
#include "gui/app/sources/source_tree_model.hpp"
#include "gui/widgets/sidebar_row.hpp"
#include "gui/widgets/wrappers.hpp"

class QIcon;
class QWheelEvent;

namespace tarvo::gui {

class desktop;
class desktopWindow;
class iconImage;
class recycledList;
class sourceLabel;
class themeRect;

// The height of every sidebar row: the bold text line or the 18-high badge,
// whichever is taller, plus the 1 px border above and below. It depends on
// the font only, never on a row's text, so both languages get one pitch.
int sidebarRowHeight();

// The unread badge: a "primary" rectangle with corner radius 9 filling its
// cell and the count centred over it, bold, in "foregroundOnPrimary" at the
// theme's "helperText" size. Its minimum size is unreadBadgeWidth x 18.
class unreadBadge final : public QWidget {
  Q_OBJECT

 public:
  explicit unreadBadge(int64_t count, QWidget* parent = nullptr);
  int64_t count() const { return count_; }
  // Repaints with another count; nothing when unchanged.
  void setCount(int64_t count);
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override { return minimumSizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int64_t count_;
};

// A row of the filter list.
class filterRow final : public sidebarRow {
  Q_OBJECT

 public:
  explicit filterRow(QWidget* parent = nullptr) : sidebarRow(parent) {}

  std::string key;
  uint64_t version = 0;
  // What the bound widgets show: a re-binding to the same key with the same
  // look (a count that did not change) leaves them alone.
  std::optional<filterRowLook> look;
};

// A row of the source list (a sidebarRow with folder, site, disabled and
// error marks and an unread badge). Besides taps it tracks its own drags: the first
// move past the drag distance with the left button held starts one; every
// move then runs onDrag with the window position (kept in lastPos); the
// release runs onDragEnd, then onDrop with lastPos, and resets lastPos.
class sourceRow final : public sidebarRow {
  Q_OBJECT

 public:
  explicit sourceRow(QWidget* parent = nullptr);

  themeRect* dropBackground = nullptr;
  iconImage* folderIcon = nullptr;
  iconImage* sourceIcon = nullptr;
  iconImage* disabledIcon = nullptr;
  iconImage* errorIcon = nullptr;
  QWidget* trailing = nullptr;  // the 30 x 18 badge cell, wider for a count of five digits or more
  unreadBadge* badge = nullptr;  // the cell's badge while it shows a count, else nullptr

  std::string uid;
  uint64_t sourceVersion = 0;
  std::string folder;
  int64_t feedID = 0;
  bool isFolder = false;
  int depth = 0;
  bool highlighted = false;
  // What the bound widgets show: a re-binding that would show the same
  // (same node, look and site-icon version) leaves them alone.
  std::optional<sourceRowLook> look;
  uint64_t iconVersion = 0;

  positionFn onDrag;
  tapFn onDragEnd;
  positionFn onDrop;
  QPoint lastPos;

  void setDropHighlight(bool on);
  // Shows the cell's one badge with a positive count, hides it otherwise;
  // the badge is made once and kept, so a count change repaints only it.
  void setBadge(int64_t count);

 protected:
  void dragMoved(QMouseEvent* event) override;
  void dragEnded() override;
};

// The list's row factories and binders (the models of the two lists).
filterRow* newFilterRow(desktopWindow& w);
void updateFilterRow(desktopWindow& w, filterRow* row, const navItem& item);
sourceRow* newSourceRow(desktopWindow& w);
void updateSourceRow(desktopWindow& w, sourceRow* row, const std::string& uid, int depth);
// Puts an icon into the row's image and shows it; nothing for a null row.
void setSourceRowIcon(sourceRow* row, const QIcon& icon);
// Sets a bound row's unread badge in place (the rest of its look stays).
void setSourceRowBadge(sourceRow* row, int64_t count);

// Scrolls a sidebar list by a wheel event's vertical delta (pixels, or the
// angle turned into pixels as Qt's own lists do); nothing for a null list or
// a zero delta.
void scrollSidebarList(recycledList* list, const QWheelEvent& event);

// The drop target under a window position: the row pitch of the source
// list (its one row height: rows touch, there is no gap), the index under
// the position and that row's target (sourceFolderTarget).
int sourceListPitch(const desktopWindow& w);
std::optional<int> sourceEntryIndexAtPosition(const desktopWindow& w, QPoint absolute);
std::optional<sourceDropTarget> sourceFolderTargetAtPosition(const desktopWindow& w, QPoint absolute);

}  // namespace tarvo::gui
