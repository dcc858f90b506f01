#include "netaddr/netaddr.hpp"

#include <fmt/format.h>

#include "base/quote.hpp"

namespace tarvo::netaddr {

namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Gives -1 for anything but a hexadecimal digit, which parse6 takes as the end of a group.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error parseError(std::string_view in, std::string_view why) {
  return Error(fmt::format("parse IP address {}: {}", quote(in), why));
}

// Four decimal fields 0-255 without leading zeros; `why` names the fault.
bool parse4(std::string_view s, std::array<std::uint8_t, 4>& out, std::string_view& why) {
  int field = 0;
  int value = 0;
  int digits = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      // The field so far is a lone "0", so any further digit is refused: "0" passes, "00" and "01"
      // do not.
      if (digits == 1 && value == 0) {
        why = "IPv4 field has octet with leading zero";
        return false;
      }
      value = value * 10 + (c - '0');
      ++digits;
      // Tested after each digit, so `value` never passes 2559 (255 * 10 + 9) and a long run of
      // digits cannot overflow it.
      if (value > 255) {
        why = "IPv4 field has value >255";
        return false;
      }
    } else if (c == '.') {
      if (digits == 0) {
        why = "IPv4 field must have at least one digit";
        return false;
      }
      // The fourth number is stored only after the loop, so a dot seen here would start a fifth;
      // the test also keeps the write below within out[0] to out[2].
      if (field == 3) {
        why = "IPv4 address too long";
        return false;
      }
      out[field++] = static_cast<std::uint8_t>(value);
      value = 0;
      digits = 0;
    } else {
      why = "unexpected character in IPv4 address";
      return false;
    }
  }
  // The text is empty or ends in a dot: "1.2.3." lacks the last digit, "1.2." lacks a whole field.
  if (digits == 0) {
    why = field == 3 ? "IPv4 field must have at least one digit" : "IPv4 address too short";
    return false;
  }
  if (field != 3) {
    why = "IPv4 address too short";
    return false;
  }
  out[3] = static_cast<std::uint8_t>(value);
  return true;
}

// Fills `ip` from the left, two bytes a group, with `i` as the next free byte, and notes in
// `ellipsis` where "::" stood. How many zeros "::" stands for is known only at the end, when the
// groups after it are moved to the right.
bool parse6(std::string_view s, std::array<std::uint8_t, 16>& ip, std::string_view& why) {
  ip.fill(0);
  int ellipsis = -1;  // byte index where "::" stands
  int i = 0;
  // Taken before the loop, which wants a group first; a single leading colon is thus refused there
  // for having no digit.
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return true;
  }
  while (i < 16) {
    std::size_t off = 0;
    int acc = 0;
    while (off < s.size()) {
      int d = hexDigit(s[off]);
      if (d < 0) break;
      // A fifth digit is refused before it is added, so `acc` fits the two bytes written below.
      if (off == 4) {
        why = "IPv6 field has more than 4 digits";
        return false;
      }
      acc = acc * 16 + d;
      ++off;
    }
    if (off < s.size() && s[off] == '.') {
      // A dotted quad stands for the last two groups.
      if (ellipsis < 0 && i != 12) {
        why = "embedded IPv4 address must replace the final 2 fields of the address";
        return false;
      }
      // After a "::" the quad may start at any `i` up to 12; beyond that its four bytes would run
      // past the array.
      if (i + 4 > 16) {
        why = "too many hex fields to fit an embedded IPv4 at the end of the address";
        return false;
      }
      std::array<std::uint8_t, 4> v4{};
      // `s` still starts at the quad's first digit, since `off` alone has moved, so parse4 reads
      // those digits again as decimal.
      if (!parse4(s, v4, why)) return false;
      for (int k = 0; k < 4; ++k) ip[i + k] = v4[k];
      i += 4;
      s = {};
      break;
    }
    if (off == 0) {
      why = "each colon-separated field must have at least one digit";
      return false;
    }
    ip[i] = static_cast<std::uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<std::uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':') {
      why = "unexpected character, want colon";
      return false;
    }
    // Refuses "1:" and guarantees the character that s[0] reads after the colon is removed.
    if (s.size() == 1) {
      why = "colon must be followed by more characters";
      return false;
    }
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) {
        why = "multiple :: in address";
        return false;
      }
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  // Text is left over only when the loop stopped because all 16 bytes were filled, as with the "9"
  // of "1:2:3:4:5:6:7:8:9".
  if (!s.empty()) {
    why = "trailing garbage after address";
    return false;
  }
  if (i < 16) {
    if (ellipsis < 0) {
      why = "address string too short";
      return false;
    }
    // For "1::2", i is 4 and ellipsis 2, so n is 12: bytes 2-3 move to 14-15 and bytes 2-13 become
    // zero. The copy runs from the top down because source and target may overlap.
    int n = 16 - i;
    for (int j = i - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    for (int j = ellipsis; j < ellipsis + n; ++j) ip[j] = 0;
  } else if (ellipsis >= 0) {
    why = "the :: must expand to at least one field of zeros";
    return false;
  }
  return true;
}

std::string dotted(const std::array<std::uint8_t, 4>& b) {
  return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

}  // namespace

// Writes the mapped prefix too, so that As16 needs no conversion and As4 reads bytes 12-15
// whatever the family.
Addr Addr::From4(const std::array<std::uint8_t, 4>& b) {
  Addr a;
  a.family_ = Family::v4;
  for (std::size_t i = 0; i < kMappedPrefix.size(); ++i) a.bytes_[i] = kMappedPrefix[i];
  for (int i = 0; i < 4; ++i) a.bytes_[12 + i] = b[i];
  return a;
}

// The bytes are not examined: a mapped address stays IPv6 until Unmap is called.
Addr Addr::From16(const std::array<std::uint8_t, 16>& b) {
  Addr a;
  a.family_ = Family::v6;
  a.bytes_ = b;
  return a;
}

bool Addr::Is4In6() const {
  if (!Is6()) return false;
  for (std::size_t i = 0; i < kMappedPrefix.size(); ++i) {
    if (bytes_[i] != kMappedPrefix[i]) return false;
  }
  return true;
}

Addr Addr::Unmap() const {
  if (!Is4In6()) return *this;
  return From4(As4());
}

int Addr::BitLen() const {
  switch (family_) {
    case Family::v4:
      return 32;
    case Family::v6:
      return 128;
    case Family::none:
      break;
  }
  return 0;
}

Addr Addr::WithZone(std::string zone) const {
  Addr a = *this;
  if (Is6()) a.zone_ = std::move(zone);
  return a;
}

std::array<std::uint8_t, 4> Addr::As4() const {
  return {bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
}

// Compares bytes only, so a zone makes no difference. The validity test has to come first, because
// a default address is all zero bytes too.
bool Addr::IsUnspecified() const {
  Addr a = Unmap();
  if (!a.IsValid()) return false;
  if (a.Is4()) return a.As4() == std::array<std::uint8_t, 4>{};
  return a.bytes_ == std::array<std::uint8_t, 16>{};
}

bool Addr::IsLoopback() const {
  Addr a = Unmap();
  if (a.Is4()) return a.bytes_[12] == 127;
  if (a.Is6()) {
    std::array<std::uint8_t, 16> one{};
    one[15] = 1;
    return a.bytes_ == one;
  }
  return false;
}

// The mask 0xf0 lets the second byte run from 16 to 31 (31 & 0xf0 is 16, 32 & 0xf0 is 32); 0xfe
// lets the first IPv6 byte be fc or fd.
bool Addr::IsPrivate() const {
  Addr a = Unmap();
  if (a.Is4()) {
    auto b = a.As4();
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
  }
  if (a.Is6()) return (a.bytes_[0] & 0xfe) == 0xfc;
  return false;
}

bool Addr::IsMulticast() const {
  Addr a = Unmap();
  if (a.Is4()) return (a.bytes_[12] & 0xf0) == 0xe0;
  if (a.Is6()) return a.bytes_[0] == 0xff;
  return false;
}

// 0xc0 keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
bool Addr::IsLinkLocalUnicast() const {
  Addr a = Unmap();
  if (a.Is4()) return a.bytes_[12] == 169 && a.bytes_[13] == 254;
  if (a.Is6()) return a.bytes_[0] == 0xfe && (a.bytes_[1] & 0xc0) == 0x80;
  return false;
}

// 0x0f drops the flag bits and keeps the scope, so ff02 and ff12 both match.
bool Addr::IsLinkLocalMulticast() const {
  Addr a = Unmap();
  if (a.Is4()) return a.bytes_[12] == 224 && a.bytes_[13] == 0 && a.bytes_[14] == 0;
  if (a.Is6()) return a.bytes_[0] == 0xff && (a.bytes_[1] & 0x0f) == 0x02;
  return false;
}

bool Addr::IsGlobalUnicast() const {
  Addr a = Unmap();
  if (!a.IsValid()) return false;
  if (a.Is4() && a.As4() == std::array<std::uint8_t, 4>{255, 255, 255, 255}) return false;
  return !a.IsUnspecified() && !a.IsLoopback() && !a.IsMulticast() && !a.IsLinkLocalUnicast();
}

std::string Addr::String() const {
  if (!IsValid()) return "invalid IP";
  std::string out;
  if (Is4()) {
    out = dotted(As4());
  } else if (Is4In6()) {
    // A zone belongs to IPv6 only: with one, the mapped prefix stays so that
    // the text parses back.
    out = zone_.empty() ? dotted(As4()) : "::ffff:" + dotted(As4());
  } else {
    // RFC 5952: the longest run of two or more zero groups becomes "::",
    // the first one when two runs are equally long.
    int bestStart = -1;
    int bestLen = 0;
    for (int g = 0; g < 8;) {
      if (bytes_[2 * g] == 0 && bytes_[2 * g + 1] == 0) {
        int start = g;
        while (g < 8 && bytes_[2 * g] == 0 && bytes_[2 * g + 1] == 0) ++g;
        if (g - start > bestLen) {
          bestStart = start;
          bestLen = g - start;
        }
      } else {
        ++g;
      }
    }
    if (bestLen < 2) bestStart = -1;
    for (int g = 0; g < 8; ++g) {
      if (g == bestStart) {
        out += "::";
        // One less than the run, since the loop's own ++g takes the last step to the group after
        // it.
        g += bestLen - 1;
        continue;
      }
      // No colon at the start or right after "::", which already ends in one.
      if (!out.empty() && out.back() != ':') out += ':';
      fmt::format_to(std::back_inserter(out), "{:x}", (bytes_[2 * g] << 8) | bytes_[2 * g + 1]);
    }
  }
  if (!zone_.empty()) {
    out += '%';
    out += zone_;
  }
  return out;
}

Result<Addr> ParseAddr(std::string_view s) {
  std::string_view why;
  for (char c : s) {
    if (c == '.') {
      std::array<std::uint8_t, 4> b{};
      if (!parse4(s, b, why)) return Fail(parseError(s, why));
      return Addr::From4(b);
    }
    if (c == ':') {
      std::string_view body = s;
      std::string zone;
      // Splits at the first '%', so a later one becomes part of the zone.
      if (auto pct = s.find('%'); pct != std::string_view::npos) {
        body = s.substr(0, pct);
        zone = std::string(s.substr(pct + 1));
        if (zone.empty()) return Fail(parseError(s, "zone must be a non-empty string"));
      }
      std::array<std::uint8_t, 16> b{};
      if (!parse6(body, b, why)) return Fail(parseError(s, why));
      return Addr::From16(b).WithZone(std::move(zone));
    }
    if (c == '%') return Fail(parseError(s, "missing IPv6 address"));
  }
  return Fail(parseError(s, "unable to parse IP"));
}

bool Prefix::Contains(const Addr& a) const {
  if (!IsValid() || !a.IsValid() || !a.Zone().empty()) return false;
  if (a.Is4() != addr_.Is4()) return false;
  const auto& x = addr_.As16();
  const auto& y = a.As16();
  // An IPv4 prefix counts its bits from byte 12, past the mapped prefix.
  int offset = addr_.Is4() ? 12 : 0;
  int bits = bits_;
  for (int i = offset; bits > 0; ++i, bits -= 8) {
    std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((x[i] & mask) != (y[i] & mask)) return false;
  }
  return true;
}

std::string Prefix::String() const {
  if (!IsValid()) return "invalid Prefix";
  // A mapped address's bits count in IPv6: its dotted quad alone would
  // read back as IPv4, with at most 32 bits.
  if (addr_.Is4In6()) return fmt::format("::ffff:{}/{}", addr_.String(), bits_);
  return fmt::format("{}/{}", addr_.String(), bits_);
}

Result<Prefix> ParsePrefix(std::string_view s) {
  auto slash = s.rfind('/');
  if (slash == std::string_view::npos) {
    return Fail(fmt::format("parse prefix {}: no '/'", quote(s)));
  }
  auto addr = ParseAddr(s.substr(0, slash));
  if (!addr) return Fail(Wrap(fmt::format("parse prefix {}", quote(s)), addr.error()));
  if (!addr->Zone().empty()) {
    return Fail(fmt::format("parse prefix {}: IPv6 zones cannot be present in a prefix", quote(s)));
  }
  std::string_view bitsText = s.substr(slash + 1);
  // At most three digits keep `bits` under 1000, so it cannot overflow before the comparison with
  // BitLen. A lone "0" is allowed.
  bool ok = !bitsText.empty() && bitsText.size() <= 3 && !(bitsText.size() > 1 && bitsText[0] == '0');
  int bits = 0;
  for (std::size_t i = 0; ok && i < bitsText.size(); ++i) {
    const char c = bitsText[i];
    if (c < '0' || c > '9') ok = false;
    else bits = bits * 10 + (c - '0');
  }
  if (!ok || bits > addr->BitLen()) {
    return Fail(fmt::format("parse prefix {}: bad bits after slash: {}", quote(s), quote(bitsText)));
  }
  return Prefix(*addr, bits);
}

}  // namespace tarvo::netaddr
