#include "url/url.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "netaddr/netaddr.hpp"
#include "text/text.hpp"

namespace tarvo::url {

namespace {

// Which part of a URL a text belongs to; the escaping rules differ.
enum class Mode { path, pathSegment, host, zone, userPassword, queryComponent, fragment };

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

constexpr bool shouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if (mode == Mode::host || mode == Mode::zone) {
    // Sub-delimiters of a reg-name, ":" of the port and the brackets of an
    // IPv6 literal; "<", ">" and '"' are left alone as well.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::path:
          return c == '?';
        case Mode::pathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::userPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::queryComponent:
          return true;
        case Mode::fragment:
          return false;
        case Mode::host:
        case Mode::zone:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// shouldEscape as a table per mode.
constexpr std::size_t kModes = static_cast<std::size_t>(Mode::fragment) + 1;
constexpr auto kShouldEscape = [] {
  std::array<std::array<bool, 256>, kModes> t{};
  for (std::size_t m = 0; m < kModes; ++m) {
    for (int c = 0; c < 256; ++c) t[m][c] = shouldEscape(static_cast<unsigned char>(c), static_cast<Mode>(m));
  }
  return t;
}();

bool needsEscape(unsigned char c, Mode mode) { return kShouldEscape[static_cast<std::size_t>(mode)][c]; }

Error escapeError(std::string_view s) { return Error("invalid URL escape " + quote(s)); }
Error invalidHostError(std::string_view s) {
  return Error(fmt::format("invalid character {} in host name", quote(s)));
}

Result<std::string> unescape(std::string_view s, Mode mode) {
  std::size_t escapes = 0;
  bool hasPlus = false;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      ++escapes;
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return Fail(escapeError(s.substr(i, 3)));
      }
      // In a host only non-ASCII bytes may be escaped, and "%25" (RFC 6874).
      if (mode == Mode::host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(escapeError(s.substr(i, 3)));
      }
      if (mode == Mode::zone) {
        // Escapes in a zone may only give bytes that could stand there as
        // they are (non-ASCII bytes included, which are printed escaped);
        // brackets cannot, as they would end the literal when printed.
        unsigned char v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        if (s.substr(i, 3) != "%25" && v != ' ' && v < 0x80 && (needsEscape(v, Mode::host) || v == '[' || v == ']')) {
          return Fail(escapeError(s.substr(i, 3)));
        }
      }
      i += 3;
      continue;
    }
    if (c == '+') {
      hasPlus = hasPlus || mode == Mode::queryComponent;
    } else if ((mode == Mode::host || mode == Mode::zone) && c < 0x80 && needsEscape(c, mode)) {
      return Fail(invalidHostError(s.substr(i, 1)));
    } else if (mode == Mode::zone && (c == '[' || c == ']')) {
      return Fail(invalidHostError(s.substr(i, 1)));
    }
    ++i;
  }
  if (escapes == 0 && !hasPlus) return std::string(s);
  std::string out;
  out.reserve(s.size() - 2 * escapes);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
    } else if (c == '+' && mode == Mode::queryComponent) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string escape(std::string_view s, Mode mode) {
  // Most texts need no escaping at all.
  const auto& table = kShouldEscape[static_cast<std::size_t>(mode)];
  if (std::none_of(s.begin(), s.end(), [&](char ch) { return table[static_cast<unsigned char>(ch)]; })) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == Mode::queryComponent) {
      out += '+';
    } else if (table[c]) {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Whether `s` is an escaped path or fragment that needs no further escaping.
bool validEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        continue;
      default:
        if (needsEscape(c, mode)) return false;
    }
  }
  return true;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool hasControlByte(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The scheme before the first ":", when the text starts with one.
Result<std::pair<std::string_view, std::string_view>> getScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string_view(), raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string_view(), raw};
}

Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IPv6 literal, optionally with a zone escaped as "%25" (RFC 6874).
    auto close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return Fail(fmt::format("invalid port {} after host", quote(colonPort)));
    }
    std::string_view literal = host.substr(1, close - 1);
    auto zoneAt = literal.find("%25");
    std::string_view address = literal.substr(0, zoneAt);
    std::string zone;
    if (zoneAt != std::string_view::npos) {
      auto z = unescape(literal.substr(zoneAt), Mode::zone);
      if (!z) return Fail(z.error());
      zone = std::move(*z);
    }
    auto parsed = netaddr::ParseAddr(address);
    if (address.find('%') != std::string_view::npos || !parsed || !parsed->Is6() || zone == "%") {
      return Fail(fmt::format("invalid IPv6 address {} in host", quote(literal)));
    }
    return fmt::format("[{}{}]{}", address, zone, colonPort);
  }
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return Fail(fmt::format("invalid port {} after host", quote(colonPort)));
    }
    // Only one ":" may stand outside brackets: the one before the port.
    if (host.substr(0, colon).find(':') != std::string_view::npos) return Fail(invalidHostError(":"));
  }
  if (auto b = host.find_first_of("[]"); b != std::string_view::npos) {
    return Fail(invalidHostError(host.substr(b, 1)));
  }
  return unescape(host, Mode::host);
}

struct Authority {
  std::optional<Userinfo> user;
  std::string host;
};

Result<Authority> parseAuthority(std::string_view authority) {
  Authority a;
  auto at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  a.host = std::move(*host);
  if (at == std::string_view::npos) return a;
  std::string_view info = authority.substr(0, at);
  if (!validUserinfo(info)) return Fail("invalid userinfo");
  Userinfo u;
  auto colon = info.find(':');
  auto name = unescape(info.substr(0, colon), Mode::userPassword);
  if (!name) return Fail(name.error());
  u.username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto password = unescape(info.substr(colon + 1), Mode::userPassword);
    if (!password) return Fail(password.error());
    u.password = std::move(*password);
    u.passwordSet = true;
  }
  a.user = std::move(u);
  return a;
}

// Sets Path from its escaped form, keeping that form in RawPath when it is a
// valid escaping other than the default one.
Status setPath(URL& u, std::string_view escaped) {
  auto path = unescape(escaped, Mode::path);
  if (!path) return Fail(path.error());
  u.Path = std::move(*path);
  if (escape(u.Path, Mode::path) == escaped || !validEncoded(escaped, Mode::path)) {
    u.RawPath.clear();
  } else {
    u.RawPath = std::string(escaped);
  }
  return {};
}

Status setFragment(URL& u, std::string_view escaped) {
  auto frag = unescape(escaped, Mode::fragment);
  if (!frag) return Fail(frag.error());
  u.Fragment = std::move(*frag);
  if (escape(u.Fragment, Mode::fragment) == escaped || !validEncoded(escaped, Mode::fragment)) {
    u.RawFragment.clear();
  } else {
    u.RawFragment = std::string(escaped);
  }
  return {};
}

Result<URL> parseWithoutFragment(std::string_view raw) {
  URL u;
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  auto scheme = getScheme(raw);
  if (!scheme) return Fail(scheme.error());
  u.Scheme = std::string(scheme->first);
  text::AsciiLowerInPlace(u.Scheme);
  std::string_view rest = scheme->second;

  if (auto q = rest.find('?'); q != std::string_view::npos) {
    if (q + 1 == rest.size()) {
      u.ForceQuery = true;
    } else {
      u.RawQuery = std::string(rest.substr(q + 1));
    }
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!u.Scheme.empty()) {
      // A rootless path after a scheme is opaque (RFC 3986 section 3).
      u.Opaque = std::string(rest);
      return u;
    }
    // A relative-path reference may not have a colon in its first segment:
    // it would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }

  if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    auto a = parseAuthority(authority);
    if (!a) return Fail(a.error());
    u.User = std::move(a->user);
    u.Host = std::move(a->host);
  } else if (!u.Scheme.empty() && rest.starts_with('/')) {
    u.OmitHost = true;
  }
  if (auto st = setPath(u, rest); !st) return Fail(st.error());
  return u;
}

// RFC 3986 section 5.2.4 on an escaped path.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  auto popLast = [&out] {
    auto slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      popLast();
    } else if (in == "/..") {
      in = "/";
      popLast();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      std::size_t end = in.find('/', 1);
      if (end == std::string_view::npos) end = in.size();
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

}  // namespace

std::string Userinfo::String() const {
  std::string s = escape(username, Mode::userPassword);
  if (passwordSet) {
    s += ':';
    s += escape(password, Mode::userPassword);
  }
  return s;
}

Result<URL> Parse(std::string_view raw) {
  if (hasControlByte(raw)) {
    return Fail(Wrap("parse " + quote(raw), Error("invalid control character in URL")));
  }
  auto hash = raw.find('#');
  std::string_view main = raw.substr(0, hash);
  auto u = parseWithoutFragment(main);
  if (!u) return Fail(Wrap("parse " + quote(main), u.error()));
  if (hash != std::string_view::npos) {
    if (auto st = setFragment(*u, raw.substr(hash + 1)); !st) {
      return Fail(Wrap("parse " + quote(raw), st.error()));
    }
  }
  return u;
}

std::string URL::EscapedPath() const {
  if (!RawPath.empty() && validEncoded(RawPath, Mode::path)) {
    auto p = unescape(RawPath, Mode::path);
    if (p && *p == Path) return RawPath;
  }
  if (Path == "*") return "*";
  return escape(Path, Mode::path);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && validEncoded(RawFragment, Mode::fragment)) {
    auto f = unescape(RawFragment, Mode::fragment);
    if (f && *f == Fragment) return RawFragment;
  }
  return escape(Fragment, Mode::fragment);
}

std::string URL::String() const {
  std::string buf;
  if (!Scheme.empty()) {
    buf += Scheme;
    buf += ':';
  }
  if (!Opaque.empty()) {
    buf += Opaque;
  } else {
    std::string path = EscapedPath();
    if (!Scheme.empty() || !Host.empty() || User) {
      // An omitted empty authority is written after all when the path
      // begins with "//", which would otherwise read as one.
      if (!(OmitHost && Host.empty() && !User && !path.starts_with("//"))) {
        if (!Host.empty() || !Path.empty() || User) buf += "//";
        if (User) {
          buf += User->String();
          buf += '@';
        }
        if (!Host.empty()) buf += escape(Host, Mode::host);
      }
    }
    if (!path.empty() && path[0] != '/' && !Host.empty()) buf += '/';
    if (buf.empty()) {
      // A first segment with a colon would read as a scheme (RFC 3986
      // section 4.2), and a leading "//" as an authority ("///" reads as a path).
      if (path.substr(0, path.find('/')).find(':') != std::string::npos) {
        buf += "./";
      } else if (path.starts_with("//") && !path.starts_with("///")) {
        buf += "/.";
      }
    }
    buf += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    buf += '?';
    buf += RawQuery;
  }
  if (!Fragment.empty()) {
    buf += '#';
    buf += EscapedFragment();
  }
  return buf;
}

namespace {

std::pair<std::string_view, std::string_view> splitHostPort(std::string_view hostPort) {
  std::string_view host = hostPort;
  std::string_view port;
  if (auto colon = host.rfind(':'); colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

std::string URL::Hostname() const { return std::string(splitHostPort(Host).first); }

std::string URL::Port() const { return std::string(splitHostPort(Host).second); }

URL URL::ResolveReference(const URL& ref) const {
  URL t;
  // Sets the result's path from an escaped path; a rootless path after a
  // scheme without authority is opaque, as Parse would read it.
  auto finish = [&t](const std::string& escaped) {
    if (!t.Scheme.empty() && t.Host.empty() && !t.User && !escaped.empty() && escaped[0] != '/') {
      t.Opaque = escaped;
      t.Path.clear();
      t.RawPath.clear();
      return;
    }
    t.Opaque.clear();
    if (!setPath(t, escaped)) {
      t.Path = escaped;
      t.RawPath.clear();
    }
  };

  if (!ref.Scheme.empty()) {
    t = ref;
    if (ref.Opaque.empty()) finish(removeDotSegments(ref.EscapedPath()));
    return t;
  }
  if (!ref.Host.empty() || ref.User) {
    t = ref;
    t.Scheme = Scheme;
    finish(removeDotSegments(ref.EscapedPath()));
    return t;
  }
  if (!ref.Opaque.empty()) {
    t = ref;
    t.Scheme = Scheme;
    return t;
  }

  t.Scheme = Scheme;
  t.User = User;
  t.Host = Host;
  t.OmitHost = OmitHost;
  std::string basePath = Opaque.empty() ? EscapedPath() : Opaque;
  std::string refPath = ref.EscapedPath();
  std::string path;
  if (refPath.empty()) {
    path = basePath;
    if (ref.ForceQuery || !ref.RawQuery.empty()) {
      t.ForceQuery = ref.ForceQuery;
      t.RawQuery = ref.RawQuery;
    } else {
      t.ForceQuery = ForceQuery;
      t.RawQuery = RawQuery;
    }
  } else {
    if (refPath[0] == '/') {
      path = removeDotSegments(refPath);
    } else if ((!Host.empty() || User) && basePath.empty()) {
      path = removeDotSegments("/" + refPath);
    } else {
      auto slash = basePath.rfind('/');
      std::string merged = slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1);
      merged += refPath;
      path = removeDotSegments(merged);
    }
    t.ForceQuery = ref.ForceQuery;
    t.RawQuery = ref.RawQuery;
  }
  t.Fragment = ref.Fragment;
  t.RawFragment = ref.RawFragment;
  finish(path);
  return t;
}

std::string URL::RequestURI() const {
  std::string result = Opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result.push_back('/');  // not = "/": a false -Wrestrict in GCC 12
  } else if (result.starts_with("//")) {
    result = Scheme + ":" + result;
  }
  if (ForceQuery || !RawQuery.empty()) {
    result += '?';
    result += RawQuery;
  }
  return result;
}

std::string PathEscape(std::string_view s) { return escape(s, Mode::pathSegment); }

Result<std::string> PathUnescape(std::string_view s) { return unescape(s, Mode::pathSegment); }

std::string QueryEscape(std::string_view s) { return escape(s, Mode::queryComponent); }

Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::queryComponent); }

}  // namespace tarvo::url
