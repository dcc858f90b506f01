/*
 * Places two sides and a divider by hand and turns divider drags into a stored offset, a fraction
 * of the width left beside the divider. The divider reports pointer distances to dragMoved, which
 * add up in dragDelta_; applyDrag turns the sum into a limited width and hands it to SetOffset,
 * which notifies and lays out. Steps run at least 16 ms apart, with a single-shot timer carrying
 * what has gathered, except that a release applies the rest at once. layoutChildren records
 * leadingWidth_, the base that the next drag step adds to.
 */
#include "gui/widgets/sidebar_split.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "gui/widgets/geometry.hpp"
#include "gui/widgets/theme_rect.hpp"

namespace tarvo::gui {

// --- divider ----------------------------------------------------------------

sidebarDivider::sidebarDivider(sidebarSplit* split) : QWidget(split), split_(split) {
  setCursor(Qt::SplitHCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

void sidebarDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(themeColor(this, lineColorName()));
  // At width 12 the line starts at (12 - 2) / 2 = 5 and ends at 7.
  p.drawRoundedRect(QRectF((width() - 2) / 2.0, 0, 2, height()), 1, 1);
}

void sidebarDivider::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  // Global, because the divider moves under the pointer with each layout and a local x would shift
  // along with it.
  lastGlobalX_ = event->globalPosition().x();
}

void sidebarDivider::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!pressed_) return;
  const double x = event->globalPosition().x();
  const double dx = x - lastGlobalX_;
  lastGlobalX_ = x;
  split_->dragMoved(static_cast<float>(dx));
}

void sidebarDivider::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  split_->dragEnded();
}

void sidebarDivider::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  pressed_ = false;  // the double click's own release ends no drag
  split_->SetOffset(sidebarSplit::kDefaultOffset);
}

void sidebarDivider::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  hovered_ = true;
  update();
}

void sidebarDivider::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hovered_ = false;
  update();
}

// --- split ------------------------------------------------------------------

sidebarSplit::sidebarSplit(QWidget* leading, QWidget* trailing, QWidget* parent)
    : QWidget(parent), leading_(leading), trailing_(trailing), divider_(new sidebarDivider(this)) {
  adopt(leading_);
  adopt(trailing_);
  // Adopted children land on top of the stacking order, so the divider is raised after them.
  divider_->raise();
  dragTimer_.setSingleShot(true);
  dragTimer_.setTimerType(Qt::PreciseTimer);
  connect(&dragTimer_, &QTimer::timeout, this, [this] { dragTimerFired(); });
  now_ = [] { return clock::now(); };
}

void sidebarSplit::adopt(QWidget* w) {
  if (w == nullptr) return;
  // setParent hides a widget that was shown elsewhere; one its owner hid
  // on purpose stays hidden (a hidden side gives its room to the other).
  const bool keepHidden = w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden();
  w->setParent(this);
  if (!keepHidden) w->show();
}

void sidebarSplit::setLeading(QWidget* w) {
  if (w == leading_) return;
  // Only a side still parented here is let go; one already moved to another parent stays there.
  if (leading_ != nullptr && leading_->parentWidget() == this) leading_->setParent(nullptr);
  leading_ = w;
  adopt(w);
  divider_->raise();
  relayout();
}

void sidebarSplit::setTrailing(QWidget* w) {
  if (w == trailing_) return;
  if (trailing_ != nullptr && trailing_->parentWidget() == this) trailing_->setParent(nullptr);
  trailing_ = w;
  adopt(w);
  divider_->raise();
  relayout();
}

void sidebarSplit::SetOffset(double value) {
  value = std::clamp(value, 0.0, 1.0);
  // std::clamp hands NaN back, as both its comparisons are false, and NaN would never equal
  // offset_ below.
  if (!(value == value)) value = 0;  // NaN
  if (value == offset_) return;
  offset_ = value;
  // The callback runs before the layout, so leadingWidth() still gives the old width there.
  if (OnOffsetChanged) OnOffsetChanged(value);
  layoutChildren();
}

void sidebarSplit::Stop() {
  stopped_ = true;
  dragging_ = false;
  dragScheduled_ = false;
  dragTimer_.stop();
}

void sidebarSplit::relayout() {
  layoutChildren();
  updateGeometry();
  if (leading_ != nullptr) leading_->update();
  divider_->update();
  if (trailing_ != nullptr) trailing_->update();
  update();
}

void sidebarSplit::dragMoved(float dx) {
  if (stopped_) return;
  if (!dragging_) {
    dragging_ = true;
    // The first move starts the drag, not the press, so a plain click calls neither OnDragStart
    // nor OnDragEnd.
    if (OnDragStart) OnDragStart();
  }
  queueDrag(dx);
}

void sidebarSplit::dragEnded() {
  if (stopped_ || !dragging_) return;
  dragTimer_.stop();
  dragScheduled_ = false;
  // Has to run while dragging_ is still true, as applyDrag() does nothing otherwise.
  applyDrag();
  dragging_ = false;
  dragDelta_ = 0;
  relayout();
  if (OnDragEnd) OnDragEnd();
}

void sidebarSplit::queueDrag(float d) {
  dragDelta_ += d;
  if (dragScheduled_) return;  // the waiting step applies the sum
  const auto elapsed = now_() - lastDragLayout_;
  if (elapsed >= kDragInterval) {
    applyDrag();
    return;
  }
  dragScheduled_ = true;
  // Rounded up so that the wait is not shorter than the interval: 5.3 ms after the last step
  // leaves 10.7 ms, which becomes 11.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kDragInterval - elapsed);
  dragTimer_.start(std::max<int>(1, static_cast<int>(wait.count())));
}

void sidebarSplit::dragTimerFired() {
  if (stopped_ || !dragging_) return;
  dragScheduled_ = false;
  applyDrag();
}

void sidebarSplit::applyDrag() {
  // Moves that cancel out cost no layout and do not restart the 16 ms.
  if (!dragging_ || dragDelta_ == 0) return;
  const float d = dragDelta_;
  dragDelta_ = 0;
  lastDragLayout_ = now_();
  const float available = static_cast<float>(width()) - kDividerWidth;
  if (!(available > 0)) return;
  // Starts from the width last laid out, not from offset_, which may ask for less than the
  // minimum: at offset 0 in a 1220 wide split the side is 160, and a move by 10 gives 170.
  float w = leadingWidth_ + d;
  if (w < kLeadingMin) w = kLeadingMin;
  // Checked last, so the trailing minimum wins when both do not fit. At width 1220, 1208 are
  // available and the leading side stops at 788.
  if (w > available - kTrailingMin) w = available - kTrailingMin;
  SetOffset(static_cast<double>(w / available));
}

void sidebarSplit::layoutChildren() {
  ++layouts_;
  const double W = width(), H = height();
  const bool lead = isShown(leading_), trail = isShown(trailing_);
  if (lead && trail) {
    // Worked out from the offset each time, so a resize keeps the proportion rather than the
    // pixels.
    const splitWidths s = splitLengths(static_cast<float>(W), kDividerWidth, kLeadingMin, kTrailingMin, offset_);
    leadingWidth_ = s.leading;
    placeWidget(leading_, 0, 0, s.leading, H);
    placeWidget(divider_, s.leading, 0, kDividerWidth, H);
    placeWidget(trailing_, static_cast<double>(s.leading) + kDividerWidth, 0, s.trailing, H);
    divider_->show();
    return;
  }
  // A single shown side takes the whole width; with both hidden, leadingWidth_ keeps its last
  // value.
  divider_->hide();
  if (lead) {
    leadingWidth_ = static_cast<float>(W);
    placeWidget(leading_, 0, 0, W, H);
  } else if (trail) {
    leadingWidth_ = 0;
    placeWidget(trailing_, 0, 0, W, H);
  }
}

QSize sidebarSplit::minimumSizeHint() const {
  int h = 0;
  for (QWidget* side : {leading_, trailing_}) {
    if (isShown(side)) h = std::max(h, side->minimumSizeHint().height());
  }
  return {kMinWidth, h};
}

QSize sidebarSplit::sizeHint() const {
  int h = 0;
  for (QWidget* side : {leading_, trailing_}) {
    if (isShown(side)) h = std::max(h, side->sizeHint().height());
  }
  return {kMinWidth, std::max(h, minimumSizeHint().height())};
}

void sidebarSplit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChildren();
}

bool sidebarSplit::event(QEvent* event) {
  // A side shown, hidden or asking for another size: place the sides again.
  if (event->type() == QEvent::LayoutRequest) {
    layoutChildren();
    // Passes the news on to the parent's layout, since the height hints depend on which sides are
    // shown.
    updateGeometry();
  }
  return QWidget::event(event);
}

}  // namespace tarvo::gui
