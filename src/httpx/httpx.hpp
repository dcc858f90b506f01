// The httpx module: HTTP(S) clients on libcurl. `Client` is the plain
// client; `SafeClient` and its kin are restricted to public addresses for
// URLs taken from feeds and pages. A `Dialer` decides how a client resolves
// and connects, so tests can route names to a loopback server while the
// address rule still runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/version.hpp"
#include "netaddr/netaddr.hpp"
#include "url/url.hpp"

namespace tarvo::httpx {

// --------------------------------------------------------------------------
// How a client finds and reaches hosts when it opens its own connections:
// a resolver and a TCP connector behind one interface, so tests can route
// names to a loopback server while the address rule still runs.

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

// --------------------------------------------------------------------------
// HTTP(S) GET on libcurl with our own redirect loop, one time-out over the
// whole exchange, gzip decoding and a body read that stops where the caller
// says.  `Client` is the plain client; the restricted ones follow.
// Clients are values: copies share their settings and their pool of curl
// handles, and may be used from many threads at once.

using tarvo::DefaultUserAgent;

// Header fields in order; names compare without regard to case.
class Header {
 public:
  // The first value of `name`, or "".
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name by one.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A GET request: the URL and extra header fields ("Accept" and the like).
// A client with a user agent of its own replaces the "User-Agent" field.
struct Request {
  std::string URL;
  httpx::Header Header;
};

// The final response of an exchange (after redirects).
struct Response {
  int StatusCode = 0;
  std::string Status;       // code and reason phrase, as "404 Not Found"
  httpx::Header Header;     // without Content-Encoding/Content-Length when the body was gzip-decoded
  std::string URL;          // the URL that produced this response
  std::string Body;         // decoded; filled by Get only
};

// What Stream does with the final response.
struct BodySink {
  // Called once, before any body byte; returning false skips the body.
  std::function<bool(const Response& head)> head;
  // Called with each piece of the decoded body in order; returning false
  // stops reading (that is no error).
  std::function<bool(std::string_view chunk)> data;
};

// The standard reason phrase of a status code, or "".
std::string_view StatusText(int code);

class Client {
 public:
  using Duration = Context::Clock::duration;

  // No time-out, no user agent of its own (a request keeps its own
  // "User-Agent", else gets DefaultUserAgent), libcurl's own connections.
  Client();
  // `timeout` bounds each whole exchange (zero: none); `userAgent` is
  // trimmed, and a blank one becomes DefaultUserAgent.  Up to 10 redirects
  // are followed; any address may be contacted.
  Client(Duration timeout, std::string_view userAgent);

  // The same settings, reaching hosts through `dialer` (its own resolver and
  // connector; no proxy).  Safe clients keep the address rule on top of it.
  Client WithDialer(std::shared_ptr<const Dialer> dialer) const;

  Duration Timeout() const;
  const std::string& UserAgent() const;  // "" when it has none of its own
  bool Safe() const;

  // Sends the GET and reads at most limit + 1 bytes of the decoded body,
  // so the caller can tell a body larger than `limit` and refuse it.
  // Failures read `Get "<url>": <cause>`, passwords masked.
  Result<Response> Get(const Context& ctx, const Request& req, std::size_t limit) const;
  // Sends the GET and hands the final response's body to `sink`.
  Result<Response> Stream(const Context& ctx, const Request& req, const BodySink& sink) const;

  struct Impl;

 private:
  explicit Client(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;

  friend Client SafeClientFrom(const Client& client);
};

// --------------------------------------------------------------------------
// Restricted clients for URLs taken from feeds and web pages: at most three
// redirects, only to http(s) URLs with a host; no proxy; connections only
// to public internet addresses, checked on the addresses actually dialled
// (every hop resolves once and connects only to what passed).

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
