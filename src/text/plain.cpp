#include "text/text.hpp"

#include <algorithm>


namespace tarvo::text {
namespace {

// Elements whose contents are not text the reader sees.
bool isSkipped(std::string_view name) {
  static constexpr std::string_view kNames[] = {"svg",    "style",    "title",   "iframe",
                                                "script", "noscript", "template"};
  return std::ranges::find(kNames, name) != std::end(kNames);
}

bool isASCIISpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::string Plain(std::string_view html) {
  std::string out;
  if (html.find_first_of("<&") == std::string_view::npos) {
    // U+00A0 is white space, so collapsing turns it into a space as well.
    out.assign(html);
    CollapseSpaceInPlace(out);
    return out;
  }
  out.reserve(html.size());
  Tokenizer tokenizer(html);
  int depth = 0;
  for (;;) {
    switch (tokenizer.next()) {
      case TokenType::Error:
        CollapseSpaceInPlace(out);
        return out;
      case TokenType::Text:
        if (depth == 0) {
          // Pieces are separated by a blank, which collapsing would merge
          // into white space already there: none is added next to it.
          const std::string_view raw = tokenizer.raw();
          if (!out.empty() && !isASCIISpace(out.back()) && !raw.empty() && !isASCIISpace(raw.front())) {
            out.push_back(' ');
          }
          tokenizer.appendText(out);
        }
        break;
      case TokenType::StartTag:
        if (isSkipped(tokenizer.tagName())) ++depth;
        break;
      case TokenType::EndTag:
        if (depth > 0 && isSkipped(tokenizer.tagName())) --depth;
        break;
      default:
        break;
    }
  }
}

std::string PlainText(std::string_view s) {
  std::string out = UnescapeString(s);
  CollapseSpaceInPlace(out);
  return out;
}

}  // namespace tarvo::text
