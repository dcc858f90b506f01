// Bundled monochrome SVG icons, drawn in a theme's colour. An icon file
// paints with "currentColor"; the engine puts the colour in before drawing.
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "gui/theme/app_theme.hpp"

namespace tarvo::gui {

namespace {

// The drawn pixmaps are kept per size, mode and scale (shared by the
// engine's clones): a list binds the same icon to many rows, and parsing and
// rendering the SVG for each of them cost a frame's time.
class TintedSvgEngine final : public QIconEngine {
 public:
  TintedSvgEngine(QByteArray svg, QColor normal, QColor disabled)
      : svg_(std::move(svg)), normal_(normal), disabled_(disabled), drawn_(std::make_shared<drawnPixmaps>()) {}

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
    const drawnKey key{size.width(), size.height(), static_cast<int>(mode), static_cast<int>(state), scale};
    {
      std::lock_guard lock(drawn_->mu);
      if (auto it = drawn_->pixmaps.find(key); it != drawn_->pixmaps.end()) return it->second;
    }
    QPixmap pm(size * scale);
    pm.fill(Qt::transparent);
    {
      QPainter p(&pm);
      paint(&p, QRect(QPoint(0, 0), pm.size()), mode, state);
    }
    pm.setDevicePixelRatio(scale);
    std::lock_guard lock(drawn_->mu);
    if (drawn_->pixmaps.size() >= kMaxDrawn) drawn_->pixmaps.clear();
    drawn_->pixmaps.emplace(key, pm);
    return pm;
  }

  QIconEngine* clone() const override { return new TintedSvgEngine(*this); }
  QString key() const override { return QStringLiteral("tarvoTintedSvg"); }

 private:
  using drawnKey = std::tuple<int, int, int, int, qreal>;
  struct drawnPixmaps {
    std::mutex mu;
    std::map<drawnKey, QPixmap> pixmaps;
  };
  static constexpr size_t kMaxDrawn = 32;

  QByteArray svg_;
  QColor normal_;
  QColor disabled_;
  std::shared_ptr<drawnPixmaps> drawn_;
};

}  // namespace

// One icon per name and colours, so every row showing it holds the same
// icon (and its drawn pixmaps) and a re-bound row sees an unchanged icon.
QIcon DefaultTheme::tintedIcon(std::string_view name, const QColor& normal, const QColor& disabled) const {
  if (name.empty()) return QIcon();
  using iconKey = std::tuple<std::string, QRgb, QRgb>;
  static std::mutex mu;
  // Never destroyed: its pixmaps must not outlive the application object at exit.
  static auto& made = *new std::map<iconKey, QIcon>();
  constexpr size_t kMaxIcons = 512;  // names times the colours of the themes tried in one run
  iconKey key{std::string(name), normal.rgba(), disabled.rgba()};
  std::lock_guard lock(mu);
  if (auto it = made.find(key); it != made.end()) return it->second;
  QFile file(QStringLiteral(":/icons/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
             QStringLiteral(".svg"));
  if (!file.open(QIODevice::ReadOnly)) return QIcon();
  QIcon icon(new TintedSvgEngine(file.readAll(), normal, disabled));
  if (made.size() >= kMaxIcons) made.clear();
  made.emplace(std::move(key), icon);
  return icon;
}

}  // namespace tarvo::gui
