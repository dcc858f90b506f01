// ASCII character classes, case mapping and comparison, for keywords,
// tag names, media types and other protocol text whose letters are ASCII.
// Bytes of 0x80 and above are never letters, digits or space and pass
// through unchanged; for Unicode white space see text/unicode.hpp.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::text {

constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
// ASCII white space as HTML and the WHATWG standards define it: tab, line
// feed, form feed, carriage return and space (not vertical tab).
constexpr bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr char AsciiLower(char c) {
  return static_cast<char>(c + (static_cast<unsigned>(c - 'A') < 26u ? 'a' - 'A' : 0));
}
std::string AsciiLower(std::string_view s);
void AsciiLowerInPlace(std::string& s);

// Whether a and b are equal, ASCII letters compared ignoring case.
bool AsciiEqualFold(std::string_view a, std::string_view b);
// Whether s begins with prefix, ASCII letters compared ignoring case.
bool AsciiStartsWithFold(std::string_view s, std::string_view prefix);

// s without leading and trailing ASCII white space (IsAsciiSpace).
std::string_view TrimAsciiSpace(std::string_view s);

// Whether every byte of s is below 0x80.
bool IsAscii(std::string_view s);

}  // namespace tarvo::text
