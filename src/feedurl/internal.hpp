// The steps of building a feed-URL key, exposed for their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "netaddr/netaddr.hpp"

namespace tarvo::feedurl {

// Host text (already lower-cased, zone as written) to its canonical form:
// trailing dots removed, IP addresses in their canonical text, classic
// numeric IPv4 forms as dotted quads, other names through IDNA ToASCII.
std::string canonicalHost(std::string_view host);

// The classic numeric IPv4 forms: one to four parts, each decimal, octal
// (leading "0") or hexadecimal (leading "0x"), the last part filling the
// remaining bytes ("127.1", "0x7f.1", "2130706433").
std::optional<netaddr::Addr> parseNumericIPv4(std::string_view host);

// An escaped path with dot segments removed ("." dropped, ".." removing
// the last non-empty kept segment) and percent-escapes normalised.
std::string normalizeEscapedPath(std::string_view path);

// Escapes of unreserved bytes decoded, other escapes in upper-case
// hexadecimal; a "%" not followed by two hexadecimal digits stays as it is.
std::string normalizePercentEscapes(std::string_view s);

std::optional<std::uint8_t> hexValue(char c);
// A-Z, a-z, 0-9, "-", ".", "_" and "~".
bool unreservedByte(std::uint8_t b);
// a-f as A-F; every other character unchanged.
char upperHex(char c);

}  // namespace tarvo::feedurl
