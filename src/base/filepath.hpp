// Lexical path operations on slash-separated paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::filepath {

// The shortest equivalent path: repeated slashes become one, "." elements
// go, ".." elements remove the element before them (a rooted path never
// climbs above "/"), no trailing slash.  An empty path cleans to ".".
std::string Clean(std::string_view path);

// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string Join(const std::vector<std::string_view>& elems);
template <class... S>
std::string Join(const S&... elems) {
  return Join(std::vector<std::string_view>{std::string_view(elems)...});
}

bool IsAbs(std::string_view path);
// Everything before the last element, cleaned ("." when there is none).
std::string Dir(std::string_view path);
// The last element, trailing slashes removed ("." for "", "/" for "/").
std::string Base(std::string_view path);
// The suffix of the last element from its last dot, or "".
std::string Ext(std::string_view path);
// The non-empty elements between slashes, as they stand.
std::vector<std::string> Elements(std::string_view path);
// The path made absolute against the working folder and cleaned.
Result<std::string> Abs(std::string_view path);
// A relative path that joined to `base` gives `target` (both cleaned first).
Result<std::string> Rel(std::string_view base, std::string_view target);

}  // namespace tarvo::filepath
