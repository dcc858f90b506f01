#include "text/unicode.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace tarvo::text {
namespace {

constexpr Rune kInvalid{kReplacementChar, 1, false};

// White_Space below U+0100, as a bit per ASCII/Latin-1 code point.
constexpr bool latin1Space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0;
}

// Length of a white-space character starting at s[i], 0 when there is none.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return latin1Space(c) ? 1 : 0;
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  Rune r = DecodeRune(s, i);
  return r.valid && IsSpace(r.cp) ? r.size : 0;
}

}  // namespace

Rune DecodeRune(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1, true};
  std::size_t left = s.size() - pos;
  if (c0 < 0xC2) return kInvalid;  // continuation byte or overlong 2-byte lead
  if (c0 < 0xE0) {
    if (left < 2 || (b(1) & 0xC0) != 0x80) return kInvalid;
    return {(char32_t(c0 & 0x1F) << 6) | (b(1) & 0x3F), 2, true};
  }
  if (c0 < 0xF0) {
    if (left < 3) return kInvalid;
    unsigned char c1 = b(1);
    unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (c1 < lo || c1 > hi || (b(2) & 0xC0) != 0x80) return kInvalid;
    return {(char32_t(c0 & 0x0F) << 12) | (char32_t(c1 & 0x3F) << 6) | (b(2) & 0x3F), 3, true};
  }
  if (c0 < 0xF5) {
    if (left < 4) return kInvalid;
    unsigned char c1 = b(1);
    unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || (b(2) & 0xC0) != 0x80 || (b(3) & 0xC0) != 0x80) return kInvalid;
    return {(char32_t(c0 & 0x07) << 18) | (char32_t(c1 & 0x3F) << 12) |
                (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F),
            4, true};
  }
  return kInvalid;
}

Rune DecodeLastRune(std::string_view s, std::size_t end) {
  // A code point is at most 4 bytes: try the lead positions from nearest.
  std::size_t limit = end >= 4 ? end - 4 : 0;
  for (std::size_t start = end; start-- > limit;) {
    auto c = static_cast<unsigned char>(s[start]);
    if ((c & 0xC0) != 0x80) {
      Rune r = DecodeRune(s, start);
      if (r.valid && start + r.size == end) return r;
      break;
    }
  }
  return kInvalid;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  char buf[4];
  std::size_t n;
  if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

std::string EncodeUtf8(char32_t cp) {
  std::string out;
  AppendUtf8(out, cp);
  return out;
}

bool IsValidUtf8(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

std::size_t CountCodePoints(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += DecodeRune(s, i).size;
  return n;
}

namespace {

std::string simpleLower(std::string_view s, bool replaceInvalid) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    if (r.valid) {
      AppendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r.cp))));
    } else if (replaceInvalid) {
      AppendUtf8(out, kReplacementChar);
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

}  // namespace

std::string SimpleLower(std::string_view s) { return simpleLower(s, false); }
std::string SimpleLowerReplacingInvalid(std::string_view s) { return simpleLower(s, true); }

bool IsSpace(char32_t cp) {
  if (cp < 0x100) return latin1Space(cp);
  return cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool IsLetter(char32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  if (cp > 0x10FFFF) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_L_MASK) != 0;
}

bool IsDigit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  if (cp > 0x10FFFF) return false;
  return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}

bool IsMark(char32_t cp) {
  if (cp < 0x300 || cp > 0x10FFFF) return false;
  return u_charType(static_cast<UChar32>(cp)) == U_NON_SPACING_MARK;
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n = spaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    auto c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!latin1Space(c)) break;
      --end;
      continue;
    }
    Rune r = DecodeLastRune(s, end);
    if (!r.valid || !IsSpace(r.cp)) break;
    end -= r.size;
  }
  return s.substr(begin, end - begin);
}

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

void CollapseSpaceInPlace(std::string& s) {
  // Writing never overtakes reading: every run of white space becomes at
  // most one byte.
  std::size_t w = 0;
  bool pendingSpace = false;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t sp = spaceAt(s, i);
    if (sp != 0) {
      pendingSpace = w != 0;
      i += sp;
      continue;
    }
    if (pendingSpace) {
      s[w++] = ' ';
      pendingSpace = false;
    }
    // Copy one character (or invalid byte) unchanged.
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : DecodeRune(s, i).size;
    for (std::size_t k = 0; k < len; ++k) s[w++] = s[i + k];
    i += len;
  }
  s.resize(w);
}

std::string CollapseSpace(std::string_view s) {
  std::string out(s);
  CollapseSpaceInPlace(out);
  return out;
}

}  // namespace tarvo::text
