/*
 * Checks the bounded read, the download and the choice of parser, from the smallest step to the
 * whole. The reader's tests feed it hand-made streams and need no server. The others run against a
 * loopback Site, where routes are registered first, the server is started next and requests
 * follow. The FetchSource tests share one set of feeds and pages and compare the links of the
 * parsed items, which show both the parser chosen and the base URL used.
 */
#include "ingest/internal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ingest/fetch_testing.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::ingest {
namespace {

using namespace std::chrono_literals;
using testing::FeedEntry;
using testing::Site;

// Builds a stream that offers the pieces in order. A consumer that stops early ends it with
// success, so failAtEnd is reported only when every piece was accepted, as with a connection that
// breaks after some data.
ByteStream piecesOf(std::vector<std::string> pieces, std::optional<Error> failAtEnd = std::nullopt) {
  return [pieces = std::move(pieces), failAtEnd](const std::function<bool(std::string_view)>& consume) -> Status {
    for (const std::string& p : pieces) {
      if (!consume(p)) return {};
    }
    if (failAtEnd) return Fail(*failAtEnd);
    return {};
  };
}

TEST(IngestReadLimitedBody, LimitIsInclusiveAndReadErrorsPassUnchanged) {
  auto exact = readLimitedBody(piecesOf({"abc", "de"}), 5);
  ASSERT_OK(exact);
  EXPECT_EQ(*exact, "abcde");

  // Six bytes against a limit of 5: the second piece still fits the one-byte allowance, so the
  // size check after the stream is what rejects it.
  auto over = readLimitedBody(piecesOf({"abc", "def"}), 5);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "response larger than 5 bytes");

  // The reader stops taking bytes once the limit is passed.
  std::size_t offered = 0;
  // This stream ends only when the consumer refuses, so a reader that ignored its limit would hang
  // here. Limit 25 lets 26 bytes in: two pieces are accepted, the third is cut to 6 bytes and
  // returns false before it is counted, leaving offered at 20.
  auto endless = readLimitedBody(
      [&offered](const std::function<bool(std::string_view)>& consume) -> Status {
        while (consume("0123456789")) offered += 10;
        return {};
      },
      25);
  EXPECT_FALSE(endless);
  EXPECT_EQ(offered, 20u);

  const Error reset("read: connection reset");
  // Three bytes are within the limit, so only the stream's error can fail this read; the partial
  // body is not returned.
  auto failed = readLimitedBody(piecesOf({"abc"}, reset), 5);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().sameAs(reset));
}

class IngestDownload : public ::testing::Test {
 protected:
  Site site;
};

TEST_F(IngestDownload, SendsHeadersAndReturnsBodyTypeAndFinalURL) {
  // The handler runs on a server thread, so the captured headers are written and read under this
  // mutex.
  std::mutex mu;
  std::string accept, agent;
  site.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/new/feed.xml", 302);
  });
  site.server().Get("/new/feed.xml", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    accept = req.get_header_value("Accept");
    agent = req.get_header_value("User-Agent");
    res.set_content("<rss/>", "application/rss+xml; charset=utf-8");
  });
  site.start();

  auto d = download(Context::Background(), site.client(), site.url("/old"));
  ASSERT_OK(d);
  EXPECT_EQ(d->Body, "<rss/>");
  EXPECT_EQ(d->ContentType, "application/rss+xml; charset=utf-8");
  // The address after the redirect, not the one requested; relative links are later resolved
  // against it.
  EXPECT_EQ(d->FinalURL, site.url("/new/feed.xml"));
  std::lock_guard lock(mu);
  EXPECT_EQ(accept, kFeedAccept);
  // The site's client is built with an empty agent, so the header set by the download itself
  // arrives.
  EXPECT_EQ(agent, DefaultUserAgent);
}

TEST_F(IngestDownload, StatusOutside2xxFails) {
  site.server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    // A 304 response carries no body. The other error statuses do send a valid-looking one, which
    // shows that the status alone decides.
    if (res.status != 304) res.set_content("<rss/>", "text/xml");
  });
  site.start();
  struct Case {
    int status;
    std::string error;  // empty: accepted
  };
  for (const Case& c : std::vector<Case>{{200, ""},
                                         {201, ""},
                                         {203, ""},
                                         {206, ""},
                                         {304, "unexpected status 304 Not Modified"},
                                         {404, "unexpected status 404 Not Found"},
                                         {500, "unexpected status 500 Internal Server Error"}}) {
    auto d = download(Context::Background(), site.client(), site.url(fmt::format("/status/{}", c.status)));
    if (c.error.empty()) {
      ASSERT_TRUE(d) << c.status << ": " << d.error().message();
      EXPECT_EQ(d->Body, "<rss/>") << c.status;
    } else {
      ASSERT_FALSE(d) << c.status;
      EXPECT_EQ(d.error().message(), c.error);
    }
  }
}

// Pins the boundary on both sides through the real client: 15 * 1024 * 1024 = 15728640 bytes pass,
// and one more fails with that number in the message.
TEST_F(IngestDownload, BodyLimitIsFifteenMiB) {
  site.serve("/exact", std::string(kMaxBodyBytes, 'x'), "text/plain");
  site.serve("/over", std::string(kMaxBodyBytes + 1, 'x'), "text/plain");
  site.start();
  auto exact = download(Context::Background(), site.client(), site.url("/exact"));
  ASSERT_OK(exact);
  EXPECT_EQ(exact->Body.size(), kMaxBodyBytes);
  auto over = download(Context::Background(), site.client(), site.url("/over"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "response larger than 15728640 bytes");
}

// The handler would hold its answer for up to five seconds, while the context is cancelled after
// 100 ms, so the request is still waiting when it ends. The thread is declared after cancel and
// therefore joined before cancel is destroyed.
TEST_F(IngestDownload, CancellationGivesTheClientsError) {
  site.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    site.loopback().Pause(5s);
    res.set_content("<rss/>", "text/xml");
  });
  site.start();
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([&cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto d = download(ctx, site.client(), site.url("/slow"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), fmt::format("Get \"{}\": context canceled", site.url("/slow")));
  EXPECT_TRUE(Is(d.error(), ErrCanceled()));
}

class IngestFetchSource : public ::testing::Test {
 protected:
  void SetUp() override {
    // The links are relative on purpose: the expected absolute URLs then depend on which address
    // the parser takes as base.
    const std::vector<FeedEntry> entries = {{"g1", "First", "one.html", "d1"}, {"g2", "Second", "two.html", "d2"}};
    site.serve("/rss", testing::rssDocument("R", entries), "application/rss+xml");
    site.serve("/atom", testing::atomDocument("A", entries), "application/atom+xml");
    site.serve("/page", page, "text/html; charset=utf-8");
    site.serve("/json", R"({"items": []})", "application/json");
    site.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/feeds/main/rss", 301);
    });
    site.serve("/feeds/main/rss", testing::rssDocument("R", entries), "text/xml");
    site.start();
  }

  // Fetches a path of the site as a source of the given type, passed through unchanged, so that a
  // test can also try types such as "auto" or an empty one.
  Result<std::vector<feedparse::ParsedItem>> fetch(std::string_view path, std::string type) {
    config::Source src;
    src.ID = 1;
    src.Name = "S";
    src.URL = site.url(path);
    src.Type = std::move(type);
    return FetchSource(Context::Background(), &site.client(), src);
  }

  static std::vector<std::string> links(const std::vector<feedparse::ParsedItem>& items) {
    std::vector<std::string> out;
    for (const feedparse::ParsedItem& p : items) out.push_back(p.Link);
    return out;
  }

  // A feed served as a page: its feed items and its article links differ.
  const std::string page =
      "<!doctype html><html><body><article>"
      "<a href=\"/articles/first-article\">The first article of the page</a>"
      "</article></body></html>";
  Site site;
};

// Runs type and body combinations through FetchSource. The page and the feeds yield different
// links, so a match proves which parser ran. JSON is neither feed nor page and fails even under
// "auto".
TEST_F(IngestFetchSource, TypeChoosesTheReading) {
  const std::vector<std::string> feedLinks = {site.url("/one.html"), site.url("/two.html")};
  const std::vector<std::string> pageLinks = {site.url("/articles/first-article")};
  struct Case {
    std::string path, type;
    std::vector<std::string> links;  // empty: the not-a-feed error
  };
  for (const Case& c : std::vector<Case>{
           {"/rss", "rss", feedLinks},
           {"/atom", "rss", feedLinks},  // any feed format under each feed type
           {"/rss", "atom", feedLinks},
           {"/atom", "xml", feedLinks},
           {"/rss", "auto", feedLinks},
           {"/rss", "", feedLinks},
           {"/page", "auto", pageLinks},
           {"/page", "html", pageLinks},
           {"/page", "rss", {}},
           {"/json", "auto", {}},
           {"/json", "atom", {}},
       }) {
    SCOPED_TRACE(c.path + " as " + c.type);
    auto items = fetch(c.path, c.type);
    // An empty list stands for the error, so a successful fetch without items cannot be a row
    // here; the next test covers that case.
    if (c.links.empty()) {
      ASSERT_FALSE(items);
      EXPECT_TRUE(Is(items.error(), feedparse::ErrNotFeed()));
      // The message names the configured URL of the source.
      EXPECT_EQ(items.error().message(), "not an RSS/Atom/XML feed: " + site.url(c.path));
    } else {
      ASSERT_OK(items);
      EXPECT_EQ(links(*items), c.links);
    }
  }
}

TEST_F(IngestFetchSource, HTMLSourceNeverReadsAFeed) {
  // The feed's links are in elements the page reader does not take.
  auto items = fetch("/rss", "html");
  ASSERT_OK(items);
  EXPECT_TRUE(items->empty());
}

// The item link "one.html" becomes /feeds/main/one.html, from the redirect's target
// /feeds/main/rss. Resolved against the requested /moved it would be /one.html.
TEST_F(IngestFetchSource, RedirectedFeedResolvesAgainstTheFinalURL) {
  auto items = fetch("/moved", "auto");
  ASSERT_OK(items);
  EXPECT_EQ(links(*items),
            (std::vector<std::string>{site.url("/feeds/main/one.html"), site.url("/feeds/main/two.html")}));
}

TEST_F(IngestFetchSource, DownloadErrorsPassUnchanged) {
  auto missing = fetch("/nothing-here", "rss");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unexpected status 404 Not Found");

  config::Source src;
  src.URL = "http://127.0.0.1:1/feed";  // loopback: refused by the safe client
  auto refused = FetchSource(Context::Background(), &site.client(), src);
  ASSERT_FALSE(refused);
  // rfind with position 0 is a prefix test: the text after the URL is left open, and the whole
  // message is printed on failure.
  EXPECT_EQ(refused.error().message().rfind("Get \"http://127.0.0.1:1/feed\": ", 0), 0u)
      << refused.error().message();
}

}  // namespace
}  // namespace tarvo::ingest
