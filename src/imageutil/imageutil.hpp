// Safety checks for images taken from the network: dimensions, ICO frame
// structure and SVG size are judged before any pixel is decoded, so a
// refused image never makes a decoder allocate for it.
//
//   if (auto st = imageutil::ValidateRaster(bytes); !st) ... refuse ...
//   auto img = imageutil::Decode(bytes);  // img->Image, img->Format ("png", ...)
//
// Raster data goes through Qt's QImageReader (no application object
// needed) with the format fixed by the content's signature: PNG, JPEG, GIF
// (first frame only), WebP, BMP, ICO and TIFF. Everything is a pure
// function of its argument and may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <QImage>
#include <QSize>
#include <QSizeF>

#include "base/error.hpp"

namespace tarvo::imageutil {

// "image dimensions exceed the safe limit"; every refusal for size wraps
// it, as "<its text>: <detail>".
const Error& ErrImageTooLarge();

inline constexpr std::int64_t kMaxSide = 8192;
inline constexpr std::int64_t kMaxPixels = 32'000'000;
inline constexpr int kMaxICOImages = 256;
inline constexpr std::size_t kMaxSVGBytes = 4 << 20;
inline constexpr std::size_t kMaxSVGTags = 100'000;  // "<" characters
inline constexpr double kMaxSVGViewBox = 1'000'000;

// An image header.
struct Config {
  QImage::Format ColorModel = QImage::Format_Invalid;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
};

// A decoded image and the name of its format.
struct Decoded {
  QImage Image;
  std::string Format;  // "png", "jpeg", "gif", "webp", "bmp", "ico" or "tiff"
};

// "invalid image dimensions WxH" for a side of 0 or less; ErrImageTooLarge
// with "WxH" for a side above 8192 or an area above 32,000,000 pixels.
Status ValidateConfig(std::int64_t width, std::int64_t height);

// The header of a raster image (an ICO file's directory and frame headers
// are checked first), refused when its dimensions are not safe.
Result<Config> DecodeConfig(std::string_view data);

// The whole image after the checks of DecodeConfig; for a GIF its first
// frame, for an ICO file its widest frame (the first of equally wide ones).
// Data that is cut short or that the decoder reads only in part is refused.
// A failure inside the decoder comes back as "image decoder panic: ...".
Result<Decoded> Decode(std::string_view data);

// The error of Decode, if any.
Status ValidateRaster(std::string_view data);

// Refuses an SVG document over 4 MiB or with more than 100,000 "<", one
// that does not read as XML, one whose view box (or width and height) is
// not finite and positive or lies beyond 1,000,000, and one that could make
// a renderer reach outside it: an "image" or "use" element whose href is
// neither a fragment ("#...") nor a "data:" URI, an "xml-stylesheet"
// processing instruction, or a DTD attribute list (its defaults would
// supply attributes this check never sees).
Status ValidateSVG(std::string_view data);

// The sizes an SVG renderer reads from a document: its view box and its
// default size (width and height, else the view box); either may be empty.
struct SVGSizes {
  QSizeF viewBox;
  QSize defaultSize;
};

// Draws an SVG document on a transparent image of the size `pick` chooses
// from the document's sizes. It does not check the document: pass only
// data ValidateSVG accepted. Fails with "the document cannot be drawn" when
// the renderer cannot read it, "the document has no size" for an empty pick.
Result<QImage> RenderSVG(std::string_view data, const std::function<QSize(const SVGSizes&)>& pick);

}  // namespace tarvo::imageutil
