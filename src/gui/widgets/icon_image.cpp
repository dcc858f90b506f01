/*
 * Paints an icon into the largest square that fits the widget, keeping the rendered pixmap in
 * drawn_ for the next paint.
 */
#include "gui/widgets/icon_image.hpp"

#include <QPainter>
#include <algorithm>
#include <utility>

namespace tarvo::gui {

iconImage::iconImage(QIcon icon, int minSide, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), minSide_(minSide) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void iconImage::setIcon(const QIcon& icon) {
  if (icon.cacheKey() == icon_.cacheKey()) return;
  icon_ = icon;
  // paintEvent compares only size and pixel ratio, so without this it would go on drawing the old
  // icon.
  drawn_ = QPixmap();
  update();
}

void iconImage::paintEvent(QPaintEvent*) {
  const int side = std::min(width(), height());
  if (icon_.isNull() || side <= 0) return;
  const qreal ratio = devicePixelRatioF();
  if (drawn_.isNull() || drawn_.deviceIndependentSize() != QSizeF(side, side) || drawn_.devicePixelRatio() != ratio) {
    drawn_ = icon_.pixmap(QSize(side, side), ratio);
  }
  QPainter p(this);
  // Centred by its real size, since QIcon may return a pixmap smaller than asked.
  const QSizeF size = drawn_.deviceIndependentSize();
  p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), drawn_);
}

}  // namespace tarvo::gui
