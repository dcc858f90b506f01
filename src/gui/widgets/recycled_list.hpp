// A list of real row widgets recycled as the user scrolls: the pool holds
// as many rows as can be visible plus one, all of one height, and each row
// is re-bound to whichever index scrolls into its place. Scrolling is per
// pixel. A row remembers the index and the list's version of its last
// binding and is re-bound only when either changed; rebind() raises the
// version, so every shown row is re-bound. A row is hidden until its first
// use (or until prepareRows shows it); a spare row after that is parked out
// of sight above the view rather than hidden, since showing a widget under
// the pointer costs a round trip to the display server.
//
// Not a QListView with a delegate: rows are widgets (a real check box in
// the application's palette, per-row hover and keys). UI thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <cstdint>
#include <functional>
#include <vector>

class QKeyEvent;

namespace tarvo::gui {

// What a recycled list shows.
struct recycledListModel {
  std::function<int()> length;                            // number of rows
  std::function<QWidget*()> createItem;                   // a new unbound row widget
  std::function<void(QWidget* row, int index)> updateItem;  // bind a row to an index (always < length)
  // The height of every row; empty or 0 and below: the first made row's
  // size hint height (at least its minimum size hint height).
  std::function<int()> rowHeight;
};

class recycledList : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit recycledList(recycledListModel model, QWidget* parent = nullptr);

  // Re-reads the length and the row height and re-binds every shown row.
  void rebind();
  // Re-binds the row showing `index`, when one does.
  void rebindItem(int index);

  int length() const { return length_; }
  int rowHeight() const { return rowHeight_; }
  uint64_t version() const { return version_; }

  // Scroll position in pixels from the top of the first row.
  int scrollOffset() const;
  void setScrollOffset(int px);
  void scrollToTop() { setScrollOffset(0); }
  void scrollToBottom();
  // Scrolls as little as needed to show the row whole.
  void scrollTo(int index);

  // The shown row bound to `index`, or nullptr.
  QWidget* rowForIndex(int index) const;
  // The index a pool row is bound to while shown, else -1.
  int indexOfRow(const QWidget* row) const;
  // The pool (shown and spare rows), in creation order.
  std::vector<QWidget*> pool() const;
  int poolSize() const { return static_cast<int>(rows_.size()); }
  // First and one past the last index shown now.
  std::pair<int, int> shownRange() const;

  // Gives every row and each of its child widgets Qt::NoFocus (on by
  // default, so rows never take the focus from the list).
  void setRowsNoFocus(bool on);

  // The selected index (-1 none). select() calls onSelected; neither draws
  // anything: rows show their own selection.
  int selected() const { return selected_; }
  void select(int index);
  void unselectAll() { selected_ = -1; }
  std::function<void(int index)> onSelected;

  // Consulted first for every key the list receives (also from its rows);
  // true means handled. Keys it leaves scroll the list (arrows, pages).
  std::function<bool(QKeyEvent*)> onKey;

  // Called after each change of the scroll offset.
  std::function<void(int offset)> onScrolled;

  // Fills the viewport with `colour()` (asked at each paint) before the rows
  // paint. An opaque viewport scrolls by moving what is already drawn: a
  // wheel step paints only the rows it uncovers, not the whole list and what
  // lies behind it. Give the colour of what lies behind the list.
  void setOpaqueBackground(std::function<QColor()> colour);

  // Until the list is first filled: makes the rows a full view needs and
  // shows them parked, a few per event-loop turn, once the list has a size
  // and again after each resize. Its first fill then binds rows instead of
  // making and showing all of them in one turn.
  void prepareRows();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  struct row {
    QWidget* widget = nullptr;
    int index = -1;
    uint64_t version = 0;
    bool shown = false;  // placed in the view for `index`; else hidden or parked
  };

  void layoutRows();
  void updateScrollRange();
  void applyNoFocus(QWidget* w) const;
  int measureRowHeight();
  // A new row from the model, hidden, at the end of the pool; false when
  // the model made none.
  bool makeRow();
  int rowsNeeded() const;
  void queuePrepareStep();
  void prepareStep();

  recycledListModel model_;
  std::vector<row> rows_;
  int length_ = 0;
  int rowHeight_ = 0;
  uint64_t version_ = 1;
  int selected_ = -1;
  bool noFocus_ = true;
  bool inLayout_ = false;
  bool relayout_ = false;
  bool prepare_ = false;        // prepareRows asked, the list not yet filled
  bool prepareQueued_ = false;  // a step of it waits in the event loop
  std::function<QColor()> background_;  // set: the viewport is opaque
};

}  // namespace tarvo::gui
