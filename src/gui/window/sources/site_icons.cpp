// Site icons shown in the window: the redraw of the views when new icons
// came in, and each site's image turned into a pixmap once on the UI thread.
#include "gui/window/sources/site_icons.hpp"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QPainter>
#include <QPointer>

#include "gui/app/desktop.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/news/news_card.hpp"

namespace tarvo::gui {

namespace {

// Pixmaps of decoded site icons, UI thread only; an entry goes when its
// icon has been released by every cache.
struct pixmapEntry {
  std::weak_ptr<const siteIcon> icon;
  QIcon shown;
  std::map<qreal, QPixmap> small;  // sourceIcon's pixmap per device pixel ratio
};
std::map<const siteIcon*, pixmapEntry>& pixmaps() {
  static std::map<const siteIcon*, pixmapEntry> cache;
  return cache;
}

pixmapEntry& entryOf(const siteIconRef& icon) {
  auto& cache = pixmaps();
  if (auto it = cache.find(icon.get()); it != cache.end()) {
    if (it->second.icon.lock() == icon) return it->second;
    cache.erase(it);  // the address was reused by a newer icon
  }
  if (cache.size() > 64) std::erase_if(cache, [](const auto& e) { return e.second.icon.expired(); });
  pixmapEntry& e = cache[icon.get()];
  e.icon = icon;
  e.shown = QIcon(QPixmap::fromImage(icon->image));
  return e;
}

QIcon pixmapOf(const siteIconRef& icon) { return entryOf(icon).shown; }

// The image scaled to fit the box (up or down) with its aspect ratio kept,
// drawn at the ratio's pixel density.
QPixmap fitted(const QImage& image, qreal ratio) {
  const QSize box = QSize(kSourceIconSide, kSourceIconSide) * ratio;
  if (image.isNull()) return {};
  QPixmap pm = QPixmap::fromImage(image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  pm.setDevicePixelRatio(ratio);
  return pm;
}

}  // namespace

QIcon faviconFallback(desktop& d, int64_t sourceID) {
  if (auto it = d.icons.faviconCache.find(sourceID); it != d.icons.faviconCache.end() && it->second) {
    return pixmapOf(it->second);
  }
  return currentTheme()->Icon("document");
}

QPixmap sourceIcon(desktop& d, int64_t sourceID, qreal devicePixelRatio) {
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  if (auto it = d.icons.faviconCache.find(sourceID); it != d.icons.faviconCache.end() && it->second) {
    pixmapEntry& e = entryOf(it->second);
    auto [pm, made] = e.small.try_emplace(ratio);
    if (made) pm->second = fitted(it->second->image, ratio);
    if (!pm->second.isNull()) return pm->second;
  }
  return iconPixmap(currentTheme()->Icon("document"), kSourceIconSide, ratio);
}

QPixmap iconPixmap(const QIcon& icon, int side, qreal devicePixelRatio) {
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  QPixmap pm(QSize(side, side) * ratio);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    icon.paint(&p, QRect(QPoint(0, 0), pm.size()));
  }
  pm.setDevicePixelRatio(ratio);
  return pm;
}

QIcon folderIcon() { return currentTheme()->Icon("folder"); }

}  // namespace tarvo::gui
