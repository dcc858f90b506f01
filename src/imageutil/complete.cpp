// Whether a JPEG, GIF or BMP stream is whole. Qt's readers for these fill
// what is missing with blank pixels and report success, so a stream cut
// short is recognised here, before the pixels are allocated.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "imageutil/internal.hpp"

namespace tarvo::imageutil {

namespace {

unsigned byteAt(std::string_view d, std::size_t i) { return static_cast<unsigned char>(d[i]); }

std::uint32_t le(std::string_view d, std::size_t off, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | byteAt(d, off + static_cast<std::size_t>(i));
  return v;
}

// The segments are walked from the start-of-image marker to the
// end-of-image marker, passing over each scan's entropy-coded data.
bool jpegComplete(std::string_view d) {
  std::size_t n = d.size(), p = 2;
  for (;;) {
    while (p < n && byteAt(d, p) != 0xFF) ++p;  // stray bytes before a marker
    while (p < n && byteAt(d, p) == 0xFF) ++p;  // fill bytes
    if (p >= n) return false;
    unsigned marker = byteAt(d, p++);
    if (marker == 0xD9) return true;
    if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (p + 2 > n) return false;
    std::size_t length = byteAt(d, p) << 8 | byteAt(d, p + 1);
    if (length < 2 || length > n - p) return false;
    p += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data runs to the next marker other than a stuffed zero
    // or a restart marker.
    for (;;) {
      if (p >= n) return false;
      if (byteAt(d, p) != 0xFF) {
        ++p;
        continue;
      }
      if (p + 1 >= n) return false;
      unsigned next = byteAt(d, p + 1);
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        p += 2;
      } else if (next == 0xFF) {
        ++p;
      } else {
        break;
      }
    }
  }
}

// Counts the pixels the LZW data of one frame yields; enough when it
// covers width times height before its end code or the end of the data.
class LZWCounter {
 public:
  explicit LZWCounter(unsigned minCodeSize) : min_(minCodeSize) { reset(); }

  // Feeds one data sub-block; returns true once the frame is covered.
  // Nothing after the end code is read.
  bool feed(std::string_view block, std::int64_t need) {
    for (unsigned char c : block) {
      if (ended_) break;
      bits_ |= static_cast<std::uint32_t>(c) << nbits_;
      nbits_ += 8;
      while (!ended_ && nbits_ >= width_) {
        unsigned code = bits_ & ((1u << width_) - 1);
        bits_ >>= width_;
        nbits_ -= width_;
        step(code);
        if (count_ >= need) return true;
      }
    }
    return count_ >= need;
  }
  // Whether the end code (or a code the data cannot hold) was read.
  bool ended() const { return ended_; }

 private:
  void reset() {
    width_ = min_ + 1;
    next_ = (1u << min_) + 2;
    prev_ = -1;
  }
  std::int64_t lengthOf(unsigned code) const { return code < (1u << min_) ? 1 : len_[code]; }

  void step(unsigned code) {
    unsigned clear = 1u << min_;
    if (code == clear) return reset();
    if (code == clear + 1) {
      ended_ = true;
      return;
    }
    std::int64_t length;
    if (prev_ < 0) {
      if (code >= clear) {
        ended_ = true;
        return;
      }
      length = 1;
    } else if (code < next_) {
      length = lengthOf(code);
    } else if (code == next_) {
      length = lengthOf(static_cast<unsigned>(prev_)) + 1;
    } else {
      ended_ = true;
      return;
    }
    if (prev_ >= 0 && next_ < 4096) {
      len_[next_] = lengthOf(static_cast<unsigned>(prev_)) + 1;
      ++next_;
      if (next_ == (1u << width_) && width_ < 12) ++width_;
    }
    count_ += length;
    prev_ = static_cast<int>(code);
  }

  unsigned min_;
  unsigned width_ = 0, next_ = 0;
  int prev_ = -1;
  std::uint32_t bits_ = 0;
  unsigned nbits_ = 0;
  bool ended_ = false;
  std::int64_t count_ = 0;
  std::array<std::int64_t, 4096> len_{};
};

// The blocks up to the first image, whose data must yield all its pixels.
bool gifComplete(std::string_view d) {
  std::size_t n = d.size();
  if (n < 13) return false;
  std::size_t p = 13;
  unsigned flags = byteAt(d, 10);
  if (flags & 0x80) p += 3u << ((flags & 7) + 1);
  // Passes over data sub-blocks up to their terminator.
  auto skipBlocks = [&]() {
    for (;;) {
      if (p >= n) return false;
      std::size_t len = byteAt(d, p++);
      if (len == 0) return true;
      if (len > n - p) return false;
      p += len;
    }
  };
  for (;;) {
    if (p >= n) return false;
    unsigned kind = byteAt(d, p++);
    if (kind == 0x21) {  // extension: label, then sub-blocks
      if (p >= n) return false;
      ++p;
      if (!skipBlocks()) return false;
      continue;
    }
    if (kind != 0x2C) return false;  // the trailer or garbage before any image
    if (p + 9 > n) return false;
    std::int64_t need = static_cast<std::int64_t>(le(d, p + 4, 2)) * le(d, p + 6, 2);
    unsigned local = byteAt(d, p + 8);
    p += 9;
    if (local & 0x80) p += 3u << ((local & 7) + 1);
    if (p >= n) return false;
    unsigned minCodeSize = byteAt(d, p++);
    if (minCodeSize < 1 || minCodeSize > 11) return false;
    if (need == 0) return true;
    LZWCounter counter(minCodeSize);
    for (;;) {
      if (p >= n) return false;
      std::size_t len = byteAt(d, p++);
      if (len == 0 || len > n - p) return false;
      if (counter.feed(d.substr(p, len), need)) return true;
      if (counter.ended()) return false;  // the frame ends short of its pixels
      p += len;
    }
  }
}

// Uncompressed rows must all be present; a run-length stream must reach
// its end-of-bitmap code or cover every row.
bool bmpComplete(std::string_view d) {
  std::size_t n = d.size();
  if (n < 18) return false;
  std::size_t headerSize = le(d, 14, 4);
  std::int64_t width, rows;
  unsigned bpp, compression = 0;
  if (headerSize == 12) {
    if (n < 26) return false;
    width = le(d, 18, 2);
    rows = le(d, 20, 2);
    bpp = le(d, 24, 2);
  } else if (headerSize >= 40) {
    if (n < 34) return false;
    width = static_cast<std::int32_t>(le(d, 18, 4));
    rows = std::llabs(static_cast<std::int32_t>(le(d, 22, 4)));
    bpp = le(d, 28, 2);
    compression = le(d, 30, 4);
  } else {
    return true;  // a header the decoder refuses itself
  }
  std::size_t start = le(d, 10, 4);
  if (start < 14 + headerSize) start = 14 + headerSize;
  if (start > n) return false;
  switch (compression) {
    case 0: case 3: case 6: {  // plain rows, with or without bit fields
      std::int64_t stride = (width * bpp + 31) / 32 * 4;
      return stride >= 0 && stride * rows <= static_cast<std::int64_t>(n - start);
    }
    case 1: case 2: {  // RLE8, RLE4
      std::size_t p = start;
      std::int64_t row = 0;
      while (p + 2 <= n) {
        unsigned count = byteAt(d, p), value = byteAt(d, p + 1);
        p += 2;
        if (count != 0) continue;
        if (value == 0) {
          if (++row >= rows) return true;
        } else if (value == 1) {
          return true;
        } else if (value == 2) {
          if (p + 2 > n) return false;
          row += byteAt(d, p + 1);
          p += 2;
          if (row >= rows) return true;
        } else {
          std::size_t bytes = compression == 1 ? value : (value + 1) / 2;
          if (bytes > n - p) return false;
          p += bytes + (bytes & 1);
        }
      }
      return false;
    }
    default:
      return true;  // left to the decoder, which refuses what it cannot read
  }
}

}  // namespace

bool completeStream(std::string_view data, std::string_view format) {
  if (format == "jpeg") return jpegComplete(data);
  if (format == "gif") return gifComplete(data);
  if (format == "bmp") return bmpComplete(data);
  return true;
}

}  // namespace tarvo::imageutil
