/*
 * Computes where the cells of a news row go and supplies the window's small building blocks: box
 * layouts, buttons, lines, a stack and a splitter. For a row, the density name picks a set of
 * sizes, these and the width give five float rectangles, and the layout rounds them to pixels only
 * when Qt hands it a geometry. The stack sizes its children by itself, without a layout. The
 * splitter keeps its division as a fraction and applies it again after each resize, so the
 * fraction, not the pixel sizes, is the state to change.
 */
#include "gui/window/layout.hpp"

#include <QChildEvent>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "gui/app/settings/language.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/theme_rect.hpp"

namespace tarvo::gui {

namespace {

// Visible means not hidden: before the first show isVisible() is false.
bool itemVisible(const QLayoutItem* item) {
  if (QWidget* w = item->widget()) return !w->isHidden();
  // A nested layout counts while something in it does; a spacer reports itself empty and adds no
  // height.
  return !item->isEmpty();
}

// Exactly the given rectangle: QWidgetItem would bound it by the widget's
// maximum size and style margins.
void place(QLayoutItem* item, const QRect& r) {
  if (QWidget* w = item->widget()) {
    w->setGeometry(r);
  } else {
    item->setGeometry(r);
  }
}

// Deletes the items only: a widget belongs to its parent widget, not to its layout item.
void takeAll(QList<QLayoutItem*>& items) {
  while (!items.isEmpty()) delete items.takeLast();
}

}  // namespace

QHBoxLayout* hbox(QWidget* owner, int spacing) {
  auto* l = new QHBoxLayout(owner);
  l->setContentsMargins(0, 0, 0, 0);
  if (spacing >= 0) l->setSpacing(spacing);
  return l;
}

QVBoxLayout* vbox(QWidget* owner, int spacing) {
  auto* l = new QVBoxLayout(owner);
  l->setContentsMargins(0, 0, 0, 0);
  if (spacing >= 0) l->setSpacing(spacing);
  return l;
}

QPushButton* iconButton(const char* key, const char* icon, QWidget* parent) {
  auto* b = new QPushButton(currentTheme()->Icon(icon), literalMnemonic(gui::tr(key)), parent);
  b->setAutoDefault(false);
  return b;
}

QFrame* separator() {
  // Made without a parent, so the caller owns it until a layout or parent takes it.
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  line->setFixedHeight(1);
  return line;
}

int themePadding() { return std::max(0, static_cast<int>(std::lround(currentThemeStyle().Padding))); }

QRect roundedRect(const rectF& r, QPoint origin) {
  const int x = static_cast<int>(std::lround(r.x));
  const int y = static_cast<int>(std::lround(r.y));
  // The width comes from the rounded edges. With x = 0.4 and w = 10.3 the right edge 10.7 becomes
  // 11, so w is 11 and a neighbour starting at 10.7 touches it; rounding 10.3 alone would leave a
  // one-pixel gap.
  const int w = static_cast<int>(std::lround(r.x + r.w)) - x;
  const int h = static_cast<int>(std::lround(r.y + r.h)) - y;
  return QRect(origin.x() + x, origin.y() + y, w, h);
}

// --- The news table ---

feedDensityMetrics feedMetricsFor(std::string_view density) {
  // The values go by position in the field order of feedDensityMetrics; all are floats, so
  // reordering the fields would mix them up without a compile error.
  if (density == "large") return {48, 28, 120, 110, 8, 4, 8, 20};
  if (density == "medium") return {40, 24, 110, 100, 6, 2, 6, 18};
  return {36, 20, 100, 96, 4, 0, 4, 16};
}

std::array<rectF, 5> newsTableColumns(const feedDensityMetrics& m, float width, float height) {
  const float flag = m.flagWidth;
  const float read = m.readWidth;
  const float source = std::max(m.sourceMinWidth, width * 0.22f);
  const float date = std::max(m.dateMinWidth, width * 0.16f);
  // Compact row at width 800: source 176, date 128, four gaps 16, flag 36 and read 20 leave 424
  // for the title. The columns then start at 0, 40, 64, 492 and 672, and the last ends at 800.
  const float title = std::max(40.0f, width - flag - read - source - date - 4 * m.columnGap);
  const float widths[5] = {flag, read, title, source, date};
  std::array<rectF, 5> out;
  float x = 0;
  for (int i = 0; i < 5; ++i) {
    out[i] = {x, 0, widths[i], height};
    x += widths[i] + m.columnGap;
  }
  return out;
}

float newsTableMinWidth(const feedDensityMetrics& m) {
  // For the compact row 36 + 20 + 100 + 96 + 60 + 16 = 328.
  return m.flagWidth + m.readWidth + m.sourceMinWidth + m.dateMinWidth + 60 + 4 * m.columnGap;
}

newsTableLayout::newsTableLayout(std::string density, QWidget* parent)
    : QLayout(parent), density_(std::move(density)), metrics_(feedMetricsFor(density_)) {
  setContentsMargins(0, 0, 0, 0);
}

newsTableLayout::~newsTableLayout() { takeAll(items_); }

void newsTableLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* newsTableLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// The caller owns the returned item. Null past the end is what Qt's loops use to stop.
QLayoutItem* newsTableLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize newsTableLayout::minimumSize() const {
  int height = 0;
  for (const QLayoutItem* item : items_) {
    if (itemVisible(item)) height = std::max(height, item->minimumSize().height());
  }
  const QMargins m = contentsMargins();
  return QSize(static_cast<int>(std::ceil(newsTableMinWidth(metrics_))) + m.left() + m.right(),
               height + m.top() + m.bottom());
}

void newsTableLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  if (items_.size() < 5) return;
  const QRect area = rect.marginsRemoved(contentsMargins());
  const auto cols = newsTableColumns(metrics_, static_cast<float>(area.width()), static_cast<float>(area.height()));
  // The index decides the column, so the order of adding matters. A hidden widget keeps its column
  // empty, and items after the fifth are not placed.
  for (int i = 0; i < 5; ++i) place(items_.at(i), roundedRect(cols[i], area.topLeft()));
}

// --- Containers ---

stackBox::stackBox(QWidget* parent) : QWidget(parent) {}

void stackBox::add(QWidget* child) {
  // Reparenting hides a widget: it keeps only an explicit hide.
  const bool hidden = child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide);
  child->setParent(this);
  // Sized at once, because resizeEvent() would reach the child only at the box's next resize.
  child->setGeometry(rect());
  child->raise();
  child->setVisible(!hidden);
  updateGeometry();
}

QSize stackBox::minimumSizeHint() const {
  QSize out(0, 0);
  for (QObject* o : children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w == nullptr || w->isHidden() || w->isWindow()) continue;
    // expandedTo() takes the larger value on each axis: 100 x 50 and 80 x 90 give 100 x 90. A
    // widget without a hint returns -1 x -1, which changes nothing.
    out = out.expandedTo(w->minimumSizeHint()).expandedTo(w->minimumSize());
  }
  return out;
}

QSize stackBox::sizeHint() const {
  QSize out(0, 0);
  for (QObject* o : children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w == nullptr || w->isHidden() || w->isWindow()) continue;
    out = out.expandedTo(w->sizeHint());
  }
  return out;
}

void stackBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (QObject* o : children()) {
    // Hidden children are resized too, so they have the right size when shown; child windows keep
    // their own geometry.
    if (auto* w = qobject_cast<QWidget*>(o); w != nullptr && !w->isWindow()) w->setGeometry(rect());
  }
}

bool stackBox::event(QEvent* event) {
  // A child shown, hidden or changing its hints changes ours.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::event(event);
}

contentSplitter::contentSplitter(QWidget* top, QWidget* bottom, double offset, QWidget* parent)
    : QSplitter(Qt::Vertical, parent), offset_(std::clamp(offset, 0.0, 1.0)) {
  setChildrenCollapsible(false);
  addWidget(top);
  addWidget(bottom);
  applyOffset();
  connect(this, &QSplitter::splitterMoved, this, [this] {
    const QList<int> s = sizes();
    // Only handle moves arrive here, as setSizes() does not emit this signal. Sizes 290 and 210
    // give 0.58; the sum check avoids dividing by zero.
    if (s.size() == 2 && s[0] + s[1] > 0) offset_ = static_cast<double>(s[0]) / (s[0] + s[1]);
  });
}

void contentSplitter::setOffset(double offset) {
  offset_ = std::clamp(offset, 0.0, 1.0);
  applyOffset();
}

void contentSplitter::applyOffset() {
  constexpr int kWeights = 1000000;
  const int top = static_cast<int>(std::lround(offset_ * kWeights));
  // QSplitter scales the sizes to its real height, so only their ratio counts: 0.58 gives 580000
  // and 420000.
  setSizes({top, kWeights - top});
}

void contentSplitter::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  // Overrides the division QSplitter chose for the new size. Where minimum sizes bend the result,
  // offset_ stays unchanged and takes effect again once there is room.
  applyOffset();
}

}  // namespace tarvo::gui
