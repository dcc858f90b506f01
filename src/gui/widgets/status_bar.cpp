/*
 * Places the seven status bar slots with plain arithmetic and applies the result to real widgets.
 * On setGeometry the layout reads each item's visibility and minimum size into slots, asks the
 * placement function for rectangles, and moves the items that got one. The size hints go through
 * the same slots, so they follow visibility as well.
 */
#include "gui/widgets/status_bar.hpp"

#include <QWidget>
#include <algorithm>
#include <cmath>

#include "gui/widgets/geometry.hpp"

namespace tarvo::gui {

std::vector<std::optional<QRectF>> statusBarPlacement(const std::vector<statusSlot>& s, float W, float H) {
  std::vector<std::optional<QRectF>> out(s.size());
  if (s.size() < 7) return out;
  constexpr float G = kStatusGap;
  const bool idle = !s[0].visible && !s[1].visible && !s[2].visible && !s[3].visible;
  if (idle) {
    const float w6 = s[6].minWidth;
    if (s[5].visible) {
      const float d = s[4].minWidth;
      out[4] = QRectF(0, (H - d) / 2, d, d);
      // The link fills what is left between the dot and the version, a gap on each side: 600 - 40
      // - 8 - (8 + 10) = 534. It shrinks to 0 rather than going negative.
      out[5] = QRectF(d + G, 0, std::max(0.0f, W - w6 - G - (G + d)), H);
    }
    out[6] = QRectF(W - w6, 0, w6, H);
    return out;
  }
  const float w0 = s[0].visible ? s[0].minWidth : 0;
  const float g0 = s[0].visible ? G : 0;
  // The bar gets at most 180, less when the button, the counter's 100 and the two gaps around the
  // bar leave less: at 250 with a 90 wide button, 250 - 90 - 8 - 100 - 16 = 36.
  const float b = s[2].visible ? std::max(0.0f, std::min(180.0f, W - w0 - g0 - 100 - 16)) : 0;
  out[0] = QRectF(0, 0, w0, H);
  out[1] = QRectF(w0 + g0, 0, 100, H);
  const float x2 = w0 + g0 + 100 + G;
  if (s[2].visible) out[2] = QRectF(x2, 0, b, H);
  // Without the bar the label moves up to the bar's place, right after the counter.
  const float x3 = s[2].visible ? x2 + b + G : x2;
  if (s[3].visible) out[3] = QRectF(x3, 0, std::max(0.0f, W - x3), H);
  return out;
}

QSizeF statusBarMinSize(const std::vector<statusSlot>& s) {
  // -1 stands for the slot's own minimum width; the others count at these widths whatever their
  // widgets ask for.
  static constexpr float kSlotWidth[] = {-1, 100, 180, 80, 10, 80, -1};
  float w = 0, h = 0;
  for (size_t i = 0; i < s.size() && i < 7; ++i) {
    if (!s[i].visible) continue;
    w += (kSlotWidth[i] < 0 ? s[i].minWidth : kSlotWidth[i]) + kStatusGap;
    h = std::max(h, s[i].minHeight);
  }
  return {w, h};
}

statusBarLayout::statusBarLayout(QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

statusBarLayout::~statusBarLayout() {
  // The layout owns its items, though not the widgets inside them. An item removed by takeAt
  // belongs to the caller.
  for (QLayoutItem* item : items_) delete item;
}

void statusBarLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* statusBarLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}

QLayoutItem* statusBarLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<size_t>(index)];
  // Later items move down one slot, and with fewer than seven left nothing is placed any more.
  items_.erase(items_.begin() + index);
  return item;
}

std::vector<statusSlot> statusBarLayout::currentSlots() const {
  std::vector<statusSlot> out;
  for (QLayoutItem* item : items_) {
    const QWidget* w = item->widget();
    const QSize min = item->minimumSize();
    out.push_back({w != nullptr ? isShown(w) : !item->isEmpty(), static_cast<float>(min.width()),
                   static_cast<float>(min.height())});
  }
  return out;
}

QSize statusBarLayout::minimumSize() const {
  const QSizeF s = statusBarMinSize(currentSlots());
  const QMargins m = contentsMargins();
  return QSize(static_cast<int>(std::ceil(s.width())) + m.left() + m.right(),
               static_cast<int>(std::ceil(s.height())) + m.top() + m.bottom());
}

QSize statusBarLayout::sizeHint() const { return minimumSize(); }

void statusBarLayout::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  const QRect inner = contentsRect();
  const auto places = statusBarPlacement(currentSlots(), static_cast<float>(inner.width()), static_cast<float>(inner.height()));
  for (size_t i = 0; i < places.size(); ++i) {
    if (!places[i]) continue;
    const QRectF p = places[i]->translated(inner.topLeft());
    // The widget itself takes the slot (the item would centre a widget of
    // fixed height inside it).
    const QRect g = roundedRect(p.x(), p.y(), p.width(), p.height());
    if (QWidget* w = items_[i]->widget()) {
      w->setGeometry(g);
    } else {
      items_[i]->setGeometry(g);
    }
  }
}

}  // namespace tarvo::gui
