/*
 * Finds out how a downloaded body is encoded and hands it on as UTF-8 in a PreparedBody, which
 * stays a view of the input unless something has to change. prepareXMLBody takes the first step
 * that applies: a byte-order mark, a guess at unmarked UTF-32 or UTF-16, plain UTF-8, the declared
 * label, and last the character-set detection with the content type. prepareHTMLBody follows the
 * same order without the declared label. On the XML path a decided body also passes through
 * rewriteXMLDeclarationEncoding, so that its declaration agrees with its new bytes.
 */
#include "feedparse/internal.hpp"

#include <re2/re2.h>

#include "text/text.hpp"
#include "xml/xml.hpp"

namespace tarvo::feedparse {
namespace {

constexpr std::size_t kGuessWindow = 128;        // UTF-16 and UTF-32 guesses
constexpr std::size_t kDeclarationWindow = 512;  // zero-byte test, declared encoding

// Both patterns work on bytes: the declaration is ASCII whatever follows it.
RE2::Options latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

const RE2& xmlEncodingAttribute() {
  static const RE2 re(R"((?i)encoding\s*=\s*["'][^"']*["'])", latin1());
  return re;
}

// Unlike xmlEncodingAttribute, this needs at least one character between the quotes: encoding=''
// counts as no declared encoding, yet it is still replaced when the declaration is rewritten.
const RE2& xmlEncodingValue() {
  static const RE2 re(R"((?i)encoding\s*=\s*["']([^"']+)["'])", latin1());
  return re;
}

// The C white space (" \t\n\v\f\r"): unlike text::TrimAsciiSpace, vertical
// tab included.
std::string_view trimCSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  // Some character other than white space exists at this point, so the second search cannot fail
  // and the length is at least 1.
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Each byte is widened before the shift; a byte of 0x80 or more shifted by 24 as an int would
// overflow. The bytes 3C 00 00 00 give 0x3C in little-endian order and 0x3C000000 in big-endian
// order.
std::uint32_t unit32(const unsigned char* p, bool littleEndian) {
  return littleEndian ? (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0])
                      : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]);
}

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Built once at start-up, so that no worker pays for compiling them and
// their first use is never concurrent.
[[maybe_unused]] const bool kPatternsReady = (xmlEncodingAttribute(), xmlEncodingValue(), true);

}  // namespace

PreparedBody PreparedBody::view(std::string_view bytes) {
  PreparedBody b;
  b.view_ = bytes;
  return b;
}

// view_ stays empty, since bytes() makes its view from owned_ at each call. A stored view could
// dangle once the object is moved, because a short string keeps its characters inside itself.
PreparedBody PreparedBody::owned(std::string bytes) {
  PreparedBody b;
  b.owned_ = std::move(bytes);
  b.owns_ = true;
  return b;
}

std::string PreparedBody::str() && {
  if (owns_) return std::move(owned_);
  return std::string(view_);
}

std::string_view trimUtf8BOM(std::string_view body) {
  if (body.size() >= 3 && body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  return body;
}

bool hasUnicodeBOM(std::string_view body) {
  using namespace std::string_view_literals;
  // The sv suffix is needed for the marks with zero bytes: as plain C strings they would end at
  // the first zero.
  return body.starts_with("\xFF\xFE\x00\x00"sv) || body.starts_with("\x00\x00\xFE\xFF"sv) ||
         body.starts_with("\xFF\xFE"sv) || body.starts_with("\xFE\xFF"sv);
}

bool isASCIICompatible(std::string_view body) {
  return body.substr(0, kDeclarationWindow).find('\0') == std::string_view::npos;
}

PreparedBody transcodeBody(std::string_view body, std::string_view contentType) {
  // UTF-32 comes before the detection because its little-endian mark FF FE 00 00 begins with FF
  // FE, the UTF-16LE mark. When the rest is not a multiple of 4 bytes long, the detection gets the
  // body after all.
  if (auto d = decodeUTF32BOM(body)) return PreparedBody::owned(std::move(*d));
  Converted c = readConverted(body, contentType);
  if (c.kind == Converted::Kind::Decoded) return PreparedBody::owned(std::move(c.bytes));
  return PreparedBody::view(body);
}

std::optional<std::string> decodeBOMlessUnicode(std::string_view body) {
  using namespace std::string_view_literals;
  if (body.size() < 4) return std::nullopt;
  // A "<" in four-byte form settles the matter, even when decoding fails. The six bytes 3C 00 00
  // 00 78 00 give nullopt here; further down, two of their three UTF-16LE units would look like
  // ASCII and they would be decoded as UTF-16.
  if (body.starts_with("<\0\0\0"sv)) return decodeUTF32Bytes(body, true);
  if (body.starts_with("\0\0\0<"sv)) return decodeUTF32Bytes(body, false);
  // UTF-32 has to be guessed before UTF-16: ASCII text in UTF-32LE, read as UTF-16LE, alternates
  // between a character and a zero unit, which is exactly the half that looksLikeUTF16 accepts.
  if (looksLikeUTF32(body, true)) return decodeUTF32Bytes(body, true);
  if (looksLikeUTF32(body, false)) return decodeUTF32Bytes(body, false);
  if (looksLikeUTF16(body, true)) return transcodeWithLabel("UTF-16LE", body);
  if (looksLikeUTF16(body, false)) return transcodeWithLabel("UTF-16BE", body);
  return std::nullopt;
}

bool looksLikeUTF32(std::string_view body, bool littleEndian) {
  if (body.size() < 4 || body.size() % 4 != 0) return false;
  const unsigned char* p = bytesOf(body);
  std::size_t units = 0, ascii = 0;
  // The second condition keeps the whole unit inside the window: the last offset is 124, so at
  // most 32 units are counted.
  for (std::size_t off = 0; off + 4 <= body.size() && off + 3 < kGuessWindow; off += 4) {
    ++units;
    const unsigned char* u = p + off;
    // A unit counts when its lowest byte alone is nonzero, that is for U+0001 to U+00FF.
    if (littleEndian ? (u[0] != 0 && u[1] == 0 && u[2] == 0 && u[3] == 0)
                     : (u[0] == 0 && u[1] == 0 && u[2] == 0 && u[3] != 0)) {
      ++ascii;
    }
  }
  // Doubling the count avoids rounding: 1 of 2 units passes (2 >= 2), 1 of 3 does not (2 < 3).
  return units > 0 && 2 * ascii >= units;
}

bool looksLikeUTF16(std::string_view body, bool littleEndian) {
  if (body.size() < 2 || body.size() % 2 != 0) return false;
  const unsigned char* p = bytesOf(body);
  std::size_t units = 0, ascii = 0;
  for (std::size_t off = 0; off + 2 <= body.size() && off + 1 < kGuessWindow; off += 2) {
    ++units;
    const unsigned char* u = p + off;
    if (littleEndian ? (u[0] != 0 && u[1] == 0) : (u[0] == 0 && u[1] != 0)) ++ascii;
  }
  return units > 0 && 2 * ascii >= units;
}

std::optional<std::string> decodeUTF32BOM(std::string_view body) {
  using namespace std::string_view_literals;
  if (body.size() < 4) return std::nullopt;
  if (body.starts_with("\xFF\xFE\x00\x00"sv)) return decodeUTF32Bytes(body.substr(4), true);
  if (body.starts_with("\x00\x00\xFE\xFF"sv)) return decodeUTF32Bytes(body.substr(4), false);
  return std::nullopt;
}

std::optional<std::string> decodeUTF32Bytes(std::string_view bytes, bool littleEndian) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  // One four-byte unit becomes at most four bytes of UTF-8, so the buffer never has to grow.
  out.reserve(bytes.size());
  const unsigned char* p = bytesOf(bytes);
  for (std::size_t off = 0; off < bytes.size(); off += 4) {
    std::uint32_t cp = unit32(p + off, littleEndian);
    text::AppendUtf8(out, static_cast<char32_t>(cp));  // U+FFFD for surrogates and values above U+10FFFF
  }
  return out;
}

std::optional<std::string> transcodeWithLabel(std::string_view label, std::string_view body) {
  const auto enc = xml::LookupEncoding(label);
  if (!enc) return std::nullopt;
  auto decoded = xml::Decode(*enc, body);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::string_view declaredXMLEncoding(std::string_view body) {
  const std::string_view head = body.substr(0, kDeclarationWindow);
  const std::size_t start = head.find("<?xml");
  if (start == std::string_view::npos) return {};
  const std::size_t end = head.find("?>", start);
  if (end == std::string_view::npos) return {};
  const std::string_view decl = head.substr(start, end - start);
  // The match points into body, not into a copy, so the returned label is valid as long as the
  // body's bytes are.
  re2::StringPiece value;
  if (!RE2::PartialMatch(re2::StringPiece(decl.data(), decl.size()), xmlEncodingValue(), &value)) return {};
  return trimCSpace(std::string_view(value.data(), value.size()));
}

PreparedBody rewriteXMLDeclarationEncoding(PreparedBody body) {
  const std::string_view b = body.bytes();
  if (b.empty()) return body;
  const std::size_t start = b.find("<?xml");
  if (start == std::string_view::npos) return body;
  const std::size_t end = b.find("?>", start);
  if (end == std::string_view::npos) return body;
  const std::string_view decl = b.substr(start, end - start);
  std::string rewritten(decl);
  if (RE2::GlobalReplace(&rewritten, xmlEncodingAttribute(), R"(encoding="UTF-8")") == 0 || rewritten == decl) {
    return body;  // no encoding attribute, or it names UTF-8 as written already
  }
  // Only ASCII between ASCII bytes changes, so well-formed UTF-8 stays so.
  const bool checked = body.checkedUtf8();
  PreparedBody result;
  if (body.converted()) {
    // Rewritten in the buffer we own: no second copy of the body.
    std::string own = std::move(body).str();
    // After the move b and decl must not be read any more; the offset and the length are all that
    // is used of them.
    own.replace(start, decl.size(), rewritten);
    result = PreparedBody::owned(std::move(own));
  } else {
    std::string out;
    // The size can shrink as well as grow: encoding='koi8-r' has 17 characters and its replacement
    // 16.
    out.reserve(b.size() - decl.size() + rewritten.size());
    out.append(b.substr(0, start));
    out.append(rewritten);
    out.append(b.substr(end));
    result = PreparedBody::owned(std::move(out));
  }
  // The new PreparedBody starts unmarked, so the mark has to be carried over.
  if (checked) result.setCheckedUtf8();
  return result;
}

PreparedBody prepareXMLBody(std::string_view body, std::string_view contentType) {
  const std::string_view b = trimUtf8BOM(body);
  if (hasUnicodeBOM(b)) return rewriteXMLDeclarationEncoding(transcodeBody(b, contentType));
  if (auto d = decodeBOMlessUnicode(b)) return rewriteXMLDeclarationEncoding(PreparedBody::owned(std::move(*d)));
  // Valid UTF-8 wins over any declared label, so ASCII text declared as ISO-8859-2 is relabelled
  // without conversion. A zero byte near the start makes this doubtful and leaves the decision to
  // the steps below.
  if (text::IsValidUtf8(b) && isASCIICompatible(b)) {
    PreparedBody v = PreparedBody::view(b);
    v.setCheckedUtf8();
    return rewriteXMLDeclarationEncoding(std::move(v));
  }
  if (const std::string_view label = declaredXMLEncoding(b); !label.empty()) {
    if (auto t = transcodeWithLabel(label, b)) return rewriteXMLDeclarationEncoding(PreparedBody::owned(std::move(*t)));
  }
  PreparedBody t = transcodeBody(b, contentType);
  // transcodeBody may hand back the input unconverted, so its result is kept only if it is valid
  // UTF-8. Otherwise the body goes out with its own declaration, which the XML reader still needs.
  if (!t.bytes().empty() && text::IsValidUtf8(t.bytes())) {
    t.setCheckedUtf8();
    return rewriteXMLDeclarationEncoding(std::move(t));
  }
  return PreparedBody::view(b);
}

PreparedBody prepareHTMLBody(std::string_view body, std::string_view contentType) {
  const std::string_view b = trimUtf8BOM(body);
  if (hasUnicodeBOM(b)) return transcodeBody(b, contentType);
  if (auto d = decodeBOMlessUnicode(b)) return PreparedBody::owned(std::move(*d));
  if (text::IsValidUtf8(b) && isASCIICompatible(b)) return PreparedBody::view(b);
  // The result is not tested for validity, so bytes that are not UTF-8 can remain in a page.
  return transcodeBody(b, contentType);
}

}  // namespace tarvo::feedparse
