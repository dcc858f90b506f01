/*
 * Builds a canonical text key for a feed URL, so that different spellings of one address compare
 * equal. Key splits the URL, brings host, port, path and query to one form each, and puts them
 * together again; Same compares two such keys. Hosts go through canonicalHost, which tries IP
 * literals, then numeric IPv4 spellings, then international names by way of ICU. The one object
 * kept between calls is the IDNA instance, opened on first use. Input that does not parse as a URL
 * with a host still gets a key, its lowercased text.
 */
#include "feedurl/feedurl.hpp"

#include <openssl/evp.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <vector>

#include "feedurl/internal.hpp"
#include "text/text.hpp"
#include "url/url.hpp"

namespace tarvo::feedurl {

namespace {

const UIDNA* idna() {
  struct Closer {
    void operator()(UIDNA* p) const { uidna_close(p); }
  };
  // Initialised once, even when several threads arrive together, and closed at exit. If ICU cannot
  // open it the pointer stays null, toASCII returns empty text, and canonicalHost keeps the host
  // as written.
  static const std::unique_ptr<UIDNA, Closer> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI |
                                   UIDNA_CHECK_CONTEXTJ,
                               &status);
    return std::unique_ptr<UIDNA, Closer>(U_SUCCESS(status) ? p : nullptr);
  }();
  return instance.get();
}

// NFC, then UTS #46 ToASCII; empty on any error. ICU always reports the DNS
// length problems (empty labels, long labels and names); they are not
// checked here, so they do not count as errors.
std::string toASCII(std::string_view host) {
  const UIDNA* p = idna();
  if (p == nullptr) return {};
  constexpr uint32_t kLengthErrors =
      UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

  std::string input(host);
  // ASCII text is already in NFC, so the way through UTF-16 is needed only for other hosts.
  if (!text::IsAscii(host)) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t len16 = 0;
    // A first call without a buffer just measures the length. The overflow it reports is expected,
    // and the status has to be reset before the next call, because ICU functions do nothing when
    // handed a failure. Malformed UTF-8 becomes U+FFFD instead of an error.
    u_strFromUTF8WithSub(nullptr, 0, &len16, host.data(), static_cast<int32_t>(host.size()), 0xFFFD, nullptr,
                         &status);
    std::vector<UChar> utf16(static_cast<std::size_t>(len16) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), len16 + 1, &len16, host.data(), static_cast<int32_t>(host.size()), 0xFFFD,
                         nullptr, &status);
    if (U_FAILURE(status)) return {};
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return {};
    int32_t nlen = unorm2_normalize(nfc, utf16.data(), len16, nullptr, 0, &status);
    // Overflow is the normal outcome of measuring; any other failure is real.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
    std::vector<UChar> normalized(static_cast<std::size_t>(nlen) + 1);
    status = U_ZERO_ERROR;
    unorm2_normalize(nfc, utf16.data(), len16, normalized.data(), nlen + 1, &status);
    if (U_FAILURE(status)) return {};
    int32_t len8 = 0;
    u_strToUTF8(nullptr, 0, &len8, normalized.data(), nlen, &status);
    // One byte more than needed leaves room for the terminating zero, which the resize below cuts
    // off again.
    input.assign(static_cast<std::size_t>(len8) + 1, '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(input.data(), len8 + 1, &len8, normalized.data(), nlen, &status);
    if (U_FAILURE(status)) return {};
    input.resize(static_cast<std::size_t>(len8));
  }

  // A generous first guess that spares most names a second call. If it is too small, ICU reports
  // the length it needs and the second attempt uses exactly that, plus one.
  std::string out(input.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(p, input.data(), static_cast<int32_t>(input.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    // The masked length errors are let through, so a name with an overlong label still gets its
    // ASCII form; any other IDNA error rejects it.
    if (U_FAILURE(status) || (info.errors & ~kLengthErrors) != 0) return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return {};
}

// Hex digits, dots and colons before any zone: what an IP literal can be.
// Host names fail here cheaply, without the parse and its error message.
bool mayBeIP(std::string_view s) {
  // Without a "%" the whole text is checked. This is just a filter: a name such as "face.de"
  // passes it and is turned down by the parse in strictIP.
  for (char c : s.substr(0, s.find('%'))) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':')) {
      return false;
    }
  }
  return true;
}

std::optional<netaddr::Addr> strictIP(std::string_view s) {
  if (!mayBeIP(s)) return std::nullopt;
  auto a = netaddr::ParseAddr(s);
  // Zones are refused here because canonicalHost cuts the zone off first and puts it back
  // unchanged.
  if (!a || !a->Zone().empty()) return std::nullopt;
  return *a;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  // The number has to use up all the digits and fit in 64 bits, so "12x" or an overflow gives no
  // value.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::string sha256Prefix(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len < 8) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Eight bytes make sixteen hex digits, the high half of each byte first.
  for (int i = 0; i < 8; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::optional<std::uint8_t> hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

bool unreservedByte(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_' || b == '~';
}

char upperHex(char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; }

// Decodes escapes of unreserved characters and writes the others with capital digits: "%7E"
// becomes "~", while "%2f" becomes "%2F" and stays escaped, since a bare slash would split the
// path segment.
std::string normalizePercentEscapes(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound guarantees two characters after the "%". A cut-off or malformed escape such as
    // "%zz" is copied as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      auto hi = hexValue(s[i + 1]);
      auto lo = hexValue(s[i + 2]);
      if (hi && lo) {
        auto b = static_cast<std::uint8_t>(*hi << 4 | *lo);
        if (unreservedByte(b)) {
          out += static_cast<char>(b);
        } else {
          out += '%';
          out += upperHex(s[i + 1]);
          out += upperHex(s[i + 2]);
        }
        // Steps over both digits, so decoded output is not looked at again: "%2541" stays as it is
        // and does not turn into "A".
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Removes "." and ".." segments: "/a/./b/../c" becomes "/a/c". A rooted path starts with an empty
// segment in `kept`, which stands for the leading slash.
std::string normalizeEscapedPath(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    // Escapes are normalised before the comparison below, so "%2E%2E" counts as "..".
    std::string segment =
        normalizePercentEscapes(path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                   : slash - start));
    if (segment == "..") {
      // The empty first segment is not removed, so ".." cannot climb above the root: "/../a" gives
      // "/a".
      if (!kept.empty() && !kept.back().empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(std::move(segment));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // Needed when only the empty first segment is left: "/." joins to nothing and has to become "/"
  // again.
  if (rooted && !out.starts_with('/')) out.insert(out.begin(), '/');
  return out;
}

// Reads the older spellings of an IPv4 address: one to four numbers, each decimal, octal after a
// leading 0, or hexadecimal after 0x. Anything else returns no value and is treated as a name.
std::optional<netaddr::Addr> parseNumericIPv4(std::string_view host) {
  std::uint64_t parts[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view part =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Turns down a fifth part, and empty parts such as the one in "1..2".
    if (count == 4 || part.empty()) return std::nullopt;
    std::optional<std::uint64_t> v;
    if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      v = parseUnsigned(part.substr(2), 16);
    } else if (part.size() > 1 && part[0] == '0') {
      v = parseUnsigned(part.substr(1), 8);
    } else {
      v = parseUnsigned(part, 10);
    }
    if (!v) return std::nullopt;
    parts[count++] = *v;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::uint64_t addr = 0;
  switch (count) {
    case 1:
      if (parts[0] > 0xffffffffULL) return std::nullopt;
      addr = parts[0];
      break;
    case 2:
      if (parts[0] > 255 || parts[1] > 0xffffffULL) return std::nullopt;
      addr = parts[0] << 24 | parts[1];
      break;
    case 3:
      if (parts[0] > 255 || parts[1] > 255 || parts[2] > 0xffff) return std::nullopt;
      addr = parts[0] << 24 | parts[1] << 16 | parts[2];
      break;
    default:
      for (std::size_t i = 0; i < 4; ++i) {
        if (parts[i] > 255) return std::nullopt;
        addr = addr << 8 | parts[i];
      }
      break;
  }
  return netaddr::Addr::From4({static_cast<std::uint8_t>(addr >> 24), static_cast<std::uint8_t>(addr >> 16),
                               static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr)});
}

std::string canonicalHost(std::string_view host) {
  if (host.empty()) return {};
  std::string_view h = host;
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  // A host made of nothing but dots is kept whole, so a host that is not empty never yields an
  // empty one.
  if (h.empty()) h = host;

  if (auto pct = h.find('%'); pct != std::string_view::npos && pct > 0) {
    // The address is rewritten in its standard form, while the zone, being a local name, is added
    // back unchanged.
    if (auto a = strictIP(h.substr(0, pct))) return a->String() + std::string(h.substr(pct));
  }
  if (auto a = strictIP(h)) return a->String();
  if (auto a = parseNumericIPv4(h)) return a->String();
  std::string ascii = toASCII(h);
  if (!ascii.empty()) return ascii;
  // A name IDNA rejects is kept without its trailing dots, so it can still be compared.
  return std::string(h);
}

std::string Key(std::string_view raw) {
  std::string_view s = text::TrimSpace(raw);
  auto parsed = url::Parse(s);
  // Without a host there is nothing to normalise, so the trimmed text in lower case is the key.
  if (!parsed || parsed->Host.empty()) return text::SimpleLowerReplacingInvalid(s);
  const url::URL& u = *parsed;

  std::string hostname = u.Hostname();
  std::string port = u.Port();
  auto pct = hostname.find('%');
  // Only the part before a zone is lowercased; the zone may be case-sensitive and is appended as
  // it was.
  std::string host = text::SimpleLowerReplacingInvalid(std::string_view(hostname).substr(0, pct));
  if (pct != std::string::npos) host += hostname.substr(pct);

  host = canonicalHost(host);
  // Inside a URL the "%" that starts an IPv6 zone has to be written "%25", so "fe80::1%eth0" goes
  // into the key as "fe80::1%25eth0".
  if (host.find(':') != std::string::npos && host.find('%') != std::string::npos) {
    std::string escaped;
    for (char c : host) {
      if (c == '%') {
        escaped += "%25";
      } else {
        escaped += c;
      }
    }
    host = std::move(escaped);
  }

  if (!port.empty()) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    // Removes leading zeros: "0080" becomes "80". This has to happen before the default ports are
    // dropped below, or that spelling would be missed. A port that is no number, or is too large,
    // stays as written.
    if (ec == std::errc() && end == port.data() + port.size() && n <= static_cast<std::uint64_t>(INT64_MAX)) {
      port = std::to_string(n);
    }
  }
  if ((u.Scheme == "http" && port == "80") || (u.Scheme == "https" && port == "443")) port.clear();

  // A colon in the host at this point means IPv6, which needs brackets to keep the address apart
  // from the port.
  bool bracket = host.find(':') != std::string::npos;
  std::string key = u.Scheme;
  key += "://";
  if (u.User) {
    // User name and password enter as a short hash: other credentials make another key, and the
    // key does not show them in clear.
    key += sha256Prefix(u.User->String());
    key += '@';
  }
  if (bracket) key += '[';
  key += host;
  if (bracket) key += ']';
  if (!port.empty()) {
    key += ':';
    key += port;
  }

  // Trailing slashes are then cut, so "/feed/" and "/feed" match and a bare "/" equals no path at
  // all.
  std::string path = normalizeEscapedPath(u.EscapedPath());
  while (!path.empty() && path.back() == '/') path.pop_back();
  key += path;
  // An empty query adds nothing, so "/feed?" matches "/feed". Parameters keep their order, and two
  // orders of the same parameters give different keys.
  if (!u.RawQuery.empty()) {
    key += '?';
    key += normalizePercentEscapes(u.RawQuery);
  }
  return key;
}

bool Same(std::string_view a, std::string_view b) { return Key(a) == Key(b); }

}  // namespace tarvo::feedurl
