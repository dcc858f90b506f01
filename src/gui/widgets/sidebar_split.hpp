// The horizontal split between the sidebar and the rest of the window: our
// own widget rather than QSplitter, so both sides keep fixed minimum widths
// (160 and 420) whatever their own size hints say, the divider is a thin
// themed line, and a drag relays the window out at most once per 16 ms.
//
// The three children are placed by hand with setGeometry (a QLayout would
// enforce the sides' minimum size hints over the split's widths). "Shown"
// for a side is !isHidden(). UI thread only.
#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>

namespace tarvo::gui {

class sidebarSplit;

// The 12-wide divider: a 2-wide line in its middle, "separator", or
// "primary" while the pointer is over it. A left press and moves with the
// button held drag it (distance from the last global x); a double click
// restores the default offset.
class sidebarDivider : public QWidget {
  Q_OBJECT

 public:
  explicit sidebarDivider(sidebarSplit* split);
  bool hovered() const { return hovered_; }
  // The line's colour name now.
  const char* lineColorName() const { return hovered_ ? "primary" : "separator"; }
  QSize minimumSizeHint() const override { return {12, 0}; }
  QSize sizeHint() const override { return {12, 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  sidebarSplit* split_;
  bool hovered_ = false;
  bool pressed_ = false;
  double lastGlobalX_ = 0;
};

class sidebarSplit : public QWidget {
  Q_OBJECT

 public:
  using clock = std::chrono::steady_clock;

  static constexpr float kDividerWidth = 12;
  static constexpr float kLeadingMin = 160;
  static constexpr float kTrailingMin = 420;
  static constexpr int kMinWidth = 592;  // 160 + 12 + 420
  static constexpr double kDefaultOffset = 0.24;
  static constexpr std::chrono::milliseconds kDragInterval{16};

  // Takes both sides as children; offset 0.24, no callbacks.
  sidebarSplit(QWidget* leading, QWidget* trailing, QWidget* parent = nullptr);

  QWidget* Leading() const { return leading_; }
  QWidget* Trailing() const { return trailing_; }
  // Replace a side (the old one is not deleted; the caller owns it again).
  void setLeading(QWidget* w);
  void setTrailing(QWidget* w);
  sidebarDivider* divider() const { return divider_; }

  double Offset() const { return offset_; }
  // Clamped to 0..1; an unchanged value does nothing; else stores it, calls
  // OnOffsetChanged and lays out again.
  void SetOffset(double value);
  // Ends any drag for good: later drag events, drag ends and a step already
  // waiting do nothing. OnDragEnd is not called. Offsets still apply.
  void Stop();
  bool stopped() const { return stopped_; }
  // Lays out again and repaints the sides and the divider.
  void relayout();

  std::function<void()> OnDragStart;
  std::function<void()> OnDragEnd;
  std::function<void(double)> OnOffsetChanged;

  // The time source of drag coalescing (tests inject one).
  void setClock(std::function<clock::time_point()> now) { now_ = std::move(now); }

  // Drag steps, driven by the divider.
  void dragMoved(float dx);  // each move with the button held
  void dragEnded();          // the release
  void queueDrag(float d);
  void applyDrag();

  bool dragging() const { return dragging_; }
  bool dragScheduled() const { return dragScheduled_; }
  float dragDelta() const { return dragDelta_; }
  const QTimer& dragTimer() const { return dragTimer_; }
  // The leading width of the last layout, before rounding.
  float leadingWidth() const { return leadingWidth_; }
  // Layouts done so far (for measurements).
  uint64_t layoutCount() const { return layouts_; }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void adopt(QWidget* w);
  void layoutChildren();
  void dragTimerFired();

  QWidget* leading_;
  QWidget* trailing_;
  sidebarDivider* divider_;
  double offset_ = kDefaultOffset;
  bool dragging_ = false;
  float dragDelta_ = 0;
  bool dragScheduled_ = false;
  QTimer dragTimer_;
  clock::time_point lastDragLayout_{};
  bool stopped_ = false;  // UI thread only: the timer fires on it too
  float leadingWidth_ = 0;
  uint64_t layouts_ = 0;
  std::function<clock::time_point()> now_;
};

}  // namespace tarvo::gui
