// URL parsing, reference resolution and escaping: the one URL parser of
// the program. Lenient on paths (spaces and non-ASCII are accepted and
// escaped when printed), strict on hosts and escapes; user information up
// to the last "@"; the raw query kept as written; the fragment cut at the
// first "#". The printed form of a parsed URL is stable: printing,
// parsing and printing again gives the same text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::url {

// User name and optional password of a URL, both decoded.
struct Userinfo {
  std::string username;
  std::string password;
  bool passwordSet = false;

  // The escaped form: user name, and ":" and the password when one was given.
  std::string String() const;

  friend bool operator==(const Userinfo&, const Userinfo&) = default;
};

// A parsed URL: scheme:opaque?query#fragment or
// scheme://userinfo@host/path?query#fragment.
struct URL {
  std::string Scheme;              // lower case
  std::string Opaque;              // the encoded text after "scheme:" when it does not begin with "/"
  std::optional<Userinfo> User;    // present when the authority had an "@"
  std::string Host;                // host or host:port, IPv6 literals in brackets, decoded
  std::string Path;                // decoded
  std::string RawPath;             // the original escaping when it differs from the default one, else empty
  bool OmitHost = false;           // "scheme:/path" without "//": print no empty authority
  bool ForceQuery = false;         // a "?" with an empty query
  std::string RawQuery;            // the query as written, without "?"
  std::string Fragment;            // decoded, without "#"
  std::string RawFragment;         // the original escaping when it differs from the default one

  std::string String() const;
  // The path in escaped form: RawPath when it is a valid escaping of Path, else Path escaped.
  std::string EscapedPath() const;
  // The fragment in escaped form, by the same rule.
  std::string EscapedFragment() const;
  // The host without port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The digits after the host's last ":", or empty.
  std::string Port() const;
  // Whether the URL has a scheme.
  bool IsAbs() const { return !Scheme.empty(); }
  // `ref` resolved against this URL as base (RFC 3986 section 5.2, with dot-segment removal).
  URL ResolveReference(const URL& ref) const;
  // The escaped path and query as sent in an HTTP request line ("/" for an empty path).
  std::string RequestURI() const;

  friend bool operator==(const URL&, const URL&) = default;
};

// Parses an absolute URL or a relative reference. Errors read
// `parse "<text>": <reason>`.
Result<URL> Parse(std::string_view raw);

// Escaping of one path segment ("/" is escaped too) and its inverse.
std::string PathEscape(std::string_view s);
Result<std::string> PathUnescape(std::string_view s);
// Escaping of one query component (space as "+") and its inverse ("+" as space).
std::string QueryEscape(std::string_view s);
Result<std::string> QueryUnescape(std::string_view s);

}  // namespace tarvo::url
