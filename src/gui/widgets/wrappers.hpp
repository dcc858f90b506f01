// Wrappers that add tap, right-click, drag and hover callbacks to content,
// a minimum-size cache, and the wheel-speed overlay of scroll areas.
//
// A tap is a left release after a left press on the widget without a drag
// in between. A drag starts with the first move, button held, past the
// platform's drag distance. Positions handed to callbacks are in window
// coordinates ("absolute"); a secondary event also carries the global
// position a pop-up menu opens at. Callbacks may be empty.
#pragma once

#include <QContextMenuEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPoint>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <utility>

class QAbstractScrollArea;
class QWheelEvent;

namespace tarvo::gui {

// A secondary tap (right click or the context-menu key).
struct pointerEvent {
  QPoint position;  // in the widget that received it
  QPoint absolute;  // in its window
  QPoint global;    // on the screen: where a pop-up opens
};

using tapFn = std::function<void()>;
using secondaryFn = std::function<void(const pointerEvent&)>;
using positionFn = std::function<void(QPoint absolute)>;

// The left-button steps of a tap and of a drag, for widgets that take their
// own mouse events (the wrappers below, list rows, news cards).
class pointerGesture {
 public:
  enum class ending { none, tap, drop };

  // A left press starts a gesture; other buttons do nothing.
  void press(const QMouseEvent* e);
  // A move while pressed: true once it is a drag (past the drag distance).
  bool move(const QMouseEvent* e);
  // A left release ends the gesture: a drop after a drag, a tap when it is
  // inside `w`, else nothing; other buttons do nothing.
  ending release(const QWidget* w, const QMouseEvent* e);
  bool dragging() const { return dragging_; }

 private:
  bool pressed_ = false;
  bool dragging_ = false;
  QPoint at_;
};

// A context-menu event as a secondary tap of `w`.
pointerEvent secondaryEventOf(const QWidget* w, const QContextMenuEvent* e);
// A mouse event's position in the window of `w`.
QPoint windowPosition(const QWidget* w, const QMouseEvent* e);

// A widget whose one child is `content`, filling it; its size hints are the
// content's.
class contentWrapper : public QWidget {
  Q_OBJECT

 public:
  explicit contentWrapper(QWidget* content, QWidget* parent = nullptr);
  QWidget* content() const { return content_; }

 private:
  QWidget* content_;
};

// Right click anywhere on the content (children that ignore the context
// menu event let it through).
class contextWrapper : public contentWrapper {
  Q_OBJECT

 public:
  contextWrapper(QWidget* content, secondaryFn onSecondary, QWidget* parent = nullptr);
  secondaryFn onSecondary;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

// Tap and right click on a widget of type Base, built from `args`. The
// events' steps are the same for every base.
template <class Base>
class tapSecondary : public Base {
 public:
  tapFn onTap;
  secondaryFn onSecondary;

 protected:
  template <class... Args>
  explicit tapSecondary(tapFn tap, secondaryFn secondary, Args&&... args)
      : Base(std::forward<Args>(args)...), onTap(std::move(tap)), onSecondary(std::move(secondary)) {}

  void mousePressEvent(QMouseEvent* event) override {
    gesture_.press(event);
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override { gesture_.move(event); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (gesture_.release(this, event) == pointerGesture::ending::tap && onTap) onTap();
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    event->accept();
    if (onSecondary) onSecondary(secondaryEventOf(this, event));
  }

 private:
  pointerGesture gesture_;
};

// Tap and right click on the content.
class secondaryItem : public tapSecondary<contentWrapper> {
  Q_OBJECT

 public:
  secondaryItem(QWidget* content, tapFn onTap, secondaryFn onSecondary, QWidget* parent = nullptr);
};

// A bold plain-text label with tap and right click.
class secondaryRow : public tapSecondary<QLabel> {
  Q_OBJECT

 public:
  secondaryRow(const QString& text, tapFn onTap, secondaryFn onSecondary, QWidget* parent = nullptr);
};

// Tap, right click and drag: onDrag at every move of a drag with its window
// position (kept in lastPos), then at the release onDragEnd and onDrop
// (lastPos).
class draggableItem : public contentWrapper {
  Q_OBJECT

 public:
  draggableItem(QWidget* content, tapFn onTap, positionFn onDrop, QWidget* parent = nullptr);
  tapFn onTap;
  positionFn onDrag;
  tapFn onDragEnd;
  positionFn onDrop;
  secondaryFn onSecondary;
  QPoint lastPos;

  bool dragging() const { return gesture_.dragging(); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  pointerGesture gesture_;
};

// A push button that reports the pointer entering and leaving (its hover
// look stays Qt's own).
class hoverButton : public QPushButton {
  Q_OBJECT

 public:
  explicit hoverButton(const QString& text, QWidget* parent = nullptr);
  hoverButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);
  tapFn onHover;
  tapFn onHoverOut;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
};

// Asks the content for its minimum size once and keeps it until remeasure().
class cachedMinSize : public contentWrapper {
  Q_OBJECT

 public:
  explicit cachedMinSize(QWidget* content, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;
  // Forgets the kept size and asks the layout above to ask again.
  void remeasure();

 private:
  mutable QSize min_;
  mutable bool valid_ = false;
};

// Scales wheel scrolling by a speed. Installed as an event filter (on a
// scroll area's viewport); it takes only wheel events: each becomes a new
// event with the same positions and both deltas (angle and pixel) times the
// factor, handed to onScroll, and the original is consumed. The factor is
// speed(), or 1 without it; 0 or below counts as 1. Without onScroll a wheel
// event is consumed and nothing happens. Everything else passes through.
class scrollSpeedOverlay : public QObject {
  Q_OBJECT

 public:
  scrollSpeedOverlay(std::function<void(QWheelEvent&)> onScroll, std::function<float()> speed,
                     QObject* parent = nullptr);
  std::function<void(QWheelEvent&)> onScroll;
  std::function<float()> speed;

  // The scaled copy of a wheel event (exposed for tests).
  static QWheelEvent scaled(const QWheelEvent& e, float factor);
  float factor() const;
  // Sends a scaled event on to `target` past this filter.
  void forward(QObject* target, QWheelEvent& e);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool forwarding_ = false;
};

// Installs a scrollSpeedOverlay on the area's viewport whose onScroll lets
// the area scroll by the scaled event. The overlay is a child of the area.
scrollSpeedOverlay* installScrollSpeed(QAbstractScrollArea* area, std::function<float()> speed);

}  // namespace tarvo::gui
