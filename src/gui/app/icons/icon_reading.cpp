/*
 * Reads cached icon files, decodes them as SVG or raster images and keeps the results in two maps.
 * Workers fill the map keyed by site under its mutex; the map keyed by source ID has no lock and
 * belongs to one thread. A load looks up the site key first and reads the file only on a miss. Its
 * result reaches the second map later, through a merge that compares the version counter with the
 * value captured before the load.
 */
#include "gui/app/icons/icon_reading.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/filepath.hpp"
#include "base/fileio.hpp"
#include "icons/icons.hpp"
#include "imageutil/imageutil.hpp"

namespace tarvo::gui {

namespace {

bool isSVGPath(const std::string& path) {
  std::string ext = filepath::Ext(path);
  // The parameter is unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return ext == ".svg";
}

Result<QImage> drawSVG(std::string_view bytes) {
  if (auto st = imageutil::ValidateSVG(bytes); !st) return Fail(st.error());
  // The view box, else the default size, else a square, scaled to the icon side.
  auto image = imageutil::RenderSVG(bytes, [](const imageutil::SVGSizes& sizes) {
    QSizeF size = sizes.viewBox;
    if (!(size.width() > 0 && size.height() > 0)) size = sizes.defaultSize;
    if (!(size.width() > 0 && size.height() > 0)) size = QSizeF(kSVGIconSide, kSVGIconSide);
    // The longer side becomes 64 and the ratio stays: 100 x 50 gives a scale of 0.64 and an image
    // of 64 x 32.
    const double scale = kSVGIconSide / std::max(size.width(), size.height());
    const int w = std::max(1, static_cast<int>(std::lround(size.width() * scale)));
    // A very flat shape such as 1000 x 1 would round to a height of 0; the floor of 1 keeps the
    // image non-empty.
    const int h = std::max(1, static_cast<int>(std::lround(size.height() * scale)));
    return QSize(w, h);
  });
  if (!image) return Fail(Wrap("svg", image.error()));
  return std::move(*image);
}

}  // namespace

Result<QImage> decodeIconBytes(std::string_view bytes, bool svg) {
  if (svg) return drawSVG(bytes);
  auto decoded = imageutil::Decode(bytes);
  if (!decoded) return Fail(decoded.error());
  return std::move(decoded->Image);
}

std::optional<QImage> readFavicon(const Context& ctx, const std::string& dataDir, const config::Source& source) {
  auto path = icons::Lookup(ctx, dataDir, source);
  if (!path) return std::nullopt;
  // The cache writes its own files: a link there is not one of them.
  auto bytes = ReadFile(*path, kMaxIconFileBytes, FollowLinks::No);
  if (!bytes) return std::nullopt;  // unreadable: kept for a later look
  std::optional<QImage> image;
  // The read can return one byte more than the limit, which is how a file that is too large shows
  // here.
  if (bytes->size() <= kMaxIconFileBytes) {
    if (auto decoded = decodeIconBytes(*bytes, isSVGPath(*path)); decoded && !decoded->isNull()) {
      image = std::move(*decoded);
    }
  }
  if (!image) ::unlink(path->c_str());  // broken, too large or unsafe: the next download replaces it
  return image;
}

std::string faviconKey(const config::Source& source) {
  std::string key = icons::Domain(source);
  if (key.empty()) key = "source-" + std::to_string(source.ID);
  return key;
}

siteIconRef loadDiskFavicon(faviconCaches& c, const config::Source& source, const faviconReader& read) {
  const std::string key = faviconKey(source);
  {
    std::lock_guard lock(c.state.faviconDiskMu);
    if (auto it = c.state.faviconDiskCache.find(key); it != c.state.faviconDiskCache.end()) return it->second;
  }
  std::optional<QImage> image = read ? read(source) : readFavicon(Context::Background(), c.dataDir, source);
  // A miss is not stored, so the next call for this key looks at the disk again.
  if (!image) return nullptr;
  auto icon = std::make_shared<const siteIcon>(siteIcon{key, std::move(*image)});
  std::lock_guard lock(c.state.faviconDiskMu);
  c.state.faviconDiskCache[key] = icon;  // two workers may decode at once: the later store wins
  return icon;
}

siteIconMap loadDiskFavicons(faviconCaches& c, const std::vector<config::Source>& sources, const faviconReader& read) {
  siteIconMap out;
  for (const config::Source& s : sources) {
    if (auto icon = loadDiskFavicon(c, s, read)) out[s.ID] = std::move(icon);
  }
  return out;
}

void invalidateFaviconDiskCache(faviconCaches& c) {
  std::map<std::string, siteIconRef> old;
  {
    std::lock_guard lock(c.state.faviconDiskMu);
    old.swap(c.state.faviconDiskCache);
  }
  // The old images are released outside the lock.
}

void storeFavicons(faviconCaches& c, const siteIconMap& icons) {
  for (const auto& [id, icon] : icons) c.state.faviconCache[id] = icon;
}

bool mergeFavicons(faviconCaches& c, uint64_t captured, const siteIconMap& icons) {
  // The merge does not raise the version itself; a caller that wants older loads dropped
  // afterwards has to do so.
  if (c.version.load() != captured) return false;
  storeFavicons(c, icons);
  return true;
}

void forgetSourceIcon(faviconCaches& c, int64_t sourceID) {
  // Only this ID loses its shown icon; other sources of the same site keep theirs, though the disk
  // cache is emptied for all.
  c.state.faviconCache.erase(sourceID);
  invalidateFaviconDiskCache(c);
  c.version.fetch_add(1);
}

}  // namespace tarvo::gui
