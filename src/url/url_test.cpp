#include "url/url.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace tarvo::url {
namespace {

URL mustParse(std::string_view s) {
  auto u = Parse(s);
  EXPECT_TRUE(u.has_value()) << s << ": " << (u ? "" : u.error().message());
  return u.value_or(URL());
}

std::string userText(const URL& u) {
  if (!u.User) return "-";
  return u.User->username + (u.User->passwordSet ? "|" + u.User->password : "");
}

TEST(UrlParse, Fields) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* opaque;
    const char* user;  // "-" for none, "name|password" when a password was given
    const char* host;
    const char* path;
    const char* rawPath;
    const char* rawQuery;
    const char* fragment;
    const char* printed;
  };
  const Case cases[] = {
      {"HTTP://Example.COM/a/b?x=1#frag", "http", "", "-", "Example.COM", "/a/b", "", "x=1", "frag",
       "http://Example.COM/a/b?x=1#frag"},
      {"http://feeds:80/Feed/", "http", "", "-", "feeds:80", "/Feed/", "", "", "", "http://feeds:80/Feed/"},
      {"https://feeds", "https", "", "-", "feeds", "", "", "", "", "https://feeds"},
      // Lenient paths: spaces and non-ASCII are kept decoded and escaped when printed.
      {"http://x/a b/ü", "http", "", "-", "x", "/a b/ü", "", "", "", "http://x/a%20b/%C3%BC"},
      // A valid escaping other than the default one is kept.
      {"http://feeds/%7Euser/%2fx", "http", "", "-", "feeds", "/~user//x", "/%7Euser/%2fx", "", "",
       "http://feeds/%7Euser/%2fx"},
      {"http://x/a%20b", "http", "", "-", "x", "/a b", "", "", "", "http://x/a%20b"},
      {"http://x/a!b", "http", "", "-", "x", "/a!b", "/a!b", "", "", "http://x/a!b"},
      // The raw query stays as written; the fragment is cut at the first "#".
      {"http://x/?q=%zz&b=a b", "http", "", "-", "x", "/", "", "q=%zz&b=a b", "", "http://x/?q=%zz&b=a b"},
      {"http://x/p?a#b#c", "http", "", "-", "x", "/p", "", "a", "b#c", "http://x/p?a#b%23c"},
      {"http://x/p?a?b", "http", "", "-", "x", "/p", "", "a?b", "", "http://x/p?a?b"},
      {"http://x/#a%20b", "http", "", "-", "x", "/", "", "", "a b", "http://x/#a%20b"},
      // User information up to the last "@".
      {"http://a@b:c@host/", "http", "", "a@b|c", "host", "/", "", "", "", "http://a%40b:c@host/"},
      {"http://user:p%40ss@host/", "http", "", "user|p@ss", "host", "/", "", "", "", "http://user:p%40ss@host/"},
      {"http://user:@host/", "http", "", "user|", "host", "/", "", "", "", "http://user:@host/"},
      {"http://@host/", "http", "", "", "host", "/", "", "", "", "http://@host/"},
      // IPv6 literals keep their brackets in Host; zones are written "%25" in the text.
      {"http://[2001:DB8::1]:8080/", "http", "", "-", "[2001:DB8::1]:8080", "/", "", "", "", "http://[2001:DB8::1]:8080/"},
      {"http://[fe80::1%25en0]/", "http", "", "-", "[fe80::1%en0]", "/", "", "", "", "http://[fe80::1%25en0]/"},
      {"http://[fe80::1%25%C3%BC]/", "http", "", "-", "[fe80::1%ü]", "/", "", "", "", "http://[fe80::1%25%C3%BC]/"},
      {"http://[fe80::1%25%65n0]/", "http", "", "-", "[fe80::1%en0]", "/", "", "", "", "http://[fe80::1%25en0]/"},
      // Escapes of non-ASCII bytes in a host name are decoded.
      {"http://B%C3%BCcher/", "http", "", "-", "Bücher", "/", "", "", "", "http://B%C3%BCcher/"},
      {"http://Bücher/", "http", "", "-", "Bücher", "/", "", "", "", "http://B%C3%BCcher/"},
      {"http://a_b.example/", "http", "", "-", "a_b.example", "/", "", "", "", "http://a_b.example/"},
      {"http://x:/", "http", "", "-", "x:", "/", "", "", "", "http://x:/"},
      // Opaque forms and references.
      {"mailto:someone@example.com", "mailto", "someone@example.com", "-", "", "", "", "", "", "mailto:someone@example.com"},
      {"news:comp.lang?x#y", "news", "comp.lang", "-", "", "", "", "x", "y", "news:comp.lang?x#y"},
      {"feeds/rss", "", "", "-", "", "feeds/rss", "", "", "", "feeds/rss"},
      {"//feeds/rss", "", "", "-", "feeds", "/rss", "", "", "", "//feeds/rss"},
      {"///x", "", "", "-", "", "///x", "", "", "", "///x"},
      {"http:///x", "http", "", "-", "", "/x", "", "", "", "http:///x"},
      {"http:/x", "http", "", "-", "", "/x", "", "", "", "http:/x"},
      {"/a/b?", "", "", "-", "", "/a/b", "", "", "", "/a/b?"},
      {"./a:b", "", "", "-", "", "./a:b", "", "", "", "./a:b"},
      {"", "", "", "-", "", "", "", "", "", ""},
      {"*", "", "", "-", "", "*", "", "", "", "*"},
      {"a+b.c-d:x", "a+b.c-d", "x", "-", "", "", "", "", "", "a+b.c-d:x"},
      // A "//" path without authority is printed so that it does not read as one.
      {"%2F%2Fx y", "", "", "-", "", "//x y", "", "", "", "/.//x%20y"},
      {"http:/%2Fx y", "http", "", "-", "", "//x y", "", "", "", "http:////x%20y"},
  };
  for (const auto& c : cases) {
    URL u = mustParse(c.in);
    EXPECT_EQ(u.Scheme, c.scheme) << c.in;
    EXPECT_EQ(u.Opaque, c.opaque) << c.in;
    EXPECT_EQ(userText(u), c.user) << c.in;
    EXPECT_EQ(u.Host, c.host) << c.in;
    EXPECT_EQ(u.Path, c.path) << c.in;
    EXPECT_EQ(u.RawPath, c.rawPath) << c.in;
    EXPECT_EQ(u.RawQuery, c.rawQuery) << c.in;
    EXPECT_EQ(u.Fragment, c.fragment) << c.in;
    EXPECT_EQ(u.String(), c.printed) << c.in;
  }
  EXPECT_TRUE(mustParse("http://x/rss?").ForceQuery);
  EXPECT_FALSE(mustParse("http://x/rss?a").ForceQuery);
}

TEST(UrlParse, Errors) {
  struct Case {
    std::string in;
    const char* message;
  };
  const Case cases[] = {
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/%4", R"(parse "http://x/%4": invalid URL escape "%4")"},
      {"http://x/a%", R"(parse "http://x/a%": invalid URL escape "%")"},
      {"http://x:x/", R"(parse "http://x:x/": invalid port ":x" after host)"},
      {"http://x:80a/", R"(parse "http://x:80a/": invalid port ":80a" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[foo]/", R"(parse "http://[foo]/": invalid IPv6 address "foo" in host)"},
      {"http://[127.0.0.1]/", R"(parse "http://[127.0.0.1]/": invalid IPv6 address "127.0.0.1" in host)"},
      {"http://[fe80::1%25]/", R"(parse "http://[fe80::1%25]/": invalid IPv6 address "fe80::1%25" in host)"},
      {"http://[fe80::1%en0]/", R"(parse "http://[fe80::1%en0]/": invalid IPv6 address "fe80::1%en0" in host)"},
      {"http://[fe80::1%25a]b]/", R"(parse "http://[fe80::1%25a]b]/": invalid character "]" in host name)"},
      {"http://[fe80::1%25a%2Fb]/", R"(parse "http://[fe80::1%25a%2Fb]/": invalid URL escape "%2F")"},
      // Escaped brackets would print as raw ones, which end the literal.
      {"http://[fe80::1%25%5D]/", R"(parse "http://[fe80::1%25%5D]/": invalid URL escape "%5D")"},
      {"http://[fe80::1%25a%5bb]/", R"(parse "http://[fe80::1%25a%5bb]/": invalid URL escape "%5b")"},
      {"http://::1/", R"(parse "http://::1/": invalid character ":" in host name)"},
      {"http://a:1:2/", R"(parse "http://a:1:2/": invalid character ":" in host name)"},
      {"http://a[b]/", R"(parse "http://a[b]/": invalid character "[" in host name)"},
      {"http://%41/", R"(parse "http://%41/": invalid URL escape "%41")"},
      {"http://a/b#%zz", R"(parse "http://a/b#%zz": invalid URL escape "%zz")"},
      {"http://us er@x/", R"(parse "http://us er@x/": invalid userinfo)"},
      {"http://ü@x/", R"(parse "http://ü@x/": invalid userinfo)"},
      {"http://a%zz@x/", R"(parse "http://a%zz@x/": invalid URL escape "%zz")"},
      {"a:b/c:d", ""},  // a scheme with an opaque part is fine
      {"feeds:8080/x", ""},
      {"1http://x/", R"(parse "1http://x/": first path segment in URL cannot contain colon)"},
      {"my feed:x/y", R"(parse "my feed:x/y": first path segment in URL cannot contain colon)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"http://x/\n", R"(parse "http://x/\n": invalid control character in URL)"},
      {"http://x/#\x7f", R"(parse "http://x/#\x7f": invalid control character in URL)"},
      {std::string("http://x/\0", 10), R"(parse "http://x/\x00": invalid control character in URL)"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    if (*c.message == '\0') {
      EXPECT_TRUE(u.has_value()) << c.in;
      continue;
    }
    ASSERT_FALSE(u.has_value()) << c.in << " parsed as " << u->String();
    EXPECT_EQ(u.error().message(), c.message) << c.in;
  }
}

TEST(UrlParse, HostnameAndPort) {
  struct Case {
    const char* in;
    const char* hostname;
    const char* port;
  };
  const Case cases[] = {
      {"http://feeds:8080/", "feeds", "8080"},
      {"http://feeds/", "feeds", ""},
      {"http://feeds:/", "feeds", ""},
      {"http://[::1]:80/", "::1", "80"},
      {"http://[::1]/", "::1", ""},
      {"http://[fe80::1%25en0]:443/", "fe80::1%en0", "443"},
      {"http://:80/", "", "80"},
      {"http://u:p@feeds:081/", "feeds", "081"},
  };
  for (const auto& c : cases) {
    URL u = mustParse(c.in);
    EXPECT_EQ(u.Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u.Port(), c.port) << c.in;
  }
}

// RFC 3986 section 5.4.
TEST(UrlResolve, Rfc3986Examples) {
  const URL base = mustParse("http://a/b/c/d;p?q");
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      // 5.4.1 normal examples
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2 abnormal examples
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},  // strict parser
  };
  for (const auto& c : cases) {
    URL got = base.ResolveReference(mustParse(c.ref));
    EXPECT_EQ(got.String(), c.want) << c.ref;
    // The result is what parsing its printed form gives.
    EXPECT_EQ(mustParse(got.String()).String(), got.String()) << c.ref;
  }
}

TEST(UrlResolve, OtherBases) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"http://a", "b", "http://a/b"},  // empty base path with an authority
      {"http://a/feed/index.xml", "sub/", "http://a/feed/sub/"},
      {"http://a/x/", "../../../y", "http://a/y"},
      {"http://a/b/c", "//other/./p/../q", "http://other/q"},
      {"http://a/b/c", "HTTPS://Other/x/../y", "https://Other/y"},
      {"http://a/b/c", "img one.png", "http://a/b/img%20one.png"},
      {"http://a/b/c", "%7Ex", "http://a/b/%7Ex"},
      {"http://u:p@a/b/c", "d", "http://u:p@a/b/d"},
      {"http://a/b/c?q#f", "", "http://a/b/c?q"},
      {"http://a/b/c?q", "?", "http://a/b/c?"},
      {"http://a/b", "mailto:x@y", "mailto:x@y"},
      {"mailto:x@y", "z", "mailto:z"},
      {"", "http://a/b/../c", "http://a/c"},
      {"", "/x", "/x"},
      {"a/b", "c", "a/c"},
      {"http://a/b/", "c:d", "c:d"},
      {"http://a/b/", "./c:d", "http://a/b/c:d"},
  };
  for (const auto& c : cases) {
    URL got = mustParse(c.base).ResolveReference(mustParse(c.ref));
    EXPECT_EQ(got.String(), c.want) << c.base << " + " << c.ref;
    EXPECT_EQ(mustParse(got.String()).String(), got.String()) << c.base << " + " << c.ref;
  }
}

TEST(UrlEscape, PathAndQuery) {
  EXPECT_EQ(PathEscape("a b/c?d;e,f:g@h&i=j+k$"), "a%20b%2Fc%3Fd%3Be%2Cf:g@h&i=j+k$");
  EXPECT_EQ(PathEscape("ü~._-"), "%C3%BC~._-");
  EXPECT_EQ(QueryEscape("a b&c=d/e?f+g~"), "a+b%26c%3Dd%2Fe%3Ff%2Bg~");
  EXPECT_EQ(QueryUnescape("a+b%26c").value(), "a b&c");
  EXPECT_EQ(PathUnescape("a+b%2Fc").value(), "a+b/c");
  EXPECT_EQ(QueryUnescape("%zz").error().message(), R"(invalid URL escape "%zz")");
  EXPECT_EQ(PathUnescape("ab%").error().message(), R"(invalid URL escape "%")");
  for (std::string s : {std::string("plain"), std::string("a b/c?d#e%f+g"), std::string("\xff\x00\x01", 3)}) {
    EXPECT_EQ(PathUnescape(PathEscape(s)).value(), s);
    EXPECT_EQ(QueryUnescape(QueryEscape(s)).value(), s);
  }
}

TEST(UrlParse, RequestURIAndIsAbs) {
  EXPECT_EQ(mustParse("http://x").RequestURI(), "/");
  EXPECT_EQ(mustParse("http://x/a b?q=1#f").RequestURI(), "/a%20b?q=1");
  EXPECT_EQ(mustParse("http://x/p?").RequestURI(), "/p?");
  EXPECT_EQ(mustParse("mailto:a@b").RequestURI(), "a@b");
  EXPECT_TRUE(mustParse("http://x").IsAbs());
  EXPECT_FALSE(mustParse("//x/y").IsAbs());
}

// Printing a parsed URL, parsing and printing again gives the same text.
void expectStable(const std::string& s) {
  auto u = Parse(s);
  if (!u) return;
  std::string once = u->String();
  auto again = Parse(once);
  ASSERT_TRUE(again.has_value()) << s << " printed " << once << ": " << again.error().message();
  EXPECT_EQ(again->String(), once) << "input " << s;
}

TEST(UrlParse, PrintedFormIsStable) {
  const char* inputs[] = {
      "HTTP://FEEDS:80/Feed/", "http://feeds/a/./b/../c/", "http://feeds/%7Euser/%2fx", "http://x/a b/ü?q=ä b#ö",
      "http://a@b:c@host/", "http://[fe80::1%25en0]:1/", "http://[fe80::1%25%5D]/", "http://Bücher/", "http://x/%2F%2f/a%20b c",
      "http:/x", "http:///x", "///x", "//x", "//", "mailto:a@b", "a/b:c", "./a:b", "http://x/#a#b",
      "http://x/?", "http://x/p;a=b,c", "http://x/[a]", "http://u%3Ax:p%3Ay@h/", "http://x/%E2%82%AC",
      "http://x/%e2%82%ac", "http://x/a%2Fb c", "?q", "#f", "http:", "http:?x", "http:#x", "*",
  };
  for (const char* s : inputs) expectStable(s);
}

TEST(UrlParse, RandomInputsNeitherCrashNorDrift) {
  // Deterministic fuzzing over URL-ish pieces, invalid UTF-8 and NULs.
  const std::string pieces[] = {"http:", "HTTPS://", "//", "/", "?", "#", "@", ":", "[", "]", "::1", "%",
                                "%25", "%2F", "%zz", "%C3%BC", "a", "Z", "0", "8080", ".", "..", " ", "ü",
                                "\xff", std::string("\0", 1), "\t", "+", "!", "'", "(", ";", "=", "&", "~",
                                "_", "-", "xn--", "mailto:", "[fe80::1%25en0]", "127.0.0.1", "%5D", "[fe80::1%25"};
  std::mt19937 rng(20240501);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> len(0, 12);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    for (int k = len(rng); k > 0; --k) s += pieces[pick(rng)];
    expectStable(s);
    if (auto u = Parse(s)) {
      URL base = mustParse("http://a/b/c/d;p?q");
      URL r = base.ResolveReference(*u);
      auto again = Parse(r.String());
      ASSERT_TRUE(again.has_value()) << s << " resolved to " << r.String();
      EXPECT_EQ(again->String(), r.String()) << s;
    }
  }
  std::string huge = "http://x/" + std::string(1 << 20, 'a') + "?" + std::string(1 << 16, '%');
  EXPECT_TRUE(Parse(huge).has_value());
  EXPECT_FALSE(Parse("http://" + std::string(1 << 20, '[')).has_value());
}

}  // namespace
}  // namespace tarvo::url
