/*
 * Decides which addresses and URLs a restricted client may reach. A dial runs from SafeDialContext
 * through publicAddresses, which filters the lookup with publicIP, and the filtered list itself
 * goes on to dialAddresses, so the host name is not needed again. publicIP first reduces an
 * address to the IPv4 address it carries, if there is one, so the range table needs no extra rows
 * for those spellings. Redirects take a separate path through safeRedirect, which reuses
 * ValidateURL.
 */
#include "httpx/httpx.hpp"

#include <array>

namespace tarvo::httpx {
namespace {

// The special-purpose ranges that are never contacted, in the order tested.
const std::vector<netaddr::Prefix>& refusedRanges() {
  // Built on the first call; C++ makes this initialisation safe when several threads dial at once.
  static const std::vector<netaddr::Prefix> ranges = [] {
    constexpr std::array<const char*, 21> texts = {
        "0.0.0.0/8",     "100.64.0.0/10", "192.0.0.0/24",   "192.0.2.0/24",   "192.88.99.0/24",
        "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "240.0.0.0/4",  "::/8",
        "64:ff9b::/96",  "64:ff9b:1::/48", "100::/64",      "2001::/32",      "2001:2::/48",
        "2001:10::/28",  "2001:20::/28",   "2001:db8::/32", "3fff::/20",      "2002::/16",
        "fec0::/10",
    };
    std::vector<netaddr::Prefix> out;
    for (const char* t : texts) {
      if (auto p = netaddr::ParsePrefix(t)) out.push_back(*p);
    }
    return out;
  }();
  return ranges;
}

}  // namespace

Client SafeClient(Client::Duration timeout, std::string_view userAgent) {
  return SafeClientFrom(Client(timeout, userAgent));
}

Status ValidateURL(const url::URL& u) {
  if ((u.Scheme != "http" && u.Scheme != "https") || u.Hostname().empty()) return Fail("invalid icon url");
  return {};
}

std::optional<netaddr::Addr> ipv4Embedded(const netaddr::Addr& addr) {
  if (!addr.Is6()) return std::nullopt;
  const auto& b = addr.As16();
  for (int i = 0; i < 8; ++i) {
    if (b[i] != 0) return std::nullopt;
  }
  // ::ffff:a.b.c.d has 0xff in bytes 10 and 11, so it matches neither form here; publicIP handles
  // it with Unmap.
  const bool compatible = b[8] == 0 && b[9] == 0 && b[10] == 0 && b[11] == 0;  // ::a.b.c.d
  const bool translated = b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0;  // ::ffff:0:a.b.c.d
  if (!compatible && !translated) return std::nullopt;
  return netaddr::Addr::From4({b[12], b[13], b[14], b[15]});
}

bool publicIP(const netaddr::Addr& addr) {
  if (!addr.IsValid()) return false;
  netaddr::Addr a = addr.WithZone("");
  if (auto v4 = ipv4Embedded(a)) return publicIP(*v4);
  a = a.Unmap();
  if (!a.IsGlobalUnicast() || a.IsLoopback() || a.IsPrivate() || a.IsUnspecified() || a.IsMulticast() ||
      a.IsLinkLocalUnicast() || a.IsLinkLocalMulticast()) {
    return false;
  }
  for (const auto& p : refusedRanges()) {
    if (p.addr().Is4() == a.Is4() && p.Contains(a)) return false;
  }
  return true;
}

Result<std::vector<netaddr::Addr>> publicAddresses(const Context& ctx, const Dialer& dialer, std::string_view host) {
  auto all = lookupHost(ctx, dialer, host);
  if (!all) return Fail(all.error());
  std::vector<netaddr::Addr> out;
  for (auto& a : *all) {
    if (publicIP(a)) out.push_back(std::move(a));
  }
  if (out.empty()) return Fail("host has no public addresses");
  return out;
}

Result<int> SafeDialContext(const Context& ctx, const Dialer& dialer, std::string_view host, std::uint16_t port) {
  auto addrs = publicAddresses(ctx, dialer, host);
  if (!addrs) return Fail(addrs.error());
  return dialAddresses(ctx, dialer, *addrs, port);
}

Status safeRedirect(int requestsMade, const url::URL& next) {
  // The first request counts too: with 3 made, the third redirect may go ahead; with 4 made, the
  // next is refused.
  if (requestsMade >= 4) return Fail("too many redirects");
  // ValidateURL's own text names icons; a feed or page follows redirects too.
  if (!ValidateURL(next)) return Fail("redirect to a URL that is not http(s) or has no host");
  return {};
}

}  // namespace tarvo::httpx
