// Preview images: download and checks on a worker, one decode there, the
// cache and the hand-off on the UI thread.
#include "gui/app/news/preview_images.hpp"

#include <QByteArray>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "gui/app/desktop.hpp"
#include "imageutil/imageutil.hpp"
#include "url/url.hpp"

namespace tarvo::gui {

namespace {

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trimASCII(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required: tolower is undefined for a negative char, which bytes
  // above 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The image type patterns of the WHATWG MIME sniffing standard (section
// "Matching an image type pattern"); "" when none matches.
std::string_view sniffImageType(std::string_view b) {
  struct pattern {
    std::string_view bytes;
    std::string_view mask;
    std::string_view type;
  };
  using namespace std::string_view_literals;
  // Each mask is as long as its bytes. The four zero mask bytes in the WebP row skip the RIFF size
  // field: whatever stands there, x & 0 equals the stored 0. The sv suffix keeps the embedded zero
  // bytes, at which a plain C string would end.
  static const std::array<pattern, 8> patterns{{
      {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
      {"BM"sv, "\xFF\xFF"sv, "image/bmp"},
      {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
      {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
      {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
      {"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"},
      {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"},
  }};
  for (const pattern& p : patterns) {
    // Input shorter than the pattern cannot match, and skipping it keeps b[i] within bounds.
    if (b.size() < p.bytes.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < p.bytes.size() && match; ++i) {
      match = (static_cast<unsigned char>(b[i]) & static_cast<unsigned char>(p.mask[i])) ==
              static_cast<unsigned char>(p.bytes[i]);
    }
    if (match) return p.type;
  }
  return {};
}

// SVG by name, or by a head that begins like an SVG or XML document.
bool isSVG(std::string_view name, std::string_view bytes) {
  if (lowerASCII(name).ends_with(".svg")) return true;
  // Only the first 256 bytes are copied and lowered, so a large image costs no more than a small
  // one.
  const std::string head = lowerASCII(trimASCII(bytes.substr(0, 256)));
  return head.starts_with("<svg") || head.starts_with("<?xml") || head.starts_with("<!doctype svg");
}

// `size` fitted into `box` with its proportions, never enlarged.
QSize fitInto(QSize size, QSize box) {
  // An empty size has no proportions to keep and is passed back as it is.
  if (size.isEmpty() || box.isEmpty()) return size;
  if (size.width() <= box.width() && size.height() <= box.height()) return size;
  // 800x600 in a 400x400 box becomes 400x300. A 4000x1 strip would scale to 400x0, and expandedTo
  // lifts that to 400x1 so the image does not vanish.
  return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage roundCorners(const QImage& image, double radius) {
  if (radius <= 0 || image.isNull()) return image;
  // The cut corners need an alpha channel, which the source image may lack, so the result is drawn
  // onto a transparent image of the same size.
  QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(image.size())), radius, radius);
  p.setClipPath(clip);
  p.drawImage(0, 0, image);
  // The painter must let go of the image before it is returned, as local destructors run only
  // after the return value is made.
  p.end();
  return out;
}

}  // namespace

// The declared type wins, and the bytes are looked at only when it names none of the five kinds.
// It is compared as given, so the caller lowers its case first. Icons and BMP are recognised by
// the sniffer but get no extension here, so fetchImageResource refuses them.
std::string imageExtension(std::string_view mediaType, std::string_view bytes) {
  if (contains(mediaType, "png")) return "png";
  if (contains(mediaType, "jpeg") || contains(mediaType, "jpg")) return "jpg";
  if (contains(mediaType, "gif")) return "gif";
  if (contains(mediaType, "svg")) return "svg";
  if (contains(mediaType, "webp")) return "webp";
  const std::string sniffed = lowerASCII(sniffImageType(bytes));
  if (contains(sniffed, "png")) return "png";
  if (contains(sniffed, "jpeg")) return "jpg";
  if (contains(sniffed, "gif")) return "gif";
  if (contains(sniffed, "webp")) return "webp";
  if (contains(lowerASCII(bytes.substr(0, 256)), "<svg")) return "svg";
  return {};
}

// Checks the data before it is kept, and stores the encoded bytes rather than pixels;
// renderPreviewImage does the decoding. The result is shared and const, so holders cannot change
// it under each other.
Result<imageRef> decodeImageResource(std::string_view name, std::string bytes) {
  if (bytes.empty()) return Fail("empty image");
  if (isSVG(name, bytes)) {
    if (auto st = imageutil::ValidateSVG(bytes); !st) return Fail(Wrap("parse svg", st.error()));
  } else if (auto cfg = imageutil::DecodeConfig(bytes); !cfg) {
    return Fail(cfg.error());
  }
  return std::make_shared<const imageResource>(imageResource{std::string(name), std::move(bytes)});
}

Result<imageRef> fetchImageResource(const Context& ctx, const httpx::Client& client, const std::string& url) {
  httpx::Request req;
  req.URL = url;
  if (!req.Header.Has("User-Agent")) req.Header.Set("User-Agent", std::string(httpx::DefaultUserAgent));
  auto resp = client.Get(ctx, req, kMaxPreviewImageBytes);
  if (!resp) return Fail(resp.error());
  if (resp->StatusCode < 200 || resp->StatusCode > 299) return Fail(fmt::format("unexpected status {}", resp->Status));
  const std::string ct = lowerASCII(trimASCII(resp->Header.Get("Content-Type")));
  // Parameters are cut off: "image/svg+xml; charset=utf-8" leaves "image/svg+xml". Without a
  // semicolon find gives npos and substr takes the whole text.
  const std::string mediaType(trimASCII(std::string_view(ct).substr(0, ct.find(';'))));
  // A missing or generic binary type is let through, since imageExtension can still tell the kind
  // from the bytes; "text/html", say, ends here.
  if (!mediaType.empty() && !mediaType.starts_with("image/") && mediaType != "application/octet-stream" &&
      mediaType != "binary/octet-stream") {
    return Fail(fmt::format("not an image: {}", ct));
  }
  if (resp->Body.size() > kMaxPreviewImageBytes) {
    return Fail(fmt::format("image larger than {} bytes", kMaxPreviewImageBytes));
  }
  const std::string ext = imageExtension(mediaType, resp->Body);
  if (ext.empty()) return Fail(fmt::format("unsupported image type: {}", ct));
  // The made-up name carries the detected kind onwards: isSVG reads its ".svg" ending here and
  // again when rendering.
  return decodeImageResource("feed-image." + ext, std::move(resp->Body));
}

// An SVG is drawn straight at its final size, while a bitmap is decoded in full and then scaled
// down. The corners are rounded last, so the radius counts in pixels of the final image and is not
// shrunk with it.
Result<QImage> renderPreviewImage(const imageResource& resource, QSize box, double radius) {
  QImage image;
  if (isSVG(resource.name, resource.bytes)) {
    // The default size, else the view box, else the box, shrunk into the box.
    auto drawn = imageutil::RenderSVG(resource.bytes, [box](const imageutil::SVGSizes& sizes) {
      QSize size = sizes.defaultSize;
      if (size.isEmpty()) size = sizes.viewBox.toSize();
      if (size.isEmpty()) size = box;
      return fitInto(size, box);
    });
    if (!drawn) return Fail(Wrap("parse svg", drawn.error()));
    image = std::move(*drawn);
  } else {
    auto decoded = imageutil::Decode(resource.bytes);
    if (!decoded) return Fail(decoded.error());
    image = std::move(decoded->Image);
    const QSize fitted = fitInto(image.size(), box);
    if (fitted != image.size()) image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return roundCorners(image, radius);
}

// The caller holds imageMu, as for the two methods below. A hit counts as a use and moves the URL
// to the back of the order, away from eviction.
std::optional<QImage> previewImageState::cachedImageLocked(const std::string& url) {
  auto it = imageCache.find(url);
  if (it == imageCache.end()) return std::nullopt;
  touchImageLocked(url);
  return it->second;
}

// Removes the old entry before appending, so a URL stands in the order once; a duplicate would
// make the order longer than the cache and evict too early.
void previewImageState::touchImageLocked(const std::string& url) {
  auto it = std::find(imageCacheOrder.begin(), imageCacheOrder.end(), url);
  if (it != imageCacheOrder.end()) imageCacheOrder.erase(it);
  imageCacheOrder.push_back(url);
}

void previewImageState::storeImageLocked(const std::string& url, QImage image) {
  imageCache[url] = std::move(image);
  touchImageLocked(url);
  // The front is the URL unused for longest. The map entry goes first because its key is read from
  // the front of the order.
  while (imageCacheOrder.size() > kPreviewImageCacheSize) {
    imageCache.erase(imageCacheOrder.front());
    imageCacheOrder.pop_front();
  }
}

// The ticket answers at once: with a cached image, with a token for a download under way, or as
// constructed when images are off or the URL is not http or https. For a download, the result
// comes later through request.done.
previewImageTicket desktop::requestPreviewImage(const database::FeedItem& item, const previewImageRequest& request) {
  previewImageTicket ticket;
  const std::string url(trimASCII(item.ImageURL));
  if (!settings.loadImages || url.empty()) return ticket;
  auto parsed = url::Parse(url);
  if (!parsed || (parsed->Scheme != "http" && parsed->Scheme != "https")) return ticket;

  // Raised before the cache lookup, so a cached image also supersedes an earlier download that is
  // still running.
  ticket.token = ++news_.previewImageToken;
  {
    std::lock_guard lock(previewImages_.imageMu);
    if (auto cached = previewImages_.cachedImageLocked(url)) {
      ticket.cached = std::move(*cached);
      return ticket;
    }
  }
  const httpx::Client client = imageClient ? *imageClient : newImageClient();
  // Scaled to device pixels: at a ratio of 2 the radius doubles, so the corners look equally round
  // on a dense screen.
  const double radius = kPreviewImageRadius * request.devicePixelRatio;
  // The worker gets copies of the box and the callback, since item and request are references that
  // may be gone when it runs.
  background([this, client, url, token = ticket.token, box = request.box, radius, done = request.done] {
    auto resource = fetchImageResource(shutdownContext(), client, url);
    Result<QImage> image = resource ? renderPreviewImage(**resource, box, radius) : Fail(resource.error());
    // The plain hand-off: the token test below drops a superseded image.
    post([this, url, token, done, image = std::move(image)] {
      if (!image) {
        // A failure is passed on whatever the current token; the result carries its own token for
        // comparison.
        if (done) done(previewImageResult{token, QImage(), image.error()});
        return;
      }
      {
        // Stored before the token test, so a superseded image is not shown but its download still
        // serves the next request for that URL.
        std::lock_guard lock(previewImages_.imageMu);
        previewImages_.storeImageLocked(url, *image);
      }
      if (token == news.previewImageToken && done) done(previewImageResult{token, *image, std::nullopt});
    });
  });
  return ticket;
}

}  // namespace tarvo::gui
