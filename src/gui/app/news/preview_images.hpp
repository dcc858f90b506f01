// Preview images: the image named by a stored item, downloaded through the
// restricted client, checked (status, type, size, header or SVG safety),
// decoded once on the worker and fitted to the pane there, and kept in a
// 32-entry cache of the most recently used images. The UI thread only turns
// the finished QImage into a pixmap.
//
//   previewImageRequest req;
//   req.box = paneImageSize * dpr;  req.devicePixelRatio = dpr;
//   req.done = [image = QPointer<QLabel>(label)](const previewImageResult& r) {
//     if (!image) return;  // the preview was replaced or rebuilt meanwhile
//     if (r.err) image->hide(); else image->setPixmap(QPixmap::fromImage(r.image));
//   };
//   auto ticket = d.requestPreviewImage(item, req);
//   // ticket.token == 0: no image for this item; ticket.cached: show it now.
#pragma once

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "gui/app/icons/icon_state.hpp"
#include "httpx/httpx.hpp"

namespace tarvo::gui {

inline constexpr std::size_t kMaxPreviewImageBytes = 4'194'304;  // a body of exactly this size passes
inline constexpr std::size_t kPreviewImageCacheSize = 32;
inline constexpr int kPreviewImageMinHeight = 220;  // the image widget's minimum size is 0 x 220
inline constexpr double kPreviewImageRadius = 10;   // corner radius, device-independent

// "png", "jpg", "gif", "svg" or "webp" from the media type, else from the
// bytes' signature, else "svg" for "<svg" in the first 256 bytes; "" when
// unsupported.
std::string imageExtension(std::string_view mediaType, std::string_view bytes);

// Checks the bytes without decoding them in full (SVG: ValidateSVG, wrapped
// as "parse svg: %w"; else DecodeConfig) and names them. "empty image" for
// no bytes.
Result<imageRef> decodeImageResource(std::string_view name, std::string bytes);

// GET, status, content type, size limit, extension and check.
Result<imageRef> fetchImageResource(const Context& ctx, const httpx::Client& client, const std::string& url);

// The pixels of a checked resource fitted into `box` (device pixels; never
// enlarged, proportions kept) with corners rounded by `radius` device
// pixels. SVG is drawn at the fitted size. Any thread.
Result<QImage> renderPreviewImage(const imageResource& resource, QSize box, double radius);

struct previewImageResult {
  int64_t token = 0;
  QImage image;               // set on success, fitted and rounded
  std::optional<Error> err;  // set on failure: the image is to be hidden
};

struct previewImageRequest {
  QSize box{1000, 1000};  // the largest image the pane shows, in device pixels
  double devicePixelRatio = 1;
  // Runs once on the UI thread: with the image while the request's token is
  // still the latest, with the error in any case. Nothing runs for a
  // superseded success. It must hold widgets by QPointer: a newer preview
  // or a rebuild may have destroyed them.
  std::function<void(const previewImageResult&)> done;
};

struct previewImageTicket {
  int64_t token = 0;  // 0: the item has no image to show
  std::optional<QImage> cached;  // found in the cache: shown at once, `done` never runs
};

// The cache; imageMu is a leaf.
class previewImageState {
 public:
  // The cached image of the URL, made the most recently used.
  std::optional<QImage> cachedImageLocked(const std::string& url);
  // Inserts the image as the most recently used; the least recently used
  // beyond 32 go.
  void storeImageLocked(const std::string& url, QImage image);
  void touchImageLocked(const std::string& url);
  std::size_t sizeLocked() const { return imageCache.size(); }

  std::mutex imageMu;  // guards the two below

 private:
  std::map<std::string, QImage> imageCache;  // URL -> the decoded, fitted image
  std::list<std::string> imageCacheOrder;    // least recently used first
};

}  // namespace tarvo::gui
