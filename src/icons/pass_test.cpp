#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "icons/icons.hpp"
#include "icons/internal.hpp"
#include "icons/sites_testing.hpp"
#include "imageutil/images_testing.hpp"
#include "testing/files_testing.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::icons {
namespace {

namespace fs = std::filesystem;
using testing::Sites;
using namespace std::chrono_literals;
using tarvo::testing::readFile;
using tarvo::testing::TempDir;
using tarvo::testing::writeFile;

config::Source source(std::int64_t id, std::string url, bool enabled = true) {
  config::Source s;
  s.ID = id;
  s.URL = std::move(url);
  s.Name = "source " + std::to_string(id);
  if (!enabled) s.Enabled = false;
  return s;
}

// A feed whose channel names the site's home page.
std::string feedNaming(const std::string& home) {
  return "<?xml version='1.0'?><rss version='2.0'><channel><title>t</title><link>" + home +
         "</link></channel></rss>";
}

class IconsPass : public ::testing::Test {
 public:  // the case tables reach the fixture through a reference
  // A clock the test moves; every pass of the fixture reads it.
  PassOptions options(int workers = 1) {
    PassOptions o;
    o.Workers = workers;
    o.Now = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
    return o;
  }
  std::vector<Error> ensureAll(const std::vector<config::Source>& sources, PassOptions o) {
    return EnsureAll(Context::Background(), sites.Client(), tmp.path(), sources, std::move(o));
  }
  std::string path(const config::Source& s, const std::string& ext) const {
    return Dir(tmp.path()) + "/" + iconKey(s) + "." + ext;
  }
  // Hits of one host over the page and the five fixed paths.
  int siteHits(const std::string& host) const {
    int n = 0;
    for (const char* p : {"/", "/favicon.ico", "/favicon.png", "/apple-touch-icon.png",
                          "/apple-touch-icon-precomposed.png", "/favicon.svg"}) {
      n += sites.Hits(host, p);
    }
    return n;
  }

  std::atomic<std::int64_t> now{1'700'000'000};
  std::string host;
  Sites sites;
  TempDir tmp;
};

TEST_F(IconsPass, AMissIsAskedOncePerIntervalAndAnIconFoundLater) {
  const auto src = source(1, sites.URL("bare.test", "/"));
  sites.Serve("bare.test", "/", "<p>no icon links</p>");

  auto errs = ensureAll({src}, options());
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_TRUE(Is(errs[0], ErrNoIcon()));
  EXPECT_EQ(siteHits("bare.test"), 6);  // the page, then the five fixed paths
  ASSERT_TRUE(fs::exists(path(src, "miss")));

  // The icon appears; within the interval the site is not asked again and
  // nothing is reported.
  sites.Serve("bare.test", "/favicon.png", imageutil::testing::PNG(8, 8), "image/png");
  now += 6 * 24 * 3600;
  EXPECT_TRUE(ensureAll({src}, options()).empty());
  EXPECT_EQ(siteHits("bare.test"), 6);

  // Once the week is over, it is asked again and the icon replaces the record.
  now += 24 * 3600;
  EXPECT_TRUE(ensureAll({src}, options()).empty());
  EXPECT_EQ(readFile(path(src, "png")), imageutil::testing::PNG(8, 8));
  EXPECT_FALSE(fs::exists(path(src, "miss")));
}

TEST_F(IconsPass, WhatAsksAgainWithinTheInterval) {
  struct Case {
    const char* name;
    std::function<void(IconsPass&, std::vector<config::Source>&, PassOptions&)> change;
    int hits;  // requests of the second pass
  };
  const Case cases[] = {
      {"nothing changed", [](IconsPass&, std::vector<config::Source>&, PassOptions&) {}, 0},
      {"the user refreshed the source",
       [](IconsPass&, std::vector<config::Source>&, PassOptions& o) { o.RetryMisses = true; }, 6},
      {"the source's URL changed",
       [](IconsPass& t, std::vector<config::Source>& s, PassOptions&) { s[0].URL = t.sites.URL(t.host, "/?v=2"); },
       6},
      {"a second source on the site", [](IconsPass& t, std::vector<config::Source>& s,
                                         PassOptions&) { s.push_back(source(2, t.sites.URL(t.host, "/?b"))); },
       6},
      {"the record is unreadable",
       [](IconsPass& t, std::vector<config::Source>& s, PassOptions&) {
         writeFile(t.path(s[0], "miss"), "17000\nnot a digest\n");
       },
       6},
      {"the record is from the future",
       [](IconsPass& t, std::vector<config::Source>&, PassOptions&) { t.now -= 2 * 3600; }, 6},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a site of its own.
    host = "bare" + std::to_string(++n) + ".test";
    sites.Serve(host, "/", "<p>no icon links</p>");
    std::vector<config::Source> list = {source(1, sites.URL(host, "/"))};
    ensureAll(list, options());
    const int before = sites.Requests();
    PassOptions o = options();
    c.change(*this, list, o);
    ensureAll(list, o);
    EXPECT_EQ(sites.Requests() - before, c.hits);
    // Whatever asked again, the record now covers the URLs asked for.
    const int again = sites.Requests();
    ensureAll(list, options());
    EXPECT_EQ(sites.Requests(), again);
  }
}

TEST_F(IconsPass, DisabledSourcesAreNotContacted) {
  const auto off = source(1, sites.URL("off.test", "/"), false);
  const auto offCached = source(2, sites.URL("cached.test", "/"), false);
  sites.Serve("off.test", "/", "<link rel=icon href=/i>");
  sites.Serve("off.test", "/i", imageutil::testing::PNG(8, 8), "image/png");
  const std::string kept = path(offCached, "png");
  writeFile(kept, "not an image");  // a pass would judge and replace it; a disabled source's stays

  EXPECT_TRUE(ensureAll({off, offCached}, options(4)).empty());
  EXPECT_EQ(sites.Requests(), 0);
  EXPECT_EQ(readFile(kept), "not an image");
  PruneCache(Context::Background(), tmp.path(), {off, offCached});
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(IconsPass, OfferedDocumentsAreNotDownloadedAgain) {
  const std::string png = imageutil::testing::PNG(8, 8);
  // A feed naming its home page, a web page source, a feed whose download
  // failed in the run, and a source never offered.
  const auto feed = source(1, sites.URL("feed.test", "/rss"));
  const auto page = source(2, sites.URL("page.test", "/news"));
  const auto failed = source(3, sites.URL("down.test", "/rss"));
  const auto later = source(4, sites.URL("later.test", "/rss"));
  sites.Serve("feed.test", "/", "<link rel=icon href=/i.png>");
  sites.Serve("feed.test", "/i.png", png, "image/png");
  sites.Serve("page.test", "/p.png", png, "image/png");
  sites.Serve("down.test", "/favicon.png", png, "image/png");
  sites.Serve("later.test", "/rss", feedNaming(sites.URL("later.test", "/")), "application/rss+xml");
  sites.Serve("later.test", "/favicon.ico", png, "image/png");

  Pass pass(Context::Background(), sites.Client(), tmp.path(), options(2));
  const std::string feedBody = feedNaming(sites.URL("feed.test", "/"));
  const Document feedDoc{feedBody, feed.URL};
  pass.Offer(feed, &feedDoc);
  const Document pageDoc{"<html><link rel='shortcut icon' href=p.png></html>", page.URL};
  pass.Offer(page, &pageDoc);
  pass.Offer(failed, nullptr);
  EXPECT_TRUE(pass.Finish({feed, page, failed, later}).empty());

  for (const auto& s : {feed, page, failed, later}) EXPECT_EQ(readFile(path(s, "png")), png) << s.URL;
  EXPECT_EQ(sites.Hits("feed.test", "/rss"), 0);
  EXPECT_EQ(sites.Hits("page.test", "/news"), 0);
  EXPECT_EQ(sites.Hits("down.test", "/rss"), 0);
  EXPECT_EQ(sites.Hits("later.test", "/rss"), 1);  // not offered: downloaded by the pass, once
}

TEST_F(IconsPass, OneSiteIsAskedOncePerPass) {
  const auto a = source(1, sites.URL("www.bare.test", "/a")), b = source(2, sites.URL("bare.test", "/b"));
  sites.Serve("www.bare.test", "/a", "<p>none</p>");
  sites.Serve("bare.test", "/b", "<p>none</p>");
  auto errs = ensureAll({a, b}, options(4));
  ASSERT_EQ(errs.size(), 2u);  // both sources share the site's outcome
  EXPECT_EQ(errs[0].message(), "source 1: no usable icon found");
  EXPECT_EQ(errs[1].message(), "source 2: no usable icon found");
  EXPECT_EQ(sites.Requests(), 6);
  auto rec = readMiss(tmp.path(), a);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->urls, (std::set<std::string>{urlDigest(a.URL), urlDigest(b.URL)}));
  EXPECT_EQ(rec->checked, now.load());
}

TEST_F(IconsPass, ASlowSiteDoesNotHoldUpTheOthers) {
  const std::string png = imageutil::testing::PNG(8, 8);
  std::vector<config::Source> list;
  // Offered without a document, so each site is asked its fixed paths.
  sites.Serve("slow.test", "/favicon.ico", Sites::Route{png, 200, "image/png", "", 1500ms});
  list.push_back(source(1, sites.URL("slow.test", "/")));
  for (int i = 2; i <= 4; ++i) {
    const std::string fast = "fast" + std::to_string(i) + ".test";
    sites.Serve(fast, "/favicon.ico", Sites::Route{png, 200, "image/png", "", 300ms});
    list.push_back(source(i, sites.URL(fast, "/")));
  }
  Pass pass(Context::Background(), sites.Client(), tmp.path(), options(4));
  const auto start = std::chrono::steady_clock::now();
  for (const auto& s : list) pass.Offer(s, nullptr);
  auto allFast = [&] {
    return fs::exists(path(list[1], "png")) && fs::exists(path(list[2], "png")) && fs::exists(path(list[3], "png"));
  };
  for (int i = 0; i < 400 && !allFast(); ++i) std::this_thread::sleep_for(5ms);
  // The fast sites are done together while the slow one is still under way.
  EXPECT_TRUE(allFast());
  EXPECT_FALSE(fs::exists(path(list[0], "png")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
  EXPECT_TRUE(pass.Finish(list).empty());
  EXPECT_TRUE(fs::exists(path(list[0], "png")));
}

}  // namespace
}  // namespace tarvo::icons
