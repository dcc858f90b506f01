/*
 * Finds the character encoding of a downloaded body and, when that is not UTF-8, converts the body
 * to UTF-8. readConverted calls detectEncoding, which tries its evidence in order and stops at the
 * first hit, handing the header to contentTypeCharset and the leading bytes to prescanMetaCharset.
 * The prescan moves one position through the markup and shares it by reference with getAttribute,
 * so both must leave it where the other expects it. An encoding label that is not known counts as
 * no evidence, and the next source is tried.
 */
#include "feedparse/internal.hpp"

#include <cstdint>
#include <cstring>
#include <set>

#include "text/text.hpp"

namespace tarvo::feedparse {
namespace {

// Filled in place by getAttribute, which clears both strings before reading. The contents mean
// something only after a call that returned true, since a cut-off attribute leaves a partial name
// or value behind.
struct MetaAttr {
  std::string name, value;
};

// The WHATWG "get an attribute" step of the prescan; names and values are
// lower-cased. Returns false when there is none (at '>' or at the end).
bool getAttribute(std::string_view b, std::size_t& p, MetaAttr& a) {
  const std::size_t n = b.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  while (p < n && (text::IsAsciiSpace(at(p)) || at(p) == '/')) ++p;
  // p stays on the '>', so the caller can tell a finished tag from input that ran out, where p has
  // reached the size.
  if (p >= n || at(p) == '>') return false;
  a.name.clear();
  a.value.clear();
  // The name.
  for (;;) {
    if (p >= n) return false;
    const unsigned char c = at(p);
    // An '=' in first place belongs to the name; only a later one ends it. Without the test for an
    // empty name, "=x" would give an attribute with no name.
    if (c == '=' && !a.name.empty()) {
      ++p;
      goto value;
    }
    if (text::IsAsciiSpace(c)) break;
    if (c == '/' || c == '>') return true;
    a.name.push_back(text::AsciiLower(c));
    ++p;
  }
  while (p < n && text::IsAsciiSpace(at(p))) ++p;
  if (p >= n) return false;
  if (at(p) != '=') return true;
  ++p;
value:
  while (p < n && text::IsAsciiSpace(at(p))) ++p;
  if (p >= n) return false;
  {
    const unsigned char c = at(p);
    if (c == '"' || c == '\'') {
      for (;;) {
        ++p;
        if (p >= n) return false;
        if (at(p) == c) {
          ++p;
          return true;
        }
        a.value.push_back(text::AsciiLower(at(p)));
      }
    }
    // An empty value as in "charset=>" leaves p on the '>', so the next call sees the end of the
    // tag.
    if (c == '>') return true;
    a.value.push_back(text::AsciiLower(c));
    ++p;
  }
  for (;;) {
    if (p >= n) return false;
    const unsigned char c = at(p);
    if (text::IsAsciiSpace(c) || c == '>') return true;
    a.value.push_back(text::AsciiLower(c));
    ++p;
  }
}

// The WHATWG "extract a character encoding from a meta element" over a
// content attribute's (lower-cased) value.
std::optional<xml::Encoding> extractFromContent(std::string_view s) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t i = s.find("charset", pos);
    if (i == std::string_view::npos) return std::nullopt;
    pos = i + 7;
    while (pos < s.size() && text::IsAsciiSpace(s[pos])) ++pos;
    // A "charset" without '=' is passed over and the search goes on behind it. In
    // "charset;charset=cp1250" the first hit leaves pos at 7, on the ';'; the second, at 8, leads
    // to the value at 16.
    if (pos >= s.size() || s[pos] != '=') continue;
    ++pos;
    while (pos < s.size() && text::IsAsciiSpace(s[pos])) ++pos;
    if (pos >= s.size()) return std::nullopt;
    const char c = s[pos];
    if (c == '"' || c == '\'') {
      const std::size_t close = s.find(c, pos + 1);
      // A quote that is never closed gives no encoding; the rest of the text is not taken as the
      // label.
      if (close == std::string_view::npos) return std::nullopt;
      return xml::LookupEncoding(s.substr(pos + 1, close - pos - 1));
    }
    std::size_t end = pos;
    while (end < s.size() && !text::IsAsciiSpace(s[end]) && s[end] != ';') ++end;
    return xml::LookupEncoding(s.substr(pos, end - pos));
  }
}

}  // namespace

std::optional<xml::Encoding> contentTypeCharset(std::string_view ct) {
  // Parameters follow the media type, separated by ';'; a value may be a
  // quoted string with backslash escapes.
  std::size_t p = ct.find(';');
  // At the top of the loop p is on the ';' before the next parameter, or is npos when no more
  // follow. Each path through the body has to restore this before it loops.
  while (p != std::string_view::npos && p < ct.size()) {
    ++p;
    while (p < ct.size() && text::IsAsciiSpace(ct[p])) ++p;
    const std::size_t nameBegin = p;
    while (p < ct.size() && ct[p] != '=' && ct[p] != ';') ++p;
    std::string_view name = ct.substr(nameBegin, p - nameBegin);
    while (!name.empty() && text::IsAsciiSpace(name.back())) name.remove_suffix(1);
    if (p >= ct.size() || ct[p] == ';') continue;
    ++p;  // '='
    while (p < ct.size() && text::IsAsciiSpace(ct[p])) ++p;
    std::string value;
    // A quoted value is read byte by byte so that a ';' inside it does not split it: in q="a;b";
    // charset=cp1250 the search for the next parameter starts only after the closing quote.
    if (p < ct.size() && ct[p] == '"') {
      ++p;
      while (p < ct.size() && ct[p] != '"') {
        // A backslash that is the last byte has nothing to escape and is kept as it is.
        if (ct[p] == '\\' && p + 1 < ct.size()) ++p;
        value.push_back(ct[p++]);
      }
      if (p < ct.size()) ++p;
      p = ct.find(';', p);
    } else {
      const std::size_t end = ct.find(';', p);
      value = std::string(ct.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p));
      p = end;
    }
    // The first charset parameter decides, even when its label is unknown; later ones are not
    // looked at.
    if (text::AsciiEqualFold(name, "charset")) return xml::LookupEncoding(value);
  }
  return std::nullopt;
}

std::optional<xml::Encoding> prescanMetaCharset(std::string_view b) {
  const std::size_t n = b.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  MetaAttr a;
  for (std::size_t p = 0; p < n; ++p) {
    // For "<!-->" at 0 the search starts at 2 and hits there, so p becomes 4, the '>', and the
    // loop's own step moves past it.
    if (b.compare(p, 4, "<!--") == 0) {
      // Ends at the first '>' preceded by "--" after the '<': "<!-->" counts.
      const std::size_t end = b.find("-->", p + 2);
      if (end == std::string_view::npos) return std::nullopt;
      p = end + 2;
    } else if (p + 6 <= n && text::AsciiStartsWithFold(b.substr(p), "<meta") &&
               (text::IsAsciiSpace(at(p + 5)) || at(p + 5) == '/')) {
      p += 5;
      // Made anew for each tag. Names arrive in lower case, so CHARSET and charset are the same
      // attribute and the first one counts.
      std::set<std::string> seen;
      bool gotPragma = false;
      std::optional<bool> needPragma;
      std::optional<xml::Encoding> charset;
      while (getAttribute(b, p, a)) {
        if (!seen.insert(a.name).second) continue;
        if (a.name == "http-equiv") {
          if (a.value == "content-type") gotPragma = true;
        } else if (a.name == "content") {
          // A content attribute never replaces an encoding already found, whereas a charset
          // attribute overrides one that came from content. This makes the result independent of
          // which of the two comes first when both labels are known.
          if (!charset) {
            if (auto e = extractFromContent(a.value)) {
              charset = e;
              needPragma = true;
            }
          }
        } else if (a.name == "charset") {
          charset = xml::LookupEncoding(a.value);
          needPragma = false;
        }
      }
      // The tag was cut off by the end of the bytes, so nothing gathered from it is used.
      if (p >= n) return std::nullopt;
      // An encoding taken from content counts only if the same tag also had
      // http-equiv="content-type", which may come before or after it; hence the test waits until
      // all attributes are read. After continue the scan goes on behind this tag's '>'.
      if (!needPragma || (*needPragma && !gotPragma) || !charset) continue;
      if (*charset == xml::Encoding::UTF16BE || *charset == xml::Encoding::UTF16LE) return xml::Encoding::UTF8;
      if (*charset == xml::Encoding::XUserDefined) return xml::Encoding::Windows1252;
      return charset;
    } else if (at(p) == '<' && p + 1 < n &&
               (text::IsAsciiLetter(at(p + 1)) || (at(p + 1) == '/' && p + 2 < n && text::IsAsciiLetter(at(p + 2))))) {
      while (p < n && !text::IsAsciiSpace(at(p)) && at(p) != '>') ++p;
      // The attributes are read only to move p, so that a '>' or "<meta" inside a quoted value is
      // not mistaken for markup.
      while (getAttribute(b, p, a)) {
      }
      if (p >= n) return std::nullopt;
    } else if (b.compare(p, 2, "<!") == 0 || b.compare(p, 2, "</") == 0 || b.compare(p, 2, "<?") == 0) {
      const std::size_t end = b.find('>', p + 2);
      if (end == std::string_view::npos) return std::nullopt;
      p = end;
    }
  }
  return std::nullopt;
}

DetectedEncoding detectEncoding(std::string_view body, std::string_view contentType) {
  std::string_view w = body.substr(0, kDetectionWindow);
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(w[i]); };
  if (w.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return {xml::Encoding::UTF8, 3};
  if (w.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) return {xml::Encoding::UTF16BE, 2};
  if (w.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) return {xml::Encoding::UTF16LE, 2};
  if (auto e = contentTypeCharset(contentType)) return {*e, 0};
  if (auto e = prescanMetaCharset(w)) return {*e, 0};
  // UTF-8 when the window has high bytes and is valid, ignoring a
  // character cut off at its end.
  for (std::size_t back = 1; back <= 3 && back <= w.size(); ++back) {
    const unsigned char c = at(w.size() - back);
    // Steps back over at most three bytes to find the last character's lead byte. If the window
    // ends in a lone 0xC5, back is 1 and need is 2, so that byte is dropped; with 0xC5 0xBE both
    // are 2 and the character stays. Stray continuation bytes after an ASCII byte are kept and
    // make the window invalid.
    if (c < 0x80) break;
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (back < need) w = w.substr(0, w.size() - back);
    break;
  }
  // Looked for after the cut, so a window whose only high byte was the dropped one counts as
  // having none and gives windows-1252.
  bool high = false;
  for (unsigned char c : w) {
    if (c >= 0x80) {
      high = true;
      break;
    }
  }
  if (high && text::IsValidUtf8(w)) return {xml::Encoding::UTF8, 0};
  return {xml::Encoding::Windows1252, 0};
}

Converted readConverted(std::string_view body, std::string_view contentType) {
  Converted out;
  if (body.empty()) return out;
  const DetectedEncoding d = detectEncoding(body, contentType);
  if (d.encoding == xml::Encoding::UTF8) {
    // `bytes` stays empty here; the caller goes on with its own body, which still has its
    // byte-order mark if there was one.
    out.kind = Converted::Kind::Unchanged;
    return out;
  }
  auto decoded = xml::Decode(d.encoding, body.substr(d.bomSize));
  // The kind is still Failed, its default, so a failed conversion reports itself without further
  // work.
  if (!decoded) return out;
  out.kind = Converted::Kind::Decoded;
  out.bytes = std::move(*decoded);
  return out;
}

}  // namespace tarvo::feedparse
