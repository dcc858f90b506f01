/*
 * Checks feed discovery at two levels. The first test calls the link, text, rel and type rules
 * directly on tables of inputs, and the fixture tests run DiscoverFeeds against pages served by a
 * local Site. Each fixture test registers its pages, starts the site, and only then builds URLs
 * and calls discover(). Whole result lists are compared where order, titles and duplicates matter,
 * and error messages where discovery must fail. The cases cover relative links and base elements,
 * the limits on count, nesting and text, addresses that are feeds themselves, and video-site
 * pages.
 */
#include "ingest/internal.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ingest/fetch_testing.hpp"
#include "feedparse/feedparse.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::ingest {
namespace {

using testing::Site;

// The four rules are tested without a server, so a failure here points at a rule itself and not at
// page parsing or URL resolution.
TEST(IngestDiscoverRules, FeedLinkTextRelAndType) {
  struct LinkCase {
    std::string link;
    bool feed;
  };
  // Near misses stand beside the matches. "/feeds.php" counts but "/feedback" does not, so a name
  // must match as a whole and not by its first letters. In a query the parameter's name decides:
  // "feed=rss2" and "RSS=1" count, while "format=rss" does not.
  for (const LinkCase& c : std::vector<LinkCase>{
           {"/feed", true},
           {"/blog/feed/", true},
           {"/feeds.php", true},
           {"/RSS", true},
           {"/rss.xml", true},
           {"/atom.php?x=1", true},
           {"/index.rdf", true},
           {"/comments.atom", true},
           {"/.rss", true},  // no cut at a leading dot, but the ending counts
           {"/data.xml", true},
           {"/list?format=rss", false},
           {"/list?feed=rss2", true},
           {"/list?RSS=1", true},
           {"http://feeds.example.net", true},
           {"https://example.com/about", false},
           {"/feedback", false},
           {"/news.html", false},
           {"  ", false},
           {"", false},
       }) {
    EXPECT_EQ(looksLikeFeedLink(c.link), c.feed) << c.link;
  }

  struct TextCase {
    std::string text;
    bool feed;
  };
  // Words are cut at punctuation as well as at spaces, so "feed!" and "atom-feed" match. A longer
  // word that merely starts with one of the four does not: "feedback" and "RSS2" fail. The text
  // with a non-ASCII letter shows that such bytes do not hide a later word.
  for (const TextCase& c : std::vector<TextCase>{
           {"RSS", true},
           {"Subscribe to our feed!", true},
           {"All Feeds", true},
           {"atom-feed", true},
           {"Čitaj rss", true},
           {"feedback", false},
           {"RSS2", false},
           {"News", false},
           {"", false},
       }) {
    EXPECT_EQ(looksLikeFeedText(c.text), c.feed) << c.text;
  }

  // Case, a leading space and a double space between words must not matter, yet the match is on
  // whole words: "alternates" is not "alternate".
  EXPECT_TRUE(linkRelHasToken("Alternate  FEED", "feed"));
  EXPECT_TRUE(linkRelHasToken(" alternate", "alternate"));
  EXPECT_FALSE(linkRelHasToken("alternates", "alternate"));
  EXPECT_FALSE(linkRelHasToken("", "feed"));

  EXPECT_TRUE(isFeedContentType("application/rss+xml"));
  EXPECT_TRUE(isFeedContentType("application/atom+xml"));
  EXPECT_TRUE(isFeedContentType("application/rdf+xml"));
  EXPECT_TRUE(isFeedContentType("text/xml; charset=utf-8"));
  EXPECT_FALSE(isFeedContentType("text/html"));
  EXPECT_FALSE(isFeedContentType("application/json"));
}

class IngestDiscoverFeeds : public ::testing::Test {
 protected:
  // Goes through the site's own client, so that host names given to site.route() can be reached;
  // with a null client DiscoverFeeds would use defaultClient() instead.
  Result<std::vector<DiscoveredFeed>> discover(const std::string& url) {
    return DiscoverFeeds(Context::Background(), &site.client(), url);
  }
  void page(const std::string& path, const std::string& body) { site.serve(path, body, "text/html; charset=utf-8"); }
  Site site;
};

TEST_F(IngestDiscoverFeeds, LinkElementsAndAnchors) {
  // Most entries test one reason to keep or drop a link. "/other.xml" is dropped because its type
  // is text/html, although its path looks like a feed, while "/by-token" has the same type and is
  // kept for the word FEED in its rel. The empty href and the javascript: address give nothing,
  // whatever their type or text says. "/list?format=rss" fails by both link and text.
  page("/blog/index.html",
       "<!doctype html><html><head><title>Blog</title>"
       "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"feed.rss\" title=\" Main feed \">"
       "<link rel=\"alternate\" type=\"text/html\" href=\"/other.xml\" title=\"Not a feed\">"
       "<link rel=\"alternate\" href=\"/untyped.xml\">"
       "<link rel=\"Alternate FEED\" type=\"text/html\" href=\"/by-token\" title=\"Token\">"
       "<link rel=\"stylesheet\" type=\"text/css\" href=\"/rss.css\">"
       "<link rel=\"alternate\" type=\"application/atom+xml\" href=\"\">"
       "</head><body>"
       "<a href=\"/subscribe\">RSS</a>"
       "<a href=\"/x\">Follow   our\n feed here</a>"
       "<a href=\"/feeds.php\"><b>All</b> of them</a>"
       "<a href=\"/list?format=rss\">Other</a>"
       "<a href=\"/list?feed=rss2\">Second</a>"
       "<a href=\"http://feeds.example.net\"></a>"
       "<a href=\"javascript:void(0)\">RSS</a>"
       "<a href=\"feed.rss\">Duplicate of the link element</a>"
       "<a href=\"/blog/feed.rss#top\">Same feed with a fragment</a>"
       "</body></html>");
  site.start();

  // The spaces around the address check that it is trimmed before the request and before it serves
  // as the base for relative links.
  auto feeds = discover("  " + site.url("/blog/index.html") + " ");
  ASSERT_OK(feeds);
  // Link elements come first because they stand first in the document. "feed.rss" resolves against
  // /blog/index.html to /blog/feed.rss, and the later anchor to the same URL neither adds an entry
  // nor replaces the title "Main feed". With "#top" the URL is a different string and so a
  // separate entry. Runs of white space in a title become one space, and a link without title or
  // text shows its URL.
  const std::vector<DiscoveredFeed> want = {
      {site.url("/blog/feed.rss"), "Main feed"},
      {site.url("/untyped.xml"), site.url("/untyped.xml")},
      {site.url("/by-token"), "Token"},
      {site.url("/subscribe"), "RSS"},
      {site.url("/x"), "Follow our feed here"},
      {site.url("/feeds.php"), "All of them"},
      {site.url("/list?feed=rss2"), "Second"},
      {"http://feeds.example.net", "http://feeds.example.net"},
      {site.url("/blog/feed.rss#top"), "Same feed with a fragment"},
  };
  EXPECT_EQ(*feeds, want);
}

TEST_F(IngestDiscoverFeeds, BaseElementSetsTheBase) {
  page("/p", "<html><head><base href=\"https://cdn.example.org/sub/\"><base href=\"https://ignored.example/\">"
             "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"feed.xml\"></head></html>");
  // A base that is not an http(s) address is passed over and the page's own URL stays the base:
  // "feed.xml" beside /bad-base becomes /feed.xml.
  page("/bad-base", "<html><head><base href=\"javascript:x\">"
                    "<link rel=\"feed\" href=\"feed.xml\"></head></html>");
  site.start();
  auto feeds = discover(site.url("/p"));
  ASSERT_OK(feeds);
  EXPECT_EQ(*feeds, (std::vector<DiscoveredFeed>{{"https://cdn.example.org/sub/feed.xml",
                                                  "https://cdn.example.org/sub/feed.xml"}}));
  auto kept = discover(site.url("/bad-base"));
  ASSERT_OK(kept);
  EXPECT_EQ(kept->at(0).URL, site.url("/feed.xml"));
}

TEST_F(IngestDiscoverFeeds, LimitsAndEmptyPages) {
  std::string many = "<html><body>";
  // Sixty matching anchors, ten more than kMaxDiscoveredFeeds, so that the cut falls inside the
  // list.
  for (int i = 0; i < 60; ++i) many += fmt::format("<a href=\"/feed/{}\">Feed {}</a>", i, i);
  page("/many", many + "</body></html>");
  page("/none", "<html><body><a href=\"/about\">About us</a></body></html>");
  // Elements nest 512 deep; the anchor under 600 divs goes beside the deepest.
  std::string nested = "<html><body>";
  for (int i = 0; i < 600; ++i) nested += "<div>";
  page("/deep", nested + "<a href=\"/feed\">RSS</a></body></html>");
  std::string shallow = "<html><body>";
  // With 300 divs the anchor stays below the nesting limit; this is the ordinary case to compare
  // /deep with.
  for (int i = 0; i < 300; ++i) shallow += "<div>";
  page("/shallow", shallow + "<a href=\"/feed\">RSS</a></body></html>");
  // Far deeper, and anchors nested over a megabyte of text.
  std::string tooDeep = "<a href=\"/feed\">RSS</a>";
  // Here the anchor comes before the divs, so the nesting that follows it must not make the whole
  // page fail.
  for (int i = 0; i < 100000; ++i) tooDeep += "<div>";
  page("/too-deep", tooDeep);
  std::string anchors = "<svg>";
  // In svg an anchor does not close the one before it, as it would in plain HTML, so these nest
  // and share the text that follows. Copying that megabyte in full for each would take about 510
  // MB. The addresses "/a0", "/a1" and so on do not look like feeds, so only the text could make
  // them count.
  for (int i = 0; i < 510; ++i) anchors += fmt::format("<a href=\"/a{}\">", i);
  page("/anchors", anchors + std::string(1 << 20, 'x') + " RSS");
  site.start();

  auto capped = discover(site.url("/many"));
  ASSERT_OK(capped);
  // The size is asserted, not just expected, because back() on an empty list would be undefined.
  // Feeds 0 to 49 are kept, so the last is "Feed 49".
  ASSERT_EQ(capped->size(), kMaxDiscoveredFeeds);
  EXPECT_EQ(capped->back().URL, site.url("/feed/49"));
  EXPECT_EQ(capped->back().Title, "Feed 49");

  auto none = discover(site.url("/none"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no RSS/Atom/XML feed links found");
  for (const char* path : {"/shallow", "/deep", "/too-deep"}) {
    auto found = discover(site.url(path));
    ASSERT_OK(found) << path;
    ASSERT_EQ(found->size(), 1u) << path;
    EXPECT_EQ(found->front().URL, site.url("/feed")) << path;
  }
  // Each anchor's text is taken only up to its first kilobytes: the word at
  // the end counts for none.
  none = discover(site.url("/anchors"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no RSS/Atom/XML feed links found");
}

TEST_F(IngestDiscoverFeeds, AFeedAddressGivesItself) {
  // The redirect separates the address asked for from the one that answered: the result must name
  // /atom, not /old.
  site.server().Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/atom", 302); });
  site.serve("/atom", testing::atomDocument("The feed", {{"1", "t", "/a", "d"}}), "application/atom+xml");
  site.serve("/untitled", testing::atomDocument("", {}), "application/atom+xml");
  site.serve("/broken", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry>", "application/atom+xml");
  site.start();

  auto titled = discover(site.url("/old"));
  ASSERT_OK(titled);
  EXPECT_EQ(*titled, (std::vector<DiscoveredFeed>{{site.url("/atom"), "The feed"}}));
  auto untitled = discover(site.url("/untitled"));
  ASSERT_OK(untitled);
  EXPECT_EQ(*untitled, (std::vector<DiscoveredFeed>{{site.url("/untitled"), site.url("/untitled")}}));
  // The root element alone marks this body as Atom, so the parser's error must come back, not a
  // search for links that ends in "no feed links found".
  auto broken = discover(site.url("/broken"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message().rfind("parse feed xml: ", 0), 0u) << broken.error().message();
}

TEST_F(IngestDiscoverFeeds, VideoPagesAndRequest) {
  // The handler runs on a server thread while the test body reads the header it stored, so both
  // sides take this lock.
  std::mutex mu;
  std::string accept;
  site.server().Get("/watch", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      accept = req.get_header_value("Accept");
    }
    // The page offers an ordinary feed link too, which shows that the video-page error wins over
    // links found in the page.
    res.set_content(R"(<html><script>var x = {"channelId":"UC0123456789012345678901"};</script>)"
                    R"(<link rel="alternate" type="application/rss+xml" href="/feed"></html>)",
                    "text/html");
  });
  // A feed at a video address is taken as the feed: discovery tests for a feed first.
  site.serve("/shorts/abc", testing::rssDocument("Shorts", {}), "text/xml");
  // Routing these names lets the test ask for video-site hosts while the local site answers.
  site.route("www.youtube.com");
  site.route("youtube.com");
  site.start();

  auto video = discover(site.url("/watch?v=1", "www.youtube.com"));
  ASSERT_FALSE(video);
  const YouTubeVideoError* found = As<YouTubeVideoError>(video.error());
  ASSERT_NE(found, nullptr) << video.error().message();
  EXPECT_EQ(found->SuggestedFeedURL, "https://www.youtube.com/feeds/videos.xml?channel_id=UC0123456789012345678901");
  EXPECT_TRUE(Is(video.error(), feedparse::ErrNotFeed()));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(accept, kPageAccept);
  }

  // The same kind of address as a video page, but the body is RSS, so discovery returns it.
  // ProbeFeed decides the other way round and refuses such an address before it looks at the body.
  auto feed = discover(site.url("/shorts/abc", "youtube.com"));
  ASSERT_OK(feed);
  EXPECT_EQ(feed->at(0).Title, "Shorts");

  // A failed status is reported as such, before the body is searched for links.
  auto missing = discover(site.url("/missing", "youtube.com"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unexpected status 404 Not Found");
}

}  // namespace
}  // namespace tarvo::ingest
