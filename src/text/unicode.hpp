// UTF-8 decoding and encoding, Unicode character classes and white-space
// trimming/collapsing. Invalid UTF-8 never fails: each invalid byte counts as
// U+FFFD for classification and is kept unchanged in outputs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded code point: `cp` is U+FFFD and `size` 1 for an invalid byte
// (stray continuation byte, overlong form, surrogate, value above U+10FFFF or
// a sequence cut short).
struct Rune {
  char32_t cp;
  std::size_t size;  // bytes consumed, at least 1
  bool valid;
};

// Decodes the code point that starts at s[pos]; pos must be < s.size().
Rune DecodeRune(std::string_view s, std::size_t pos);

// The decoded code point that ends at s[end-1]; end must be > 0. Used for
// scanning backwards; an invalid byte gives U+FFFD of size 1.
Rune DecodeLastRune(std::string_view s, std::size_t end);

// Appends the UTF-8 form of cp; surrogates and values above U+10FFFF are
// written as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);
std::string EncodeUtf8(char32_t cp);

// True when s is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool IsValidUtf8(std::string_view s);

// The number of code points in s, each invalid byte counted as one.
std::size_t CountCodePoints(std::string_view s);

// The Unicode simple lower-case mapping of each code point; invalid bytes
// are kept unchanged.
std::string SimpleLower(std::string_view s);
// SimpleLower, but each invalid byte becomes U+FFFD.
std::string SimpleLowerReplacingInvalid(std::string_view s);

// Unicode White_Space.
bool IsSpace(char32_t cp);
// General category L (Lu, Ll, Lt, Lm, Lo).
bool IsLetter(char32_t cp);
// General category Nd.
bool IsDigit(char32_t cp);
// General category Mn.
bool IsMark(char32_t cp);

// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// Whether s is empty or only Unicode white space.
bool IsBlank(std::string_view s);

// s split at runs of Unicode white space, empty pieces dropped, joined with
// one ASCII space.
std::string CollapseSpace(std::string_view s);

// CollapseSpace done in place.
void CollapseSpaceInPlace(std::string& s);

}  // namespace tarvo::text
