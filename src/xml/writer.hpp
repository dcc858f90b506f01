// A small indenting XML writer.
//
//   xml::Writer w("", "  ");
//   w.start("rss", {{"version", "2.0"}});
//   w.element("title", "News & views");
//   w.end();
//   auto bytes = w.finish();   // <rss version="2.0">\n  <title>News &amp; views</title>\n</rss>
//
// Layout: every start tag begins a new line (except the very first) holding
// the prefix and one indent per open element; text follows its start tag
// directly; an end tag stands on a line of its own at its element's
// indentation when the element has child elements, else it directly follows
// the start tag or text. An empty element is a start tag directly followed
// by its end tag, never self-closing. With an empty prefix and indent
// nothing is broken into lines. No declaration and no final line end are
// written.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::xml {

// Appends `s` escaped for XML text and attribute values: & < > " ' tab LF CR
// as &amp; &lt; &gt; &#34; &#39; &#x9; &#xA; &#xD;; a character outside the
// XML range and each byte of invalid UTF-8 as U+FFFD.
void AppendEscaped(std::string& out, std::string_view s);
std::string Escape(std::string_view s);

class Writer {
 public:
  struct Attribute {
    std::string_view name;
    std::string_view value;
  };

  Writer(std::string_view prefix, std::string_view indent);

  // Opens an element. Names must be XML names (a prefix with ':' allowed).
  void start(std::string_view name, std::span<const Attribute> attributes);
  void start(std::string_view name, std::initializer_list<Attribute> attributes = {}) {
    start(name, std::span<const Attribute>(attributes.begin(), attributes.size()));
  }
  // Writes text into the open element.
  void text(std::string_view s);
  // Closes the innermost open element.
  void end();
  // start(name), text(s), end().
  void element(std::string_view name, std::string_view s);

  // The document, or the first error: an invalid name, an end() without an
  // open element, text outside the root, or an element left open.
  Result<std::string> finish();

 private:
  void newLine();
  bool setError(std::string message);

  std::string out_;
  std::string prefix_, indent_;
  std::vector<std::string> open_;
  bool putNewline_ = false;  // a line end goes before the next tag
  bool indentedIn_ = false;  // no child element since the last start tag
  std::optional<Error> err_;
};

}  // namespace tarvo::xml
