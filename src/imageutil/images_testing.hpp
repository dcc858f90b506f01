// Test images made in code (test support, never linked into the program).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

namespace tarvo::imageutil::testing {

// A w x h image with a colour gradient, so no two formats compress it alike.
QImage Pattern(int w, int h);
// `img` written by Qt in `format` ("png", "jpeg", "bmp", "webp", "tiff", "ico").
std::string Encode(const QImage& img, const char* format);
// Pattern(w, h) as PNG.
std::string PNG(int w, int h);
// A PNG stream with only its header: signature, IHDR (8-bit RGBA), an
// empty IDAT and IEND.
std::string PNGHeader(std::uint32_t w, std::uint32_t h);

// A GIF89a of `frames` frames of w x h pixels; frame i is filled with
// colour i % 3 of the palette red, green, blue, white.
std::string GIF(int w, int h, int frames);

// A bitmap information header of 40 bytes as an ICO frame starts with.
std::string DIBHeader(std::int32_t w, std::int32_t h, std::uint16_t bpp, std::uint32_t headerSize = 40);
// A whole 32-bit ICO bitmap frame of w x h (stored height 2h), filled with `argb`.
std::string DIBFrame(int w, int h, std::uint32_t argb);

struct ICOEntry {
  std::string data;
  // Where the directory says the frame is; by default the frames are
  // packed after the directory in order.
  std::int64_t offset = -1;
  std::int64_t size = -1;  // the stated size; data.size() by default
};
// An ICO file: header, directory and the frames packed in order. `count`
// overrides the stated image count.
std::string ICO(const std::vector<ICOEntry>& entries, int count = -1);
std::string ICO(const std::vector<std::string>& frames);

}  // namespace tarvo::imageutil::testing
