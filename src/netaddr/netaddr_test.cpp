/*
 * Pins down with gtest which address and prefix texts are accepted, how they print and how
 * addresses are classified. Most tests walk a table and put the input into the failure message, so
 * that a broken row can be told from the others. mustParse turns text expected to be good into an
 * Addr, while malformed text goes straight to ParseAddr or ParsePrefix and must give an error.
 * Printed forms are parsed again, which ties the printer to the parser.
 */
#include "netaddr/netaddr.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::netaddr {
namespace {

// A refusal is recorded as a failure but doesn't stop the test: the caller gets the invalid
// default address and the remaining rows still run.
Addr mustParse(std::string_view s) {
  auto a = ParseAddr(s);
  EXPECT_TRUE(a.has_value()) << s << ": " << (a ? "" : a.error().message());
  return a.value_or(Addr());
}

TEST(NetaddrParse, PrintsCanonicalForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"192.168.1.10", "192.168.1.10"},
      {"255.255.255.255", "255.255.255.255"},
      // RFC 5952: lower case, no leading zeros, longest zero run as "::".
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:ff00:0042:8329", "2001:db8::ff00:42:8329"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of two equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},        // the longer run wins
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"FE80::A%En0", "fe80::a%En0"},  // zone kept as written
      // IPv4-mapped addresses print as dotted quads; other embedded forms do not.
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"::FFFF:7f00:1", "127.0.0.1"},
      {"::ffff:1.2.3.4%eth0", "::ffff:1.2.3.4%eth0"},  // a zone keeps the IPv6 form
      {"::ffff:0:10.0.0.1", "::ffff:0:a00:1"},
      {"::8.8.8.8", "::808:808"},
      {"64:ff9b::8.8.8.8", "64:ff9b::808:808"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
  };
  for (const auto& c : cases) {
    const Addr a = mustParse(c.in);
    EXPECT_EQ(a.String(), c.out) << c.in;
    EXPECT_EQ(mustParse(a.String()).String(), c.out) << c.in;  // what prints parses back
  }
  // Here the whole value must survive. Printed without "::ffff:", the text would go to parse4,
  // which refuses the '%'.
  const Addr zoned = mustParse("::ffff:1.2.3.4%eth0");
  EXPECT_EQ(mustParse(zoned.String()), zoned);
}

// The rows stop at different points: "127.1" ends in parse4 with too few fields, "1:2:3:4:5:6:7"
// fills only 14 bytes without a "::", "1:2:3:4:5:6:7:8::" leaves the "::" nothing to stand for,
// and "hello" has no separator at all.
TEST(NetaddrParse, RefusesMalformedText) {
  const char* bad[] = {
      "",          "1.2.3",       "1.2.3.4.5", "256.1.1.1", "01.2.3.4",    "1.2.3.04",
      "1..2.3",    "1.2.3.",      ".1.2.3",    "1.2.3.4 ", " 1.2.3.4",    "0x7f.0.0.1",
      "127.1",     "1.2.3.4%eth0", "%eth0",    "::1%",      "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7:8::", ":1::",  "1::2::3",  "1:::2",     "12345::",     "1:",
      ":",         "::g",         "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3",   "::1.2.3.04",
      "1.2.3.4::", "[::1]",       "fe80::1%",  "hello",
  };
  for (const char* s : bad) {
    auto a = ParseAddr(s);
    EXPECT_FALSE(a.has_value()) << s << " gave " << (a ? a->String() : "");
  }
  // The explicit length 8 keeps the final NUL inside the view; made from the bare literal, the
  // view would end before it and hold a good address.
  auto nul = ParseAddr(std::string_view("1.2.3.4\0", 8));
  EXPECT_FALSE(nul.has_value());
  // Stops the test if the text is accepted, before error() is read from a result that has none.
  ASSERT_FALSE(ParseAddr("01.2.3.4").has_value());
  EXPECT_EQ(ParseAddr("01.2.3.4").error().message(),
            "parse IP address \"01.2.3.4\": IPv4 field has octet with leading zero");
}

TEST(NetaddrParse, FamiliesAndMappedForms) {
  Addr v4 = mustParse("10.1.2.3");
  Addr mapped = mustParse("::ffff:10.1.2.3");
  EXPECT_TRUE(v4.Is4());
  EXPECT_FALSE(v4.Is4In6());
  EXPECT_TRUE(mapped.Is6());
  EXPECT_TRUE(mapped.Is4In6());
  // The 16 bytes are the same for both, so this holds only because equality compares the family as
  // well.
  EXPECT_NE(v4, mapped);
  EXPECT_EQ(mapped.Unmap(), v4);
  EXPECT_EQ(v4.Unmap(), v4);
  EXPECT_EQ(v4.BitLen(), 32);
  EXPECT_EQ(mapped.BitLen(), 128);
  EXPECT_EQ(Addr().BitLen(), 0);
  EXPECT_FALSE(Addr().IsValid());
  EXPECT_EQ((std::array<std::uint8_t, 4>{10, 1, 2, 3}), mapped.As4());
  // The ffff group lands in bytes 8-9 here, where the mapped form needs zeros; it belongs in bytes
  // 10-11.
  EXPECT_FALSE(mustParse("::ffff:0:10.0.0.1").Is4In6());
  EXPECT_EQ(mustParse("fe80::1%eth0").Zone(), "eth0");
  // The zone takes part in equality.
  EXPECT_NE(mustParse("fe80::1%eth0"), mustParse("fe80::1"));
  EXPECT_EQ(Addr::From4({1, 2, 3, 4}).WithZone("x").Zone(), "");
}

TEST(NetaddrAddr, Classes) {
  struct Case {
    const char* in;
    // `global` is not the opposite of `priv`: the private rows expect both to be true.
    bool unspecified, loopback, priv, multicast, llUnicast, llMulticast, global;
  };
  const Case cases[] = {
      {"0.0.0.0", true, false, false, false, false, false, false},
      {"::", true, false, false, false, false, false, false},
      {"::ffff:0.0.0.0", true, false, false, false, false, false, false},
      {"127.0.0.1", false, true, false, false, false, false, false},
      {"127.255.0.9", false, true, false, false, false, false, false},
      {"::1", false, true, false, false, false, false, false},
      {"::ffff:127.0.0.1", false, true, false, false, false, false, false},
      {"10.1.2.3", false, false, true, false, false, false, true},
      {"172.16.0.1", false, false, true, false, false, false, true},
      {"172.31.255.255", false, false, true, false, false, false, true},
      {"172.32.0.1", false, false, false, false, false, false, true},
      {"192.168.0.1", false, false, true, false, false, false, true},
      {"fc00::1", false, false, true, false, false, false, true},
      {"fdff::1", false, false, true, false, false, false, true},
      {"224.0.0.1", false, false, false, true, false, true, false},
      {"224.0.1.1", false, false, false, true, false, false, false},
      {"239.255.255.255", false, false, false, true, false, false, false},
      {"ff02::1", false, false, false, true, false, true, false},
      {"ff12::1", false, false, false, true, false, true, false},
      {"ff05::1", false, false, false, true, false, false, false},
      {"169.254.1.1", false, false, false, false, true, false, false},
      {"fe80::1", false, false, false, false, true, false, false},
      {"febf::1", false, false, false, false, true, false, false},
      {"fec0::1", false, false, false, false, false, false, true},
      {"255.255.255.255", false, false, false, false, false, false, false},
      {"8.8.8.8", false, false, false, false, false, false, true},
      {"::ffff:8.8.8.8", false, false, false, false, false, false, true},
      {"2001:4860::8888", false, false, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    Addr a = mustParse(c.in);
    EXPECT_EQ(a.IsUnspecified(), c.unspecified) << c.in;
    EXPECT_EQ(a.IsLoopback(), c.loopback) << c.in;
    EXPECT_EQ(a.IsPrivate(), c.priv) << c.in;
    EXPECT_EQ(a.IsMulticast(), c.multicast) << c.in;
    EXPECT_EQ(a.IsLinkLocalUnicast(), c.llUnicast) << c.in;
    EXPECT_EQ(a.IsLinkLocalMulticast(), c.llMulticast) << c.in;
    EXPECT_EQ(a.IsGlobalUnicast(), c.global) << c.in;
  }
  // The default address has the same zero bytes as "::", so the family alone keeps it from
  // counting as unspecified.
  Addr none;
  EXPECT_FALSE(none.IsGlobalUnicast());
  EXPECT_FALSE(none.IsLoopback());
  EXPECT_FALSE(none.IsUnspecified());
}

TEST(NetaddrPrefix, ParseAndContains) {
  struct Case {
    const char* prefix;
    const char* addr;
    bool in;
  };
  // Lengths that are no multiple of 8 test the partial byte. With 2001:10::/28 the fourth byte is
  // masked with 0xf0, so 0x1f gives 0x10 and matches, while 0x20 does not.
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.0.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"100.64.0.0/10", "100.127.255.255", true},
      {"100.64.0.0/10", "100.128.0.0", false},
      {"198.18.0.0/15", "198.19.1.1", true},
      {"0.0.0.0/0", "1.2.3.4", true},
      {"1.2.3.4/32", "1.2.3.4", true},
      {"1.2.3.4/32", "1.2.3.5", false},
      {"10.1.2.3/8", "10.9.9.9", true},  // host bits of the prefix are ignored
      {"::ffff:0:0/96", "::ffff:1.2.3.4", true},
      {"::ffff:0:0/96", "1.2.3.4", false},  // families must match
      {"10.0.0.0/8", "::ffff:10.0.0.1", false},
      {"64:ff9b::/96", "64:ff9b::808:808", true},
      {"64:ff9b:1::/48", "64:ff9b:1:ffff::1", true},
      {"64:ff9b:1::/48", "64:ff9b:2::1", false},
      {"2001:10::/28", "2001:1f::1", true},
      {"2001:10::/28", "2001:20::1", false},
      {"3fff::/20", "3fff:fff::1", true},
      {"3fff::/20", "3fff:1000::1", false},
      {"fec0::/10", "feff::1", true},
      {"::/0", "::1", true},
      {"fe80::/10", "fe80::1%eth0", false},  // zoned addresses are never contained
  };
  for (const auto& c : cases) {
    auto p = ParsePrefix(c.prefix);
    ASSERT_TRUE(p.has_value()) << c.prefix << ": " << p.error().message();
    EXPECT_EQ(p->Contains(mustParse(c.addr)), c.in) << c.prefix << " " << c.addr;
  }
  // A default prefix has no address and -1 bits, so it contains nothing.
  EXPECT_FALSE(Prefix().Contains(mustParse("1.2.3.4")));
  EXPECT_EQ(ParsePrefix("2001:DB8::/32")->String(), "2001:db8::/32");
  EXPECT_EQ(ParsePrefix("192.0.2.0/24")->Bits(), 24);

  // The printed form reads back as the same prefix.
  const std::pair<const char*, const char*> printed[] = {
      {"::ffff:10.0.0.1/104", "::ffff:10.0.0.1/104"},
      {"::ffff:0:0/96", "::ffff:0.0.0.0/96"},
      {"::FFFF:192.0.2.1/128", "::ffff:192.0.2.1/128"},
      {"10.0.0.1/8", "10.0.0.1/8"},
      {"::ffff:0:10.0.0.1/100", "::ffff:0:a00:1/100"},
  };
  for (auto [in, want] : printed) {
    auto p = ParsePrefix(in);
    ASSERT_TRUE(p.has_value()) << in << ": " << p.error().message();
    EXPECT_EQ(p->String(), want);
    auto again = ParsePrefix(p->String());
    ASSERT_TRUE(again.has_value()) << p->String() << ": " << again.error().message();
    EXPECT_EQ(*again, *p) << in;
  }
}

TEST(NetaddrPrefix, RefusesMalformedText) {
  const char* bad[] = {"10.0.0.0",   "10.0.0.0/",   "10.0.0.0/33", "10.0.0.0/08", "10.0.0.0/-1",
                       "10.0.0.0/+8", "::/129",     "fe80::%eth0/64", "10.0.0/8", "/8",
                       "10.0.0.0/8/8", "10.0.0.0/1000", "10.0.0.0/ 8",
                       // Counted digit by digit, these would overflow an int.
                       "::/99999999999", "10.0.0.0/99999999999999999999", "::/1x99999999999"};
  for (const char* s : bad) {
    EXPECT_FALSE(ParsePrefix(s).has_value()) << s;
  }
  // The smallest and largest IPv6 lengths are accepted, next to the refused 129 above.
  EXPECT_TRUE(ParsePrefix("::/0").has_value());
  EXPECT_TRUE(ParsePrefix("::/128").has_value());
}

// Long or odd input must end in an ordinary error. The colons fail at the third one, where a group
// needs a digit; the digits fail once the value passes 255, at the fourth "1"; the repeated groups
// stop after eight, with text left over.
TEST(NetaddrParse, SurvivesHostileInput) {
  std::string longColons(100000, ':');
  EXPECT_FALSE(ParseAddr(longColons).has_value());
  std::string longDigits(100000, '1');
  EXPECT_FALSE(ParseAddr(longDigits + ".1.1.1").has_value());
  // Bytes above 0x7f may be negative as a char; hexDigit's range tests refuse them whether char is
  // signed or not.
  EXPECT_FALSE(ParseAddr("\xff\xfe::1").has_value());
  // The length 3 keeps the NUL in the string, so this is not the valid "::".
  EXPECT_FALSE(ParseAddr(std::string("::\0", 3)).has_value());
  std::string manyGroups;
  for (int i = 0; i < 10000; ++i) manyGroups += "1:";
  EXPECT_FALSE(ParseAddr(manyGroups).has_value());
}

}  // namespace
}  // namespace tarvo::netaddr
