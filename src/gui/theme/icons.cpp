// Bundled monochrome SVG icons, drawn in a theme's colour. An icon file
// paints with "currentColor"; the engine puts the colour in before drawing.
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "gui/theme/app_theme.hpp"

namespace tarvo::gui {

namespace {

class TintedSvgEngine final : public QIconEngine {
 public:
  TintedSvgEngine(QByteArray svg, QColor normal, QColor disabled)
      : svg_(std::move(svg)), normal_(normal), disabled_(disabled) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QColor c = mode == QIcon::Disabled ? disabled_ : normal_;
    QByteArray data = svg_;
    data.replace("currentColor", c.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(data);
    if (!renderer.isValid()) return;
    // Keep the icon's aspect ratio, centred in the rectangle.
    QSizeF size = renderer.defaultSize().isEmpty() ? QSizeF(rect.size()) : QSizeF(renderer.defaultSize());
    size.scale(rect.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), size);
    target.moveCenter(QRectF(rect).center());
    painter->save();
    painter->setOpacity(painter->opacity() * c.alphaF());
    renderer.render(painter, target);
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    QPixmap pm(size * scale);
    pm.fill(Qt::transparent);
    {
      QPainter p(&pm);
      paint(&p, QRect(QPoint(0, 0), pm.size()), mode, state);
    }
    pm.setDevicePixelRatio(scale);
    return pm;
  }

  QIconEngine* clone() const override { return new TintedSvgEngine(*this); }
  QString key() const override { return QStringLiteral("tarvoTintedSvg"); }

 private:
  QByteArray svg_;
  QColor normal_;
  QColor disabled_;
};

}  // namespace

QIcon DefaultTheme::tintedIcon(std::string_view name, const QColor& normal, const QColor& disabled) const {
  if (name.empty()) return QIcon();
  QFile file(QStringLiteral(":/icons/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
             QStringLiteral(".svg"));
  if (!file.open(QIODevice::ReadOnly)) return QIcon();
  return QIcon(new TintedSvgEngine(file.readAll(), normal, disabled));
}

}  // namespace tarvo::gui
