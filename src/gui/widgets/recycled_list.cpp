/*
 * Shows a long list through a small pool of widgets: index i uses slot i % pool size, so a row
 * keeps its widget and binding while it stays in view. Scrolls, resizes and rebind() all lead to
 * layoutRows, which reads the length again, sets the scroll range, grows the pool and then binds
 * and places rows. Setting the range can move the scroll bar and call back into layoutRows;
 * inLayout_ and relayout_ turn that into another pass. Before the first fill, prepareStep may grow
 * the pool from a timer.
 */
#include "gui/widgets/recycled_list.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>

namespace tarvo::gui {

recycledList::recycledList(recycledListModel model, QWidget* parent)
    : QAbstractScrollArea(parent), model_(std::move(model)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  setFocusPolicy(Qt::StrongFocus);
  // Measured before updateScrollRange, which multiplies it by the length. Without a height from
  // the model this makes the first pool row, even for an empty list.
  rowHeight_ = measureRowHeight();
  length_ = model_.length ? std::max(0, model_.length()) : 0;
  updateScrollRange();
}

int recycledList::measureRowHeight() {
  if (model_.rowHeight) {
    const int h = model_.rowHeight();
    if (h > 0) return h;
  }
  // The measured row stays in the pool and is used like the others. The fallback of 1 keeps
  // divisions by the height valid when the model makes no row.
  if (rows_.empty() && !makeRow()) return 1;
  QWidget* first = rows_.front().widget;
  return std::max({1, first->sizeHint().height(), first->minimumSizeHint().height()});
}

bool recycledList::makeRow() {
  QWidget* w = model_.createItem ? model_.createItem() : nullptr;
  if (w == nullptr) return false;
  w->setParent(viewport());
  // isHidden() marks a row not used yet; layoutRows and prepareStep both test it.
  w->hide();
  applyNoFocus(w);
  rows_.push_back(row{w});
  return true;
}

void recycledList::applyNoFocus(QWidget* w) const {
  if (!noFocus_) return;
  w->setFocusPolicy(Qt::NoFocus);
  for (QWidget* child : w->findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
}

void recycledList::setRowsNoFocus(bool on) {
  noFocus_ = on;
  if (!on) return;
  for (const row& r : rows_) applyNoFocus(r.widget);
}

void recycledList::rebind() {
  ++version_;
  rowHeight_ = measureRowHeight();
  layoutRows();
}

void recycledList::rebindItem(int index) {
  QWidget* w = rowForIndex(index);
  if (w == nullptr || !model_.updateItem) return;
  model_.updateItem(w, index);
}

int recycledList::scrollOffset() const { return verticalScrollBar()->value(); }

void recycledList::setScrollOffset(int px) {
  // setValue clamps to the range, so the range has to match the current length, row height and
  // view first.
  updateScrollRange();
  verticalScrollBar()->setValue(px);
}

void recycledList::scrollToBottom() {
  updateScrollRange();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void recycledList::scrollTo(int index) {
  if (index < 0 || index >= length_) return;
  const qint64 top = static_cast<qint64>(index) * rowHeight_;
  const qint64 bottom = top + rowHeight_;
  const qint64 offset = scrollOffset();
  const qint64 vh = viewport()->height();
  if (top < offset) {
    setScrollOffset(static_cast<int>(top));
  } else if (bottom > offset + vh) {
    setScrollOffset(static_cast<int>(std::min<qint64>(INT_MAX, bottom - vh)));
  }
}

QWidget* recycledList::rowForIndex(int index) const {
  if (rows_.empty() || index < 0) return nullptr;
  // An index can only sit in this one slot. A parked row keeps its old index, so shown is tested
  // too.
  const row& r = rows_[static_cast<size_t>(index) % rows_.size()];
  if (r.index != index || !r.shown) return nullptr;
  return r.widget;
}

int recycledList::indexOfRow(const QWidget* w) const {
  for (const row& r : rows_) {
    if (r.widget == w) return r.shown ? r.index : -1;
  }
  return -1;
}

std::vector<QWidget*> recycledList::pool() const {
  std::vector<QWidget*> out;
  out.reserve(rows_.size());
  for (const row& r : rows_) out.push_back(r.widget);
  return out;
}

std::pair<int, int> recycledList::shownRange() const {
  if (length_ == 0 || rowHeight_ <= 0) return {0, 0};
  const qint64 offset = scrollOffset();
  const qint64 vh = viewport()->height();
  const int first = static_cast<int>(std::min<qint64>(length_, offset / rowHeight_));
  // Rounded up to count a row cut off at the bottom: offset 47, view 100 and height 20 give 166 /
  // 20 = 8, so rows 2 to 7 show.
  const int last = static_cast<int>(std::min<qint64>(length_, (offset + vh + rowHeight_ - 1) / rowHeight_));
  return {first, std::max(first, last)};
}

void recycledList::select(int index) {
  selected_ = index;
  if (onSelected) onSelected(index);
}

void recycledList::updateScrollRange() {
  const qint64 total = static_cast<qint64>(length_) * rowHeight_;
  const int vh = viewport()->height();
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, static_cast<int>(std::clamp<qint64>(total - vh, 0, INT_MAX)));
  bar->setPageStep(std::max(1, vh));
  bar->setSingleStep(std::max(1, rowHeight_ / 2));
}

void recycledList::layoutRows() {
  if (inLayout_) {
    relayout_ = true;  // the viewport changed under the pass: run it again
    return;
  }
  inLayout_ = true;
  // Bounded, so a layout that keeps moving its own scroll bar still ends.
  for (int pass = 0; pass < 3; ++pass) {
    relayout_ = false;
    length_ = model_.length ? std::max(0, model_.length()) : 0;
    if (length_ > 0) prepare_ = false;  // filled: rows are made as they are needed
    updateScrollRange();
    const int rh = std::max(1, rowHeight_);
    const int vw = viewport()->width();
    const int need = length_ == 0 ? 0 : std::min(length_, rowsNeeded());
    while (static_cast<int>(rows_.size()) < need && makeRow()) continue;
    const auto [first, last] = shownRange();
    const size_t n = rows_.size();
    std::vector<bool> used(n, false);
    const qint64 offset = scrollOffset();
    for (int i = first; i < last && n > 0; ++i) {
      // With 6 slots, going from offset 20 to 47 puts index 6 in slot 0 and 7 in slot 1, while 2
      // to 5 keep their widgets. A grown pool shifts the slots, and the index test below re-binds
      // the rows that changed place.
      const size_t slot = static_cast<size_t>(i) % n;
      if (used[slot]) break;  // the pool is smaller than the view (cannot happen once grown)
      row& r = rows_[slot];
      if ((r.index != i || r.version != version_) && model_.updateItem) {
        model_.updateItem(r.widget, i);
      }
      r.index = i;
      r.version = version_;
      const QRect g(0, static_cast<int>(static_cast<qint64>(i) * rh - offset), vw, rh);
      if (r.widget->geometry() != g) r.widget->setGeometry(g);
      if (r.widget->isHidden()) r.widget->show();
      r.shown = true;
      used[slot] = true;
    }
    // Spare rows wait just above the view; a scroll moves them with the
    // rest, so they are put back each time.
    const QRect parked(0, -rh, vw, rh);
    for (size_t s = 0; s < n; ++s) {
      row& r = rows_[s];
      if (used[s]) continue;
      // Its index and version stay, so the row can come back to the same index without a new
      // binding.
      r.shown = false;
      if (!r.widget->isHidden() && r.widget->geometry() != parked) r.widget->setGeometry(parked);
    }
    if (!relayout_) break;
  }
  inLayout_ = false;
}

int recycledList::rowsNeeded() const {
  const int vh = viewport()->height();
  if (vh <= 0) return 0;
  const int rh = std::max(1, rowHeight_);
  // One more than the rounded-up count, for a view that cuts a row at both ends: 100 / 20 gives 5,
  // yet at offset 1 rows 0 to 5 show.
  return static_cast<int>(std::min<qint64>(INT_MAX, (static_cast<qint64>(vh) + rh - 1) / rh + 1));
}

void recycledList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutRows();
  // Tested after layoutRows, which clears prepare_ once the list has rows.
  if (prepare_) queuePrepareStep();
}

void recycledList::prepareRows() {
  prepare_ = true;
  queuePrepareStep();
}

void recycledList::queuePrepareStep() {
  if (prepareQueued_) return;
  prepareQueued_ = true;
  // A real timer, not a zero one: a zero one is a posted call, which can run
  // in the same pass of the event loop as the step before it.
  QTimer::singleShot(std::chrono::milliseconds(1), this, [this] {
    // Cleared before the step, or the call at its end would return at once and preparation would
    // stop after one turn.
    prepareQueued_ = false;
    prepareStep();
  });
}

void recycledList::prepareStep() {
  // About a millisecond a row; a few per turn keep each turn short.
  constexpr int kRowsPerStep = 4;
  if (!prepare_ || inLayout_ || !model_.createItem || length_ > 0) return;
  // Not laid out yet: the resize that gives the list its size asks again.
  if (!isVisible() || viewport()->height() <= 0) return;
  const int rh = std::max(1, rowHeight_);
  const QRect parked(0, -rh, viewport()->width(), rh);
  const size_t need = static_cast<size_t>(rowsNeeded());
  const auto hidden = [](const row& r) { return r.widget->isHidden(); };
  for (int done = 0; done < kRowsPerStep; ++done) {
    // Rows made but not yet shown come first, such as one made to measure the height. A need of 6
    // takes two turns: 4 rows, then 2.
    auto r = std::find_if(rows_.begin(), rows_.end(), hidden);
    if (r == rows_.end()) {
      if (rows_.size() >= need) break;
      if (!makeRow()) {
        prepare_ = false;
        return;
      }
      r = rows_.end() - 1;
    }
    r->widget->setGeometry(parked);
    r->widget->show();
  }
  // Done for this size; a resize before the first fill asks again.
  if (rows_.size() < need || std::any_of(rows_.begin(), rows_.end(), hidden)) queuePrepareStep();
}

void recycledList::setOpaqueBackground(std::function<QColor()> colour) {
  background_ = std::move(colour);
  // With this set Qt does not clear the viewport before a paint, so viewportEvent has to fill the
  // whole exposed part.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent, background_ != nullptr);
  viewport()->update();
}

void recycledList::scrollContentsBy(int dx, int dy) {
  // Moves the rows with their pixels; the rows layoutRows re-binds or
  // moves further are the only ones painted again.
  if (background_) viewport()->scroll(dx, dy);
  // On an opaque viewport QWidget::scroll has moved the child rows as well, so a row that stays in
  // view already has the geometry layoutRows compares with and is not moved again.
  layoutRows();
  // Not called while a pass runs, when the rows may be only partly placed.
  if (onScrolled && !inLayout_) onScrolled(scrollOffset());
}

void recycledList::keyPressEvent(QKeyEvent* event) {
  if (onKey && onKey(event)) {
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

bool recycledList::viewportEvent(QEvent* event) {
  // The viewport can change width on its own, when the scroll bar appears or goes.
  if (event->type() == QEvent::Resize) layoutRows();
  if (event->type() == QEvent::Paint && background_) {
    QPainter p(viewport());
    const QRect r = static_cast<QPaintEvent*>(event)->rect();
    const QColor c = background_();
    // A translucent colour lies over the window's background, as behind the list.
    if (c.alpha() < 255) p.fillRect(r, window()->palette().color(QPalette::Window));
    p.fillRect(r, c);
  }
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace tarvo::gui
