// IP addresses and prefixes: strict text parsing, RFC 5952 printing
// (IPv4-mapped IPv6 addresses print as dotted quads), prefix containment
// and the usual address classes.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tarvo::netaddr {

// An IPv4 or IPv6 address, optionally with an IPv6 zone kept as text.
// The default value is no address (IsValid() is false).
class Addr {
 public:
  Addr() = default;
  static Addr From4(const std::array<std::uint8_t, 4>& b);
  static Addr From16(const std::array<std::uint8_t, 16>& b);

  bool IsValid() const { return family_ != Family::none; }
  bool Is4() const { return family_ == Family::v4; }
  bool Is6() const { return family_ == Family::v6; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // The IPv4 address inside an IPv4-mapped IPv6 address; any other address unchanged.
  Addr Unmap() const;
  // 32, 128, or 0 for no address.
  int BitLen() const;

  const std::string& Zone() const { return zone_; }
  // The same address with the zone replaced (ignored for IPv4 and no address).
  Addr WithZone(std::string zone) const;

  // The address bytes; an IPv4 address as its IPv4-mapped IPv6 form.
  const std::array<std::uint8_t, 16>& As16() const { return bytes_; }
  // The last four bytes (the address itself for IPv4).
  std::array<std::uint8_t, 4> As4() const;

  // Address classes. An IPv4-mapped IPv6 address is judged as its IPv4 address.
  bool IsUnspecified() const;         // 0.0.0.0, ::
  bool IsLoopback() const;            // 127.0.0.0/8, ::1
  bool IsPrivate() const;             // 10/8, 172.16/12, 192.168/16, fc00::/7
  bool IsMulticast() const;           // 224.0.0.0/4, ff00::/8
  bool IsLinkLocalUnicast() const;    // 169.254.0.0/16, fe80::/10
  bool IsLinkLocalMulticast() const;  // 224.0.0.0/24, ff02::/16 (any flags)
  // Not unspecified, limited broadcast, loopback, multicast or link-local unicast.
  bool IsGlobalUnicast() const;

  // Dotted quad for IPv4 and IPv4-mapped addresses, RFC 5952 otherwise,
  // then "%" and the zone when there is one; "invalid IP" for no address.
  std::string String() const;

  friend bool operator==(const Addr&, const Addr&) = default;

 private:
  enum class Family : std::uint8_t { none, v4, v6 };
  Family family_ = Family::none;
  std::array<std::uint8_t, 16> bytes_{};
  std::string zone_;
};

// Strict parsing: IPv4 as four decimal numbers 0-255 without leading zeros;
// IPv6 in any RFC 4291 text form (hexadecimal groups, one "::", a trailing
// dotted quad), optionally followed by "%" and a non-empty zone.
Result<Addr> ParseAddr(std::string_view s);

// An address and a number of leading bits, as in "10.0.0.0/8".
class Prefix {
 public:
  Prefix() = default;
  Prefix(Addr addr, int bits) : addr_(std::move(addr)), bits_(bits) {}

  const Addr& addr() const { return addr_; }
  int Bits() const { return bits_; }
  bool IsValid() const { return addr_.IsValid() && bits_ >= 0 && bits_ <= addr_.BitLen(); }
  // Whether `a` has the prefix's leading bits. Families must match (an
  // IPv4-mapped address is IPv6 here; Unmap it to test IPv4 ranges), and an
  // address with a zone is never contained.
  bool Contains(const Addr& a) const;
  // The address text, "/" and the bit count; an IPv4-mapped address is
  // written "::ffff:" and its dotted quad, so that the text reads back.
  std::string String() const;

  friend bool operator==(const Prefix&, const Prefix&) = default;

 private:
  Addr addr_;
  int bits_ = -1;
};

// "address/bits" with an address without zone and bits in decimal without
// leading zeros, 0 to 32 for IPv4 and 0 to 128 for IPv6.
Result<Prefix> ParsePrefix(std::string_view s);

}  // namespace tarvo::netaddr
