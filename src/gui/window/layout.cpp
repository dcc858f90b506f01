#include "gui/window/layout.hpp"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tarvo::gui {

namespace {

// Visible means not hidden: before the first show isVisible() is false.
bool itemVisible(const QLayoutItem* item) {
  if (QWidget* w = item->widget()) return !w->isHidden();
  return !item->isEmpty();
}

slotInfo infoOf(const QLayoutItem* item) {
  const QSize min = item->minimumSize();
  return {itemVisible(item), static_cast<float>(min.width()), static_cast<float>(min.height())};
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

void takeAll(QList<QLayoutItem*>& items) {
  while (!items.isEmpty()) delete items.takeLast();
}

}  // namespace

QRect roundedRect(const rectF& r, QPoint origin) {
  const int x = static_cast<int>(std::lround(r.x));
  const int y = static_cast<int>(std::lround(r.y));
  const int w = static_cast<int>(std::lround(r.x + r.w)) - x;
  const int h = static_cast<int>(std::lround(r.y + r.h)) - y;
  return QRect(origin.x() + x, origin.y() + y, w, h);
}

// --- The news table ---

feedDensityMetrics feedMetricsFor(std::string_view density) {
  if (density == "large") return {48, 28, 120, 110, 8, 4, 8, 20};
  if (density == "medium") return {40, 24, 110, 100, 6, 2, 6, 18};
  return {36, 20, 100, 96, 4, 0, 4, 16};
}

std::array<rectF, 5> newsTableColumns(const feedDensityMetrics& m, float width, float height) {
  const float flag = m.flagWidth;
  const float read = m.readWidth;
  const float source = std::max(m.sourceMinWidth, width * 0.22f);
  const float date = std::max(m.dateMinWidth, width * 0.16f);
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
  for (int i = 0; i < 5; ++i) place(items_.at(i), roundedRect(cols[i], area.topLeft()));
}

// --- The status bar ---

std::vector<std::optional<rectF>> statusBarPlacement(std::span<const slotInfo> o, float width, float height) {
  std::vector<std::optional<rectF>> out(o.size());
  if (o.size() != 7) return out;
  const float G = statusBarGap;
  if (!o[0].visible && !o[1].visible && !o[2].visible && !o[3].visible) {
    const float w6 = o[6].minWidth;
    if (o[5].visible) {
      const float d = o[4].minWidth;
      out[4] = rectF{0, (height - d) / 2, d, d};
      out[5] = rectF{d + G, 0, std::max(0.0f, width - w6 - G - (G + d)), height};
    }
    out[6] = rectF{width - w6, 0, w6, height};
    return out;
  }
  const float w0 = o[0].visible ? o[0].minWidth : 0;
  const float g0 = o[0].visible ? G : 0;
  const float bar = o[2].visible ? std::max(0.0f, std::min(180.0f, width - w0 - g0 - 100 - 16)) : 0;
  out[0] = rectF{0, 0, w0, height};
  out[1] = rectF{w0 + g0, 0, 100, height};
  const float x2 = w0 + g0 + 100 + G;
  if (o[2].visible) out[2] = rectF{x2, 0, bar, height};
  const float x3 = o[2].visible ? x2 + bar + G : x2;
  if (o[3].visible) out[3] = rectF{x3, 0, std::max(0.0f, width - x3), height};
  return out;
}

std::pair<float, float> statusBarMinSize(std::span<const slotInfo> o) {
  static constexpr float fixed[7] = {-1, 100, 180, 80, 10, 80, -1};
  float width = 0, height = 0;
  for (size_t i = 0; i < o.size(); ++i) {
    if (!o[i].visible) continue;
    const float slot = i < 7 && fixed[i] >= 0 ? fixed[i] : o[i].minWidth;
    width += slot + statusBarGap;
    height = std::max(height, o[i].minHeight);
  }
  return {width, height};
}

statusBarLayout::statusBarLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }

statusBarLayout::~statusBarLayout() { takeAll(items_); }

void statusBarLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* statusBarLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* statusBarLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

std::vector<slotInfo> statusBarLayout::slotInfos() const {
  std::vector<slotInfo> out;
  out.reserve(items_.size());
  for (const QLayoutItem* item : items_) out.push_back(infoOf(item));
  return out;
}

QSize statusBarLayout::minimumSize() const {
  const auto infos = slotInfos();
  const auto [w, h] = statusBarMinSize(infos);
  const QMargins m = contentsMargins();
  return QSize(static_cast<int>(std::ceil(w)) + m.left() + m.right(), static_cast<int>(std::ceil(h)) + m.top() + m.bottom());
}

void statusBarLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect area = rect.marginsRemoved(contentsMargins());
  const auto infos = slotInfos();
  const auto placed = statusBarPlacement(infos, static_cast<float>(area.width()), static_cast<float>(area.height()));
  for (size_t i = 0; i < placed.size(); ++i) {
    if (placed[i]) place(items_.at(static_cast<qsizetype>(i)), roundedRect(*placed[i], area.topLeft()));
  }
}

}  // namespace tarvo::gui
