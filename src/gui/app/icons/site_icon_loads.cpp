#include "gui/app/icons/site_icon_loads.hpp"

#include <utility>

#include "gui/app/desktop.hpp"
#include "gui/app/record_access.hpp"
#include "gui/app/icons/icon_reading.hpp"
#include "httpx/httpx.hpp"
#include "icons/icons.hpp"

namespace tarvo::gui {

namespace {

faviconCaches cachesOf(desktop& d) { return {writable(d).icons, d.faviconVersion, d.dataDir}; }

// A load's merge on the UI thread, unless an icon was forgotten since
// `captured`; then the views are told.
void mergeAndShow(desktop& d, uint64_t captured, siteIconMap loaded) {
  d.post([&d, captured, loaded = std::move(loaded)] {
    if (d.isShuttingDown()) return;
    auto c = cachesOf(d);
    if (!mergeFavicons(c, captured, loaded)) return;
    d.faviconVersion.fetch_add(1);
    d.view->siteIconsChanged();
  });
}

// Reads the sources' icon files again (replaced files are decoded anew) and
// shows them. Worker.
void loadAndShowFavicons(desktop& d, uint64_t captured, const std::vector<config::Source>& sources) {
  auto caches = cachesOf(d);
  invalidateFaviconDiskCache(caches);
  siteIconMap loaded = loadDiskFavicons(caches, sources);
  if (d.isShuttingDown()) return;
  mergeAndShow(d, captured, std::move(loaded));
}

void downloadAndLoadFavicons(desktop& d, const Context& ctx, const httpx::Client& client,
                             const std::vector<config::Source>& sources, int workers) {
  if (sources.empty() || ctx.Done() || d.isShuttingDown()) return;
  const uint64_t captured = d.faviconVersion.load();
  icons::PassOptions options;
  options.Workers = workers;
  (void)icons::EnsureAll(ctx, &client, d.dataDir, sources, options);  // per-site failures are not shown
  if (ctx.Done() || d.isShuttingDown()) return;
  loadAndShowFavicons(d, captured, sources);
}

}  // namespace

void prewarmSiteIcons(desktop& d) {
  std::vector<config::Source> copy = d.sourceTree.sources;
  if (copy.empty()) return;
  const uint64_t captured = d.faviconVersion.load();
  d.background([&d, copy = std::move(copy), captured] {
    // The folder is tidied here, not on the UI thread: a listing and removals.
    icons::PruneCache(d.shutdownContext(), d.dataDir, copy);
    auto caches = cachesOf(d);
    siteIconMap loaded = loadDiskFavicons(caches, copy);
    if (loaded.empty() || d.isShuttingDown()) return;
    mergeAndShow(d, captured, std::move(loaded));
  });
}

void downloadSiteIcons(desktop& d, const httpx::Client& client, std::vector<config::Source> sources) {
  d.background([&d, client, sources = std::move(sources), workers = static_cast<int>(d.settings.parallelFeeds)] {
    downloadAndLoadFavicons(d, d.shutdownContext(), client, sources, workers);
  });
}

void loadSiteIcons(desktop& d, std::vector<config::Source> sources) {
  if (sources.empty()) return;
  const uint64_t captured = d.faviconVersion.load();
  d.background([&d, captured, sources = std::move(sources)] { loadAndShowFavicons(d, captured, sources); });
}

void forgetSiteIcon(desktop& d, int64_t sourceID) {
  auto caches = cachesOf(d);
  forgetSourceIcon(caches, sourceID);
}

}  // namespace tarvo::gui
