// Raster checks: the header first, the whole image only after it passed.
#include "imageutil/imageutil.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <exception>
#include <fmt/format.h>

#include "imageutil/internal.hpp"

namespace tarvo::imageutil {

// One shared object, built on first use. Size errors wrap it, so callers can test for it with Is
// whatever the detail text says.
const Error& ErrImageTooLarge() {
  static const Error err("image dimensions exceed the safe limit");
  return err;
}

Error tooLarge(std::string_view detail) {
  return Error(fmt::format("{}: {}", ErrImageTooLarge().message(), detail), ErrImageTooLarge());
}

Status ValidateConfig(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return Fail(fmt::format("invalid image dimensions {}x{}", width, height));
  // Both sides are at most kMaxSide before they are multiplied: no overflow.
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
    return Fail(tooLarge(fmt::format("{}x{}", width, height)));
  }
  return {};
}

// Returns a literal, so the result outlives `d`, or an empty view for no match. Signatures with
// zero bytes are given an explicit length, as the literal would otherwise end at the first zero.
std::string_view sniffFormat(std::string_view d) {
  auto at = [&](std::size_t off, std::string_view sig) { return d.size() >= off + sig.size() && d.substr(off, sig.size()) == sig; };
  if (at(0, "\x89PNG\r\n\x1a\n")) return "png";
  if (at(0, "\xff\xd8")) return "jpeg";
  if (at(0, "GIF87a") || at(0, "GIF89a")) return "gif";
  if (at(0, "RIFF") && at(8, "WEBPVP8")) return "webp";
  if (at(0, "BM") && at(6, std::string_view("\0\0\0\0", 4))) return "bmp";
  if (at(0, std::string_view("\0\0\1\0", 4))) return "ico";
  if (at(0, std::string_view("II*\0", 4)) || at(0, std::string_view("MM\0*", 4))) return "tiff";
  return "";
}

namespace {

// A QImageReader over bytes the caller keeps alive, for one format only.
class FixedReader {
 public:
  // fromRawData does not copy, so `data` must outlive this object. The format is set and detection
  // turned off so that Qt cannot choose another decoder than the one the caller named.
  FixedReader(std::string_view data, std::string_view format)
      : bytes_(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()))),
        buffer_(&bytes_),
        format_(format.data(), static_cast<qsizetype>(format.size())) {
    buffer_.open(QIODevice::ReadOnly);
    reader_.setDevice(&buffer_);
    reader_.setFormat(format_);
    reader_.setAutoDetectImageFormat(false);
  }
  QImageReader& operator*() { return reader_; }
  QImageReader* operator->() { return &reader_; }

  // "<format>: <what went wrong>".
  Error error(std::string_view fallback) {
    QString why = reader_.errorString();
    std::string text = why.toStdString();
    // Qt's text is used only when it names a known error; otherwise the caller's fallback says
    // what failed.
    if (reader_.error() == QImageReader::UnknownError || text.empty()) text = std::string(fallback);
    return Error(fmt::format("{}: {}", std::string_view(format_.constData(), format_.size()), text));
  }

 private:
  // The order matters: buffer_ points to bytes_ and reader_ to buffer_, and members are destroyed
  // in reverse, so the reader goes first.
  QByteArray bytes_;
  QBuffer buffer_;
  QByteArray format_;
  QImageReader reader_;
};

Error panicError(const char* what) { return Error(fmt::format("image decoder panic: {}", what)); }

// Sets `format` for the caller, who needs it to decode. The ICO checks come before readHeader, so
// no Qt reader sees a file with a bad directory.
Result<Config> decodeConfig(std::string_view data, std::string_view& format) {
  if (isICO(data)) {
    if (auto st = validateICOEntries(data); !st) return Fail(st.error());
  }
  format = sniffFormat(data);
  if (format.empty()) return Fail("image: unknown format");
  auto cfg = readHeader(data, format);
  if (!cfg) return cfg;
  if (auto st = ValidateConfig(cfg->Width, cfg->Height); !st) return Fail(st.error());
  return cfg;
}

Result<Decoded> decode(std::string_view data) {
  std::string_view format;
  auto cfg = decodeConfig(data, format);
  if (!cfg) return Fail(cfg.error());
  // Comes before the reader is made, so data refused here is not decoded at all.
  if (!completeStream(data, format)) return Fail(fmt::format("{}: image data is incomplete", format));

  FixedReader reader(data, format);
  QImage image;
  if (format == "ico") {
    // Every frame passed the directory checks; keep the widest, the first
    // of equally wide ones.
    int count = reader->imageCount();
    if (count <= 0) return Fail(reader.error("no images"));
    // One unreadable frame fails the whole file, even if a wider one was already read.
    for (int i = 0; i < count; ++i) {
      if (!reader->jumpToImage(i)) return Fail(reader.error("cannot read frame"));
      // A new image each round, since Qt may reuse the memory of an image passed to read, and the
      // last one may have been moved into `image`.
      QImage frame;
      if (!reader->read(&frame) || frame.isNull()) return Fail(reader.error("cannot read frame"));
      // Strictly wider, so widths 16, 32, 32 keep the second frame.
      if (image.isNull() || frame.width() > image.width()) image = std::move(frame);
    }
  } else if (!reader->read(&image) || image.isNull()) {
    return Fail(reader.error("cannot read image data"));
  }
  // Checked again on the real pixels: in an ICO file the frame kept need not be the one whose size
  // the header gave.
  if (auto st = ValidateConfig(image.width(), image.height()); !st) return Fail(st.error());
  return Decoded{std::move(image), std::string(format)};
}

}  // namespace

// Also called by validateICOPayload for a PNG frame inside an ICO file. It sets no limit on the
// size, so callers must pass the result to ValidateConfig.
Result<Config> readHeader(std::string_view data, std::string_view format) {
  FixedReader reader(data, format);
  if (!reader->canRead()) return Fail(reader.error("invalid image header"));
  QSize size = reader->size();
  // isValid accepts a side of 0; ValidateConfig refuses that later.
  if (!size.isValid()) return Fail(reader.error("invalid image header"));
  return Config{reader->imageFormat(), size.width(), size.height()};
}

// Turns exceptions into errors, so callers have one failure path. readHeader has no such guard
// when called directly.
Result<Config> DecodeConfig(std::string_view data) {
  try {
    std::string_view format;
    return decodeConfig(data, format);
  } catch (const std::exception& e) {
    return Fail(panicError(e.what()));
  } catch (...) {
    return Fail(panicError("unknown failure"));
  }
}

Result<Decoded> Decode(std::string_view data) {
  try {
    return decode(data);
  } catch (const std::exception& e) {
    return Fail(panicError(e.what()));
  } catch (...) {
    return Fail(panicError("unknown failure"));
  }
}

// Decodes every pixel and drops the image, so a caller who needs the image too should call Decode
// alone and avoid doing the work twice.
Status ValidateRaster(std::string_view data) {
  auto img = Decode(data);
  if (!img) return Fail(img.error());
  return {};
}

}  // namespace tarvo::imageutil
