// The 252 named character entities of HTML 4.01 (generated into
// html4_entities.cpp by gen_html4_entities.py).
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvo::xml {

// The UTF-8 text of the entity `name` (written without '&' and ';'), or an
// empty view when HTML 4.01 defines no such entity. Names are case-sensitive.
std::string_view LookupHTML4Entity(std::string_view name);

// The table's size and its names in byte order, for checking the table.
std::size_t HTML4EntityCount();
std::string_view HTML4EntityName(std::size_t i);

}  // namespace tarvo::xml
