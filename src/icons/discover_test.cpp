/*
 * Checks icon discovery from the bottom up: first the pure functions that recognise image data,
 * tell feeds from pages and extract links, then whole candidate searches against the fake hosts of
 * `Sites`. Those searches go through iconCandidates with a safe client and compare complete lists,
 * so the order of candidates matters as much as their presence. Where a needless download would go
 * unnoticed in the result, request counters are compared too. Hosts and paths have to be served or
 * redirected before the search that uses them; one left unregistered plays the part of a failed
 * download.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "icons/internal.hpp"
#include "icons/sites_testing.hpp"
#include "imageutil/images_testing.hpp"

namespace tarvo::icons {
namespace {

using testing::Sites;
using Strings = std::vector<std::string>;

// Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. A bad URL
// marks the test as failed and yields an empty URL, so the test runs on.
url::URL mustParse(std::string_view s) {
  auto u = url::Parse(s);
  EXPECT_TRUE(u.has_value()) << s;
  return u.value_or(url::URL());
}

// The five fixed paths on a site's root URL (without its trailing slash).
Strings fixedPaths(const std::string& root) {
  Strings out;
  // Written out again, in the order the search tries them, because the list in discover.cpp is
  // local to that file. A change to the paths or to their order there fails the candidate tests
  // until this list follows.
  for (const char* p : {"/favicon.ico", "/favicon.png", "/apple-touch-icon.png", "/apple-touch-icon-precomposed.png",
                        "/favicon.svg"}) {
    out.push_back(root + p);
  }
  return out;
}

// Takes the first list by value, so the caller's own list is not changed by the insertion.
Strings concat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(IconsDetectExtension, Signatures) {
  struct Case {
    std::string data, want;
  };
  // Most formats come with a complete signature and one that is cut short or altered. Strings
  // holding zero bytes are given their length, as they would otherwise end at the first zero. The
  // five-byte ICO case has the full four-byte signature and fails only on the six-byte minimum. In
  // the long comment case 4 + 520 + 3 = 527 bytes precede "<svg", which puts it outside the 512
  // bytes searched.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n", "png"},
      {"\x89PNG\r\n\x1a", ""},
      {std::string("\0\0\1\0\1\0", 6), "ico"},
      {std::string("\0\0\1\0\1", 5), ""},
      {"\xff\xd8\xff\xe0", "jpg"},
      {"\xff\xd8", ""},
      {"GIF87a", "gif"},
      {"GIF89a....", "gif"},
      {"GIF88a", ""},
      {std::string("RIFF\1\0\0\0WEBPVP8 ", 16), "webp"},
      {std::string("RIFF\1\0\0\0WEB", 11), ""},
      {"  \n\t<SVG xmlns='http://www.w3.org/2000/svg'/>", "svg"},
      {"<?xml version='1.0'?><!-- x --><svg/>", "svg"},
      {std::string(600, ' ') + "<svg/>", "svg"},  // blanks are trimmed first
      {"<!--" + std::string(520, 'x') + "--><svg/>", ""},
      {"<!DOCTYPE html><html><body>Not found</body></html>", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(detectExtension(c.data), c.want) << c.data;
}

TEST(IconsFeeds, LooksLikeFeed) {
  // The declaration alone decides, in any letter case and after white space, although the root
  // element here is html.
  EXPECT_TRUE(looksLikeFeed("  <?XML version='1.0'?><html/>"));
  EXPECT_TRUE(looksLikeFeed("<rss version='2.0'>"));
  EXPECT_TRUE(looksLikeFeed("<!-- c --><feed xmlns='http://www.w3.org/2005/Atom'>"));
  EXPECT_TRUE(looksLikeFeed("<rdf:RDF>"));
  EXPECT_FALSE(looksLikeFeed("<!DOCTYPE html><html><head></head></html>"));
  // The 600 letters push the tag past the 512 bytes examined; unlike blanks, they are not trimmed
  // away.
  EXPECT_FALSE(looksLikeFeed(std::string(600, 'x') + "<rss>"));
}

TEST(IconsFeeds, SiteURLFromFeed) {
  // The host differs from most of the links below, so a result on feeds.example.org can only come
  // from resolving a relative link.
  const url::URL base = mustParse("https://feeds.example.org/blog/feed.xml");
  struct Case {
    std::string name, doc, want;
  };
  // An empty `want` covers several outcomes alike: no link, a link that is not http or https, and
  // XML that breaks even after a good link was read. In the "last channel link" case the atom:link
  // element has no text, and that emptiness replaces the earlier address. In the charset case the
  // single byte E9 becomes the two UTF-8 bytes C3 A9.
  const Case cases[] = {
      {"rss channel link",
       "<rss version='2.0'><channel><title>T</title><link> https://example.org/ </link>"
       "<item><link>https://example.org/post</link></item></channel></rss>",
       "https://example.org/"},
      {"relative channel link", "<rss><channel><link>/home</link></channel></rss>", "https://feeds.example.org/home"},
      {"atom alternate after self",
       "<feed xmlns='http://www.w3.org/2005/Atom'><link rel='self' href='/blog/feed.xml'/>"
       "<link rel=' Alternate ' href='https://example.org/blog/'/><entry><link href='https://x.example/'/></entry></feed>",
       "https://example.org/blog/"},
      {"atom link without rel", "<feed><link href=''/><link href='http://example.org/'/></feed>", "http://example.org/"},
      {"rdf channel",
       "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns='http://purl.org/rss/1.0/'>"
       "<channel><link>http://example.org/rdf</link></channel></rdf:RDF>",
       "http://example.org/rdf"},
      {"the last channel link decides",
       "<rss xmlns:atom='http://www.w3.org/2005/Atom'><channel><link>https://example.org/</link>"
       "<atom:link href='https://feeds.example.org/blog/feed.xml' rel='self'/></channel></rss>",
       ""},
      {"channel link beats root links", "<x><link href='http://a.example/'/><channel><link>http://b.example/</link></channel></x>",
       "http://b.example/"},
      {"a javascript link is no site", "<rss><channel><link>javascript:alert(1)</link></channel></rss>", ""},
      {"entities and a declared charset",
       "<?xml version='1.0' encoding='windows-1252'?><rss><channel><link>http://example.org/?a=1&amp;b=\xe9&nbsp;</link>"
       "</channel></rss>",
       "http://example.org/?a=1&b=\xc3\xa9"},  // the trailing no-break space trimmed
      {"broken xml after the link", "<rss><channel><link>http://example.org/</link></channel><oops></rss>", ""},
      {"no link", "<rss><channel><title>x</title></channel></rss>", ""},
      {"not xml", "<html><head>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(siteURLFromFeed(c.doc, base), c.want) << c.name;
}

TEST(IconsHTML, IconLinks) {
  const url::URL base = mustParse("https://example.org/dir/page.html");
  struct Case {
    std::string name, html;
    Strings want;
  };
  // Links without a usable href or without an icon rel vanish silently, while the rest keep
  // document order. Duplicates survive at this level, since removing them is left to
  // candidatesFromHint. The protocol-relative "//cdn.example/i.png" takes https from the page's
  // URL.
  const Case cases[] = {
      {"rel values",
       "<link rel=icon href=a.png><link rel='shortcut icon' href='/b.ico'><link rel=apple-touch-icon href=c.png>"
       "<link rel=stylesheet href=s.css><LINK REL=ICON HREF=' d.svg '><link rel=icon><link href=e.png>",
       {"https://example.org/dir/a.png", "https://example.org/b.ico", "https://example.org/dir/c.png",
        "https://example.org/dir/d.svg"}},
      {"script and data references",
       "<link rel=icon href='javascript:alert(1)'><link rel=icon href='data:image/png;base64,AAAA'>"
       "<link rel=icon href='ftp://example.org/x.ico'><link rel=icon href='//cdn.example/i.png'>",
       {"https://cdn.example/i.png"}},
      {"base element",
       "<head><base href='http://static.example/assets/'><base href='http://ignored.example/'>"
       "<link rel=icon href=i.png></head>",
       {"http://static.example/assets/i.png"}},
      {"unusable base", "<base href='javascript:void(0)'><link rel=icon href=i.png>", {"https://example.org/dir/i.png"}},
      {"links in the body count", "<body><div><link rel=icon href=/x.png></div></body>", {"https://example.org/x.png"}},
      {"duplicates are kept", "<link rel=icon href=/x.png><link rel=icon href=/x.png>",
       {"https://example.org/x.png", "https://example.org/x.png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(iconLinksFromHTML(c.html, base), c.want) << c.name;

  std::string many;
  // Twenty usable links against a cap of sixteen: i0 to i15 are kept and the walk ends there, so
  // the first links win.
  for (int i = 0; i < 20; ++i) many += fmt::format("<link rel=icon href=/i{}.png>", i);
  Strings got = iconLinksFromHTML(many, base);
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.front(), "https://example.org/i0.png");
  EXPECT_EQ(got.back(), "https://example.org/i15.png");
}

// A page nested deeper than elements may nest keeps its links.
TEST(IconsHTML, DeepPagesKeepTheirLinks) {
  const url::URL base = mustParse("https://example.org/");
  std::string divs;
  // The second link sits below 100000 open elements, so it is found only if neither parsing nor
  // walking gives up at depth.
  for (int i = 0; i < 100000; ++i) divs += "<div>";
  EXPECT_EQ(iconLinksFromHTML("<link rel=icon href=/top.png>" + divs + "<link rel=icon href=/deep.png>", base),
            (Strings{"https://example.org/top.png", "https://example.org/deep.png"}));
}

// A good reference comes back absolute; an empty string stands for everything unusable. The last
// three cases fail for different reasons: an empty host, a bracket that is never closed, and an
// empty base that leaves "/x" without scheme or host.
TEST(IconsHTML, ResolveURL) {
  const url::URL base = mustParse("http://example.org/a/b?q=1#f");
  EXPECT_EQ(resolveURL(base, " c.png "), "http://example.org/a/c.png");
  EXPECT_EQ(resolveURL(base, "https://other.example"), "https://other.example");
  // A reference of only a query keeps the path, replaces "q=1" and drops the fragment.
  EXPECT_EQ(resolveURL(base, "?x"), "http://example.org/a/b?x");
  EXPECT_EQ(resolveURL(base, "mailto:a@example.org"), "");
  EXPECT_EQ(resolveURL(base, "http:///nohost"), "");
  EXPECT_EQ(resolveURL(base, "http://[::1"), "");
  EXPECT_EQ(resolveURL(url::URL(), "/x"), "");
}

// GoogleTest builds a new fixture for each test, so served pages and request counts do not carry
// over from one test to the next.
class IconsCandidates : public ::testing::Test {
 protected:
  // As the cache calls it: with its safe copy of the client.
  std::vector<std::string> candidates(const std::string& source) {
    // Has to be made here: iconCandidates uses a client it is given as it stands and wraps nothing
    // itself.
    httpx::Client safe = safeClient(sites.Client());
    return iconCandidates(Context::Background(), &safe, mustParse(source));
  }
  Sites sites;
};

TEST_F(IconsCandidates, FeedNamingItsHomePage) {
  const std::string home = sites.URL("home.test"), feed = sites.URL("feeds.test", "/feed.xml");
  sites.Serve("feeds.test", "/feed.xml",
              "<?xml version='1.0'?><rss><channel><link>" + home + "</link></channel></rss>", "application/rss+xml");
  // Three links, two distinct icons. The repeated icon.png is dropped, and /favicon.ico, named by
  // the page, is not added again as a fixed path. The expected list is thus icon.png followed by
  // the five fixed paths.
  sites.Serve("home.test", "/",
              "<html><head><link rel=icon href=/static/icon.png><link rel='shortcut icon' href=/favicon.ico>"
              "<link rel=icon href=/static/icon.png></head></html>");
  // Cuts the trailing slash off the home URL, as the paths appended to it bring their own.
  std::string root = home.substr(0, home.size() - 1);
  EXPECT_EQ(candidates(feed), concat({root + "/static/icon.png"}, fixedPaths(root)));
  EXPECT_EQ(sites.Hits("home.test", "/"), 1);
}

TEST_F(IconsCandidates, FeedNamingItself) {
  const std::string feed = sites.URL("feeds.test", "/feed.xml");
  sites.Serve("feeds.test", "/feed.xml", "<rss><channel><link>" + feed + "</link></channel></rss>");
  EXPECT_EQ(candidates(feed), fixedPaths(sites.URL("feeds.test", "")));
  // The list alone would look the same after a second download of the feed; the count shows that
  // there was just one.
  EXPECT_EQ(sites.Requests(), 1);
}

TEST_F(IconsCandidates, AtomAlternateLink) {
  const std::string feed = sites.URL("feeds.test", "/atom");
  sites.Serve("feeds.test", "/atom",
              "<feed xmlns='http://www.w3.org/2005/Atom'><link rel='self' href='" + feed + "'/><link rel='alternate' href='" +
                  sites.URL("blog.test", "/posts/") + "'/></feed>");
  sites.Serve("blog.test", "/posts/", "<link rel=apple-touch-icon href=touch.png>");
  // The relative icon resolves below /posts/, the page's folder, while the fixed paths start at
  // the root of the blog's host. The self link, though it stands first, is not followed.
  EXPECT_EQ(candidates(feed),
            concat({sites.URL("blog.test", "/posts/touch.png")}, fixedPaths(sites.URL("blog.test", ""))));
}

TEST_F(IconsCandidates, PageWithManyLinks) {
  std::string page;
  // The numbers run from 0 to 17 and then repeat 0 and 1, but the page cap is reached at i15,
  // before the repeats. Sixteen distinct links also fill the candidate list, so no fixed path gets
  // in.
  for (int i = 0; i < 20; ++i) page += fmt::format("<link rel=icon href=/i{}.png>", i % 18);
  sites.Serve("site.test", "/", page);
  Strings got = candidates(sites.URL("site.test"));
  ASSERT_EQ(got.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], sites.URL("site.test", fmt::format("/i{}.png", i)));
}

TEST_F(IconsCandidates, BaseElementMovesLinksNotFixedPaths) {
  sites.Serve("site.test", "/page",
              "<base href='" + sites.URL("cdn.test", "/a/") + "'><link rel=icon href=i.png><link rel=icon href=/favicon.ico>");
  // The cdn host's /favicon.ico and the site's own differ as URLs, so both stay in the list.
  EXPECT_EQ(candidates(sites.URL("site.test", "/page")),
            concat({sites.URL("cdn.test", "/a/i.png"), sites.URL("cdn.test", "/favicon.ico")},
                   fixedPaths(sites.URL("site.test", ""))));
}

TEST_F(IconsCandidates, FailuresAndRedirects) {
  // Nothing readable: the fixed paths on the source's own host.
  EXPECT_EQ(candidates(sites.URL("gone.test", "/feed?x=1")), fixedPaths(sites.URL("gone.test", "")));
  // A redirect moves the document, and so the fixed paths.
  sites.Redirect("old.test", "/feed", sites.URL("new.test", "/index.html"));
  // A readable page without icon links still matters: its final address decides the host of the
  // fixed paths.
  sites.Serve("new.test", "/index.html", "<p>no icons here</p>");
  EXPECT_EQ(candidates(sites.URL("old.test", "/feed")), fixedPaths(sites.URL("new.test", "")));
  // A page at a private address is never fetched; the fixed paths there fail too.
  EXPECT_EQ(candidates("http://127.0.0.1:1/x"), fixedPaths("http://127.0.0.1:1"));
}

TEST_F(IconsCandidates, DownloadLimits) {
  const Context bg = Context::Background();
  // The pair stands on either side of the limit, one body exactly as long as allowed and one a
  // single byte longer.
  sites.Serve("site.test", "/exact", std::string(kIconLimit, 'a'));
  sites.Serve("site.test", "/over", std::string(kIconLimit + 1, 'a'));
  auto exact = download(bg, sites.Client(), sites.URL("site.test", "/exact"));
  ASSERT_TRUE(exact.has_value()) << exact.error().message();
  EXPECT_EQ(exact->size(), kIconLimit);
  auto over = download(bg, sites.Client(), sites.URL("site.test", "/over"));
  ASSERT_FALSE(over.has_value());
  // The icon limit is 2 MiB, and 2 × 1024 × 1024 = 2097152.
  EXPECT_EQ(over.error().message(), "response larger than 2097152 bytes");
  auto missing = download(bg, sites.Client(), sites.URL("site.test", "/missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "status 404 Not Found");
  auto ftp = download(bg, sites.Client(), "ftp://site.test/x.ico");
  ASSERT_FALSE(ftp.has_value());
  // The message comes from the validation that precedes the request, so the server is not
  // involved.
  EXPECT_EQ(ftp.error().message(), "invalid icon url");
  EXPECT_FALSE(download(bg, sites.Client(), "http://[::1/x").has_value());

  sites.Redirect("site.test", "/moved", sites.URL("other.test", "/here"));
  sites.Serve("other.test", "/here", "ok");
  // Calls downloadLimited directly because download discards the final URL, which after the
  // redirect must be the target's address.
  auto moved = downloadLimited(bg, sites.Client(), sites.URL("site.test", "/moved"), 10);
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ(moved->body, "ok");
  EXPECT_EQ(moved->finalURL, sites.URL("other.test", "/here"));
}

TEST(IconsNormalize, ICOBecomesPNGOfItsWidestFrame) {
  using namespace imageutil::testing;
  // The wider frame is green and comes second, so picking the first frame would fail both the size
  // and the colour check below.
  auto [png, ext] = normalizeIconData(ICO({DIBFrame(16, 16, 0xFFFF0000), DIBFrame(32, 32, 0xFF00FF00)}));
  ASSERT_EQ(ext, "png");
  QByteArray bytes(png.data(), static_cast<qsizetype>(png.size()));
  // The buffer reads from `bytes` without owning it, so the array has to outlive the reader.
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer, "png");
  QImage img = reader.read();
  EXPECT_EQ(img.size(), QSize(32, 32));
  EXPECT_EQ(img.pixel(0, 0), 0xFF00FF00u);

  std::string gif = GIF(2, 2, 1);
  EXPECT_EQ(normalizeIconData(gif), std::make_pair(gif, std::string("gif")));
  // Unknown data keeps its bytes and only lacks an extension, whereas the undecodable ICO below
  // loses both.
  EXPECT_EQ(normalizeIconData("<html>404</html>"), std::make_pair(std::string("<html>404</html>"), std::string()));
  std::string broken = ICO({DIBHeader(16, 32, 32)});  // no pixels
  EXPECT_EQ(normalizeIconData(broken), std::make_pair(std::string(), std::string()));
}

}  // namespace
}  // namespace tarvo::icons
