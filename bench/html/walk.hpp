// One parse of a document and a walk over all its elements, as the
// readers of pages do: count the elements and read one attribute of each.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "html/html.hpp"

namespace tarvo::htmlbench {

struct WalkResult {
  bool parsed = false;
  std::string error;          // the parser's refusal when not parsed
  std::size_t elements = 0;   // elements visited
  std::size_t hrefBytes = 0;  // bytes of href values read
};

// The page limits without the byte limit, so that large shapes reach the
// parser rather than the size check.
inline constexpr html::Limits kNoByteLimit{.maxBytes = std::numeric_limits<std::size_t>::max()};

inline WalkResult parseAndWalk(std::string_view input, const html::Limits& limits) {
  WalkResult r;
  auto doc = html::Document::parse(input, limits);
  if (!doc) {
    r.error = doc.error().message();
    return r;
  }
  r.parsed = true;
  html::walkElements(doc->document(), [&r](const auto* element) {
    ++r.elements;
    r.hrefBytes += html::attribute(element, "href").size();
    return true;
  });
  return r;
}

}  // namespace tarvo::htmlbench
