#include "gui/widgets/theme_rect.hpp"

#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "gui/theme/app_theme.hpp"

namespace tarvo::gui {

Style currentThemeStyle() {
  if (auto t = currentAppTheme()) return t->style();
  return Style{};
}

float themeRadius() { return currentThemeStyle().Radius; }

QColor themeColor(const QWidget* w, std::string_view name) {
  const auto installed = currentAppTheme();
  const Variant v = installed && installed->dark() ? Variant::Dark : Variant::Light;
  return themeOf(w)->Color(name, v);
}

themeRect::themeRect(std::string name, QWidget* parent)
    : QWidget(parent), colorName(std::move(name)), bevel(currentThemeStyle().Bevel) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void themeRect::redraw() { update(); }

void themeRect::paintEvent(QPaintEvent* event) {
  const QColor fill = themeColor(this, colorName);
  if (!strokeName.empty()) stroke_ = themeColor(this, strokeName);
  QPainter p(this);
  if (corner <= 0) {
    drawShape(p, fill);
    return;
  }
  // A rounded shape is drawn once per size and colours into a pixmap, and a
  // repaint copies the part it needs: rows repainted over a card would
  // otherwise rasterise the card's whole outline each time.
  const qreal ratio = devicePixelRatioF();
  const drawnKey key{size(), ratio, fill.rgba(), stroke_.rgba(), strokeWidth, corner, bevel};
  if (drawn_.isNull() || !(drawnKey_ == key)) {
    drawn_ = QPixmap(size() * ratio);
    drawn_.setDevicePixelRatio(ratio);
    drawn_.fill(Qt::transparent);
    QPainter into(&drawn_);
    drawShape(into, fill);
    drawnKey_ = key;
  }
  const QRect part = event->rect();
  p.drawPixmap(part, drawn_, QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio).toRect());
}

void themeRect::drawShape(QPainter& p, const QColor& fill) {
  // A bevel covers the outer two pixels, so the rectangle and its stroke lie
  // inside it: a selection border shows in a bevelled theme too.
  const QRectF bounds = bevel ? QRectF(2, 2, width() - 4, height() - 4) : QRectF(0, 0, width(), height());
  const double sw = strokeWidth > 0 ? strokeWidth : 0;
  const double radius = corner > 0 ? corner : 0;
  if (radius > 0) p.setRenderHint(QPainter::Antialiasing);
  // The stroke lies inside the bounds: its centre line is inset by half its width.
  const QRectF inner = bounds.adjusted(sw / 2, sw / 2, -sw / 2, -sw / 2);
  const double r = std::max(0.0, radius - sw / 2);
  if (sw > 0 && stroke_.alpha() > 0) {
    p.setPen(QPen(stroke_, sw));
  } else {
    p.setPen(Qt::NoPen);
  }
  p.setBrush(fill);
  if (inner.width() > 0 && inner.height() > 0) {
    if (r > 0) {
      p.drawRoundedRect(inner, r, r);
    } else {
      p.drawRect(inner);
    }
  }
  if (!bevel) return;
  p.setRenderHint(QPainter::Antialiasing, false);
  const int w = width(), h = height();
  auto line = [&](int x, int y, int lw, int lh, QRgb c) { p.fillRect(QRect(x, y, lw, lh), QColor::fromRgb(c)); };
  line(0, 0, w, 1, 0xffffff);      // top
  line(0, 0, 1, h, 0xffffff);      // left
  line(0, h - 1, w, 1, 0x000000);  // bottom
  line(w - 1, 0, 1, h, 0x000000);  // right
  line(0, 1, w, 1, 0xdfdfdf);      // top inner
  line(1, 0, 1, h, 0xdfdfdf);      // left inner
  line(0, h - 2, w, 1, 0x808080);  // bottom inner
  line(w - 2, 0, 1, h, 0x808080);  // right inner
}

themeRect* newThemeRect(std::string colorName, QWidget* parent) { return new themeRect(std::move(colorName), parent); }

QWidget* padded(QWidget* content, int value) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(value, value, value, value);
  layout->setSpacing(0);
  if (content != nullptr) layout->addWidget(content);
  return box;
}

surface::surface(themeRect* background, QWidget* content, QWidget* parent)
    : QWidget(parent), background_(background), content_(content) {
  background_->setParent(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (content_ != nullptr) layout->addWidget(content_);
  background_->lower();
}

void surface::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  background_->setGeometry(rect());
}

namespace {

themeRect* strokedRect(const char* colour, float corner, const char* stroke, float strokeWidth) {
  auto* r = newThemeRect(colour);
  r->corner = corner;
  if (stroke != nullptr) {
    r->strokeName = stroke;
    r->strokeWidth = strokeWidth;
  }
  return r;
}

}  // namespace

surface* dialogSurface(QWidget* content) {
  return new surface(strokedRect("inputBackground", themeRadius(), "separator", 1), padded(content, 12));
}

surface* modernCard(QWidget* content) {
  return new surface(strokedRect("inputBackground", 14, "separator", 1), padded(content, 12));
}

surface* selectedRowSurface(QWidget* content) {
  return new surface(strokedRect("selection", themeRadius(), nullptr, 0), content);
}

}  // namespace tarvo::gui
