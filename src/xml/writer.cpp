/*
 * Builds an XML document by appending to one string, with the names of the open elements on a
 * stack that supplies end tags and indentation. start() pushes a name and end() pops it; both
 * break lines through newLine(). Bad names are refused, while text and attribute values are
 * repaired and escaped by AppendEscaped(). The first error is kept, makes later start(), text()
 * and end() calls do nothing, and is returned by finish().
 */
#include "xml/xml.hpp"
#include "xml/internal.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/quote.hpp"

namespace tarvo::xml {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool validName(std::string_view name) {
  const auto* s = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t n = name.size();
  if (n == 0) return false;
  for (std::size_t p = 0; p < n;) {
    char32_t cp = 0;
    const std::size_t len = detail::decodeUtf8(s + p, n - p, cp);
    if (len == 0) return false;
    bool ok;
    if (cp < 0x80) {
      const bool letter = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_' || cp == ':';
      // Digits, '-' and '.' may not come first: "a1" passes and "1a" fails. ':' counts as a
      // letter, which lets prefixed names through.
      ok = letter || (p > 0 && ((cp >= '0' && cp <= '9') || cp == '-' || cp == '.'));
    } else {
      ok = p == 0 ? detail::isNameStartChar(cp) : detail::isNameChar(cp);
    }
    if (!ok) return false;
    p += len;
  }
  return true;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  // Start of the input not yet copied. For "a&b", p = 1 appends "a" and then "&amp;" and sets seg
  // to 2; the append after the loop adds "b".
  std::size_t seg = 0;
  for (std::size_t p = 0; p < n;) {
    const unsigned char c = s[p];
    std::string_view repl;
    std::size_t len = 1;
    if (c >= 0x80) {
      char32_t cp = 0;
      len = detail::decodeUtf8(s + p, n - p, cp);
      if (len != 0 && detail::isXMLChar(cp)) {
        p += len;
        continue;
      }
      if (len == 0) len = 1;  // each invalid byte on its own
      repl = kReplacement;
    } else {
      switch (c) {
        case '&': repl = "&amp;"; break;
        case '<': repl = "&lt;"; break;
        case '>': repl = "&gt;"; break;
        case '"': repl = "&#34;"; break;
        case '\'': repl = "&#39;"; break;
        // These three go out as references because an XML parser turns a literal one into a space
        // in attribute values, and a literal CR into LF in text.
        case '\t': repl = "&#x9;"; break;
        case '\n': repl = "&#xA;"; break;
        case '\r': repl = "&#xD;"; break;
        default:
          if (c >= 0x20) {
            ++p;
            continue;
          }
          repl = kReplacement;
      }
    }
    out.append(in.data() + seg, p - seg);
    out.append(repl);
    p += len;
    seg = p;
  }
  out.append(in.data() + seg, n - seg);
}

std::string Escape(std::string_view s) {
  std::string out;
  AppendEscaped(out, s);
  return out;
}

Writer::Writer(std::string_view prefix, std::string_view indent) : prefix_(prefix), indent_(indent) {}

bool Writer::setError(std::string message) {
  if (!err_) err_ = Error(std::move(message));
  return false;
}

// start() calls this before its push and end() after its pop, so both tags of an element get the
// same indentation.
void Writer::newLine() {
  if (prefix_.empty() && indent_.empty()) return;
  if (putNewline_) {
    out_.push_back('\n');
  } else {
    putNewline_ = true;
  }
  out_.append(prefix_);
  for (std::size_t i = 0; i < open_.size(); ++i) out_.append(indent_);
}

void Writer::start(std::string_view name, std::span<const Attribute> attributes) {
  if (err_) return;
  if (!validName(name)) {
    setError(fmt::format("xml: invalid element name {}", quote(name)));
    return;
  }
  if (open_.empty() && rooted_) {
    setError(fmt::format("xml: second root element <{}>", name));
    return;
  }
  // All names are checked before anything is written, so a refused element leaves no partial tag
  // in out_ for take() to hand over.
  for (const Attribute& a : attributes) {
    if (!validName(a.name)) {
      setError(fmt::format("xml: invalid attribute name {} in <{}>", quote(a.name), name));
      return;
    }
  }
  newLine();
  out_.push_back('<');
  out_.append(name);
  for (const Attribute& a : attributes) {
    out_.push_back(' ');
    out_.append(a.name);
    out_.append("=\"");
    AppendEscaped(out_, a.value);
    out_.push_back('"');
  }
  out_.push_back('>');
  open_.emplace_back(name);
  indentedIn_ = true;
  rooted_ = true;
}

void Writer::text(std::string_view s) {
  if (err_) return;
  if (open_.empty()) {
    setError("xml: text outside the root element");
    return;
  }
  AppendEscaped(out_, s);
}

void Writer::end() {
  if (err_) return;
  if (open_.empty()) {
    setError("xml: end tag without an open element");
    return;
  }
  const std::string name = std::move(open_.back());
  open_.pop_back();
  // True only if no end() has run since the last start(): in <a><b></b></a> it is true at b's end
  // tag and false at a's.
  if (indentedIn_) {
    indentedIn_ = false;  // text only: the end tag follows directly
  } else {
    newLine();
  }
  out_.append("</");
  out_.append(name);
  out_.push_back('>');
}

// If start() is refused, the kept error also stops end(), which would otherwise close the parent
// element.
void Writer::element(std::string_view name, std::string_view s) {
  start(name);
  text(s);
  end();
}

// The open elements and putNewline_ are kept, so the next tag continues the layout as if nothing
// had been taken.
std::string Writer::take() { return std::exchange(out_, std::string()); }

Result<std::string> Writer::finish() {
  if (!err_ && !open_.empty()) setError(fmt::format("xml: element <{}> not closed", open_.back()));
  if (err_) return Fail(*err_);
  return std::move(out_);
}

}  // namespace tarvo::xml
