/*
 * Turns raw Qt mouse, context-menu, hover and wheel events into callbacks. The tap and drag
 * widgets feed press, move and release to a pointerGesture, which remembers the state between
 * events, and act on the ending its release returns. Wheel events take another path: a filter on
 * the viewport swallows the original, scales a copy and sends that back through the same filter,
 * with a flag set to let it pass.
 */
#include "gui/widgets/wrappers.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <utility>

namespace tarvo::gui {

// Clearing dragging_ here lets a new press start afresh even if the last gesture never saw its
// release. at_ stays in widget coordinates, as the positions in move() are.
void pointerGesture::press(const QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressed_ = true;
  dragging_ = false;
  at_ = e->position().toPoint();
}

bool pointerGesture::move(const QMouseEvent* e) {
  if (!pressed_) return false;
  // The distance is |dx| + |dy|: with a drag distance of 10, a move by (6, 4) starts a drag and
  // one by (6, 3) does not. Once started, the drag holds even if the pointer returns to at_.
  if (!dragging_ && (e->position().toPoint() - at_).manhattanLength() >= QApplication::startDragDistance()) {
    dragging_ = true;
  }
  return dragging_;
}

pointerGesture::ending pointerGesture::release(const QWidget* w, const QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !pressed_) return ending::none;
  pressed_ = false;
  // A drop counts wherever the button is released, inside `w` or not; only a tap is tested against
  // the rectangle. Both flags are cleared before the caller runs its callbacks, so dragging() is
  // already false in them.
  if (dragging_) {
    dragging_ = false;
    return ending::drop;
  }
  return w->rect().contains(e->position().toPoint()) ? ending::tap : ending::none;
}

pointerEvent secondaryEventOf(const QWidget* w, const QContextMenuEvent* e) {
  return pointerEvent{e->pos(), w->mapTo(w->window(), e->pos()), e->globalPos()};
}

QPoint windowPosition(const QWidget* w, const QMouseEvent* e) { return w->mapTo(w->window(), e->position().toPoint()); }

contentWrapper::contentWrapper(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Adding it to the layout makes the content a child of this widget, which then deletes it. Null
  // content leaves the wrapper empty.
  if (content_ != nullptr) layout->addWidget(content_);
}

// --- contextWrapper ---------------------------------------------------------

contextWrapper::contextWrapper(QWidget* content, secondaryFn fn, QWidget* parent)
    : contentWrapper(content, parent), onSecondary(std::move(fn)) {}

void contextWrapper::contextMenuEvent(QContextMenuEvent* event) {
  // Accepted even without a callback, so the event does not go on to the parent widget.
  event->accept();
  if (onSecondary) onSecondary(secondaryEventOf(this, event));
}

// --- secondaryItem, secondaryRow -------------------------------------------

secondaryItem::secondaryItem(QWidget* content, tapFn tap, secondaryFn secondary, QWidget* parent)
    : tapSecondary<contentWrapper>(std::move(tap), std::move(secondary), content, parent) {}

secondaryRow::secondaryRow(const QString& text, tapFn tap, secondaryFn secondary, QWidget* parent)
    : tapSecondary<QLabel>(std::move(tap), std::move(secondary), parent) {
  // Set before the text, so that markup in it is shown as typed.
  setTextFormat(Qt::PlainText);
  setText(text);
  QFont f = font();
  f.setBold(true);
  setFont(f);
}

// --- draggableItem ----------------------------------------------------------

draggableItem::draggableItem(QWidget* content, tapFn tap, positionFn drop, QWidget* parent)
    : contentWrapper(content, parent), onTap(std::move(tap)), onDrop(std::move(drop)) {}

void draggableItem::mousePressEvent(QMouseEvent* event) {
  event->accept();
  gesture_.press(event);
}

void draggableItem::mouseMoveEvent(QMouseEvent* event) {
  if (!gesture_.move(event)) return;
  // Only drag moves write lastPos, and a drop needs at least one, so onDrop gets the position of
  // the last move, not that of the release.
  lastPos = windowPosition(this, event);
  if (onDrag) onDrag(lastPos);
}

void draggableItem::mouseReleaseEvent(QMouseEvent* event) {
  switch (gesture_.release(this, event)) {
    case pointerGesture::ending::drop:
      if (onDragEnd) onDragEnd();
      if (onDrop) onDrop(lastPos);
      break;
    case pointerGesture::ending::tap:
      if (onTap) onTap();
      break;
    case pointerGesture::ending::none:
      break;
  }
}

void draggableItem::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  if (onSecondary) onSecondary(secondaryEventOf(this, event));
}

// --- hoverButton ------------------------------------------------------------

hoverButton::hoverButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}
hoverButton::hoverButton(const QIcon& icon, const QString& text, QWidget* parent) : QPushButton(icon, text, parent) {}

void hoverButton::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  if (onHover) onHover();
}

void hoverButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  if (onHoverOut) onHoverOut();
}

// --- cachedMinSize ----------------------------------------------------------

cachedMinSize::cachedMinSize(QWidget* content, QWidget* parent) : contentWrapper(content, parent) {}

QSize cachedMinSize::minimumSizeHint() const {
  if (!valid_) {
    // Asked of the content itself: the layout's item keeps its own copy.
    QWidget* c = content();
    if (c == nullptr) {
      min_ = QSize(0, 0);
    } else {
      // An explicitly set minimum wins over the hint, separately for each dimension: set (0, 40)
      // and hint (80, 20) give (80, 40), which a maximum width of 60 cuts to (60, 40).
      const QSize set = c->minimumSize(), hint = c->minimumSizeHint();
      min_ = QSize(set.width() > 0 ? set.width() : hint.width(), set.height() > 0 ? set.height() : hint.height())
                 .boundedTo(c->maximumSize());
    }
    valid_ = true;
  }
  return min_;
}

void cachedMinSize::remeasure() {
  // Cleared before updateGeometry(), so a layout that asks again gets a fresh size.
  valid_ = false;
  updateGeometry();
  update();
}

// --- scrollSpeedOverlay -----------------------------------------------------

scrollSpeedOverlay::scrollSpeedOverlay(std::function<void(QWheelEvent&)> scroll, std::function<float()> sp,
                                       QObject* parent)
    : QObject(parent), onScroll(std::move(scroll)), speed(std::move(sp)) {}

float scrollSpeedOverlay::factor() const {
  const float f = speed ? speed() : 1.0f;
  return f > 0 ? f : 1.0f;  // NaN fails the test too
}

QWheelEvent scrollSpeedOverlay::scaled(const QWheelEvent& e, float factor) {
  // Each component is rounded to a whole number: an angle delta of 120 at factor 1.5 becomes 180,
  // while a pixel delta of 1 at 0.4 becomes 0.
  const QPoint pixel(qRound(e.pixelDelta().x() * factor), qRound(e.pixelDelta().y() * factor));
  const QPoint angle(qRound(e.angleDelta().x() * factor), qRound(e.angleDelta().y() * factor));
  return QWheelEvent(e.position(), e.globalPosition(), pixel, angle, e.buttons(), e.modifiers(), e.phase(),
                     e.inverted(), e.source(), e.pointingDevice());
}

bool scrollSpeedOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
  if (forwarding_) return false;  // our own scaled event on its way through
  if (!onScroll) return true;
  QWheelEvent copy = scaled(*static_cast<QWheelEvent*>(event), factor());
  onScroll(copy);
  return true;
}

void scrollSpeedOverlay::forward(QObject* target, QWheelEvent& e) {
  // sendEvent() delivers before it returns, so the flag covers just this event. Restoring the old
  // value instead of false keeps an outer forward() marked when calls nest.
  const bool was = forwarding_;
  forwarding_ = true;
  QCoreApplication::sendEvent(target, &e);
  forwarding_ = was;
}

scrollSpeedOverlay* installScrollSpeed(QAbstractScrollArea* area, std::function<float()> speed) {
  // Built without onScroll because the lambda needs the overlay's own pointer. The QPointer turns
  // null once the area is destroyed, and the scaled event is then dropped.
  auto* overlay = new scrollSpeedOverlay(nullptr, std::move(speed), area);
  QPointer<QAbstractScrollArea> target(area);
  overlay->onScroll = [overlay, target](QWheelEvent& e) {
    if (target) overlay->forward(target->viewport(), e);
  };
  area->viewport()->installEventFilter(overlay);
  return overlay;
}

}  // namespace tarvo::gui
