// ICO directory and frame-header checks, made before any decoder sees the
// file. A file must pass with its frames where the directory says and with
// the frames packed one after another straight after the directory, since
// decoders differ in which of the two they follow.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "imageutil/internal.hpp"

namespace tarvo::imageutil {

namespace {

std::uint16_t le16(std::string_view d, std::size_t off) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[off]) |
                                    static_cast<unsigned char>(d[off + 1]) << 8);
}

std::uint32_t le32(std::string_view d, std::size_t off) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(d[off])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[off + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[off + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[off + 3])) << 24;
}

constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kHeaderSize = 6;

}  // namespace

bool isICO(std::string_view data) {
  return data.size() >= kHeaderSize && data.substr(0, 4) == std::string_view("\0\0\1\0", 4);
}

Status addICOPixels(std::int64_t& total, std::int64_t pixels) {
  total += pixels;
  if (total > kMaxPixels) return Fail(tooLarge("ico frames total too large"));
  return {};
}

Status validateICOPayload(std::string_view frame, std::int64_t& total) {
  if (frame.size() >= kPNGSignature.size() && frame.substr(0, kPNGSignature.size()) == kPNGSignature) {
    auto cfg = readHeader(frame, "png");
    if (!cfg) return Fail(cfg.error());
    if (auto st = ValidateConfig(cfg->Width, cfg->Height); !st) return st;
    return addICOPixels(total, cfg->Width * cfg->Height);
  }
  if (frame.size() < 40) return Fail("truncated ico bitmap");
  std::uint32_t headerSize = le32(frame, 0);
  if (headerSize < 40 || headerSize > frame.size()) return Fail("invalid ico bitmap header");
  switch (le16(frame, 14)) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return Fail("unsupported ico bit depth");
  }
  // A negative height marks a top-down bitmap; the stored height counts
  // the image and its mask together.
  std::int64_t width = std::llabs(static_cast<std::int32_t>(le32(frame, 4)));
  std::int64_t height = std::llabs(static_cast<std::int32_t>(le32(frame, 8)));
  if (auto st = ValidateConfig(width, height); !st) return st;
  return addICOPixels(total, width * height);
}

Status validateICOEntries(std::string_view data) {
  if (data.size() < kHeaderSize) return Fail("truncated ico header");
  std::size_t count = le16(data, 4);
  if (count == 0) return Fail("ico has no images");
  if (count > static_cast<std::size_t>(kMaxICOImages)) return Fail("ico has too many images");
  std::size_t dirEnd = kHeaderSize + kEntrySize * count;
  if (data.size() < dirEnd) return Fail("truncated ico directory");

  // By the stated offsets.
  std::int64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entry = kHeaderSize + kEntrySize * i;
    std::size_t size = le32(data, entry + 8);
    std::size_t offset = le32(data, entry + 12);
    if (size == 0 || offset > data.size() || size > data.size() - offset) return Fail("invalid ico entry");
    if (auto st = validateICOPayload(data.substr(offset, size), total); !st) return st;
  }

  // Packed back to back after the directory.
  total = 0;
  std::size_t pos = dirEnd;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t size = le32(data, kHeaderSize + kEntrySize * i + 8);
    if (size == 0 || size > data.size() - pos) return Fail("invalid ico entry");
    if (auto st = validateICOPayload(data.substr(pos, size), total); !st) return st;
    pos += size;
  }
  return {};
}

}  // namespace tarvo::imageutil
