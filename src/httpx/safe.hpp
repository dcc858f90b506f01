// Restricted clients for URLs taken from feeds and web pages: at most three
// redirects, only to http(s) URLs with a host; no proxy; connections only
// to public internet addresses, checked on the addresses actually dialled
// (every hop resolves once and connects only to what passed).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "httpx/client.hpp"
#include "httpx/dial.hpp"
#include "netaddr/netaddr.hpp"
#include "url/url.hpp"

namespace tarvo::httpx {

// SafeClientFrom(Client(timeout, userAgent)).
Client SafeClient(Client::Duration timeout, std::string_view userAgent);

// A restricted copy of `client`: its time-out, user agent and dialer (the
// system's when it has none), with the redirect and address rules added.
// The given client is not changed; a safe client stays as safe.
Client SafeClientFrom(const Client& client);

// No error for an "http" or "https" URL with a host name; else
// "invalid icon url".
Status ValidateURL(const url::URL& u);

// Resolves `host` once, keeps the addresses publicIP accepts (in the
// resolver's order) and connects to the first that answers, each attempt
// bounded by 10 seconds and by `ctx`.  "host has no public addresses" when
// none passed; else the last connection error.  Returns the socket.
Result<int> SafeDialContext(const Context& ctx, const Dialer& dialer, std::string_view host, std::uint16_t port);

// Whether an address may be contacted: IPv4-embedded and IPv4-mapped forms
// are judged as their IPv4 address; loopback, private, unspecified,
// multicast, link-local, broadcast and 21 special-purpose ranges are not.
bool publicIP(const netaddr::Addr& addr);

// The IPv4 address inside ::a.b.c.d or ::ffff:0:a.b.c.d, else nothing.
std::optional<netaddr::Addr> ipv4Embedded(const netaddr::Addr& addr);

// The addresses of `host` that publicIP accepts, in the resolver's order,
// or "host has no public addresses".
Result<std::vector<netaddr::Addr>> publicAddresses(const Context& ctx, const Dialer& dialer, std::string_view host);

// The redirect rule of a safe client, given the number of requests already
// made in the exchange and the next URL.
Status safeRedirect(int requestsMade, const url::URL& next);

}  // namespace tarvo::httpx
