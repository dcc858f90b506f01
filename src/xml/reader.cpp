/*
 * Pulls tokens out of an XML document held in memory. next(), skip(), innerXML() and charData()
 * all drive step(), which looks at the bytes at pos_ and hands over to the reader for a tag, text,
 * CDATA section, comment or processing instruction. Failures go through fail(), and the error it
 * stores stops all later steps. stack_ holds the open elements, while bindings_, prefixes_ and
 * defaultNs_ hold the namespaces in scope. Results are mostly views into buf_ or a scratch string,
 * so text lasts until the next text is built and attributes until the next start tag is built.
 */
#include "xml/internal.hpp"
#include "xml/xml.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "base/quote.hpp"
#include "text/text.hpp"

namespace tarvo::xml {
namespace {

using detail::decodeUtf8;
using detail::isNameChar;
using detail::isNameStartChar;
using detail::isXMLChar;

constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXMLNSNamespace = "http://www.w3.org/2000/xmlns/";

// Byte classes. In text and attribute values 0 means "copy and go on".
// Non-ASCII bytes are special: each character is decoded and checked. In a
// document known to be well-formed UTF-8 every such character is an XML
// character except U+FFFE and U+FFFF, so only their lead byte EF is.
enum : std::uint8_t { kPlain = 0, kSpecial = 1 };
using ByteClass = std::array<std::uint8_t, 256>;

// CR stays special because readText turns CR and CR LF into a single LF, and ']' because it may
// begin "]]>", which text must not contain. U+007F is plain, as isXMLChar accepts it.
constexpr ByteClass makeTextClass(bool validUtf8) {
  ByteClass t{};
  for (int c = 0; c < 256; ++c) t[c] = (c < 0x20 || (c >= 0x80 && !validUtf8)) ? kSpecial : kPlain;
  t['\t'] = t['\n'] = kPlain;
  t['<'] = t['&'] = t[']'] = t[0xEF] = kSpecial;
  return t;
}
// Tab and LF are special here, unlike in text, because they turn into blanks. Both quote
// characters are marked, so one table serves either delimiter and readAttrValue decides which of
// them closes the value.
constexpr ByteClass makeAttrClass(bool validUtf8) {
  ByteClass t{};
  for (int c = 0; c < 256; ++c) t[c] = (c < 0x20 || (c >= 0x80 && !validUtf8)) ? kSpecial : kPlain;
  t['<'] = t['&'] = t['"'] = t['\''] = t[0xEF] = kSpecial;
  return t;
}
// Tab, LF and CR are marked although they are legal: checkChars decodes them, finds them to be XML
// characters and goes on. Markup characters are plain, since CDATA gives them no meaning.
constexpr ByteClass makeCDataClass(bool validUtf8) {
  ByteClass t{};
  for (int c = 0; c < 256; ++c) t[c] = (c < 0x20 || (c >= 0x80 && !validUtf8)) ? kSpecial : kPlain;
  t[0xEF] = kSpecial;
  return t;
}
// Indexed by validUtf8_: entry 0 checks everything beyond ASCII, entry 1 just the lead byte EF.
constexpr ByteClass kTextClass[2] = {makeTextClass(false), makeTextClass(true)};
constexpr ByteClass kAttrClass[2] = {makeAttrClass(false), makeAttrClass(true)};
constexpr ByteClass kCDataClass[2] = {makeCDataClass(false), makeCDataClass(true)};

#if defined(__SSE2__)
// Sixteen bytes at a time, one bit per byte that may be special: all below
// U+0020 (tab and LF too, which the tables pass), EF in well-formed UTF-8
// or else all beyond ASCII, and in text '<', '&' and ']'. The byte classes
// above have the last word.
inline unsigned controlsAndHigh(__m128i x, bool validUtf8) {
  // SSE2 has no unsigned "less than" for bytes, but max(x, 1F) equals 1F exactly when x is at most
  // 1F. 09 gives 1F and is marked; 41 and C3 stay as they are and are not.
  const __m128i controls = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  // The mask of x itself collects the top bit of each byte, which is set for 80 and above.
  if (!validUtf8) return static_cast<unsigned>(_mm_movemask_epi8(controls) | _mm_movemask_epi8(x));
  const __m128i ef = _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xEF)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(controls, ef)));
}

inline unsigned textSpecials(__m128i x, bool validUtf8) {
  const __m128i markup = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')), _mm_cmpeq_epi8(x, _mm_set1_epi8('&')));
  const __m128i marks = _mm_or_si128(markup, _mm_cmpeq_epi8(x, _mm_set1_epi8(']')));
  return controlsAndHigh(x, validUtf8) | static_cast<unsigned>(_mm_movemask_epi8(marks));
}

// The first position from p (before end) whose byte `specials` marks, or
// the start of the last incomplete block.
template <class Specials>
std::size_t skipBlocks(const unsigned char* s, std::size_t p, std::size_t end, Specials specials) {
  // The bound keeps the 16-byte load inside `end`, which may lie before the end of the buffer. Up
  // to 15 bytes are therefore left over, and the caller has to look at them itself.
  for (; p + 16 <= end; p += 16) {
    const unsigned m = specials(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p)));
    // Bit i of the mask stands for byte p + i, so the count of trailing zeros is the offset of the
    // first marked byte.
    if (m != 0) return p + static_cast<std::size_t>(std::countr_zero(m));
  }
  return p;
}
#endif

// 1: may start a name, 2: may continue one; ASCII only.
constexpr std::array<std::uint8_t, 128> makeNameClass() {
  // Class 0 ends a name. ':' counts as a letter, so scanName returns a prefixed name in one piece
  // and resolve() splits it later.
  std::array<std::uint8_t, 128> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 1;
  t['_'] = t[':'] = 1;
  for (int c = '0'; c <= '9'; ++c) t[c] = 2;
  t['-'] = t['.'] = 2;
  return t;
}
constexpr auto kNameClass = makeNameClass();

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An empty result means "not one of the five", which is unambiguous because none of them stands
// for empty text.
std::string_view xmlEntity(std::string_view name) {
  switch (name.size()) {
    case 2:
      if (name == "lt") return "<";
      if (name == "gt") return ">";
      break;
    case 3:
      if (name == "amp") return "&";
      break;
    case 4:
      if (name == "quot") return "\"";
      if (name == "apos") return "'";
      break;
    default: break;
  }
  return {};
}

// The length of a reference to one of the five XML entities at s[0] == '&'
// (';' included) and its character, or 0.
std::size_t predefinedEntityAt(const unsigned char* s, std::size_t n, char& c) {
  // The caller has already seen the '&', so s[0] is not tested. n is checked before the bytes are
  // read: a reference cut off by the end of input gives 0 and goes on to readOtherReference, which
  // reports the error.
  if (n >= 4 && s[2] == 't' && s[3] == ';' && (s[1] == 'l' || s[1] == 'g')) {
    c = s[1] == 'l' ? '<' : '>';
    return 4;
  }
  if (n >= 5 && s[1] == 'a' && s[2] == 'm' && s[3] == 'p' && s[4] == ';') {
    c = '&';
    return 5;
  }
  if (n >= 6 && s[5] == ';') {
    if (std::memcmp(s + 1, "quot", 4) == 0) {
      c = '"';
      return 6;
    }
    if (std::memcmp(s + 1, "apos", 4) == 0) {
      c = '\'';
      return 6;
    }
  }
  return 0;
}

#if defined(__SSE2__)
// From p on, passes over blocks of well-formed UTF-8 text whose only
// special bytes are '&' beginning one of the five XML references (the bulk
// of escaped markup) and returns where the byte-wise reading goes on.
std::size_t passEscapedText(const unsigned char* s, std::size_t p, std::size_t n) {
  while (p + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
    const auto amps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('&'))));
    // Ampersands are taken out of the mask because they are examined one by one below; what
    // remains is where this fast path has to stop.
    const unsigned others = textSpecials(x, true) & ~amps;
    // A reference has no special byte inside, so none reaches past `others`.
    const unsigned limit = others == 0 ? 16 : static_cast<unsigned>(std::countr_zero(others));
    std::size_t next = p + limit;
    // Visits the ampersands before `limit`, lowest first; m &= m - 1 clears the bit just handled.
    // With limit 5 the mask is 1F, with 16 it is FFFF.
    for (unsigned m = amps & ((1u << limit) - 1); m != 0; m &= m - 1) {
      const std::size_t at = p + static_cast<std::size_t>(std::countr_zero(m));
      char c;
      const std::size_t len = predefinedEntityAt(s + at, n - at, c);
      // Not one of the five: stop at the '&' itself, so that readText sees it and hands it to
      // readOtherReference.
      if (len == 0) return at;
      // A reference may run over the end of the block. "&amp;" at offset 14 ends at p + 19, and
      // the next block must begin there, not at p + 16 in the middle of the reference.
      next = std::max(next, at + len);
    }
    if (limit < 16) return next;
    p = next;
  }
  return p;
}
#endif

// A name for a message: shortened when long.
std::string shown(std::string_view s) {
  constexpr std::size_t kMax = 40;
  if (s.size() <= kMax) return std::string(s);
  // Steps back from the cut over UTF-8 continuation bytes so that no character is split. If a
  // three-byte character begins at byte 39, byte 40 is a continuation, the cut moves to 39 and the
  // whole character is dropped.
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "...";
}

std::string charName(char32_t c) { return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c)); }

// `at` must not exceed s.size(), or the unsigned subtraction wraps round; the callers have checked
// their position against the end first.
bool startsWith(std::string_view s, std::size_t at, std::string_view prefix) {
  return s.size() - at >= prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

}  // namespace

Reader::Reader(std::string_view document, ReaderOptions options) : buf_(document), options_(options) {
  attrs_.reserve(8);
  raw_.reserve(8);
  stack_.reserve(16);
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(buf_[i]); };
  bool fromUTF16 = false;
  // A UTF-8 mark is stepped over through pos_ and stays in buf_. A UTF-16 mark is cut off and the
  // rest is decoded into owned_, so from then on positions refer to the decoded text.
  if (buf_.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
    pos_ = 3;
    fromBOM_ = true;
  } else if (buf_.size() >= 2 && ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF))) {
    auto decoded = Decode(b(0) == 0xFE ? Encoding::UTF16BE : Encoding::UTF16LE, buf_.substr(2));
    if (decoded) owned_ = std::move(*decoded);
    buf_ = owned_;
    fromBOM_ = true;
    fromUTF16 = true;
  }
  // checkedUtf8 is the caller's promise about the bytes passed in, and it is taken without a
  // check. It says nothing about text decoded from UTF-16, so that is tested here. The flag picks
  // the byte tables: when it is set, text and attribute values decode just the characters that
  // begin with EF.
  validUtf8_ = (options.checkedUtf8 && !fromUTF16) || text::IsValidUtf8(buf_);
}

// Namespaces are ignored: given a:id="1" b:id="2", asking for "id" returns "1", the first in
// document order. Elements read without building leave attrs_ alone, so the answer still belongs
// to the last start tag that was built.
std::optional<std::string_view> Reader::attr(std::string_view local) const {
  for (const Attr& a : attrs_) {
    if (a.local == local) return a.value;
  }
  return std::nullopt;
}

bool Reader::fail(std::size_t at, std::string message) {
  if (at > buf_.size()) at = buf_.size();
  std::size_t line = 1, column = 1;
  const char* data = buf_.data();
  std::size_t lineStart = 0;
  for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', at - (p - data)))) != nullptr;
       ++p) {
    ++line;
    lineStart = static_cast<std::size_t>(p - data) + 1;
  }
  for (std::size_t i = lineStart; i < at; ++i) {
    if ((static_cast<unsigned char>(data[i]) & 0xC0) != 0x80) ++column;
  }
  err_ = Error(fmt::format("line {}, column {}: {}", line, column, message));
  return false;
}

// Returns p itself when no name begins there, and callers test for that. Malformed UTF-8 merely
// ends the name; the caller then complains about whatever it finds at that place.
std::size_t Reader::scanName(std::size_t p) const {
  const auto* s = reinterpret_cast<const unsigned char*>(buf_.data());
  const std::size_t n = buf_.size();
  bool first = true;
  while (p < n) {
    const unsigned char c = s[p];
    if (c < 0x80) {
      const std::uint8_t k = kNameClass[c];
      if (k == 0 || (first && k != 1)) break;
      ++p;
    } else {
      char32_t cp = 0;
      const std::size_t len = decodeUtf8(s + p, n - p, cp);
      if (len == 0 || !(first ? isNameStartChar(cp) : isNameChar(cp))) break;
      p += len;
    }
    first = false;
  }
  return p;
}

void Reader::resolve(std::string_view qname, bool attribute, std::string_view& space,
                     std::string_view& local) const {
  const std::size_t colon = qname.find(':');
  // A colon at either end does not make a prefix, so ":a" and "a:" are local names as they stand.
  // Otherwise the first colon splits: "a:b:c" has prefix "a" and local name "b:c".
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == qname.size()) {
    local = qname;
    // As XML namespaces require, the default namespace applies to elements but not to attributes
    // without a prefix. A negative defaultNs_ means that none is declared.
    space = (attribute || defaultNs_ < 0) ? std::string_view() : bindings_[defaultNs_].uri;
    return;
  }
  const std::string_view prefix = qname.substr(0, colon);
  local = qname.substr(colon + 1);
  // "xml" and "xmlns" are settled before prefixes_ is consulted, so a declaration in the document
  // cannot rebind them.
  if (prefix == "xml") {
    space = kXMLNamespace;
  } else if (prefix == "xmlns") {
    space = kXMLNSNamespace;
  } else if (auto it = prefixes_.find(prefix); it != prefixes_.end()) {
    space = bindings_[it->second].uri;
  } else {
    space = prefix;  // undeclared: the prefix stands for itself
  }
}

// p is at the '&' and moves past the ';' on success; on failure it stays. With a null `out` the
// reference is checked but its text is not stored.
bool Reader::readReference(std::size_t& p, std::string* out) {
  // The five XML entities, which most references are, without a call.
  char c;
  const auto* s = reinterpret_cast<const unsigned char*>(buf_.data());
  if (const std::size_t len = predefinedEntityAt(s + p, buf_.size() - p, c); len != 0) {
    if (out) out->push_back(c);
    p += len;
    return true;
  }
  return readOtherReference(p, out);
}

bool Reader::readOtherReference(std::size_t& p, std::string* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(buf_.data());
  const std::size_t n = buf_.size();
  const std::size_t amp = p;
  std::size_t q = p + 1;
  if (q < n && s[q] == '#') {
    ++q;
    // Just the lower-case 'x' introduces hexadecimal. "&#X41;" therefore has no digits and is
    // reported as malformed.
    const bool hex = q < n && s[q] == 'x';
    if (hex) ++q;
    const std::size_t digits = q;
    char32_t value = 0;
    for (; q < n; ++q) {
      const unsigned char c = s[q];
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        break;
      }
      value = value * (hex ? 16 : 10) + d;
      // From this value the next step gives at most 0x110000 * 16 + 15 = 0x110000F, well within 32
      // bits, and is pulled back again. Any number of digits can follow.
      if (value > 0x10FFFF) value = 0x110000;  // stays invalid, never overflows
    }
    if (q == digits || q >= n || s[q] != ';') {
      return fail(amp, fmt::format("malformed character reference {}", quote(shown(buf_.substr(amp, q - amp)))));
    }
    // "&#0;" and "&#xD800;" are well formed as references but are refused here, as NUL and
    // surrogates are not XML characters.
    if (!isXMLChar(value)) {
      return fail(amp, fmt::format("character reference {} is not an XML character",
                                   quote(shown(buf_.substr(amp, q + 1 - amp)))));
    }
    // The character goes straight to the output and is not read again: "&#60;" gives a literal '<'
    // that starts no tag, and "&#13;" stays a CR that line-end handling does not touch.
    if (out) text::AppendUtf8(*out, value);
    p = q + 1;
    return true;
  }
  const std::size_t end = scanName(q);
  if (end == q) return fail(amp, "'&' not followed by an entity name (write &amp; for a literal '&')");
  const std::string_view name = buf_.substr(q, end - q);
  if (end >= n || s[end] != ';') {
    return fail(amp, fmt::format("entity reference &{} has no ';'", shown(name)));
  }
  std::string_view value = xmlEntity(name);
  // The XML names come first. Entities declared in a DOCTYPE are unknown here, since skipDoctype
  // passes over the declarations.
  if (value.empty() && options_.htmlEntities) value = LookupHTML4Entity(name);
  if (value.empty()) return fail(amp, fmt::format("undefined entity &{};", shown(name)));
  if (out) out->append(value);
  p = end + 1;
  return true;
}

// Reads up to the next '<' or the end of input. If no reference or CR turns up, text_ is a view
// straight into buf_. Otherwise the pieces are joined in scratch_, with `seg` marking the start of
// the source not yet copied: "a&amp;b" is stored as "a", "&" and "b". Without `build` the same
// checks run and nothing is stored.
bool Reader::readText(bool build) {
  const auto* s = reinterpret_cast<const unsigned char*>(buf_.data());
  const ByteClass& textClass = kTextClass[validUtf8_];
  const std::size_t n = buf_.size();
  const std::size_t begin = pos_;
  std::size_t p = begin, seg = begin;
  bool copied = false;
  if (build) scratch_.clear();
  for (;;) {
#if defined(__SSE2__)
    // Allowed only when nothing is built, because it passes references without storing their
    // characters, and only for valid UTF-8, because it looks for no bytes beyond ASCII other than
    // EF.
    if (!build && validUtf8_) p = passEscapedText(s, p, n);
    p = skipBlocks(s, p, n, [this](__m128i x) { return textSpecials(x, validUtf8_); });
    // With a full block still ahead, skipBlocks stopped at a marked byte. If the table calls that
    // byte plain, step over it and go back to whole blocks rather than on to the byte loop.
    if (p + 16 <= n && textClass[s[p]] == kPlain) {  // tab or LF
      ++p;
      continue;
    }
#endif
    while (p < n && textClass[s[p]] == kPlain) ++p;
    if (p >= n) break;
    const unsigned char c = s[p];
    if (c == '<') break;
    // The character is checked but not copied; it remains part of the stretch that starts at
    // `seg`.
    if (c >= 0x80) {
      char32_t cp = 0;
      const std::size_t len = decodeUtf8(s + p, n - p, cp);
      if (len == 0) return fail(p, "invalid UTF-8");
      if (!isXMLChar(cp)) return fail(p, fmt::format("illegal character {}", charName(cp)));
      p += len;
    } else if (c == '&') {
      if (build) {
        scratch_.append(buf_.data() + seg, p - seg);
        copied = true;
      }
      char e;
      if (const std::size_t len = predefinedEntityAt(s + p, n - p, e); len != 0) {
        if (build) scratch_.push_back(e);
        p += len;
      } else if (!readOtherReference(p, build ? &scratch_ : nullptr)) {
        return false;
      }
      // The reference has been replaced, so copying resumes after its ';'.
      seg = p;
    } else if (c == '\r') {
      if (build) {
        scratch_.append(buf_.data() + seg, p - seg);
        scratch_.push_back('\n');
        copied = true;
      }
      ++p;
      // CR LF counts as one line end, and so does a CR alone; both leave a single LF.
      if (p < n && s[p] == '\n') ++p;
      seg = p;
    } else if (c == ']') {
      // Moving on by one bracket at a time matters: in "]]]>" the first ']' passes and the match
      // is found at the second.
      if (p + 2 < n && s[p + 1] == ']' && s[p + 2] == '>') return fail(p, "\"]]>\" in character data");
      ++p;
    } else {
      // What is left are the control characters below U+0020 other than tab, LF and CR.
      return fail(p, fmt::format("illegal character {}", charName(c)));
    }
  }
  if (build) {
    if (copied) {
      scratch_.append(buf_.data() + seg, p - seg);
      text_ = scratch_;
    } else {
      text_ = buf_.substr(begin, p - begin);
    }
  }
  pos_ = p;
  return true;
}

// Checks the bytes from `begin` up to but not including `end`. Decoding is given just the bytes
// before `end`, so a character that runs past it counts as invalid.
bool Reader::checkChars(std::size_t begin, std::size_t end) {
  const auto* s = reinterpret_cast<const unsigned char*>(buf_.data());
  const ByteClass& cdataClass = kCDataClass[validUtf8_];
  for (std::size_t p = begin; p < end;) {
#if defined(__SSE2__)
    p = skipBlocks(s, p, end, [this](__m128i x) { return controlsAndHigh(x, validUtf8_); });
    // When whole blocks fill the range exactly, p is now at `end` and there is no byte left to
    // read.
    if (p >= end) break;
#endif
    const unsigned char c = s[p];
    if (cdataClass[c] == kPlain) {
      ++p;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decodeUtf8(s + p, end - p, cp);
    if (len == 0) return fail(p, "invalid UTF-8");
    if (!isXMLChar(cp)) return fail(p, fmt::format("illegal character {}", charName(cp)));
    p += len;
  }
  return true;
}

bool Reader::readCData(bool build) {
  const std::size_t begin = pos_ + 9;  // after "<![CDATA["
  // The first "]]>" closes the section, so the content cannot contain it. An empty section is
  // valid and yields an empty text.
  const std::size_t end = buf_.find("]]>", begin);
  if (end == std::string_view::npos) return fail(pos_, "unterminated CDATA section");
  if (!checkChars(begin, end)) return false;
  if (build) {
    const std::string_view content = buf_.substr(begin, end - begin);
    // Line ends are the one thing rewritten in CDATA. Content without a CR is handed out as a view
    // into buf_, and only the rest is copied.
    if (content.find('\r') == std::string_view::npos) {
      text_ = content;
    } else {
      scratch_.clear();
      for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r') {
          scratch_.push_back('\n');
          if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
        } else {
          scratch_.push_back(content[i]);
        }
      }
      text_ = scratch_;
    }
  }
  pos_ = end + 3;
  return true;
}

// On entry p is at the opening quote, on success just past the closing one. References and white
// space are rewritten into attrScratch_, which the values of one start tag share, one after
// another.
bool Reader::readAttrValue(std::size_t& p, bool build, RawAttr& a) {
  const auto* s = reinterpret_cast<const unsigned char*>(buf_.data());
  const ByteClass& attrClass = kAttrClass[validUtf8_];
  const std::size_t n = buf_.size();
  const unsigned char quoteChar = s[p];
  const std::size_t open = p;
  const std::size_t begin = ++p;
  std::size_t seg = begin;
  bool copied = false;
  const std::size_t scratchStart = attrScratch_.size();
  // Copies the source since `seg` and notes that the value differs from its source text. The note
  // is also made when nothing is built; the stored length is then 0.
  auto flush = [&](std::size_t upTo) {
    if (build) attrScratch_.append(buf_.data() + seg, upTo - seg);
    copied = true;
  };
  for (;;) {
    while (p < n && attrClass[s[p]] == kPlain) ++p;
    if (p >= n) return fail(open, fmt::format("unterminated value of attribute {}", shown(a.qname)));
    const unsigned char c = s[p];
    if (c == quoteChar) break;
    // The quote that did not open the value is ordinary text inside it.
    if (c == '"' || c == '\'') {
      ++p;
    } else if (c == '<') {
      return fail(p, fmt::format("'<' in the value of attribute {}", shown(a.qname)));
    } else if (c >= 0x80) {
      char32_t cp = 0;
      const std::size_t len = decodeUtf8(s + p, n - p, cp);
      if (len == 0) return fail(p, "invalid UTF-8");
      if (!isXMLChar(cp)) return fail(p, fmt::format("illegal character {}", charName(cp)));
      p += len;
    } else if (c == '&') {
      flush(p);
      if (!readReference(p, build ? &attrScratch_ : nullptr)) return false;
      seg = p;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      // Attribute-value normalisation: each line end or tab becomes a blank.
      flush(p);
      if (build) attrScratch_.push_back(' ');
      ++p;
      // CR LF gives one blank, not two.
      if (c == '\r' && p < n && s[p] == '\n') ++p;
      seg = p;
    } else {
      return fail(p, fmt::format("illegal character {}", charName(c)));
    }
  }
  if (copied) {
    flush(p);
    // An offset and a length, not a view: attrScratch_ may be reallocated while the values of
    // later attributes are appended.
    a.inScratch = true;
    a.off = scratchStart;
    a.len = attrScratch_.size() - scratchStart;
  } else {
    a.inScratch = false;
    a.view = buf_.substr(begin, p - begin);
  }
  ++p;  // the closing quote
  return true;
}

// Works in a fixed order: collect all attributes in raw_, refuse repeats, enter the namespace
// declarations, then resolve names. A declaration may stand after the names that use it, so
// nothing can be resolved while the tag is still being read. pos_ and stack_ change at the very
// end, after all checks have passed.
bool Reader::readStartTag(bool build) {
  const auto* s = reinterpret_cast<const unsigned char*>(buf_.data());
  const std::size_t n = buf_.size();
  const std::size_t lt = pos_;
  std::size_t p = lt + 1;
  const std::size_t nameEnd = scanName(p);
  if (nameEnd == p) return fail(p, "invalid element name");
  const std::string_view qname = buf_.substr(p, nameEnd - p);
  p = nameEnd;
  raw_.clear();
  // Decoded values of the last built start tag stay valid while its
  // content is skipped or read.
  if (build) attrScratch_.clear();
  bool selfClosing = false;
  for (;;) {
    const std::size_t ws = p;
    while (p < n && isSpace(s[p])) ++p;
    if (p >= n) return fail(lt, fmt::format("unexpected end of input in the start tag of <{}>", shown(qname)));
    if (s[p] == '>') {
      ++p;
      break;
    }
    if (s[p] == '/') {
      if (p + 1 < n && s[p + 1] == '>') {
        p += 2;
        selfClosing = true;
        break;
      }
      return fail(p, fmt::format("expected '>' after '/' in <{}>", shown(qname)));
    }
    const std::size_t attrEnd = scanName(p);
    if (attrEnd == p) {
      return fail(p, fmt::format("unexpected {} in the start tag of <{}>", quote(buf_.substr(p, 1)), shown(qname)));
    }
    // No white space was passed since the last value, as in a="1"b="2".
    if (p == ws) return fail(p, fmt::format("attributes of <{}> must be separated by white space", shown(qname)));
    RawAttr a;
    a.qname = buf_.substr(p, attrEnd - p);
    p = attrEnd;
    while (p < n && isSpace(s[p])) ++p;
    if (p >= n || s[p] != '=') return fail(p, fmt::format("attribute {} has no value", shown(a.qname)));
    ++p;
    while (p < n && isSpace(s[p])) ++p;
    if (p >= n || (s[p] != '"' && s[p] != '\'')) {
      return fail(p, fmt::format("value of attribute {} is not quoted", shown(a.qname)));
    }
    if (!readAttrValue(p, build, a)) return false;
    raw_.push_back(a);
  }
  // Repeated attributes.
  if (raw_.size() > 1) {
    // Up to 16 attributes take at most 120 comparisons and no allocation; beyond that a hash set
    // keeps the cost from growing with the square of the count. Names are compared as written,
    // prefix included.
    if (raw_.size() <= 16) {
      for (std::size_t i = 1; i < raw_.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (raw_[i].qname == raw_[j].qname) {
            return fail(lt, fmt::format("attribute {} repeated in <{}>", shown(raw_[i].qname), shown(qname)));
          }
        }
      }
    } else {
      std::unordered_set<std::string_view> seen;
      for (const RawAttr& a : raw_) {
        if (!seen.insert(a.qname).second) {
          return fail(lt, fmt::format("attribute {} repeated in <{}>", shown(a.qname), shown(qname)));
        }
      }
    }
  }
  // stack_ does not hold this element yet, so kMaxDepth elements may be open at once and the next
  // one fails.
  if (stack_.size() >= kMaxDepth) return fail(lt, fmt::format("elements nested deeper than {} levels", kMaxDepth));

  Open open;
  open.qname = qname;
  // The count before this element's own declarations; popElement removes whatever was added beyond
  // it.
  open.bindings = bindings_.size();
  // An element that is not built enters no bindings and resolves no names. Its descendants must
  // therefore not be built either, which holds because skipped elements are read to their end
  // without building.
  if (build) {
    auto value = [&](const RawAttr& a) {
      return a.inScratch ? std::string_view(attrScratch_).substr(a.off, a.len) : a.view;
    };
    // Namespace declarations first: they apply to the element's own names.
    for (const RawAttr& a : raw_) {
      std::string_view prefix;
      if (a.qname == "xmlns") {
        prefix = {};
      } else if (a.qname.size() > 6 && a.qname.starts_with("xmlns:")) {
        prefix = a.qname.substr(6);
      } else {
        continue;
      }
      Binding& b = bindings_.emplace_back();
      b.prefix = prefix;
      // A decoded URI gets its own copy, since the next built start tag clears attrScratch_ while
      // the binding has to last until the element ends. An undecoded one can point into buf_.
      if (a.inScratch) {
        b.store = std::string(value(a));
        b.uri = b.store;
      } else {
        b.uri = a.view;
      }
      const int index = static_cast<int>(bindings_.size() - 1);
      if (prefix.empty()) {
        b.previous = defaultNs_;
        defaultNs_ = index;
      } else {
        auto [it, inserted] = prefixes_.try_emplace(prefix, index);
        // `previous` is the index of the binding this one hides, or -1. If p is bound at index 0
        // outside and again at index 1 here, popElement sets p back to 0 when this element ends.
        b.previous = inserted ? -1 : it->second;
        it->second = index;
      }
    }
    resolve(qname, false, open.space, open.local);
    attrs_.clear();
    for (const RawAttr& a : raw_) {
      // Declarations are left out of attrs_. The test is the one used above, so a bare "xmlns:" is
      // kept as an ordinary attribute.
      if (a.qname == "xmlns" || (a.qname.size() > 6 && a.qname.starts_with("xmlns:"))) continue;
      Attr& out = attrs_.emplace_back();
      resolve(a.qname, true, out.space, out.local);
      out.value = value(a);
    }
    space_ = open.space;
    local_ = open.local;
  }
  stack_.push_back(open);
  pos_ = p;
  // innerXML() starts its result here, just after the '>'.
  innerStart_ = p;
  // "<a/>" gives a start now; the next step() reports the end without reading any input.
  pendingEnd_ = selfClosing;
  return true;
}

// Leaves the name of the ended element in space_ and local_, then undoes its namespace
// declarations, last one first, so that the names of the enclosing element apply again.
void Reader::popElement() {
  const Open& top = stack_.back();
  space_ = top.space;
  local_ = top.local;
  while (bindings_.size() > top.bindings) {
    const Binding& b = bindings_.back();
    if (b.prefix.empty()) {
      defaultNs_ = b.previous;
    } else if (b.previous < 0) {
      // Nothing was hidden, so the prefix goes back to being undeclared.
      prefixes_.erase(b.prefix);
    } else {
      prefixes_[b.prefix] = b.previous;
    }
    bindings_.pop_back();
  }
  stack_.pop_back();
  // Closing the root finishes the document: step() returns Done from now on and does not read what
  // follows.
  if (stack_.empty()) state_ = State::Done;
}

bool Reader::readEndTag() {
  const auto* s = reinterpret_cast<const unsigned char*>(buf_.data());
  const std::size_t n = buf_.size();
  const std::size_t lt = pos_;
  std::size_t p = lt + 2;
  const std::size_t nameEnd = scanName(p);
  if (nameEnd == p) return fail(p, "invalid name in end tag");
  const std::string_view name = buf_.substr(p, nameEnd - p);
  p = nameEnd;
  while (p < n && isSpace(s[p])) ++p;
  if (p >= n || s[p] != '>') return fail(p, fmt::format("expected '>' in end tag </{}>", shown(name)));
  // Compared as written, prefix included, as XML demands: </b:x> does not close <a:x> even if both
  // prefixes name the same namespace. stack_ is not empty here, because the state leaves Root as
  // soon as the last element is closed.
  if (name != stack_.back().qname) {
    return fail(lt, fmt::format("element <{}> closed by </{}>", shown(stack_.back().qname), shown(name)));
  }
  // The position of the '<', where innerXML() ends its result.
  lastEndTag_ = lt;
  pos_ = p + 1;
  popElement();
  return true;
}

bool Reader::skipComment() {
  // The search starts after "<!--", so its hyphens cannot be taken for the end: "<!-->" does not
  // close itself.
  const std::size_t end = buf_.find("-->", pos_ + 4);
  if (end == std::string_view::npos) return fail(pos_, "unterminated comment");
  pos_ = end + 3;
  return true;
}

bool Reader::skipPI(bool prolog) {
  const std::size_t lt = pos_;
  const std::size_t nameEnd = scanName(lt + 2);
  if (nameEnd == lt + 2) return fail(lt + 2, "invalid processing instruction target");
  const std::size_t end = buf_.find("?>", nameEnd);
  if (end == std::string_view::npos) return fail(lt, "unterminated processing instruction");
  const std::string_view target = buf_.substr(lt + 2, nameEnd - lt - 2);
  // Has to be set before readDeclaration, which converts the document from pos_ onwards.
  pos_ = end + 2;
  // Setting bit 20 turns an ASCII capital into its small letter ('X' is 58, 'x' is 78), so "XML"
  // is caught here too and then refused.
  if (prolog && !sawDeclaration_ && target.size() == 3 && (target[0] | 0x20) == 'x' &&
      (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
    sawDeclaration_ = true;
    if (target != "xml") return fail(lt, "the XML declaration must be written <?xml");
    return readDeclaration(nameEnd, end);
  }
  return true;
}

// Reads the pseudo-attributes of the XML declaration between `begin` and
// `end` and switches the rest of the document to its encoding.
bool Reader::readDeclaration(std::size_t begin, std::size_t end) {
  const std::string_view decl = buf_.substr(begin, end - begin);
  std::string_view version, encoding;
  bool hasEncoding = false;
  std::size_t i = 0;
  // `i` is captured by reference, so the error points at the place reached when bad() is called.
  auto bad = [&] { return fail(begin + i, "malformed XML declaration"); };
  for (;;) {
    const std::size_t ws = i;
    while (i < decl.size() && isSpace(static_cast<unsigned char>(decl[i]))) ++i;
    if (i >= decl.size()) break;
    // White space is required before each pair; version="1.0"encoding="..." ends here.
    if (i == ws) return bad();
    const std::size_t nameBegin = i;
    while (i < decl.size() && decl[i] != '=' && !isSpace(static_cast<unsigned char>(decl[i]))) ++i;
    const std::string_view name = decl.substr(nameBegin, i - nameBegin);
    while (i < decl.size() && isSpace(static_cast<unsigned char>(decl[i]))) ++i;
    if (i >= decl.size() || decl[i] != '=') return bad();
    ++i;
    while (i < decl.size() && isSpace(static_cast<unsigned char>(decl[i]))) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return bad();
    const char q = decl[i++];
    const std::size_t close = decl.find(q, i);
    if (close == std::string_view::npos) return bad();
    const std::string_view value = decl.substr(i, close - i);
    i = close + 1;
    if (name == "version") {
      version = value;
    } else if (name == "encoding") {
      encoding = value;
      hasEncoding = true;
    } else if (name != "standalone") {
      return fail(begin + nameBegin, fmt::format("unknown {} in the XML declaration", quote(shown(name))));
    }
  }
  // "1.0" and "1.1" pass, "2.0" and "1." do not. A missing or empty version is accepted.
  if (!version.empty() && !(version.size() >= 3 && version.starts_with("1."))) {
    return fail(begin, fmt::format("unsupported XML version {}", quote(shown(version))));
  }
  if (!hasEncoding || fromBOM_) return true;  // a byte-order mark outranks the declaration
  const auto enc = LookupEncoding(encoding);
  if (!enc) return fail(begin, fmt::format("unsupported encoding {}", quote(shown(encoding))));
  // The declaration was read as ASCII, so a UTF-16 label is wrong about the bytes.
  if (*enc == Encoding::UTF8 || *enc == Encoding::UTF16LE || *enc == Encoding::UTF16BE) return true;
  // Just the bytes after the declaration are decoded. The part before pos_ is copied unchanged, so
  // pos_ marks the same place in the new buffer.
  auto rest = Decode(*enc, buf_.substr(pos_));
  if (!rest) return fail(begin, fmt::format("encoding {}: {}", quote(shown(encoding)), rest.error().message()));
  std::string converted;
  converted.reserve(pos_ + rest->size());
  converted.append(buf_.substr(0, pos_));
  converted.append(*rest);
  owned_ = std::move(converted);
  buf_ = owned_;
  // The earlier answer was about the undecoded bytes. A windows-1250 document with accented
  // letters usually fails that test, and passes it once it is UTF-8.
  validUtf8_ = text::IsValidUtf8(buf_);
  return true;
}

// Looks for the '>' that really ends the declaration. In <!DOCTYPE a [<!ENTITY e "]>">]> the
// quoted "]>" is passed as a whole, the next '>' belongs to the subset, the ']' after it closes
// the subset and the last '>' ends the search.
bool Reader::skipDoctype() {
  const std::size_t lt = pos_;
  const std::size_t n = buf_.size();
  std::size_t p = lt + 9;  // after "<!DOCTYPE"
  auto unterminated = [&] { return fail(lt, "unterminated DOCTYPE"); };
  auto skipQuoted = [&](std::size_t& q) {
    const std::size_t close = buf_.find(buf_[q], q + 1);
    if (close == std::string_view::npos) return false;
    q = close + 1;
    return true;
  };
  while (p < n) {
    const char c = buf_[p];
    if (c == '>') {
      pos_ = p + 1;
      return true;
    }
    if (c == '"' || c == '\'') {
      if (!skipQuoted(p)) return unterminated();
    } else if (c == '[') {
      // The internal subset: declarations are passed over, none takes effect.
      ++p;
      for (;;) {
        if (p >= n) return unterminated();
        const char d = buf_[p];
        if (d == ']') {
          ++p;
          break;
        }
        if (d == '"' || d == '\'') {
          if (!skipQuoted(p)) return unterminated();
        } else if (startsWith(buf_, p, "<!--")) {
          const std::size_t end = buf_.find("-->", p + 4);
          if (end == std::string_view::npos) return unterminated();
          p = end + 3;
        } else if (startsWith(buf_, p, "<?")) {
          const std::size_t end = buf_.find("?>", p + 2);
          if (end == std::string_view::npos) return unterminated();
          p = end + 2;
        } else {
          ++p;
        }
      }
    } else {
      ++p;
    }
  }
  return unterminated();
}

// Returns Start with pos_ still at the '<' of the root element; step() then reads the tag.
Reader::Step Reader::prologStep() {
  const std::size_t n = buf_.size();
  for (;;) {
    if (pos_ >= n) {
      fail(pos_, "no root element");
      return Step::Error;
    }
    if (buf_[pos_] != '<') {
      // Text before the root element (a stray byte-order mark, blanks, junk)
      // is passed over.
      const std::size_t lt = buf_.find('<', pos_);
      pos_ = lt == std::string_view::npos ? n : lt;
      continue;
    }
    if (startsWith(buf_, pos_, "<?")) {
      if (!skipPI(true)) return Step::Error;
    } else if (startsWith(buf_, pos_, "<!--")) {
      if (!skipComment()) return Step::Error;
    } else if (startsWith(buf_, pos_, "<!DOCTYPE")) {
      if (sawDoctype_) {
        fail(pos_, "more than one DOCTYPE");
        return Step::Error;
      }
      sawDoctype_ = true;
      if (!skipDoctype()) return Step::Error;
    } else if (startsWith(buf_, pos_, "<!")) {
      fail(pos_, "unexpected markup before the root element");
      return Step::Error;
    } else if (startsWith(buf_, pos_, "</")) {
      fail(pos_, "end tag before the root element");
      return Step::Error;
    } else {
      sawDeclaration_ = true;  // a declaration can no longer follow
      state_ = State::Root;
      return Step::Start;
    }
  }
}

// The flags say whether names with attributes, and text, are stored for the caller. Without them
// the input is still checked and pos_ and stack_ still move. Comments and processing instructions
// give no step of their own, so the loop below goes on past them.
Reader::Step Reader::step(bool buildElement, bool buildText) {
  if (err_) return Step::Error;
  if (pendingEnd_) {
    pendingEnd_ = false;
    // The end of a self-closing tag has no bytes of its own. As pos_ still equals innerStart_,
    // innerXML() of "<a/>" comes out empty.
    lastEndTag_ = pos_;
    popElement();
    return Step::End;
  }
  if (state_ == State::Done) return Step::Done;
  if (state_ == State::Prolog) {
    const Step s = prologStep();
    if (s != Step::Start) return s;
    return readStartTag(buildElement) ? Step::Start : Step::Error;
  }
  const std::size_t n = buf_.size();
  for (;;) {
    if (pos_ >= n) {
      fail(pos_, fmt::format("unexpected end of input: <{}> is not closed", shown(stack_.back().qname)));
      return Step::Error;
    }
    if (buf_[pos_] != '<') return readText(buildText) ? Step::Text : Step::Error;
    if (pos_ + 1 >= n) {
      fail(pos_, "unexpected end of input after '<'");
      return Step::Error;
    }
    const char c = buf_[pos_ + 1];
    if (c == '/') return readEndTag() ? Step::End : Step::Error;
    if (c == '?') {
      if (!skipPI(false)) return Step::Error;
      continue;
    }
    if (c == '!') {
      if (startsWith(buf_, pos_, "<!--")) {
        if (!skipComment()) return Step::Error;
        continue;
      }
      if (startsWith(buf_, pos_, "<![CDATA[")) return readCData(buildText) ? Step::Text : Step::Error;
      fail(pos_, "unexpected markup \"<!\" inside an element");
      return Step::Error;
    }
    return readStartTag(buildElement) ? Step::Start : Step::Error;
  }
}

// Sets afterStartElement_ for a start token and clears it for all others, which is what permits
// one call of skip(), innerXML() or charData() before the next token.
Result<Token> Reader::next() {
  afterStartElement_ = false;
  switch (step(true, true)) {
    case Step::Start: afterStartElement_ = true; return Token::StartElement;
    case Step::End: return Token::EndElement;
    case Step::Text: return Token::CharData;
    case Step::Done: return Token::End;
    case Step::Error: break;
  }
  return Fail(*err_);
}

Status Reader::afterStart(std::string_view what) {
  if (err_) return Fail(*err_);
  if (!afterStartElement_) return Fail(fmt::format("xml: {} called when not at a start element", what));
  // Cleared at once: the element is about to be consumed, so a second such call fails until next()
  // returns another start.
  afterStartElement_ = false;
  return {};
}

// Reads on until the element at `depth` has ended.
Status Reader::consumeElement(std::size_t depth) {
  // `depth` counts the element itself. At depth 3 its children take stack_ to 4 and back to 3, and
  // its own end leaves 2, which stops the loop.
  while (stack_.size() >= depth) {
    if (step(false, false) == Step::Error) return Fail(*err_);
  }
  return {};
}

Status Reader::skip() {
  if (auto s = afterStart("skip"); !s) return s;
  return consumeElement(stack_.size());
}

Result<std::string_view> Reader::innerXML() {
  if (auto s = afterStart("innerXML"); !s) return Fail(s.error());
  // Saved first, because start tags inside the element overwrite innerStart_. The last end tag
  // read is the element's own: for <a>x<b/>y</a> the result runs from 3 to 9 and is "x<b/>y", with
  // references left undecoded.
  const std::size_t begin = innerStart_;
  if (auto s = consumeElement(stack_.size()); !s) return Fail(s.error());
  return buf_.substr(begin, lastEndTag_ - begin);
}

// Collects the element's own text and CDATA and passes over child elements whole:
// <a>x<b>y</b>z</a> gives "xz".
Result<std::string> Reader::charData() {
  if (auto s = afterStart("charData"); !s) return Fail(s.error());
  const std::size_t depth = stack_.size();
  std::string out;
  while (stack_.size() >= depth) {
    switch (step(false, true)) {
      case Step::Text:
        // Copied right away, since text_ may point into scratch_, which the next text overwrites.
        out.append(text_);
        break;
      case Step::Start:
        if (auto s = consumeElement(stack_.size()); !s) return Fail(s.error());
        break;
      case Step::Error: return Fail(*err_);
      default: break;
    }
  }
  return out;
}

}  // namespace tarvo::xml
