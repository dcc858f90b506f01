// The feed refresh over a recording view: the progress display, full and
// one-source runs, the site-icon pass beside them, cancelling, the source
// file's cases and the notices a run's end sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/refresh/refresh_testing.hpp"
#include "gui/app/store_testing.hpp"
#include "ingest/fetch_testing.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

using namespace std::chrono_literals;
using testing::spinUntil;

TEST(RefreshProgressDisplay, EventsToBarCounterAndStep) {
  struct Case {
    const char* name;
    ingest::FetchProgress event;
    progressView want;
  };
  auto ev = [](int index, int completed, bool completedSet, int total, const char* name, bool finished) {
    ingest::FetchProgress e;
    e.Index = index;
    e.Completed = completed;
    e.CompletedSet = completedSet;
    e.Total = total;
    e.Source.Name = name;
    e.Finished = finished;
    return e;
  };
  const Case cases[] = {
      {"sequential start: one before, bar at the source", ev(1, 0, false, 3, "A", false), {1, 0, 3, "A"}},
      {"sequential finish: counted, label kept", ev(1, 0, false, 3, "A", true), {1, 1, 3, std::nullopt}},
      {"parallel start: finished sources in both", ev(3, 1, true, 3, "C", false), {1, 1, 3, "C"}},
      {"parallel finish", ev(2, 2, true, 3, "B", true), {2, 2, 3, std::nullopt}},
      {"a start without a name keeps the label", ev(2, 0, false, 3, "", false), {2, 1, 3, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refreshProgressDisplay(c.event), c.want) << c.name;
  }
}

using Refresh = testing::refreshFixture<testing::storeDesktop>;

TEST_F(Refresh, AFullRunCountsNewItemsAndFailedFeedsAndSkipsDisabledSources) {
  t.writeSources("sources:\n" + source(1, "Good", "/feed/a") + source(2, "Gone", "/gone") +
                 source(3, "Off", "/off", false));
  t.d->fetchFeeds();
  EXPECT_FALSE(idle());
  EXPECT_EQ(t.status(), gui::tr("Preuzimam feedove..."));
  t.d->fetchFeeds();  // ignored while running
  ASSERT_TRUE(spinUntil([&] { return idle(); }));
  EXPECT_EQ(t.status(), QString::fromUtf8("Osvežavanje završeno · novih: 2 · grešaka: 1"));
  // The run's end: the outcome, then the list's reload, then the preview;
  // the source list is read again.
  const std::vector<std::string>& calls = t.view->calls;
  const auto after = [&calls](size_t from, std::string_view name) {
    return static_cast<size_t>(std::find(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())),
                                         calls.end(), name) - calls.begin());
  };
  const size_t outcome = after(0, "showOutcome:Osvežavanje završeno · novih: 2 · grešaka: 1");
  ASSERT_LT(outcome, calls.size());
  const size_t reload = after(outcome, "reloadItems");
  ASSERT_LT(reload, calls.size());
  EXPECT_LT(after(reload, "refreshPreview"), calls.size());
  EXPECT_TRUE(spinUntil([&] { return after(outcome, "sourcesChanged") < calls.size(); }));
  EXPECT_EQ(offRequests.load(), 0);
  EXPECT_EQ(prunes.load(), 1);
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(t.d->refresh.display.counterText.section('/', 1), QStringLiteral("3"));
  EXPECT_TRUE(t.d->refresh.display.fetchEnabled);
  EXPECT_FALSE(t.d->refresh.display.progressVisible);

  // The same numbers again: nothing new, the 404 still fails.
  setLanguage("en");
  t.d->fetchFeeds();
  ASSERT_TRUE(spinUntil([&] { return idle(); }));
  EXPECT_EQ(t.status(), QStringLiteral("Refresh finished · new: 0 · errors: 1"));
  setLanguage("sr");

  // One source is fetched even when disabled; without a failure the short summary.
  config::Source off;
  off.ID = 3;
  off.Name = "Off";
  t.d->refreshSource(off);
  EXPECT_EQ(t.status(), QString::fromUtf8("Osvežavam izvor \"Off\"..."));
  EXPECT_EQ(t.d->refresh.display.counterText, QStringLiteral("0/1"));
  ASSERT_TRUE(spinUntil([&] { return idle(); }));
  EXPECT_EQ(offRequests.load(), 1);  // once: the icon pass reads the site from the run's document
  EXPECT_EQ(t.status(), QString::fromUtf8("Osveženo · 1 novih"));

  // A source gone from the file meanwhile: nothing starts, nothing shows.
  config::Source gone;
  gone.ID = 9;
  t.d->refreshSource(gone);
  EXPECT_TRUE(idle());
  EXPECT_EQ(t.status(), QString::fromUtf8("Osveženo · 1 novih"));
}

// The site-icon pass beside a full run reads each site from the document
// the run downloaded; a site without an icon is remembered and not asked
// again by the next run, but the user's refresh of its one source asks.
TEST_F(Refresh, TheIconPassReadsNoFeedTwiceAndRemembersASiteWithoutAnIcon) {
  std::atomic<int> feedRequests{0};
  std::atomic<int> iconRequests{0};
  auto& srv = t.server.Server();
  srv.Get("/news", [&](const httplib::Request&, httplib::Response& res) {
    feedRequests += 1;
    res.set_content(ingest::testing::rssDocument("News", {{"n-1", "One", "/1", "x"}}), "application/rss+xml");
  });
  for (const char* path : {"/", "/favicon.ico", "/favicon.png", "/favicon.svg", "/apple-touch-icon.png",
                           "/apple-touch-icon-precomposed.png"}) {
    srv.Get(path, [&](const httplib::Request&, httplib::Response& res) {
      iconRequests += 1;
      res.status = 404;
    });
  }
  t.writeSources("sources:\n" + source(1, "News", "/news"));
  const auto missRecorded = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(t.dir / "source-icons", ec)) {
      if (e.path().extension() == ".miss") return true;
    }
    return false;
  };

  t.d->fetchFeeds();
  ASSERT_TRUE(spinUntil([&] { return idle() && missRecorded(); }));
  EXPECT_EQ(feedRequests.load(), 1);
  const int asked = iconRequests.load();
  EXPECT_GE(asked, 1);

  t.d->fetchFeeds();
  ASSERT_TRUE(spinUntil([&] { return idle(); }));
  EXPECT_EQ(feedRequests.load(), 2);

  config::Source news;
  news.ID = 1;
  t.d->refreshSource(news);
  ASSERT_TRUE(spinUntil([&] { return idle() && iconRequests.load() > asked; }));
  EXPECT_EQ(feedRequests.load(), 3);
  // The second full run asked nothing: every icon request so far came from
  // the first run and the one-source refresh, the same set each time.
  ASSERT_TRUE(spinUntil([&] { return iconRequests.load() == 2 * asked; }));
}

TEST_F(Refresh, CancelEndsTheRunWithoutPruning) {
  t.writeSources("sources:\n" + source(1, "Good", "/feed/a") + source(2, "Slow", "/block"));
  t.d->settings.parallelFeeds = 1;
  t.d->fetchFeeds();
  ASSERT_TRUE(spinUntil([&] { return blocked.load(); }));
  t.d->cancelRefresh();
  EXPECT_FALSE(t.d->refresh.display.cancelEnabled);
  EXPECT_EQ(t.d->refresh.display.stepText, gui::tr("Otkazivanje..."));
  ASSERT_TRUE(spinUntil([&] { return idle(); }));
  EXPECT_EQ(t.status(), QString::fromUtf8("Osvežavanje otkazano."));
  EXPECT_EQ(prunes.load(), 0);
  EXPECT_EQ(stored(), 2);  // the source finished before the cancel keeps its items
}

TEST_F(Refresh, SourceFileCases) {
  // No "sources.yaml" (no source added yet): nothing is fetched, and the
  // outcome says how to add the first source, in either language, naming
  // the sidebar's button and section and the refresh button as labelled.
  for (const char* language : {"sr", "en"}) {
    setLanguage(language);
    t.view->clear();
    t.d->fetchFeeds();
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    EXPECT_EQ(t.view->count("showError:Greška u izvorima"), 0) << language;
    EXPECT_EQ(t.view->count("showError:Source error"), 0) << language;
    EXPECT_EQ(t.status(), noSourcesYetText()) << language;
    EXPECT_EQ(t.view->count("showOutcome:" + t.status().toStdString()), 1) << language;
    for (const char* label : {"Novi", "Izvori", "Osveži feedove"}) {
      EXPECT_TRUE(t.status().contains(gui::tr(label))) << language << ": " << label;
    }
  }
  EXPECT_TRUE(t.status().startsWith(QStringLiteral("No sources yet."))) << t.status().toStdString();
  setLanguage("sr");
  EXPECT_TRUE(noSourcesYetText().startsWith(QString::fromUtf8("Još nema izvora."))) << noSourcesYetText().toStdString();
  EXPECT_EQ(t.server.Requests(), 0);
  EXPECT_FALSE(std::filesystem::exists(t.sourcesPath()));  // nothing is created

  // A "sources.yaml" that exists but cannot be read keeps the source error.
  std::filesystem::create_directory(t.sourcesPath());
  t.view->clear();
  t.d->fetchFeeds();
  ASSERT_TRUE(spinUntil([&] { return idle(); }));
  EXPECT_EQ(t.view->count("showError:Greška u izvorima"), 1);
  EXPECT_TRUE(t.status().startsWith(QString::fromUtf8("Greška u izvorima: "))) << t.status().toStdString();
  EXPECT_NE(t.status(), noSourcesYetText());
  std::filesystem::remove(t.sourcesPath());

  // A file without sources: a full bar at "0/0" and an empty summary.
  t.writeSources("sources: []\n");
  t.d->fetchFeeds();
  ASSERT_TRUE(spinUntil([&] { return idle(); }));
  EXPECT_EQ(t.status(), QString::fromUtf8("Osvežavanje završeno · novih: 0 · grešaka: 0"));
  EXPECT_EQ(t.d->refresh.display.counterText, QStringLiteral("0/0"));

  // A pending source change refuses with a status text.
  writable(*t.d).sourceTree.sourceMutationPending = 1;
  t.d->fetchFeeds();
  EXPECT_TRUE(idle());
  EXPECT_EQ(t.status(), gui::tr("Sačekajte da se izmena izvora završi."));
  writable(*t.d).sourceTree.sourceMutationPending = 0;

  // A broken file: the source error, the file kept.
  t.view->clear();
  t.writeSources("sources: [unclosed\n");
  t.d->fetchFeeds();
  ASSERT_TRUE(spinUntil([&] { return idle(); }));
  // The error's dialog, and the error in the status line.
  EXPECT_EQ(t.view->count("showError:Greška u izvorima"), 1);
  EXPECT_TRUE(t.status().startsWith(QString::fromUtf8("Greška u izvorima: parse "))) << t.status().toStdString();
  EXPECT_EQ(testing::slurp(t.sourcesPath()), "sources: [unclosed\n");
}

TEST(RefreshFolders, MembershipAndUnreadCounts) {
  desktop d(nullptr, desktopFiles{}, appconfig::Config{}, nullptr);
  auto src = [](int64_t id, std::string folder) {
    config::Source s;
    s.ID = id;
    s.Folder = std::move(folder);
    return s;
  };
  writable(d).sourceTree.sources = {src(1, "a/b"), src(2, "ab"), src(3, "a"), src(4, "")};
  writable(d).sourceTree.unreadByFeed = {{1, 5}, {2, 7}, {4, 1}};
  std::vector<int64_t> ids;
  for (const auto& s : d.sourcesInFolder(" a/ ")) ids.push_back(s.ID);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 3}));
  EXPECT_TRUE(d.sourcesInFolder("").empty());
  EXPECT_EQ(d.folderUnreadCount("a"), 5);
  EXPECT_EQ(d.folderUnreadCount(""), 13);
}

}  // namespace
}  // namespace tarvo::gui
