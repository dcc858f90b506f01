#include "feedurl/feedurl.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "feedurl/internal.hpp"

namespace tarvo::feedurl {
namespace {

struct KeyCase {
  const char* in;
  const char* key;
};

const KeyCase kKeyCases[] = {
    // Scheme and host lower case, default port dropped, trailing slash removed, path case kept.
    {"HTTP://FEEDS:80/Feed/", "http://feeds/Feed"},
    {"https://feeds:443", "https://feeds"},
    {"https://feeds/", "https://feeds"},
    {"https://feeds:8443/", "https://feeds:8443"},
    {"http://feeds:080/", "http://feeds"},
    {"http://feeds:443/", "http://feeds:443"},
    {"https://feeds:80/", "https://feeds:80"},
    {"http://feeds:/", "http://feeds"},
    {"http://feeds:0008080/x", "http://feeds:8080/x"},
    {"http://feeds:99999999999999999999/", "http://feeds:99999999999999999999"},
    // Dot segments.
    {"http://feeds/a/./b/../c/", "http://feeds/a/c"},
    {"http://feeds/../a", "http://feeds/a"},
    {"http://feeds/a//../b", "http://feeds/a//b"},
    {"http://feeds/a/%2E%2E/b", "http://feeds/b"},
    {"http://feeds/a/%2e/b", "http://feeds/a/b"},
    {"http://feeds///", "http://feeds"},
    // Percent-escapes: unreserved bytes decoded, others in upper case.
    {"http://feeds/%7Euser/%2fx", "http://feeds/~user/%2Fx"},
    {"http://feeds/a b/ü", "http://feeds/a%20b/%C3%BC"},
    // Query kept in order, escapes normalised; fragment and bare "?" dropped.
    {"http://feeds/rss?b=2&a=1#top", "http://feeds/rss?b=2&a=1"},
    {"http://feeds/rss?", "http://feeds/rss"},
    {"http://feeds/?q=%zz", "http://feeds?q=%zz"},
    {"http://feeds/?q=%7e%2f%", "http://feeds?q=~%2F%"},
    // IP literals.
    {"http://[2001:DB8:0:0:0:0:0:1]:8080/", "http://[2001:db8::1]:8080"},
    {"http://[::ffff:127.0.0.1]/", "http://127.0.0.1"},
    {"http://[FE80::1%25En0]/", "http://[fe80::1%25En0]"},
    {"http://0x7f.1/", "http://127.0.0.1"},
    {"http://0177.0.0.1/", "http://127.0.0.1"},
    {"http://127.0.1/", "http://127.0.0.1"},
    {"http://127.1/", "http://127.0.0.1"},
    {"http://1/", "http://0.0.0.1"},
    {"http://2130706433/", "http://127.0.0.1"},
    {"http://256.1.1.1/", "http://256.1.1.1"},
    {"http://08.1.1.1/", "http://08.1.1.1"},
    {"http://127.0.0.1./", "http://127.0.0.1"},
    // Names through IDNA; failures keep the lower-cased name.
    {"http://Bücher/", "http://xn--bcher-kva"},
    {"http://B%C3%BCcher/", "http://xn--bcher-kva"},
    {"http://BÜCHER.example/", "http://xn--bcher-kva.example"},
    {"http://news./", "http://news"},
    {"http://My_Host/", "http://my_host"},
    {"http://Ü_x/", "http://ü_x"},
    {"http://-news/", "http://-news"},
    {"http://ab--cd/", "http://ab--cd"},
    {"http://xn--bcher-kva/", "http://xn--bcher-kva"},
    {"http://a..b/", "http://a..b"},
    // Texts without a host, or refused by the parser, fall back to lower case.
    {"News/Feed", "news/feed"},
    {"  HTTP://FEEDS/rss \t\n", "http://feeds/rss"},
    {"\u00a0http://feeds/\u3000", "http://feeds"},
    {"//feeds/rss", "://feeds/rss"},
    {"mailto:Someone@Example.COM", "mailto:someone@example.com"},
    {"http://feeds/%zz", "http://feeds/%zz"},
    {"HTTP://FEEDS:X/", "http://feeds:x/"},
    {"HTTP://A B/", "http://a b/"},
    {"http:///Path", "http:///path"},
    {"Ünï/ÇODE", "ünï/çode"},
    {"", ""},
    {"   ", ""},
};

TEST(FeedurlKey, Examples) {
  for (const auto& c : kKeyCases) {
    EXPECT_EQ(Key(c.in), c.key) << c.in;
  }
}

TEST(FeedurlKey, IsIdempotent) {
  for (const auto& c : kKeyCases) {
    std::string k = Key(c.in);
    EXPECT_EQ(Key(k), k) << c.in;
  }
}

TEST(FeedurlKey, CredentialsAreHashed) {
  std::string a = Key("http://alice:secret@feeds/rss");
  std::string b = Key("http://alice:other@feeds/rss");
  std::string c = Key("http://bob:secret@feeds/rss");
  std::string bare = Key("http://@feeds/rss");
  std::string none = Key("http://feeds/rss");
  for (const std::string& k : {a, b, c, bare}) {
    ASSERT_EQ(k.size(), std::string("http://").size() + 16 + std::string("@feeds/rss").size()) << k;
    EXPECT_TRUE(k.starts_with("http://")) << k;
    EXPECT_TRUE(k.ends_with("@feeds/rss")) << k;
    EXPECT_EQ(k.substr(7, 16).find_first_not_of("0123456789abcdef"), std::string::npos) << k;
    EXPECT_EQ(k.find("alice"), std::string::npos);
    EXPECT_EQ(k.find("secret"), std::string::npos);
  }
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, bare);
  EXPECT_NE(bare, none);
  // The hash is taken over the escaped user information, so equal escapings agree.
  EXPECT_EQ(a, Key("HTTP://alice:secret@FEEDS:80/rss/"));
  EXPECT_EQ(Key("http://al%69ce:secret@feeds/rss"), a);
  // "alice" and no password differs from "alice" with an empty password.
  EXPECT_NE(Key("http://alice@feeds/rss"), Key("http://alice:@feeds/rss"));
}

TEST(FeedurlSame, ComparesKeys) {
  EXPECT_TRUE(Same("HTTP://FEEDS", "http://feeds/"));
  EXPECT_FALSE(Same("http://feeds/rss", "https://feeds/rss"));
  EXPECT_TRUE(Same("http://feeds/a/../rss?x=%7e", "http://feeds/rss/?x=~#frag"));
  EXPECT_FALSE(Same("http://feeds/rss?a=1&b=2", "http://feeds/rss?b=2&a=1"));
}

TEST(FeedurlSteps, CanonicalHost) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"...", "..."},
      {"feeds..", "feeds"},
      {"fe80::1%en0", "fe80::1%en0"},
      {"fe80:0::1%En0", "fe80::1%En0"},
      {"127.0.0.1%x", "127.0.0.1%x"},
      {"%x", "%x"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"0x7F.1", "127.0.0.1"},
      {"bücher", "xn--bcher-kva"},
      {"bu\xcc\x88" "cher", "xn--bcher-kva"},  // decomposed form, NFC first
      {"faß.de", "xn--fa-hia.de"},                // non-transitional
      {"a_b", "a_b"},
      {"a\xe2\x80\x8d" "b", "a\xe2\x80\x8d" "b"},  // ZWJ outside its context
      {"\xd7\x90" "1.com", "xn--1-zhc.com"},      // a valid right-to-left label
      {"a\xd7\x90.com", "a\xd7\x90.com"},           // a right-to-left letter in a left-to-right label
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
      {".feeds", ".feeds"},  // leading dots stay
      {std::string(70, 'a'), std::string(70, 'a')},  // no DNS length check
      {std::string(300, 'b'), std::string(300, 'b')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalHost(c.in), c.out) << c.in;
  }
}

TEST(FeedurlSteps, ParseNumericIPv4) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  const Case cases[] = {
      {"0", "0.0.0.0"},
      {"4294967295", "255.255.255.255"},
      {"4294967296", nullptr},
      {"0xffffffff", "255.255.255.255"},
      {"0XA.0", "10.0.0.0"},
      {"1.16777215", "1.255.255.255"},
      {"1.16777216", nullptr},
      {"1.2.65535", "1.2.255.255"},
      {"1.2.65536", nullptr},
      {"1.256.3", nullptr},
      {"00", "0.0.0.0"},
      {"010.0.0.1", "8.0.0.1"},
      {"08", nullptr},
      {"0x", nullptr},
      {"0xg", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1..2", nullptr},
      {"1.2.3.", nullptr},
      {"", nullptr},
      {"99999999999999999999999", nullptr},
      {"+1", nullptr},
      {"1a", nullptr},
      {"feeds", nullptr},
  };
  for (const auto& c : cases) {
    auto a = parseNumericIPv4(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(a.has_value()) << c.in << " gave " << a->String();
    } else {
      ASSERT_TRUE(a.has_value()) << c.in;
      EXPECT_EQ(a->String(), c.out) << c.in;
    }
  }
}

TEST(FeedurlSteps, NormalizeEscapedPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"/", "/"},
      {"/a/./b/../c/", "/a/c/"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a//../b", "/a//b"},
      {"/a/b/%2E%2e/c", "/a/c"},
      {"/a/%2E/c", "/a/c"},
      {"a/../../b", "b"},
      {"/%41%7a%2f%c3%bc", "/Az%2F%C3%BC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeEscapedPath(c.in), c.out) << c.in;
  }
}

TEST(FeedurlSteps, NormalizePercentEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"%7e%7E%41%2d%2E%5f", "~~A-._"},
      {"%2f%3a%c3%BC", "%2F%3A%C3%BC"},
      {"%zz%", "%zz%"},
      {"a%4", "a%4"},
      {"%%41", "%A"},
      {"%4%41", "%4A"},
      {"100%", "100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizePercentEscapes(c.in), c.out) << c.in;
  }
  EXPECT_EQ(hexValue('b'), 11);
  EXPECT_EQ(hexValue('F'), 15);
  EXPECT_FALSE(hexValue('g').has_value());
  EXPECT_TRUE(unreservedByte('~'));
  EXPECT_FALSE(unreservedByte('/'));
  EXPECT_EQ(upperHex('c'), 'C');
  EXPECT_EQ(upperHex('7'), '7');
}

TEST(FeedurlKey, HostileInputsDoNotCrash) {
  const std::string pieces[] = {"http://", "HTTPS://", "//", "/", "?", "#", "@", ":", "[", "]", "::1", "%",
                                "%25", "%2E", "%zz", "%C3%BC", "A", "0x", "0", "8080", ".", "..", " ", "Ü",
                                "\xff", "\xe2\x82", std::string("\0", 1), "\t", "xn--", "_", "-", "\xd7\x90",
                                "[fe80::1%25en0]", "127.1", "\u3000"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> len(0, 10);
  for (int n = 0; n < 5000; ++n) {
    std::string s;
    for (int k = len(rng); k > 0; --k) s += pieces[pick(rng)];
    // Never fails, and gives the same key every time.
    EXPECT_EQ(Key(s), Key(std::string(s)));
  }
  std::string huge = "http://" + std::string(1 << 16, 'a') + "/" + std::string(1 << 18, '.') + "/x";
  EXPECT_EQ(Key(huge), "http://" + std::string(1 << 16, 'a') + "/" + std::string(1 << 18, '.') + "/x");
}

}  // namespace
}  // namespace tarvo::feedurl
