// Site icons shown in the window: the start-up load of the cached files,
// downloads of missing icons, forgetting and redrawing. Workers decode; the
// UI thread merges, while the icon version has not moved, and turns each
// site's image into a pixmap once.
#include "gui/window/site_icons.hpp"

#include <map>
#include <memory>

#include "gui/app/desktop.hpp"
#include "gui/app/icon_reading.hpp"
#include "gui/theme/app_theme.hpp"
#include "icons/icons.hpp"

namespace tarvo::gui {

namespace {

faviconCaches cachesOf(desktop& d) { return {d.icons, d.faviconVersion, d.dataDir}; }

// Pixmaps of decoded site icons, UI thread only; an entry goes when its
// icon has been released by every cache.
struct pixmapEntry {
  std::weak_ptr<const siteIcon> icon;
  QIcon shown;
};
std::map<const siteIcon*, pixmapEntry>& pixmaps() {
  static std::map<const siteIcon*, pixmapEntry> cache;
  return cache;
}

QIcon pixmapOf(const siteIconRef& icon) {
  auto& cache = pixmaps();
  if (auto it = cache.find(icon.get()); it != cache.end()) {
    if (it->second.icon.lock() == icon) return it->second.shown;
    cache.erase(it);  // the address was reused by a newer icon
  }
  if (cache.size() > 64) std::erase_if(cache, [](const auto& e) { return e.second.icon.expired(); });
  QIcon shown(QPixmap::fromImage(icon->image));
  cache[icon.get()] = {icon, shown};
  return shown;
}

void downloadAndLoadFavicons(desktop& d, const Context& ctx, const httpx::Client& client,
                             const std::vector<config::Source>& sources) {
  if (sources.empty() || ctx.Done() || d.isShuttingDown()) return;
  const uint64_t captured = d.faviconVersion.load();
  (void)icons::EnsureAll(ctx, &client, d.dataDir, sources);  // per-site failures are not shown
  if (ctx.Done() || d.isShuttingDown()) return;
  auto caches = cachesOf(d);
  invalidateFaviconDiskCache(caches);  // replaced files are decoded again
  siteIconMap loaded = loadDiskFavicons(caches, sources);
  if (d.isShuttingDown()) return;
  d.post([&d, captured, loaded = std::move(loaded)] {
    if (d.isShuttingDown()) return;
    auto c = cachesOf(d);
    if (!mergeFavicons(c, captured, loaded)) return;
    d.refreshFaviconViews();
  });
}

}  // namespace

void desktop::prewarmFavicons() {
  std::vector<config::Source> copy = sourceTree.sources;
  if (copy.empty()) return;
  icons::PruneCache(Context::Background(), dataDir, copy);
  const uint64_t captured = faviconVersion.load();
  background([this, copy = std::move(copy), captured] {
    auto caches = cachesOf(*this);
    siteIconMap loaded = loadDiskFavicons(caches, copy);
    if (loaded.empty() || isShuttingDown()) return;
    post([this, captured, loaded = std::move(loaded)] {
      if (isShuttingDown()) return;
      auto c = cachesOf(*this);
      if (!mergeFavicons(c, captured, loaded)) return;
      refreshFaviconViews();
    });
  });
}

void desktop::backgroundFavicons(const httpx::Client& client, std::vector<config::Source> sources) {
  background([this, client, sources = std::move(sources)] {
    downloadAndLoadFavicons(*this, shutdownContext(), client, sources);
  });
}

void desktop::forgetSourceIcon(int64_t sourceID) {
  auto caches = cachesOf(*this);
  gui::forgetSourceIcon(caches, sourceID);
}

void desktop::refreshFaviconViews() {
  faviconVersion.fetch_add(1);
  if (sourceTree.sourceDragging) {
    sourceTree.sourceRebuildPending = true;
  } else {
    ++sourceTree.sourceRowVersion;  // the source rows re-read their icons when next bound
  }
  if (sourceTree.sourcesManagerOpen && sourceTree.feedErrorsDone) sourceTree.feedErrorsDone();
}

QIcon faviconFallback(desktop& d, int64_t sourceID) {
  if (auto it = d.icons.faviconCache.find(sourceID); it != d.icons.faviconCache.end() && it->second) {
    return pixmapOf(it->second);
  }
  return currentTheme()->Icon("document");
}

QPixmap sourceIcon(desktop& d, int64_t sourceID, qreal devicePixelRatio) {
  QIcon icon = faviconFallback(d, sourceID);
  QPixmap pm = icon.pixmap(QSize(16, 16), devicePixelRatio);
  return pm;
}

QIcon folderIcon() { return currentTheme()->Icon("folder"); }

}  // namespace tarvo::gui
