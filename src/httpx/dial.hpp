// How a client finds and reaches hosts when it opens its own connections:
// a resolver and a TCP connector behind one interface, so tests can route
// names to a loopback server while the address rule still runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "netaddr/netaddr.hpp"

namespace tarvo::httpx {

class Dialer {
 public:
  virtual ~Dialer() = default;
  // The addresses of a host name, in the resolver's order.
  virtual Result<std::vector<netaddr::Addr>> Resolve(const Context& ctx, const std::string& host) const = 0;
  // A connected TCP socket (the caller owns the descriptor).  The attempt
  // ends when `ctx` ends.
  virtual Result<int> Connect(const Context& ctx, const netaddr::Addr& addr, std::uint16_t port) const = 0;
};

// The system resolver (getaddrinfo, both families) and a plain connect().
std::shared_ptr<const Dialer> SystemDialer();

// Each connection attempt is bounded by this as well as by the request.
inline constexpr std::chrono::seconds kDialAttemptTimeout{10};

// "ip:port", with the IPv6 text in brackets and without zone.
std::string hostPort(const netaddr::Addr& addr, std::uint16_t port);

// A literal address (with or without the brackets of IPv6) is itself;
// anything else goes to the dialer's resolver.
Result<std::vector<netaddr::Addr>> lookupHost(const Context& ctx, const Dialer& dialer, std::string_view host);

// Connects to the addresses in order, each attempt bounded by
// kDialAttemptTimeout; returns the first connected socket, else the last
// error.  When `ctx` ends, its error is returned.
Result<int> dialAddresses(const Context& ctx, const Dialer& dialer, const std::vector<netaddr::Addr>& addrs,
                          std::uint16_t port);

}  // namespace tarvo::httpx
