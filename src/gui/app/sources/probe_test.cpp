#include "gui/app/sources/probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/settings/language.hpp"
#include "httpx/httpx.hpp"
#include "httpx/loopback_testing.hpp"

namespace tarvo::gui {
namespace {

config::Source src(int64_t id, std::string url) {
  config::Source s;
  s.ID = id;
  s.Name = "s" + std::to_string(id);
  s.URL = std::move(url);
  return s;
}

std::vector<int64_t> ids(const sourcePlan& p) {
  std::vector<int64_t> out;
  for (const auto& s : p.sources) out.push_back(s.ID);
  return out;
}

TEST(PlanSourcesToAdd, IDsNamesDuplicatesAndFailures) {
  setLanguage("en");
  const std::vector<config::Source> existing = {src(1, "https://a.example/f"), src(2, "https://b.example/f"),
                                                src(5, "https://c.example/f")};
  const sourceResolver titled = [](const std::string& u) -> std::pair<std::string, std::optional<Error>> {
    if (u.find("bad") != std::string::npos) return {"", Error("unexpected status 404 Not Found")};
    if (u.find("untitled") != std::string::npos) return {"", std::nullopt};
    return {"Title of " + u, std::nullopt};
  };
  struct Case {
    std::string name;
    std::vector<config::Source> sources;
    int64_t next;
    std::vector<std::string> urls;
    int64_t maxID;
    std::vector<int64_t> wantIDs;
    int64_t wantDuplicates;
    std::vector<std::string> wantFailures;  // URL: message
  };
  const Case cases[] = {
      {"1, 2, 5 with next 3 give 3, 4, 6", existing, 3,
       {"https://x.example/1", "https://x.example/2", "https://x.example/3"}, config::kMaxSourceID, {3, 4, 6}, 0, {}},
      {"next at the top wraps to 1", {}, config::kMaxSourceID, {"https://x.example/1", "https://x.example/2"},
       config::kMaxSourceID, {config::kMaxSourceID, 1}, 0, {}},
      {"next below 1 starts above the largest ID", existing, 0, {"https://x.example/1"}, config::kMaxSourceID, {6}, 0, {}},
      {"a failed probe uses no ID", existing, 3, {"https://x.example/bad", "https://x.example/ok"}, config::kMaxSourceID,
       {3}, 0, {"https://x.example/bad: unexpected status 404 Not Found"}},
      {"known keys and repeats are duplicates", existing, 3,
       {"https://A.example/f/", "https://x.example/1", "https://X.example/1"}, config::kMaxSourceID, {3}, 2, {}},
      {"no free ID stops planning", existing, 3,
       {"https://x.example/1", "https://x.example/2", "https://x.example/3", "https://x.example/4"}, 5, {3, 4}, 0,
       {"https://x.example/3: no free source IDs"}},
  };
  for (const Case& c : cases) {
    const sourcePlan p = planSourcesToAdd(c.sources, c.next, c.urls, " News\\Tech/ ", titled, c.maxID);
    EXPECT_EQ(ids(p), c.wantIDs) << c.name;
    EXPECT_EQ(p.duplicates, c.wantDuplicates) << c.name;
    std::vector<std::string> failures;
    for (const auto& f : p.failures) {
      failures.push_back(f.URL + ": " + f.Err.message());
      EXPECT_TRUE(f.Name.empty());
    }
    EXPECT_EQ(failures, c.wantFailures) << c.name;
    for (const auto& s : p.sources) {
      EXPECT_EQ(s.Folder, "News/Tech") << c.name;
      EXPECT_EQ(s.Type, "auto");
      EXPECT_EQ(s.Enabled, std::optional<bool>(true));
      EXPECT_EQ(s.Name, "Title of " + s.URL);
    }
  }
  // Names fall back to the host, then to "feed-%d"; no resolver: empty titles.
  const sourcePlan names = planSourcesToAdd({}, 7, {"https://WWW.Example.org/untitled", "https://[::1]:8/untitled"}, "",
                                            titled);
  ASSERT_EQ(names.sources.size(), 2u);
  EXPECT_EQ(names.sources[0].Name, "example.org");
  EXPECT_EQ(names.sources[1].Name, "::1");
  const sourcePlan bare = planSourcesToAdd({}, 1, {"https://a.example/f"}, "", nullptr);
  ASSERT_EQ(bare.sources.size(), 1u);
  EXPECT_EQ(bare.sources[0].Name, "a.example");
  setLanguage("sr");
}

const char* kFeed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title></channel></rss>";

// A feed server that counts the probes running at once and delays each.
struct slowFeeds {
  httpx::testing::LoopbackServer server;
  std::shared_ptr<httpx::testing::LoopbackDialer> dialer = std::make_shared<httpx::testing::LoopbackDialer>();
  std::atomic<int> running{0};
  std::atomic<int> peak{0};

  explicit slowFeeds(std::chrono::milliseconds latency) {
    server.Server().Get(R"(/feed/(\d+))", [this, latency](const httplib::Request&, httplib::Response& res) {
      const int now = running.fetch_add(1) + 1;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      server.Pause(latency);
      running.fetch_sub(1);
      res.set_content(kFeed, "application/rss+xml");
    });
    server.Start();
  }
  std::string url(int i) { return server.URL("/feed/" + std::to_string(i), "feeds.test"); }
  httpx::Client client() {
    return httpx::SafeClientFrom(httpx::Client(std::chrono::seconds(20), "").WithDialer(dialer));
  }
};

TEST(ProbeSourceURLs, AtMostSixAtOnceEachKeyOnceCredentialsNeverRequested) {
  setLanguage("en");
  slowFeeds feeds(std::chrono::milliseconds(30));
  std::vector<std::string> urls;
  for (int i = 0; i < 20; ++i) urls.push_back(feeds.url(i));
  urls.push_back(feeds.url(3));  // the same key again
  const std::string withUser = "http://user:secret@feeds.test:" + std::to_string(feeds.server.Port()) + "/feed/99";
  urls.push_back(withUser);

  auto results = probeSourceURLs(Context::Background(), feeds.client(), urls, 0);
  EXPECT_EQ(feeds.server.Requests(), 20);
  EXPECT_LE(feeds.peak.load(), 6);
  EXPECT_GE(feeds.peak.load(), 2);  // the pool runs in parallel
  ASSERT_EQ(results.size(), 21u);
  for (int i = 0; i < 20; ++i) {
    const auto& r = results.at(feeds.url(i));
    EXPECT_FALSE(r.err) << r.err->message();
    EXPECT_EQ(r.title, "T");
  }
  ASSERT_TRUE(results.at(withUser).err);
  EXPECT_EQ(results.at(withUser).err->message(), "a URL may not contain a user name or password");
  // The safe client refuses a loopback address like any failure.
  auto local = probeSourceURLs(Context::Background(), feeds.client(), {feeds.server.URL("/feed/1")}, 6);
  ASSERT_TRUE(local.begin()->second.err);
  EXPECT_EQ(feeds.server.Requests(), 20);
  setLanguage("sr");
}

TEST(ProbeSourceURLs, EndedContextFailsEveryProbe) {
  slowFeeds feeds(std::chrono::milliseconds(0));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto results = probeSourceURLs(ctx, feeds.client(), {feeds.url(1), feeds.url(2)}, 6);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& [u, r] : results) EXPECT_TRUE(r.err && Is(*r.err, ErrCanceled())) << u;
  EXPECT_EQ(feeds.server.Requests(), 0);
}

// 500 addresses at 20 ms latency: the pass should take about
// ceil(500/6) x 20 ms. Printed for the record; bounded loosely here.
TEST(ProbeSourceURLs, FiveHundredAddressesPassTime) {
  slowFeeds feeds(std::chrono::milliseconds(20));
  std::vector<std::string> urls;
  for (int i = 0; i < 500; ++i) urls.push_back(feeds.url(i));
  const auto start = std::chrono::steady_clock::now();
  auto results = probeSourceURLs(Context::Background(), feeds.client(), urls, 6);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double ideal = std::ceil(500.0 / 6.0) * 20.0;
  std::printf("probe pass: 500 addresses in %.0f ms (ideal %.0f ms, ratio %.2f), peak %d\n", ms, ideal, ms / ideal,
              feeds.peak.load());
  EXPECT_EQ(results.size(), 500u);
  EXPECT_LE(feeds.peak.load(), 6);
  EXPECT_LT(ms, ideal * 20);
}

}  // namespace
}  // namespace tarvo::gui
