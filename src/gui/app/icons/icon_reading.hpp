// Site-icon files of the icon cache turned into images on workers, and the
// two in-memory caches with the version test of their merges.
//
// A file is read (at most 2 MiB + 1 bytes, never through a link) and
// decoded by its kind: SVG only after imageutil::ValidateSVG, drawn by
// QSvgRenderer into a QImage; everything else through imageutil::Decode,
// whose format comes from the content. A file that is too large, broken,
// huge in pixels or an SVG that reaches outside itself is deleted, so the
// next download fetches a new one. Icon bytes never reach a loader that
// guesses the format.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/sources.hpp"
#include "gui/app/icons/icon_state.hpp"

namespace tarvo::gui {

inline constexpr std::size_t kMaxIconFileBytes = 2u << 20;
// The side of the image an SVG icon is drawn into (16 x 16 at up to 4x).
inline constexpr int kSVGIconSide = 64;

// The image of an icon file's bytes; `svg` picks the SVG path.
Result<QImage> decodeIconBytes(std::string_view bytes, bool svg);

// The decoded icon file of the source's site, or nothing: no file, a file
// that cannot be read (kept), or one that does not decode (deleted).
std::optional<QImage> readFavicon(const Context& ctx, const std::string& dataDir, const config::Source& source);

// "source-<id>" when the source has no site key.
std::string faviconKey(const config::Source& source);

// The caches a load works on.
struct faviconCaches {
  iconState& state;
  std::atomic<uint64_t>& version;  // faviconVersion
  std::string dataDir;
};

using faviconReader = std::function<std::optional<QImage>(const config::Source&)>;

// The icon of one source: the disk cache's entry for its key, else a read
// (outside the lock) stored under the key. Worker.
siteIconRef loadDiskFavicon(faviconCaches& c, const config::Source& source, const faviconReader& read = nullptr);
// loadDiskFavicon for each source; the sources with an icon. Worker.
siteIconMap loadDiskFavicons(faviconCaches& c, const std::vector<config::Source>& sources,
                             const faviconReader& read = nullptr);

// Empties the disk cache. Any thread.
void invalidateFaviconDiskCache(faviconCaches& c);
// Copies the entries into faviconCache (later ones win). UI thread.
void storeFavicons(faviconCaches& c, const siteIconMap& icons);
// A load's merge: nothing when the version moved since `captured`; else
// storeFavicons. Returns whether it merged. UI thread.
bool mergeFavicons(faviconCaches& c, uint64_t captured, const siteIconMap& icons);
// Forgets one source's icon, empties the disk cache and raises the version,
// so loads that started before are not merged. UI thread.
void forgetSourceIcon(faviconCaches& c, int64_t sourceID);

}  // namespace tarvo::gui
