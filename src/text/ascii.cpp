/*
 * Builds the string-level helpers on the per-character ones: the copying lower-caser runs the
 * in-place one, and equality is a length check followed by the prefix comparison.
 */
#include "text/text.hpp"

#include <cstdint>
#include <cstring>

namespace tarvo::text {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  AsciiLowerInPlace(out);
  return out;
}

void AsciiLowerInPlace(std::string& s) {
  for (char& c : s) c = AsciiLower(c);
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiStartsWithFold(a, b);
}

bool AsciiStartsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(s[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

std::string_view TrimAsciiSpace(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsAscii(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  // Checks eight bytes per step by masking their top bits, so byte order does not matter; 17 bytes
  // take two steps and leave one byte for the loop below.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  }
  return true;
}

}  // namespace tarvo::text
