// Site icons shown in the window: the start-up load of the cached files,
// downloads of missing icons, forgetting and redrawing. Workers decode; the
// UI thread merges, while the icon version has not moved, and turns each
// site's image into a pixmap once.
#include "gui/window/site_icons.hpp"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QPainter>
#include <QPointer>

#include "gui/app/desktop.hpp"
#include "gui/app/icons/icon_reading.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/news_card.hpp"
#include "icons/icons.hpp"

namespace tarvo::gui {

namespace {

faviconCaches cachesOf(desktop& d) { return {d.icons, d.faviconVersion, d.dataDir}; }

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

// Reads the sources' icon files again (replaced files are decoded anew) and
// shows them, unless an icon was forgotten since `captured`. Worker.
void loadAndShowFavicons(desktopWindow& w, uint64_t captured, const std::vector<config::Source>& sources) {
  desktop& d = w.d;
  auto caches = cachesOf(d);
  invalidateFaviconDiskCache(caches);
  siteIconMap loaded = loadDiskFavicons(caches, sources);
  if (d.isShuttingDown()) return;
  d.post([&d, &w, captured, loaded = std::move(loaded)] {
    if (d.isShuttingDown()) return;
    auto c = cachesOf(d);
    if (!mergeFavicons(c, captured, loaded)) return;
    w.refreshFaviconViews();
  });
}

void downloadAndLoadFavicons(desktopWindow& w, const Context& ctx, const httpx::Client& client,
                             const std::vector<config::Source>& sources, int workers) {
  desktop& d = w.d;
  if (sources.empty() || ctx.Done() || d.isShuttingDown()) return;
  const uint64_t captured = d.faviconVersion.load();
  icons::PassOptions options;
  options.Workers = workers;
  (void)icons::EnsureAll(ctx, &client, d.dataDir, sources, options);  // per-site failures are not shown
  if (ctx.Done() || d.isShuttingDown()) return;
  loadAndShowFavicons(w, captured, sources);
}

}  // namespace

void desktopWindow::prewarmFavicons() {
  std::vector<config::Source> copy = d.sourceTree.sources;
  if (copy.empty()) return;
  const uint64_t captured = d.faviconVersion.load();
  d.background([this, copy = std::move(copy), captured] {
    // The folder is tidied here, not on the UI thread: a listing and removals.
    icons::PruneCache(d.shutdownContext(), d.dataDir, copy);
    auto caches = cachesOf(d);
    siteIconMap loaded = loadDiskFavicons(caches, copy);
    if (loaded.empty() || d.isShuttingDown()) return;
    d.post([this, captured, loaded = std::move(loaded)] {
      if (d.isShuttingDown()) return;
      auto c = cachesOf(d);
      if (!mergeFavicons(c, captured, loaded)) return;
      refreshFaviconViews();
    });
  });
}

void desktopWindow::backgroundFavicons(const httpx::Client& client, std::vector<config::Source> sources) {
  // The pass looks after as many sites at once as a refresh fetches feeds.
  d.background([this, client, sources = std::move(sources), workers = static_cast<int>(d.settings.parallelFeeds)] {
    downloadAndLoadFavicons(*this, d.shutdownContext(), client, sources, workers);
  });
}

void desktopWindow::loadSiteIcons(std::vector<config::Source> sources) {
  if (sources.empty()) return;
  const uint64_t captured = d.faviconVersion.load();
  d.background([this, captured, sources = std::move(sources)] { loadAndShowFavicons(*this, captured, sources); });
}

void desktopWindow::forgetSourceIcon(int64_t sourceID) {
  auto caches = cachesOf(d);
  gui::forgetSourceIcon(caches, sourceID);
}

void desktopWindow::refreshFaviconViews() {
  d.faviconVersion.fetch_add(1);
  // The source list re-binds its rows, which read their icons again; while
  // a source is dragged that waits for the drag's end.
  rebuildSourceRows();
  // Copied first: a row's new icon never changes the map, but stay safe.
  std::vector<std::pair<QPointer<newsCard>, int64_t>> cards;
  for (const auto& [id, card] : newsUI.visibleCards) {
    if (card) cards.emplace_back(card, card->feedID);
  }
  for (auto& [card, feedID] : cards) {
    if (card) setNewsCardIcon(card, feedID);
  }
  if (sourcesState.sourcesManagerOpen && sourcesState.feedErrorsDone) {
    auto hook = sourcesState.feedErrorsDone;  // the hook may close the manager and clear the field
    hook();
  }
}

QIcon desktopWindow::faviconFallback(int64_t feedID) { return gui::faviconFallback(d, feedID); }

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
