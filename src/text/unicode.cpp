#include "text/text.hpp"

#include <unicode/uchar.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo::text {
namespace {

constexpr Rune kInvalid{kReplacementChar, 1, false};

// White_Space below U+0100, as a bit per ASCII/Latin-1 code point.
constexpr bool latin1Space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0;
}

// Which bytes may begin a white-space character: ASCII blanks and the lead
// bytes of U+0085, U+00A0, U+1680, U+2000..U+205F and U+3000.
enum : std::uint8_t { kNoSpace = 0, kMaySpace = 1 };
constexpr std::array<std::uint8_t, 256> makeSpaceStart() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x80; ++c) t[c] = latin1Space(static_cast<char32_t>(c)) ? kMaySpace : kNoSpace;
  t[0xC2] = t[0xE1] = t[0xE2] = t[0xE3] = kMaySpace;
  return t;
}
constexpr auto kSpaceStart = makeSpaceStart();

// Length of a white-space character starting at s[i], 0 when there is none.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return latin1Space(c) ? 1 : 0;
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  Rune r = DecodeRune(s, i);
  return r.valid && IsSpace(r.cp) ? r.size : 0;
}

#if defined(__SSE2__)
// What CollapseSpaceInPlace needs to know of the sixteen bytes from s[i],
// one bit per byte: ASCII white space, and the lead bytes of other white
// space (found by decoding the few bytes C2 and E0..E3).
struct SpaceMasks {
  __m128i asciiLanes;  // 0xFF in the lanes of 09..0D and 20
  unsigned ascii;
  unsigned leads;
};

SpaceMasks spaceMasks(std::string_view s, std::size_t i) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
  const __m128i controls =
      _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x08)), _mm_cmplt_epi8(x, _mm_set1_epi8(0x0E)));
  const __m128i asciiLanes = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), controls);
  const __m128i c2 = _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xC2)));
  const __m128i e0 = _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xFC))),
                                    _mm_set1_epi8(static_cast<char>(0xE0)));
  SpaceMasks m{asciiLanes, static_cast<unsigned>(_mm_movemask_epi8(asciiLanes)), 0};
  for (auto leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(c2, e0))); leads != 0; leads &= leads - 1) {
    const auto k = static_cast<unsigned>(std::countr_zero(leads));
    if (spaceAt(s, i + k) != 0) m.leads |= 1u << k;
  }
  return m;
}
#endif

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

// Where SSE2 is there, sixteen bytes are taken together while they hold only
// ASCII and two-byte sequences (most European text); anything else is
// decoded character by character.
bool IsValidUtf8(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto decodeUpTo = [&](std::size_t stop) {
    while (i < stop) {
      if (static_cast<unsigned char>(s[i]) < 0x80) {
        ++i;
        continue;
      }
      const Rune r = DecodeRune(s, i);
      if (!r.valid) return false;
      i += r.size;
    }
    return true;
  };
#if defined(__SSE2__)
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  const __m128i contBelow = _mm_set1_epi8(static_cast<char>(0xC0));  // 80..BF are below, as signed bytes
  const __m128i leadAbove = _mm_set1_epi8(static_cast<char>(0xC1));  // C2..DF lie between
  const __m128i leadBelow = _mm_set1_epi8(static_cast<char>(0xE0));
  unsigned carry = 0;  // 1 when the previous block ended in a two-byte lead
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(x));
    if ((high | carry) == 0) {
      i += 16;
      continue;
    }
    const auto cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(x, contBelow)));
    const auto lead = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(x, leadAbove), _mm_cmplt_epi8(x, leadBelow))));
    if ((high & ~(cont | lead)) == 0 && cont == (((lead << 1) | carry) & 0xFFFF)) {
      carry = lead >> 15;
      i += 16;
      continue;
    }
    if (carry != 0) --i;  // back to the lead byte that ended the previous block
    carry = 0;
    if (!decodeUpTo(i + 16)) return false;
  }
  if (carry != 0) --i;
#endif
  return decodeUpTo(n);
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
  // most one byte. Bytes are looked at one by one: a continuation byte never
  // begins white space, so a character is copied byte by byte unchanged.
  char* const d = s.data();
  const std::size_t n = s.size();
  std::size_t w = 0, i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Sixteen bytes at once while none of them may begin white space except
    // lone ASCII white-space bytes between two pieces, which become blanks.
    if (w != 0) {
      while (i + 16 < n) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const auto next = static_cast<unsigned char>(d[i + 16]);
        const SpaceMasks m = spaceMasks(s, i);
        const unsigned may = m.ascii | m.leads | unsigned{kSpaceStart[next] != kNoSpace} << 16;
        const unsigned bad = m.leads | (m.ascii & (may >> 1));
        const __m128i blanks = _mm_and_si128(m.asciiLanes, _mm_set1_epi8(' '));
        const __m128i y = _mm_or_si128(_mm_andnot_si128(m.asciiLanes, x), blanks);
        if (bad == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + w), y);
          w += 16;
          i += 16;
          continue;
        }
        const auto good = static_cast<std::size_t>(std::countr_zero(bad));
        alignas(16) char block[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(block), y);
        std::memcpy(d + w, block, good);
        w += good;
        i += good;
        break;
      }
      if (i >= n) break;
    }
#endif
    const auto c = static_cast<unsigned char>(d[i]);
    if (kSpaceStart[c] == kNoSpace) {
      d[w++] = static_cast<char>(c);
      ++i;
      continue;
    }
    // A lone blank between two pieces stays as it is.
    if (c == ' ' && w != 0 && i + 1 < n && kSpaceStart[static_cast<unsigned char>(d[i + 1])] == kNoSpace) {
      d[w++] = ' ';
      ++i;
      continue;
    }
    std::size_t sp = spaceAt(s, i);
    if (sp == 0) {  // a lead byte of some other character
      d[w++] = static_cast<char>(c);
      ++i;
      continue;
    }
    do {
      i += sp;
    } while (i < n && (sp = spaceAt(s, i)) != 0);
    if (i < n && w != 0) d[w++] = ' ';
  }
  s.resize(w);
}

std::string CollapseSpace(std::string_view s) {
  std::string out(s);
  CollapseSpaceInPlace(out);
  return out;
}

}  // namespace tarvo::text
