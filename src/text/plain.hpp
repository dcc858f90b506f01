// Plain text from feed markup.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::text {

// The plain text of an HTML (or XHTML) fragment on one line: the text of the
// fragment with character references decoded, every piece of text followed by
// a space, the contents of svg, style, title, iframe, script, noscript and
// template left out, white space collapsed.
std::string Plain(std::string_view html);

// The text with its character references decoded and white space collapsed;
// markup stays in place.
std::string PlainText(std::string_view s);

}  // namespace tarvo::text
