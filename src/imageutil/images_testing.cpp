/*
 * Builds the bytes of test images. Qt encodes the images with real pixels, while bare PNG headers,
 * GIFs, bitmap frames and ICO files are assembled byte by byte, so they can state sizes, offsets
 * and counts that their contents do not bear out. The byte writers append to a string that the
 * builders pass along, and ICO wraps finished frames from the other builders in a directory.
 */
#include "imageutil/images_testing.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <array>
#include <cstdlib>
#include <utility>
#include <stdexcept>

namespace tarvo::imageutil::testing {

namespace {

// Appends the low `bytes` bytes of v, lowest first: 258 in 2 bytes gives 02 01. Higher bits are
// dropped without notice.
void putLE(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}
void putBE(std::string& s, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}

// The CRC-32 that PNG chunks carry, one table lookup per byte. The table is built on the first
// call and kept.
std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      // One step per bit: the low bit is shifted out, and the polynomial is mixed in when that bit
      // was 1.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The length counts the body alone, but the checksum covers type and body, so even an empty chunk
// needs a computed CRC.
void pngChunk(std::string& s, std::string_view type, std::string_view body) {
  putBE(s, body.size(), 4);
  std::string typed(type);
  typed += body;
  s += typed;
  putBE(s, crc32(typed), 4);
}

// LSB-first code packing for GIF's LZW data.
struct BitWriter {
  std::string out;
  std::uint32_t acc = 0;
  int n = 0;
  // Puts the code above the n bits still waiting, then moves out whole bytes. Codes 4, 0, 4 of 3
  // bits give 0x104: byte 04 goes out and one bit stays. The code must fit in `width`, as nothing
  // masks it.
  void put(unsigned code, int width) {
    acc |= code << n;
    n += width;
    while (n >= 8) {
      out += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      n -= 8;
    }
  }
  // Pads the last partial byte with zero bits; without this the end code could be lost.
  void flush() {
    if (n > 0) out += static_cast<char>(acc & 0xFF);
    acc = 0;
    n = 0;
  }
};

// The size a frame's own header gives (a bitmap's stored height halved).
std::pair<std::int64_t, std::int64_t> frameSize(std::string_view d) {
  auto be = [&](std::size_t off) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(d[off + i]);
    return static_cast<std::int64_t>(v);
  };
  // Goes through int32 so that a top-down bitmap's negative height keeps its sign.
  auto le = [&](std::size_t off) {
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(d[off + i]);
    return static_cast<std::int64_t>(static_cast<std::int32_t>(v));
  };
  // In a PNG the width follows 8 signature bytes, 4 of length and 4 of chunk type, hence offset
  // 16.
  if (d.size() >= 24 && d.starts_with("\x89PNG")) return {be(16), be(20)};
  if (d.size() >= 12) return {le(4), std::abs(le(8)) / 2};
  return {0, 0};
}

}  // namespace

QImage Pattern(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgba(x * 7 & 255, y * 5 & 255, (x ^ y) & 255, 255));
  }
  return img;
}

// Throws when Qt cannot write the format, so a test never goes on with empty data.
std::string Encode(const QImage& img, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(img)) throw std::runtime_error("cannot write test image as " + std::string(format));
  return bytes.toStdString();
}

std::string PNG(int w, int h) { return Encode(Pattern(w, h), "png"); }

std::string PNGHeader(std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  putBE(ihdr, w, 4);
  putBE(ihdr, h, 4);
  // The explicit length is needed because the literal contains zero bytes.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  pngChunk(s, "IHDR", ihdr);
  pngChunk(s, "IDAT", "");  // a reader of the header stops here
  pngChunk(s, "IEND", "");
  return s;
}

std::string GIF(int w, int h, int frames) {
  std::string s = "GIF89a";
  putLE(s, w, 2);
  putLE(s, h, 2);
  s += std::string("\x81\x00\x00", 3);  // a global table of 4 colours
  s += std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
  for (int f = 0; f < frames; ++f) {
    s += std::string("\x21\xf9\x04\x00\x00\x00\x00\x00", 8);
    s += '\x2c';
    putLE(s, 0, 2);
    putLE(s, 0, 2);
    putLE(s, w, 2);
    putLE(s, h, 2);
    s += '\0';
    s += '\x02';  // minimum code size 2: clear 4, end 5, codes of 3 bits
    BitWriter bits;
    // A clear code before every second pixel keeps the code width at 3.
    for (int i = 0; i < w * h; ++i) {
      if (i % 2 == 0) bits.put(4, 3);
      bits.put(static_cast<unsigned>(f % 3), 3);
    }
    bits.put(5, 3);
    bits.flush();
    // A GIF data block states its length in one byte, so the codes are cut into pieces of at most
    // 255; the zero byte after the loop ends the list.
    for (std::size_t i = 0; i < bits.out.size(); i += 255) {
      std::string block = bits.out.substr(i, 255);
      s += static_cast<char>(block.size());
      s += block;
    }
    s += '\0';
  }
  s += ';';
  return s;
}

std::string DIBHeader(std::int32_t w, std::int32_t h, std::uint16_t bpp, std::uint32_t headerSize) {
  std::string s;
  putLE(s, headerSize, 4);
  putLE(s, static_cast<std::uint32_t>(w), 4);
  putLE(s, static_cast<std::uint32_t>(h), 4);
  putLE(s, 1, 2);
  putLE(s, bpp, 2);
  // The result is 40 bytes whatever headerSize states, so a stated 41 points beyond a frame made
  // of this header alone.
  s.resize(40, '\0');
  return s;
}

std::string DIBFrame(int w, int h, std::uint32_t argb) {
  std::string s = DIBHeader(w, 2 * h, 32);
  for (int i = 0; i < w * h; ++i) putLE(s, argb, 4);
  // The mask has one bit per pixel, with rows padded to 4 bytes: width 16 takes 4 bytes, width 33
  // takes 8.
  std::size_t maskRow = static_cast<std::size_t>((w + 31) / 32 * 4);
  s.append(maskRow * static_cast<std::size_t>(h), '\0');
  return s;
}

std::string ICO(const std::vector<ICOEntry>& entries, int count) {
  std::string s("\0\0\1\0", 4);
  putLE(s, static_cast<std::uint64_t>(count >= 0 ? count : static_cast<int>(entries.size())), 2);
  // Counts the entries really written, not the overridden `count`, so default offsets stay right.
  std::uint64_t pos = 6 + 16 * entries.size();
  for (const auto& e : entries) {
    auto [w, h] = frameSize(e.data);
    // The directory has one byte per side; 256 is stored as 0, and so is a size that does not fit.
    s += static_cast<char>(w >= 1 && w < 256 ? w : 0);
    s += static_cast<char>(h >= 1 && h < 256 ? h : 0);
    s += std::string(2, '\0');  // colours, reserved
    putLE(s, 1, 2);
    putLE(s, 32, 2);
    putLE(s, e.size >= 0 ? static_cast<std::uint64_t>(e.size) : e.data.size(), 4);
    putLE(s, e.offset >= 0 ? static_cast<std::uint64_t>(e.offset) : pos, 4);
    // Advances by the real length even when another size is stated, so one false entry does not
    // shift the offsets of the next.
    pos += e.data.size();
  }
  for (const auto& e : entries) s += e.data;
  return s;
}

std::string ICO(const std::vector<std::string>& frames) {
  std::vector<ICOEntry> entries;
  for (const auto& f : frames) entries.push_back({f});
  return ICO(entries);
}

}  // namespace tarvo::imageutil::testing
