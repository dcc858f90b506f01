// SVG checks: size limits on the raw bytes, then one pass of the XML reader
// over the whole document for its view box and its references.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "imageutil/imageutil.hpp"
#include "imageutil/internal.hpp"
#include "text/text.hpp"
#include "xml/xml.hpp"

namespace tarvo::imageutil {

std::string formatG(double v) {
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(sci.ptr - buf));
  auto e = s.find('e');
  if (e == std::string_view::npos) return std::string(s);  // inf, nan
  int exponent = 0;
  std::string_view digits = s.substr(e + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  if (exponent < -4 || exponent >= 6) return std::string(s);
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

namespace {

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimXML(std::string_view s) {
  while (!s.empty() && isXMLSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXMLSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A whole number text as a double; nothing for anything else.
std::optional<double> parseNumber(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return HUGE_VAL;  // taken as infinite
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// A length such as "32", "32px" or "50%": the number before the unit.
// A missing attribute is 0.
std::optional<double> parseLength(const std::optional<std::string>& attr) {
  if (!attr) return 0.0;
  std::string_view s = trimXML(*attr);
  std::size_t end = s.size();
  while (end > 0 && (std::isalpha(static_cast<unsigned char>(s[end - 1])) || s[end - 1] == '%')) --end;
  return parseNumber(s.substr(0, end));
}

// The numbers of a view box, separated by white space and/or commas.
std::vector<std::optional<double>> parseList(std::string_view s) {
  std::vector<std::optional<double>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (isXMLSpace(s[i]) || s[i] == ',')) ++i;
    if (i >= s.size()) break;
    std::size_t j = i;
    while (j < s.size() && !isXMLSpace(s[j]) && s[j] != ',') ++j;
    out.push_back(parseNumber(s.substr(i, j - i)));
    i = j;
  }
  return out;
}

// The encoding label of an XML declaration's pseudo-attributes (the text
// between "<?xml" and "?>"), read as the XML reader reads them; empty when
// there is none.
std::string_view declaredLabel(std::string_view decl) {
  std::size_t i = 0;
  for (;;) {
    while (i < decl.size() && isXMLSpace(decl[i])) ++i;
    if (i >= decl.size()) return {};
    const std::size_t nameBegin = i;
    while (i < decl.size() && decl[i] != '=' && !isXMLSpace(decl[i])) ++i;
    const std::string_view name = decl.substr(nameBegin, i - nameBegin);
    while (i < decl.size() && isXMLSpace(decl[i])) ++i;
    if (i >= decl.size() || decl[i] != '=') return {};
    ++i;
    while (i < decl.size() && isXMLSpace(decl[i])) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
    const char q = decl[i++];
    const std::size_t close = decl.find(q, i);
    if (close == std::string_view::npos) return {};
    if (name == "encoding") return decl.substr(i, close - i);
    i = close + 1;
  }
}

// The document as the XML reader decodes it, in lower case, for the markup
// scan; an error for a document a check could not see as the reader does.
// UTF-16 by its byte-order mark is converted. An XML declaration naming an
// encoding other than UTF-8 or UTF-16 makes the reader decode the rest by
// it: a stateful encoding such as ISO-2022-JP can make markup out of bytes
// that do not spell it ("<?xml-st", ESC "(B", "ylesheet"), so that rest is
// decoded here as well. Two declarations could each be the one the reader
// takes, and are refused.
Result<std::string> decodedText(std::string_view data) {
  std::string_view bom = data.substr(0, 2);
  if (bom == "\xFE\xFF" || bom == "\xFF\xFE") {
    auto utf8 = xml::Decode(bom == "\xFE\xFF" ? xml::Encoding::UTF16BE : xml::Encoding::UTF16LE, data.substr(2));
    if (utf8) return text::AsciiLower(*utf8);
    return Fail(utf8.error());
  }
  if (data.starts_with("\xEF\xBB\xBF")) return text::AsciiLower(data);  // the mark outranks a declaration
  std::size_t decl = std::string_view::npos;
  for (std::size_t at = data.find("<?xml"); at != std::string_view::npos; at = data.find("<?xml", at + 5)) {
    if (at + 5 < data.size() && !isXMLSpace(data[at + 5]) && data.substr(at + 5, 2) != "?>") continue;
    if (decl != std::string_view::npos) return Fail("svg has more than one XML declaration");
    decl = at;
  }
  if (decl == std::string_view::npos) return text::AsciiLower(data);
  const std::size_t end = data.find("?>", decl + 5);
  if (end == std::string_view::npos) return text::AsciiLower(data);
  const auto enc = xml::LookupEncoding(declaredLabel(data.substr(decl + 5, end - decl - 5)));
  if (!enc || *enc == xml::Encoding::UTF8 || *enc == xml::Encoding::UTF16LE || *enc == xml::Encoding::UTF16BE) {
    return text::AsciiLower(data);
  }
  auto rest = xml::Decode(*enc, data.substr(end + 2));
  if (!rest) return Fail(rest.error());
  return text::AsciiLower(std::string(data.substr(0, end + 2)) + *rest);
}

// An href that keeps the renderer inside the document.
bool internalReference(std::string_view href) {
  href = trimXML(href);
  return href.starts_with('#') || text::AsciiStartsWithFold(href, "data:");
}

struct RootSize {
  std::optional<std::string> viewBox, width, height;
};

Result<RootSize> readDocument(std::string_view data) {
  xml::Reader reader(data, xml::ReaderOptions{.htmlEntities = false});
  RootSize root;
  bool sawRoot = false;
  for (;;) {
    auto tok = reader.next();
    if (!tok) return Fail(tok.error());
    if (*tok == xml::Token::End) break;
    if (*tok != xml::Token::StartElement) continue;
    if (!sawRoot) {
      sawRoot = true;
      auto keep = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& a : reader.attrs()) {
          if (a.space.empty() && a.local == name) return std::string(a.value);
        }
        return std::nullopt;
      };
      root.viewBox = keep("viewBox");
      root.width = keep("width");
      root.height = keep("height");
    }
    if (reader.local() == "image" || reader.local() == "use") {
      for (const auto& a : reader.attrs()) {
        if (a.local == "href" && !internalReference(a.value)) {
          return Fail("svg references an external resource: " + quote(a.value));
        }
      }
    }
  }
  return root;
}

Status validateSVG(std::string_view data) {
  if (data.size() > kMaxSVGBytes) return Fail(tooLarge("svg too large"));
  if (static_cast<std::size_t>(std::count(data.begin(), data.end(), '<')) > kMaxSVGTags) {
    return Fail(tooLarge("svg too complex"));
  }
  auto root = readDocument(data);
  if (!root) return Fail(root.error());

  // What the reader skips: processing instructions (a style sheet is
  // loaded from where its href points) and the DTD (whose attribute
  // defaults a renderer would add to elements checked above without them).
  // Both scans read the raw bytes and the text as decoded.
  auto decoded = decodedText(data);
  if (!decoded) return Fail(decoded.error());
  for (const std::string& text : {text::AsciiLower(data), *decoded}) {
    if (text.find("<?xml-stylesheet") != std::string::npos) {
      return Fail("svg references an external resource: xml-stylesheet");
    }
    if (text.find("<!attlist") != std::string::npos) return Fail("svg declares attribute defaults");
  }

  std::optional<double> x = 0.0, y = 0.0, w = 0.0, h = 0.0;
  if (root->viewBox && !trimXML(*root->viewBox).empty()) {
    auto nums = parseList(*root->viewBox);
    if (nums.size() != 4) return Fail("invalid svg dimensions");
    x = nums[0], y = nums[1], w = nums[2], h = nums[3];
  }
  if (w && *w == 0) w = parseLength(root->width);
  if (h && *h == 0) h = parseLength(root->height);
  for (const auto& v : {x, y, w, h}) {
    if (!v || !std::isfinite(*v)) return Fail("invalid svg dimensions");
  }
  if (*w <= 0 || *h <= 0) return Fail("invalid svg dimensions");
  if (*w > kMaxSVGViewBox || *h > kMaxSVGViewBox || std::fabs(*x) > kMaxSVGViewBox ||
      std::fabs(*y) > kMaxSVGViewBox) {
    return Fail(tooLarge(formatG(*w) + "x" + formatG(*h)));
  }
  return {};
}

}  // namespace

Status ValidateSVG(std::string_view data) {
  try {
    return validateSVG(data);
  } catch (const std::exception& e) {
    return Fail(fmt::format("svg parser panic: {}", e.what()));
  } catch (...) {
    return Fail("svg parser panic: unknown failure");
  }
}

}  // namespace tarvo::imageutil
