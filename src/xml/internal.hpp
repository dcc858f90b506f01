// The reader's and writer's shared steps: character classes, UTF-8
// decoding and the HTML 4 entity table. Other modules include xml/xml.hpp.
#pragma once

#include <cstddef>
#include <string_view>

// Character classes and UTF-8 steps shared by the reader and the writer.
namespace tarvo::xml::detail {

inline bool isXMLChar(char32_t c) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c <= 0xD7FF) return true;
  if (c < 0xE000) return false;
  if (c <= 0xFFFD) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

inline bool isNameStartChar(char32_t c) {
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

inline bool isNameChar(char32_t c) {
  return isNameStartChar(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Decodes one well-formed UTF-8 sequence (no overlong forms, surrogates or
// values above U+10FFFF); returns its length, or 0 when it is invalid.
inline std::size_t decodeUtf8(const unsigned char* s, std::size_t n, char32_t& cp) {
  const unsigned char b = s[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    if (n < 2 || (s[1] & 0xC0) != 0x80) return 0;
    cp = char32_t(b & 0x1F) << 6 | (s[1] & 0x3F);
    return 2;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    if (n < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
    if (b == 0xE0 && s[1] < 0xA0) return 0;
    if (b == 0xED && s[1] > 0x9F) return 0;
    cp = char32_t(b & 0x0F) << 12 | char32_t(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (n < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return 0;
    if (b == 0xF0 && s[1] < 0x90) return 0;
    if (b == 0xF4 && s[1] > 0x8F) return 0;
    cp = char32_t(b & 0x07) << 18 | char32_t(s[1] & 0x3F) << 12 | char32_t(s[2] & 0x3F) << 6 | (s[3] & 0x3F);
    return 4;
  }
  return 0;
}

}  // namespace tarvo::xml::detail

// The 252 named character entities of HTML 4.01 (generated into
// html4_entities.cpp by gen_html4_entities.py).
namespace tarvo::xml {

// The UTF-8 text of the entity `name` (written without '&' and ';'), or an
// empty view when HTML 4.01 defines no such entity. Names are case-sensitive.
std::string_view LookupHTML4Entity(std::string_view name);

// The table's size and its names in byte order, for checking the table.
std::size_t HTML4EntityCount();
std::string_view HTML4EntityName(std::size_t i);

}  // namespace tarvo::xml
