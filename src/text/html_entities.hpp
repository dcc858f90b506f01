// The WHATWG named character references (generated into html_entities.cpp).
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvo::text {

// Longest name in the table, ';' included.
inline constexpr std::size_t kLongestEntityName = 32;
// Longest legacy name, one that also counts without a closing ';'.
inline constexpr std::size_t kLongestLegacyEntityName = 6;

// The UTF-8 replacement of a named reference (one or two code points), or an
// empty view when the name is not in the table. `name` is written without the
// leading '&' and with its ';' when it has one ("amp;", "amp").
std::string_view LookupEntity(std::string_view name);

}  // namespace tarvo::text
