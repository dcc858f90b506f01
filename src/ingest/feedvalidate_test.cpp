/*
 * Tests feed recognition, namespace normalising, video-page detection and the error that carries
 * the suggestion, first as plain functions and then together through ProbeFeed. The plain tests
 * are tables in which a refused input often differs from an accepted one in a single point. The
 * ProbeFeed fixture serves one page for each outcome and starts the site before a test asks for a
 * URL.
 */
#include "ingest/internal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ingest/fetch_testing.hpp"
#include "feedparse/feedparse.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::ingest {
namespace {

using testing::Site;

// Builds the long bodies for the token limit. An empty element such as "<x/>" counts as two
// tokens, a start and an end, so 50000 of them alone use up the limit of 100000.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The body alone decides here; no server and no content type are involved.
TEST(IngestFeedDocument, RootAndChannelDecide) {
  struct Case {
    std::string name, body;
    bool feed;
  };
  // For RSS the root and the channel must both be in an accepted namespace, and the channel may
  // sit below another element. For RDF an unqualified channel fails although it would do under an
  // rss root. In the limit cases 49990 elements give 99980 tokens and leave room for the root and
  // the channel, while 50000 push the channel past the limit.
  const std::vector<Case> cases = {
      {"rss 2.0", "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>t</title></channel></rss>", true},
      {"rss 0.91 upper case", "<RSS><CHANNEL/></RSS>", true},
      {"rss in another namespace", "<rss xmlns=\"http://example.com/ns\"><channel/></rss>", false},
      {"rss 2.0 namespace", "<rss xmlns=\"http://backend.userland.com/rss2\"><channel/></rss>", true},
      {"rss whose channel is in another namespace", "<rss><x:channel xmlns:x=\"urn:x\"/></rss>", false},
      {"rss with a nested channel", "<rss><wrap><channel/></wrap></rss>", true},
      {"rss without a channel", "<rss><item/></rss>", false},
      {"atom 1.0", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>t</title></feed>", true},
      {"atom 0.3", "<feed xmlns=\"http://purl.org/atom/ns#\" version=\"0.3\"/>", true},
      {"atom namespace written loosely", "<feed xmlns=\" HTTP://WWW.W3.ORG/2005/Atom// \"/>", true},
      {"feed without namespace", "<feed><entry/></feed>", false},
      {"rdf with an rss 1.0 channel",
       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\">"
       "<channel/></rdf:RDF>",
       true},
      {"rdf with an rss 0.90 item",
       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
       "<item xmlns=\"http://my.netscape.com/rdf/simple/0.9/\"/></rdf:RDF>",
       true},
      {"rdf whose channel has no namespace",
       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><channel/></rdf:RDF>", false},
      {"rdf in another namespace", "<RDF xmlns=\"urn:other\"><channel xmlns=\"http://purl.org/rss/1.0/\"/></RDF>",
       false},
      {"html", "<html><head><link rel=\"alternate\" type=\"application/rss+xml\" href=\"/f\"></head></html>", false},
      {"not xml", "hello, world", false},
      {"empty", "", false},
      {"declared windows-1252",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><channel><title>caf\xe9</title></channel></rss>", true},
      // Recognition stops at the channel: what follows is never read.
      {"broken after the channel", "<rss><channel><title>t</title>< <<broken", true},
      {"broken before the channel", "<rss><item></rss><channel/>", false},
      {"channel within the token limit", "<rss>" + repeat("<x/>", 49990) + "<channel/></rss>", true},
      {"channel beyond the token limit", "<rss>" + repeat("<x/>", 50000) + "<channel/></rss>", false},
  };
  // isFeedDocument prepares the body with an empty content type, so in the windows-1252 case only
  // the XML declaration tells the encoding.
  for (const Case& c : cases) EXPECT_EQ(isFeedDocument(c.body), c.feed) << c.name;
}

TEST(IngestFeedNamespace, Normalised) {
  // Trims first, then removes all the trailing slashes; in the other order the final space would
  // protect them.
  EXPECT_EQ(normalizeNamespace("  HTTP://Purl.org/RSS/1.0/// "), "http://purl.org/rss/1.0");
  EXPECT_TRUE(isRSSFeedNamespace(""));
  EXPECT_TRUE(isRSS1Namespace(normalizeNamespace("http://purl.org/rss/1.0/")));
  // The empty namespace is accepted for RSS but not for RSS 1.0, and this difference is what
  // refuses an RDF document whose channel has no namespace.
  EXPECT_FALSE(isRSS1Namespace(""));
  EXPECT_TRUE(isRDFFeedNamespace(normalizeNamespace("http://www.w3.org/1999/02/22-rdf-syntax-ns#")));
}

TEST(IngestVideoPage, HostsPathsAndChannel) {
  // Ends in "-" so that the pattern's punctuation is exercised as well as its letters.
  const std::string channel = "UCabcdefghijklmnopqrstu-";  // UC and 22 characters
  // The key is "externalChannelId" here, and "channelId" and "ChannelId" in later cases; the
  // pattern accepts all three spellings.
  const std::string withChannel = R"({"externalChannelId":")" + channel + R"(","x":1})";
  const std::string feed = "https://www.youtube.com/feeds/videos.xml?channel_id=" + channel;
  struct Case {
    std::string url, body;
    bool video;
    std::string suggestion;
  };
  // Host and path must both match. "notyoutube.com" shows that the host is compared whole and not
  // by its ending, and "/watchlater" that "/watch" is no prefix. Channel pages are no video pages
  // even when the body holds a channel ID, so their suggestion stays empty. The port is ignored,
  // as are letter case and spaces around the address.
  const std::vector<Case> cases = {
      {"https://www.youtube.com/watch?v=abc", withChannel, true, feed},
      {" https://YouTube.com/watch/?v=abc ", "", true, ""},
      {"https://www.youtube.com/WATCH?v=abc", R"("channelId":")" + channel + "\"", true, feed},
      {"https://m.youtube.com/shorts/abc", R"("ChannelId":")" + channel + "\"", true, feed},
      {"https://music.youtube.com/playlist?list=x", "", true, ""},
      {"https://www.youtube-nocookie.com/embed/abc", "", true, ""},
      {"https://youtube.com/live/abc", "", true, ""},
      {"https://youtube.com/clip/abc", "", true, ""},
      {"https://youtu.be/abc", "", true, ""},
      {"https://www.youtu.be/abc", "", true, ""},
      {"https://youtu.be/", "", false, ""},
      {"https://youtu.be", "", false, ""},
      {"https://www.youtube.com/@someone", withChannel, false, ""},
      {"https://www.youtube.com/channel/" + channel, withChannel, false, ""},
      {"https://www.youtube.com/watchlater", "", false, ""},
      {"https://example.com/watch?v=abc", withChannel, false, ""},
      {"https://notyoutube.com/watch?v=abc", "", false, ""},
      {"https://www.youtube.com:8443/watch?v=abc", "", true, ""},
      // A channel ID of 21 characters is no channel ID.
      {"https://www.youtube.com/watch?v=abc", R"("channelId":"UCabcdefghijklmnopqrstu")", true, ""},
      {"::not a url", "", false, ""},
  };
  // Both fields are checked in every case, since a video page without a suggestion is a valid
  // result and differs from no video page at all.
  for (const Case& c : cases) {
    const VideoPage v = youtubeVideoSuggestion(c.url, c.body);
    EXPECT_EQ(v.isVideoPage, c.video) << c.url;
    EXPECT_EQ(v.suggestedFeedURL, c.suggestion) << c.url;
  }
}

TEST(IngestVideoPage, ErrorIsFoundByTypeAndUnwrapsToNotFeed) {
  const Error bare = YouTubeVideoError{}.AsError();
  EXPECT_EQ(bare.message(), "YouTube video/playlist URLs are not RSS feeds; use the channel's RSS feed URL");
  // The payload is a temporary that is gone after this statement, yet its URL is read further
  // down, so the error has to keep the payload itself.
  const Error suggested = YouTubeVideoError{"https://www.youtube.com/feeds/videos.xml?channel_id=UCx"}.AsError();
  EXPECT_EQ(suggested.message(),
            "YouTube video/playlist URLs are not RSS feeds; use https://www.youtube.com/feeds/videos.xml?channel_id=UCx");

  // Two layers of wrapping show that lookup by type and the test for ErrNotFeed both search the
  // chain and not just the outermost error.
  const Error wrapped = Wrap("add source", Wrap("probe", suggested));
  const YouTubeVideoError* found = As<YouTubeVideoError>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->SuggestedFeedURL, "https://www.youtube.com/feeds/videos.xml?channel_id=UCx");
  EXPECT_TRUE(Is(wrapped, feedparse::ErrNotFeed()));
  EXPECT_TRUE(found->Unwrap().sameAs(feedparse::ErrNotFeed()));
  // The reverse must not hold: a plain ErrNotFeed carries no video payload, so callers can tell
  // the two kinds of refusal apart.
  EXPECT_EQ(As<YouTubeVideoError>(Wrap("x", feedparse::ErrNotFeed())), nullptr);
}

class IngestProbeFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    site.serve("/atom", testing::atomDocument("Atom &amp; title", {{"1", "t", "/a", "d"}}), "application/atom+xml");
    site.serve("/untitled", testing::atomDocument("", {}), "application/atom+xml");
    site.serve("/page", "<!doctype html><html><body><p>Hello</p></body></html>", "text/html");
    // The channel is enough for recognition, but the title is closed by the wrong tag, so the
    // failure comes from the full parse.
    site.serve("/broken", "<rss><channel><title>x</title><item><title>y</item></channel></rss>", "text/xml");
    // A feed at a video address is still refused, before any feed test.
    site.serve("/watch", testing::rssDocument("R", {}) + "<!-- \"externalChannelId\":\"UC0123456789012345678901\" -->",
               "text/xml");
    // Without this name the /watch page could only be asked for under the site's own host, which
    // is no video host.
    site.route("www.youtube.com");
    site.start();
  }
  Result<std::string> probe(const std::string& url) {
    return ProbeFeed(Context::Background(), &site.client(), url);
  }
  Site site;
};

// The title comes back with its entity decoded, "&amp;" as "&". A feed without a title is still a
// success with an empty string, so callers must test the result and not the string; discovery puts
// the URL in its place.
TEST_F(IngestProbeFeed, FeedsGiveTheirTitle) {
  auto titled = probe(site.url("/atom"));
  ASSERT_OK(titled);
  EXPECT_EQ(*titled, "Atom & title");
  auto untitled = probe(site.url("/untitled"));
  ASSERT_OK(untitled);
  EXPECT_EQ(*untitled, "");
}

TEST_F(IngestProbeFeed, PagesAndBrokenFeedsFail) {
  const std::string page = site.url("/page");
  auto notFeed = probe(page);
  ASSERT_FALSE(notFeed);
  EXPECT_TRUE(Is(notFeed.error(), feedparse::ErrNotFeed()));
  // An ordinary page shares the cause ErrNotFeed with a video page but must not look like one.
  EXPECT_EQ(As<YouTubeVideoError>(notFeed.error()), nullptr);
  EXPECT_EQ(notFeed.error().message(), "not an RSS/Atom/XML feed: " + page);

  auto broken = probe(site.url("/broken"));
  ASSERT_FALSE(broken);
  // rfind with position 0 tests only the start of the message, because the rest is the XML
  // reader's own wording.
  EXPECT_EQ(broken.error().message().rfind("parse feed xml: ", 0), 0u) << broken.error().message();

  auto missing = probe(site.url("/missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unexpected status 404 Not Found");
}

// The served body is valid RSS with the channel ID in an XML comment. The address decides the
// refusal, and the ID is found because the search runs over the raw body, comments included.
TEST_F(IngestProbeFeed, VideoPageGivesTheSuggestion) {
  auto video = probe(site.url("/watch?v=abc", "www.youtube.com"));
  ASSERT_FALSE(video);
  const YouTubeVideoError* found = As<YouTubeVideoError>(video.error());
  ASSERT_NE(found, nullptr) << video.error().message();
  EXPECT_EQ(found->SuggestedFeedURL, "https://www.youtube.com/feeds/videos.xml?channel_id=UC0123456789012345678901");
  EXPECT_TRUE(Is(video.error(), feedparse::ErrNotFeed()));
  // The text that users see must be the one the payload produces, with nothing added by the probe
  // on the way.
  EXPECT_EQ(video.error().message(), found->Error());
}

}  // namespace
}  // namespace tarvo::ingest
