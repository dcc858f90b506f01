// HTTP(S) GET on libcurl with our own redirect loop, one time-out over the
// whole exchange, gzip decoding and a body read that stops where the caller
// says.  `Client` is the plain client; safe.hpp makes restricted ones.
// Clients are values: copies share their settings and their pool of curl
// handles, and may be used from many threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/version.hpp"
#include "httpx/dial.hpp"

namespace tarvo::httpx {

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

}  // namespace tarvo::httpx
