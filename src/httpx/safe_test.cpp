/*
 * Tests the address verdicts, the URL check and the restricted dial. The table tests call
 * publicIP, ipv4Embedded and ValidateURL directly with values on both sides of each rule's edge.
 * The dial test then runs SafeDialContext against a loopback server through a dialer with its own
 * name table, and compares the list of attempted connections, so it sees what was dialled as well
 * as what was returned.
 */
#include "httpx/httpx.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "httpx/loopback_testing.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::httpx {
namespace {

// A text that does not parse is reported here and then goes on as an invalid address. publicIP
// refuses that one, so without the check a mistyped row that expects false would pass unnoticed.
netaddr::Addr ip(std::string_view s) {
  auto a = netaddr::ParseAddr(s);
  EXPECT_TRUE(a.has_value()) << s;
  return a.value_or(netaddr::Addr());
}

TEST(HttpxPublicIP, AddressClasses) {
  struct Case {
    const char* addr;
    bool pub;
  };
  const Case cases[] = {
      {"8.8.8.8", true},           {"1.1.1.1", true},           {"2606:4700::1111", true},
      {"2a00:1450::1", true},      {"::ffff:8.8.8.8", true},    {"::8.8.8.8", true},
      {"::ffff:0:8.8.8.8", true},  {"172.15.255.255", true},    {"172.32.0.0", true},
      {"11.0.0.0", true},          {"223.255.255.255", true},   {"fbff:ffff::1", true},
      // loopback, private, unspecified, broadcast
      {"127.0.0.1", false},        {"127.255.255.254", false},  {"::1", false},
      {"10.0.0.1", false},         {"172.16.0.1", false},       {"172.31.255.255", false},
      {"192.168.0.1", false},      {"fc00::1", false},          {"fdff:ffff::1", false},
      {"0.0.0.0", false},          {"::", false},               {"255.255.255.255", false},
      // multicast and link-local
      {"224.0.0.1", false},        {"239.255.255.255", false},  {"ff02::1", false},
      {"ff0e::1", false},          {"ff12::1", false},          {"169.254.169.254", false},
      {"fe80::1", false},          {"fe80::1%eth0", false},
      // the same through IPv4-mapped and IPv4-embedded forms
      {"::ffff:127.0.0.1", false}, {"::127.0.0.1", false},      {"::ffff:0:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},  {"::ffff:0:10.0.0.1", false}, {"::169.254.169.254", false},
      {"::ffff:100.64.0.1", false}, {"::ffff:0:192.0.2.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(publicIP(ip(c.addr)), c.pub) << c.addr;
  // A default address holds no value and must be refused before any class test looks at it.
  EXPECT_FALSE(publicIP(netaddr::Addr()));
}

// Each refused range: its first and last address, and a public neighbour.
TEST(HttpxPublicIP, RefusedRanges) {
  struct Case {
    const char* range;
    const char* first;
    const char* last;
    const char* outside;  // nullptr when the neighbours are refused for other reasons
  };
  const Case cases[] = {
      {"0.0.0.0/8", "0.0.0.1", "0.255.255.255", "1.0.0.0"},
      {"100.64.0.0/10", "100.64.0.0", "100.127.255.255", "100.128.0.0"},
      {"192.0.0.0/24", "192.0.0.0", "192.0.0.255", "192.0.1.0"},
      {"192.0.2.0/24", "192.0.2.0", "192.0.2.255", "192.0.3.0"},
      {"192.88.99.0/24", "192.88.99.0", "192.88.99.255", "192.88.100.0"},
      {"198.18.0.0/15", "198.18.0.0", "198.19.255.255", "198.20.0.0"},
      {"198.51.100.0/24", "198.51.100.0", "198.51.100.255", "198.51.101.0"},
      {"203.0.113.0/24", "203.0.113.0", "203.0.113.255", "203.0.114.0"},
      {"240.0.0.0/4", "240.0.0.0", "255.255.255.254", nullptr},
      {"::/8", "::2:0:0:1", "ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "1ff::1"},
      {"64:ff9b::/96", "64:ff9b::808:808", "64:ff9b::ffff:ffff", nullptr},
      {"64:ff9b:1::/48", "64:ff9b:1::", "64:ff9b:1:ffff:ffff:ffff:ffff:ffff", nullptr},
      {"100::/64", "100::", "100::ffff:ffff:ffff:ffff", "100:0:0:1::"},
      {"2001::/32", "2001::", "2001:0:ffff:ffff:ffff:ffff:ffff:ffff", "2001:1::1"},
      {"2001:2::/48", "2001:2::", "2001:2:0:ffff:ffff:ffff:ffff:ffff", "2001:2:1::"},
      {"2001:10::/28", "2001:10::", "2001:1f:ffff:ffff:ffff:ffff:ffff:ffff", nullptr},
      {"2001:20::/28", "2001:20::", "2001:2f:ffff:ffff:ffff:ffff:ffff:ffff", "2001:30::"},
      {"2001:db8::/32", "2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "2001:db9::"},
      {"3fff::/20", "3fff::", "3fff:fff:ffff:ffff:ffff:ffff:ffff:ffff", "3fff:1000::"},
      {"2002::/16", "2002::", "2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "2003::"},
      {"fec0::/10", "fec0::", "feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "fbff::1"},
  };
  // Counts this table alone: a range added to refusedRanges needs a row here and a new number.
  static_assert(std::size(cases) == 21);
  for (const auto& c : cases) {
    EXPECT_FALSE(publicIP(ip(c.first))) << c.range << " " << c.first;
    EXPECT_FALSE(publicIP(ip(c.last))) << c.range << " " << c.last;
    if (c.outside != nullptr) {
      EXPECT_TRUE(publicIP(ip(c.outside))) << c.range << " " << c.outside;
    }
    const netaddr::Addr first = ip(c.first);
    if (first.Is4()) {
      // IPv4 ranges hold for the mapped form too.
      EXPECT_FALSE(publicIP(ip(std::string("::ffff:") + c.first))) << c.range;
    }
  }
  // 2001:10::/28 and 2001:20::/28 are neighbours; the gap before them is public.
  EXPECT_TRUE(publicIP(ip("2001:f::1")));
}

TEST(HttpxPublicIP, Ipv4Embedded) {
  struct Case {
    const char* addr;
    const char* want;  // nullptr: none
  };
  const Case cases[] = {
      {"::8.8.8.8", "8.8.8.8"},         {"::ffff:0:8.8.8.8", "8.8.8.8"}, {"::", "0.0.0.0"},
      {"::1", "0.0.0.1"},                {"::ffff:8.8.8.8", nullptr},     {"8.8.8.8", nullptr},
      {"64:ff9b::8.8.8.8", nullptr},     {"::1:0:8.8.8.8", nullptr},      {"1::8.8.8.8", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ipv4Embedded(ip(c.addr));
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.addr;
    } else {
      ASSERT_TRUE(got.has_value()) << c.addr;
      EXPECT_EQ(got->String(), c.want);
      // The result must be a real IPv4 address, because publicIP compares families before it tests
      // a range.
      EXPECT_TRUE(got->Is4());
    }
  }
}

TEST(HttpxValidateURL, SchemeAndHost) {
  struct Case {
    const char* url;
    bool ok;
  };
  // ValidateURL compares with lower-case schemes, so the HTTPS row also relies on url::Parse to
  // lower the case. The rows with only a port or with empty brackets have an authority but no host
  // name.
  const Case cases[] = {
      {"http://example.com/x", true},   {"HTTPS://Example.com:8443/", true}, {"http://[::1]/", true},
      {"ftp://example.com/", false},    {"file:///etc/passwd", false},      {"http:///path", false},
      {"http://:80/", false},           {"http://[]/", false},              {"/relative/path", false},
      {"mailto:someone@example.com", false}, {"javascript:alert(1)", false}, {"httpx://example.com/", false},
  };
  for (const auto& c : cases) {
    auto u = url::Parse(c.url);
    if (!u) {
      // A refusal by the parser is as good as one by ValidateURL, but a row that expects success
      // must parse.
      EXPECT_FALSE(c.ok) << c.url << " does not parse";
      continue;
    }
    auto st = ValidateURL(*u);
    EXPECT_EQ(st.has_value(), c.ok) << c.url;
    if (!st) {
      EXPECT_EQ(st.error().message(), "invalid icon url");
    }
  }
}

TEST(HttpxSafeDial, ResolvesOnceAndDialsPublicAddressesOnly) {
  testing::LoopbackServer srv;
  srv.Start();
  const auto port = static_cast<std::uint16_t>(srv.Port());
  auto d = std::make_shared<testing::LoopbackDialer>();
  // The one public address stands third, so the dial has to skip two refused ones to reach it; the
  // mapped loopback address after it must not be used either.
  d->Map("mixed.test", {ip("192.168.0.1"), ip("fe80::1"), testing::LabelAddr(), ip("::ffff:127.0.0.1")});
  d->Map("none.test", {ip("10.0.0.1"), ip("::1"), ip("2001:db8::5")});

  auto fd = SafeDialContext(Context::Background(), *d, "mixed.test", port);
  ASSERT_OK(fd);
  ::close(*fd);
  // Comparing the whole list shows that the refused addresses were not even tried.
  EXPECT_EQ(d->Attempts(), std::vector<std::string>{fmt::format("1.2.3.4:{}", port)});

  auto none = SafeDialContext(Context::Background(), *d, "none.test", port);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "host has no public addresses");
  // An address literal passes through the same filter as a name: unmapped, this one is 127.0.0.1.
  auto literal = SafeDialContext(Context::Background(), *d, "[::ffff:127.0.0.1]", port);
  ASSERT_FALSE(literal);
  EXPECT_EQ(literal.error().message(), "host has no public addresses");
  auto unknown = SafeDialContext(Context::Background(), *d, "nowhere.invalid", port);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "lookup nowhere.invalid: no such host");
  // Still the single attempt from mixed.test, so the three failures above ended before any
  // connection was tried.
  EXPECT_EQ(d->Attempts().size(), 1u);
}

}  // namespace
}  // namespace tarvo::httpx
