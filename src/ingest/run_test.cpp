/*
 * Runs the fetch code end to end against a local HTTP server and a temporary database, then checks
 * three views of the outcome: the returned results, the progress events, and what the store holds.
 * Each test gets a fresh fixture that registers its routes, starts the server and builds one
 * filter rule set. Tests that depend on timing steer it from a helper thread, which watches an
 * atomic counter or flag and then releases the store's write lock or a held response. Where
 * sequential and parallel runs must agree, the same checks loop over several worker counts on one
 * store, so a later pass finds the items of the earlier one already there.
 */
#include "ingest/internal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "database/database.hpp"
#include "database/database_testing.hpp"
#include "ingest/fetch_testing.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::ingest {
namespace {

using namespace std::chrono_literals;
using testing::FeedEntry;
using testing::Site;

using Store = database::testing::TempStore;

// The numbers in the paths tie everything together: source i asks for path number i, and that
// feed's GUIDs and titles carry i as well. The tests can therefore work out the expected items
// from a source's ID alone.
class IngestFetchRun : public ::testing::Test {
 protected:
  // "/feed/<n>" serves a feed of two items mentioning feed n; "/slow/<n>"
  // does the same after 100 ms; "/empty" has no items; "/gone" answers 404.
  void SetUp() override {
    // The handlers below capture this lambda by copy, because they run on the server's threads
    // after SetUp has returned. The GUIDs hold n, as in "7-a" and "7-b", so a second fetch of the
    // same path brings the same GUIDs and inserts nothing.
    auto feed = [](int n) {
      return testing::rssDocument(fmt::format("Feed {}", n),
                                  {{fmt::format("{}-a", n), fmt::format("Rust news {}", n), "/a", "about rust"},
                                   {fmt::format("{}-b", n), fmt::format("Other news {}", n), "/b", "nothing"}});
    };
    // The count goes up only after the body is set, and only on this route. Requests to "/slow",
    // "/gone" or "/empty" leave it alone, which the tests that wait for an exact count depend on.
    site.server().Get(R"(/feed/(\d+))", [this, feed](const httplib::Request& req, httplib::Response& res) {
      res.set_content(feed(std::stoi(req.matches[1])), "application/rss+xml");
      ++feedsServed;
    });
    site.server().Get(R"(/slow/(\d+))", [this, feed](const httplib::Request& req, httplib::Response& res) {
      site.loopback().Pause(100ms);
      res.set_content(feed(std::stoi(req.matches[1])), "application/rss+xml");
    });
    site.serve("/empty", testing::rssDocument("Empty", {}), "application/rss+xml");
    site.start();

    // One filter with the key "rust". Of a feed's two items only the "-a" item mentions the word,
    // so a run with these rules gives exactly one match per stored feed.
    rules::Group g;
    g.Key = "rust";
    g.Label = "Rust";
    rules::Rule r;
    r.Include = {"rust"};
    g.Rules = {r};
    auto rs = rules::New({g});
    // A fixture without rules would make the filter checks meaningless, so a refused rule set ends
    // the test here, before the result is dereferenced.
    if (!rs) throw std::runtime_error(rs.error().message());
    ruleSet = std::make_shared<const rules::Rules>(std::move(*rs));
  }

  // Leaves Enabled at its default. A test that wants a disabled source has to clear the flag
  // itself.
  config::Source source(std::int64_t id, const std::string& path) const {
    config::Source s;
    s.ID = id;
    s.Name = fmt::format("Source {}", id);
    s.URL = site.url(path);
    s.Type = "auto";
    return s;
  }
  // IDs run from 1 to n in list order, so a source's ID equals its 1-based position and its result
  // is found at ID - 1. For example, feeds(2, "slow") gives source 1 at "/slow/1" and source 2 at
  // "/slow/2".
  std::vector<config::Source> feeds(int n, std::string_view kind = "feed") const {
    std::vector<config::Source> out;
    for (int i = 1; i <= n; ++i) out.push_back(source(i, fmt::format("/{}/{}", kind, i)));
    return out;
  }

  // Returns a value, so it can't use a fatal assertion. A failed search is recorded as a test
  // failure and gives an empty list, and the caller's own size check then decides whether to go
  // on.
  std::vector<database::FeedItem> itemsOf(std::int64_t feedID) {
    database::SearchQuery q;
    q.FeedIDs = std::vector<std::int64_t>{feedID};
    q.Limit = -1;
    auto items = database::Search(Context::Background(), store.db(), q);
    EXPECT_OK(items);
    return items ? *items : std::vector<database::FeedItem>{};
  }
  // Keyed by feed ID. Callers read entries with operator[], which adds an empty state for an
  // absent ID, so they check the size of the map before they look anything up.
  std::map<std::int64_t, database::FeedFetchState> states() {
    auto s = database::FetchStates(Context::Background(), store.db());
    EXPECT_OK(s);
    return s ? *s : std::map<std::int64_t, database::FeedFetchState>{};
  }

  static std::vector<std::int64_t> ids(const std::vector<fetchrun::Result>& results) {
    std::vector<std::int64_t> out;
    for (const auto& r : results) out.push_back(r.FeedID);
    return out;
  }

  // Atomic, since server threads raise it while test threads poll it. It is declared before the
  // site, so it is destroyed after the site whose handlers write to it.
  std::atomic<int> feedsServed{0};
  Site site;
  Store store;
  std::shared_ptr<const rules::Rules> ruleSet;
};

// Twelve sources over five workers give uneven shares: positions 1, 6 and 11 go to the first
// worker, while the last one gets only 5 and 10. The order in which sources finish is therefore
// open, yet the results must come back in list order.
TEST_F(IngestFetchRun, ParallelEventsAndResults) {
  auto sources = feeds(12);
  std::vector<FetchProgress> events;  // guarded by the run's own mutex
  auto out = FetchAllParallelWithProgress(Context::Background(), store.db(), sources, &site.client(), ruleSet, 5,
                                          [&](const FetchProgress& ev) { events.push_back(ev); });
  ASSERT_FALSE(out.Err) << out.Err->message();
  ASSERT_EQ(out.Results.size(), 12u);
  EXPECT_EQ(ids(out.Results), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  for (const auto& r : out.Results) {
    EXPECT_EQ(r.Error, "") << r.FeedID;
    EXPECT_EQ(r.Fetched, 2);
    EXPECT_EQ(r.Inserted, 2);
    EXPECT_EQ(r.Name, fmt::format("Source {}", r.FeedID));
    EXPECT_EQ(r.Type, "auto");
  }

  // One start and one finish event for each of the 12 sources. Events of different sources may
  // interleave, so the loop only requires that a source's start comes before its finish.
  ASSERT_EQ(events.size(), 24u);
  std::vector<int> completed;
  std::set<int> started;
  for (const FetchProgress& ev : events) {
    EXPECT_TRUE(ev.CompletedSet);
    EXPECT_EQ(ev.Total, 12);
    EXPECT_EQ(ev.Index, ev.Source.ID);  // source i sits at position i
    if (ev.Finished) {
      EXPECT_TRUE(started.count(ev.Index)) << "finish before start of " << ev.Index;
      EXPECT_EQ(ev.Result.FeedID, ev.Source.ID);
      completed.push_back(ev.Completed);
    } else {
      started.insert(ev.Index);
      EXPECT_EQ(ev.Result, fetchrun::Result{});
    }
  }
  // The completed counts are compared in arrival order without sorting. Counting and reporting
  // must happen under the same lock, or a higher number could arrive before a lower one.
  EXPECT_EQ(completed, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(started.size(), 12u);

  // Stored items carry the source's name, one fetch time and their filter keys.
  auto items = itemsOf(7);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].FeedTitle, "Source 7");
  EXPECT_EQ(items[0].FetchedAt, items[1].FetchedAt);
  // The time itself differs from run to run, so only its length is compared: 20 characters, which
  // means whole seconds with a closing Z.
  EXPECT_EQ(items[0].FetchedAt.size(), std::string("2024-05-01T12:00:00Z").size());
  database::SearchQuery q;
  q.GroupKey = "rust";
  q.Limit = -1;
  auto matched = database::Search(Context::Background(), store.db(), q);
  ASSERT_OK(matched);
  // The search covers all feeds: 12 feeds with one matching item each, out of 24 stored items.
  EXPECT_EQ(matched->size(), 12u);
  for (const auto& it : *matched) EXPECT_TRUE(it.Title.starts_with("Rust news")) << it.Title;

  // A second run finds nothing new.
  auto again = FetchAllParallelWithProgress(Context::Background(), store.db(), sources, &site.client(), ruleSet, 5, {});
  ASSERT_FALSE(again.Err);
  for (const auto& r : again.Results) EXPECT_EQ(r.Inserted, 0);
}

TEST_F(IngestFetchRun, FailingSourceDoesNotStopTheRun) {
  auto sources = feeds(5);
  // Index 2 holds source 3 and index 3 holds source 4. The replacements keep those IDs, so
  // positions and IDs still agree in the checks below.
  sources[2] = source(3, "/gone");
  sources[3] = source(4, "/empty");
  // The second pass meets the items stored by the first. That is why Fetched is checked for the
  // working feeds but Inserted is not, as it would be 2 in the first pass and 0 in the second.
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    auto out = FetchAllParallelWithProgress(Context::Background(), store.db(), sources, &site.client(), nullptr,
                                            workers, {});
    ASSERT_FALSE(out.Err);
    ASSERT_EQ(out.Results.size(), 5u);
    EXPECT_EQ(out.Results[2].Error, "unexpected status 404 Not Found");
    EXPECT_EQ(out.Results[2].Fetched, 0);
    EXPECT_EQ(out.Results[3].Error, "");
    EXPECT_EQ(out.Results[3].Fetched, 0);
    EXPECT_EQ(out.Results[3].Inserted, 0);
    for (std::size_t i : {0u, 1u, 4u}) EXPECT_EQ(out.Results[i].Error, "") << i;
    EXPECT_EQ(out.Results[4].Fetched, 2);

    auto st = states();
    // All five sources leave a fetch state, the failing one included. Its state carries the
    // configured name and address, since a 404 answer brings no feed title to use.
    ASSERT_EQ(st.size(), 5u);
    EXPECT_EQ(st[3].LastError, "unexpected status 404 Not Found");
    EXPECT_EQ(st[3].Title, "Source 3");
    EXPECT_EQ(st[3].URL, site.url("/gone"));
    EXPECT_EQ(st[4].LastError, "");
    EXPECT_FALSE(st[4].LastFetchedAt.empty());
  }
}

// Markup that used to end the process in the HTML parser is ordinary
// markup: every item of the feed that holds it keeps its image, the page
// that holds it gives its links, and the sources around them are stored on
// every run.
TEST_F(IngestFetchRun, HostileMarkupIsOrdinaryMarkup) {
  const std::string shapes[] = {
      "<table><svg><select><foreignObject><select><table>",
      "<table><svg><font><select><foreignObject><select><table>",
      "<table><math><mi><form><![CDATA[A]]>p",
      "<table><math><mi><mglyph><select><mi><select><table>",
      "<template><tr><math><mi><template><tr><mi>x</template></template>",
  };
  // Each item's HTML escaped as XML text, since a shape may hold "]]>".
  auto escaped = [](std::string_view html) {
    std::string out;
    for (char c : html) {
      if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else if (c == '&') out += "&amp;";
      else out += c;
    }
    return out;
  };
  std::vector<testing::FeedEntry> entries;
  for (std::size_t i = 0; i < std::size(shapes); ++i) {
    const std::string n = std::to_string(i);
    // The image stands before the shape, so it has to survive whatever the parser makes of the
    // markup after it. Item 0 carries "/i0.png", a relative address that must come back resolved
    // against the site.
    entries.push_back({"s-" + n, "Rust shape " + n, "/s" + n, escaped("<img src=\"/i" + n + ".png\">" + shapes[i])});
  }
  site.serve("/shapes", testing::rssDocument("Shapes", entries), "application/rss+xml");
  site.serve("/shape-page",
             "<html><body><a href=\"/x\"><img src=\"/x.png\">A Rust link to read</a>" + shapes[0] + "</body></html>",
             "text/html");
  std::vector<config::Source> sources{source(1, "/feed/1"), source(2, "/shapes"), source(3, "/shape-page"),
                                      source(4, "/feed/4")};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto out = FetchAllParallelWithProgress(Context::Background(), store.db(), sources, &site.client(), nullptr, 2,
                                            {});
    ASSERT_FALSE(out.Err);
    ASSERT_EQ(out.Results.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out.Results[i].Error, "") << i;
    EXPECT_EQ(itemsOf(1).size(), 2u);
    EXPECT_EQ(itemsOf(4).size(), 2u);
    auto shaped = itemsOf(2);
    ASSERT_EQ(shaped.size(), std::size(shapes));
    // Sorting by GUID restores the order of the shapes, because "s-0" to "s-4" have one digit
    // each. With more than ten shapes, "s-10" would sort before "s-2" and the index comparison
    // below would no longer fit.
    std::sort(shaped.begin(), shaped.end(), [](const auto& a, const auto& b) { return a.GUID < b.GUID; });
    for (std::size_t i = 0; i < shaped.size(); ++i) {
      EXPECT_EQ(shaped[i].ImageURL, site.url("/i" + std::to_string(i) + ".png")) << i;
    }
    const auto links = itemsOf(3);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].Link, site.url("/x"));
    EXPECT_EQ(links[0].ImageURL, site.url("/x.png"));
    EXPECT_EQ(states()[3].LastError, "");
  }
}

// Finished sources share write transactions; a source whose insert fails
// takes back only its own items, and every other source's items and fetch
// state are stored.
TEST_F(IngestFetchRun, FailingInsertTakesBackOnlyItsSource) {
  // The trigger makes the database itself refuse the items of feed 3. The download and the parsing
  // of that source still succeed, so the failure arises only inside the write, where other sources
  // may share the transaction.
  database::testing::execSQL(store.db(), "CREATE TRIGGER refuse BEFORE INSERT ON feed_items WHEN new.feed_id = 3 "
                                         "BEGIN SELECT RAISE(ABORT, 'item refused'); END");
  auto sources = feeds(8);
  // The store's writes wait until each of the 4 workers downloaded its
  // first source, so that the finished sources queue up for one
  // transaction (the outcome is the same either way).
  database::LockMembershipWrites();
  // Sources 1 to 4 are the workers' first ones, so the refused source 3 belongs to the early
  // group. The further 100 ms leave time for parsing and queueing, as the counter rises when the
  // response is prepared and not when a worker has handled it.
  std::jthread release([this] {
    while (feedsServed.load() < 4) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    database::UnlockMembershipWrites();
  });
  auto out = FetchAllParallelWithProgress(Context::Background(), store.db(), sources, &site.client(), ruleSet, 4, {});
  release.join();
  ASSERT_FALSE(out.Err) << out.Err->message();
  ASSERT_EQ(out.Results.size(), 8u);
  auto st = states();
  ASSERT_EQ(st.size(), 8u);
  for (const auto& r : out.Results) {
    SCOPED_TRACE(r.FeedID);
    // Fetched counts the downloaded items, so it is 2 for the refused source as well. Only
    // Inserted shows that nothing was kept.
    EXPECT_EQ(r.Fetched, 2);
    if (r.FeedID == 3) {
      EXPECT_EQ(r.Error, "insert items: item refused");
      EXPECT_EQ(r.Inserted, 0);
      EXPECT_TRUE(itemsOf(3).empty());
    } else {
      EXPECT_EQ(r.Error, "");
      EXPECT_EQ(r.Inserted, 2);
      EXPECT_EQ(itemsOf(r.FeedID).size(), 2u);
    }
    EXPECT_EQ(st[r.FeedID].LastError, r.Error);
    EXPECT_EQ(st[r.FeedID].Title, fmt::format("Source {}", r.FeedID));
    EXPECT_FALSE(st[r.FeedID].LastFetchedAt.empty());
  }
  database::SearchQuery q;
  q.GroupKey = "rust";
  q.Limit = -1;
  auto matched = database::Search(Context::Background(), store.db(), q);
  ASSERT_TRUE(matched) << matched.error().message();
  // Eight feeds with one matching item each, less the one taken back with source 3.
  EXPECT_EQ(matched->size(), 7u);
}

// A worker hands its source's writes over and goes on with its next
// download: while the store's writes wait, every source is downloaded, and
// the renames, fetch states and items are all written afterwards.
TEST_F(IngestFetchRun, DownloadsGoOnWhileTheWritesWait) {
  // An item stored under an older feed name before the run. It makes the run rename feed 1 as well
  // as insert into it, and its own GUID keeps it apart from the two fetched items.
  database::FeedItemWithGroups old;
  old.Item.FeedID = 1;
  old.Item.FeedTitle = "Old name";
  old.Item.GUID = "kept-from-before";
  old.Item.Title = "An older item";
  ASSERT_OK(database::InsertItemsWithGroupsWithRules(Context::Background(), store.db(), {old}, nullptr));

  auto sources = feeds(8);
  std::atomic<bool> allServedFirst{false};
  database::LockMembershipWrites();
  std::jthread release([&] {
    // Bounded, so that a run whose workers wait for their writes still ends.
    for (int i = 0; i < 500 && feedsServed.load() < 8; ++i) std::this_thread::sleep_for(10ms);
    // The counter must be read before the unlock. Afterwards the workers could finish their
    // remaining downloads, and a run that had waited for its writes would look like one that had
    // not. If the loop gives up after 500 waits of 10 ms, about 5 seconds, this becomes false and
    // the test fails instead of hanging.
    allServedFirst = feedsServed.load() == 8;
    database::UnlockMembershipWrites();
  });
  std::vector<int> finished;
  auto out = FetchAllParallelWithProgress(Context::Background(), store.db(), sources, &site.client(), ruleSet, 2,
                                          [&](const FetchProgress& ev) {
                                            if (ev.Finished) finished.push_back(ev.Completed);
                                          });
  release.join();
  ASSERT_FALSE(out.Err) << out.Err->message();
  EXPECT_TRUE(allServedFirst);
  EXPECT_EQ(finished, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ids(out.Results), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  auto st = states();
  for (const auto& r : out.Results) {
    SCOPED_TRACE(r.FeedID);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Fetched, 2);
    EXPECT_EQ(r.Inserted, 2);
    EXPECT_EQ(st[r.FeedID].Title, fmt::format("Source {}", r.FeedID));
  }
  auto first = itemsOf(1);
  // The older item plus the two new ones. All three must carry the new name, so the rename has to
  // reach rows that were stored before the run.
  ASSERT_EQ(first.size(), 3u);
  for (const auto& it : first) EXPECT_EQ(it.FeedTitle, "Source 1") << it.GUID;
}

// A source counts as finished once its writes are committed, also while its
// worker's next download still waits for an answer.
TEST_F(IngestFetchRun, AFinishedSourceIsReportedWhileItsWorkerWaitsForTheNext) {
  std::atomic<bool> released{false};
  // Holds its answer until the flag is set, for at most 3000 waits of 10 ms, about 30 seconds. The
  // 503 then makes source 3 end with an error, which shows that the held source is still reported.
  site.server().Get(R"(/hold/(\d+))", [&released](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 3000 && !released; ++i) std::this_thread::sleep_for(10ms);  // released below
    res.status = 503;
  });
  // Source k goes to worker k modulo 2: worker 0 has 1 and then the held 3.
  const std::vector<config::Source> sources{source(1, "/feed/1"), source(2, "/feed/2"), source(3, "/hold/3"),
                                            source(4, "/feed/4")};
  std::atomic<bool> firstWhileHeld{false};
  std::vector<std::int64_t> finished;
  // Gives up after about 5 seconds, well before the handler's own limit. If source 1 is reported
  // only after its worker's next download, the hold still ends and the flag check fails.
  std::jthread release([&] {
    for (int i = 0; i < 500 && !firstWhileHeld; ++i) std::this_thread::sleep_for(10ms);
    released = true;
  });
  auto out = FetchAllParallelWithProgress(Context::Background(), store.db(), sources, &site.client(), ruleSet, 2,
                                          [&](const FetchProgress& ev) {
                                            if (!ev.Finished) return;
                                            finished.push_back(ev.Source.ID);
                                            EXPECT_EQ(ev.Completed, static_cast<int>(finished.size()));
                                            // The test on released matters: a report of source 1
                                            // that comes after the release proves nothing about
                                            // reporting during the hold, so it must not set the
                                            // flag.
                                            if (ev.Source.ID == 1 && !released) firstWhileHeld = true;
                                          });
  release.join();
  ASSERT_FALSE(out.Err) << out.Err->message();
  EXPECT_TRUE(firstWhileHeld);
  std::vector<std::int64_t> sorted = finished;
  std::ranges::sort(sorted);
  EXPECT_EQ(sorted, (std::vector<std::int64_t>{1, 2, 3, 4}));  // each once
  ASSERT_EQ(out.Results.size(), 4u);
  EXPECT_EQ(out.Results[0].Inserted, 2);
  EXPECT_NE(out.Results[2].Error, "");
}

TEST_F(IngestFetchRun, SequentialRunsHaveNoCompletedCount) {
  // Zero, one and minus two workers all fall below two and take the sequential path. So does one
  // source with eight workers, because there are never more workers than sources.
  for (auto [count, workers] : std::vector<std::pair<int, int>>{{3, 0}, {3, 1}, {1, 8}, {3, -2}}) {
    SCOPED_TRACE(fmt::format("{} sources, {} workers", count, workers));
    std::vector<FetchProgress> events;
    const auto caller = std::this_thread::get_id();
    auto out = FetchAllParallelWithProgress(Context::Background(), store.db(), feeds(count), &site.client(), ruleSet,
                                            workers, [&](const FetchProgress& ev) {
                                              EXPECT_EQ(std::this_thread::get_id(), caller);
                                              events.push_back(ev);
                                            });
    ASSERT_FALSE(out.Err);
    ASSERT_EQ(events.size(), 2u * count);
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_FALSE(events[i].CompletedSet);
      EXPECT_EQ(events[i].Completed, 0);
      // Events come in strict pairs: numbers 0 and 1 belong to source 1, numbers 2 and 3 to source
      // 2. The odd number of each pair is the finish event.
      EXPECT_EQ(events[i].Index, static_cast<int>(i / 2) + 1);
      EXPECT_EQ(events[i].Finished, i % 2 == 1);
    }
  }
}

TEST_F(IngestFetchRun, MoreWorkersThanSources) {
  std::vector<FetchProgress> events;
  // IDs 40 and 41 differ from the positions 1 and 2, so an Index taken from the ID would show. The
  // first source is the slow one, which makes it likely to finish last, and its result must still
  // come first.
  auto sources = std::vector<config::Source>{source(40, "/slow/1"), source(41, "/feed/2")};
  auto out = FetchAllParallelWithProgress(Context::Background(), store.db(), sources, &site.client(), nullptr, 3,
                                          [&](const FetchProgress& ev) { events.push_back(ev); });
  ASSERT_FALSE(out.Err);
  EXPECT_EQ(ids(out.Results), (std::vector<std::int64_t>{40, 41}));
  ASSERT_EQ(events.size(), 4u);
  for (const auto& ev : events) {
    EXPECT_EQ(ev.Total, 2);
    EXPECT_EQ(ev.Index, ev.Source.ID == 40 ? 1 : 2);
  }
  std::vector<int> completed;
  for (const auto& ev : events) {
    if (ev.Finished) completed.push_back(ev.Completed);
  }
  EXPECT_EQ(completed, (std::vector<int>{1, 2}));
}

TEST_F(IngestFetchRun, EmptyListAndDisabledSources) {
  int calls = 0;
  auto empty = FetchAllParallelWithProgress(Context::Background(), store.db(), {}, &site.client(), nullptr, 4,
                                            [&](const FetchProgress&) { ++calls; });
  EXPECT_FALSE(empty.Err);
  EXPECT_TRUE(empty.Results.empty());
  EXPECT_EQ(calls, 0);

  // Feed 2 was stored under another name before it was disabled.
  ASSERT_TRUE(database::RecordFetch(Context::Background(), store.db(), 2, "Old name", site.url("/feed/2"), ""));
  auto sources = feeds(3);
  sources[1].Enabled = false;
  sources[1].Folder = "news";
  for (int workers : {1, 2}) {
    SCOPED_TRACE(workers);
    std::vector<FetchProgress> events;
    std::mutex mu;
    auto out = FetchAllParallelWithProgress(Context::Background(), store.db(), sources, &site.client(), nullptr,
                                            workers, [&](const FetchProgress& ev) {
                                              std::lock_guard lock(mu);
                                              if (ev.Source.ID == 2) events.push_back(ev);
                                            });
    ASSERT_FALSE(out.Err);
    ASSERT_EQ(out.Results.size(), 3u);
    // The counts and the error keep their defaults of 0 and empty. A disabled source thus still
    // has a result and both events, but they report no download and no failure.
    fetchrun::Result want;
    want.FeedID = 2;
    want.Name = "Source 2";
    want.URL = site.url("/feed/2");
    want.Type = "auto";
    EXPECT_EQ(out.Results[1], want);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].Finished);
    EXPECT_TRUE(events[1].Finished);
    EXPECT_EQ(events[1].Result, want);
    EXPECT_EQ(states()[2].Title, "Old name");
    EXPECT_TRUE(itemsOf(2).empty());
  }
}

TEST_F(IngestFetchRun, EachDownloadIsHandedOverOnce) {
  // Enabled feeds, a failing one and a disabled one; sequential and parallel.
  auto sources = feeds(3);
  sources.push_back(source(4, "/gone"));
  sources.push_back(source(5, "/feed/5"));
  sources[4].Enabled = false;
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    feedsServed = 0;
    // The download callback gets a lock of its own, since only progress events are described as
    // arriving under the run's mutex.
    std::mutex mu;
    std::map<std::int64_t, std::vector<std::string>> seen;  // body, or "failed"
    auto out = FetchAllParallelWithProgress(
        Context::Background(), store.db(), sources, &site.client(), ruleSet, workers, {},
        [&](const config::Source& src, const Download* d) {
          std::lock_guard lock(mu);
          // A null download stands for a failed one. The entry is built as a new string inside the
          // callback, so nothing refers to the download afterwards. Every call appends, so a
          // source handed over twice would show as two entries.
          seen[src.ID].push_back(d ? d->FinalURL + " " + d->Body.substr(0, 5) : "failed");
        });
    ASSERT_FALSE(out.Err);
    ASSERT_EQ(out.Results.size(), 5u);
    for (int id = 1; id <= 3; ++id) {
      EXPECT_EQ(seen[id], std::vector<std::string>{site.url(fmt::format("/feed/{}", id)) + " <?xml"});
      EXPECT_EQ(out.Results[static_cast<std::size_t>(id - 1)].Fetched, 2);
    }
    EXPECT_EQ(seen[4], std::vector<std::string>{"failed"});
    // Uses contains because operator[] would create the very entry whose absence is checked. A
    // disabled source is never handed over, not even as failed.
    EXPECT_FALSE(seen.contains(5));
    EXPECT_EQ(feedsServed.load(), 3);  // the body handed over is the one parsed: no second download
  }
}

// The slow feeds keep downloads under way when the cancel comes. With 12 sources of 100 ms over
// three workers, the fourth finish falls well before the end, so some sources must be left without
// a result.
TEST_F(IngestFetchRun, CancelFromTheProgressCallback) {
  auto sources = feeds(12, "slow");
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::vector<std::int64_t> finished;
  ::testing::internal::CaptureStderr();
  auto out = FetchAllParallelWithProgress(ctx, store.db(), sources, &site.client(), nullptr, 3,
                                          [&finished, cancel = cancel](const FetchProgress& ev) {
                                            if (!ev.Finished) return;
                                            finished.push_back(ev.Source.ID);
                                            if (finished.size() == 4) cancel();
                                          });
  // The store is still optimised: no failure was logged.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(out.Err);
  EXPECT_TRUE(out.Err->sameAs(ErrCanceled()));
  // Only sources that finished have results, in the caller's order.
  std::vector<std::int64_t> want = finished;
  // Sorted IDs equal the caller's order, because this list numbers its sources by position. The
  // number of results is only bounded, as sources already under way at the cancel may or may not
  // still finish.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids(out.Results), want);
  EXPECT_GE(out.Results.size(), 4u);
  EXPECT_LT(out.Results.size(), 12u);

  // A sequential run stops at once; the source whose download was cut off has no result.
  auto [ctx2, cancel2] = WithCancel(Context::Background());
  std::vector<FetchProgress> events;
  auto seq = FetchAllWithProgress(ctx2, store.db(), sources, &site.client(), nullptr,
                                  [&events, cancel = cancel2](const FetchProgress& ev) {
                                    events.push_back(ev);
                                    if (!ev.Finished && ev.Index == 3) cancel();
                                  });
  ASSERT_TRUE(seq.Err);
  EXPECT_TRUE(seq.Err->sameAs(ErrCanceled()));
  EXPECT_EQ(ids(seq.Results), (std::vector<std::int64_t>{1, 2}));
  // Two complete pairs plus the start of source 3 make five events. The cancel happens inside that
  // start event, before the download, so no finish event and no result may follow.
  ASSERT_EQ(events.size(), 5u);  // the third source started but never finished
  EXPECT_FALSE(events.back().Finished);
  EXPECT_EQ(events.back().Index, 3);
}

TEST_F(IngestFetchRun, TheClosingOptimisationAfterACancelRunsUnderTheCallersContext) {
  // The optimisation ends in a truncating checkpoint: an optimised store has
  // an empty write-ahead log, one left alone still holds the run's writes.
  const std::string wal = database::FilePath(store.db()) + "-wal";
  auto [ended, endIt] = WithCancel(Context::Background());
  endIt();
  const auto [live, keepLive] = WithCancel(Context::Background());
  struct Case {
    const char* name;
    int workers;
    std::optional<Context> afterCancel;
    bool optimised;
  };
  const Case cases[] = {
      {"parallel, no context given", 3, std::nullopt, true},
      {"parallel, a live context", 3, live, true},
      {"parallel, an ended context", 3, ended, false},
      {"sequential, an ended context", 1, ended, false},
  };
  // Runs on across the cases, so case one uses IDs 1 to 6 and case two 7 to 12. Every case then
  // writes new rows to the log, and the counts per feed include nothing from an earlier case.
  std::int64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<config::Source> sources;
    for (int i = 0; i < 6; ++i) {
      ++id;
      sources.push_back(source(id, fmt::format("/slow/{}", id)));
    }
    // The sequential run optimises only when cancelled after its last source.
    const std::size_t cancelAt = c.workers == 1 ? sources.size() : 2;
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Each finished source with what it reported stored; a source whose
    // writes were under way at the cancel may finish with nothing stored.
    std::vector<std::pair<std::int64_t, std::int64_t>> finished;
    ::testing::internal::CaptureStderr();
    auto out = FetchAllParallelWithProgress(
        ctx, store.db(), sources, &site.client(), nullptr, c.workers,
        [&finished, cancelAt, cancel = cancel](const FetchProgress& ev) {
          if (!ev.Finished) return;
          finished.emplace_back(ev.Source.ID, ev.Result.Inserted);
          if (finished.size() == cancelAt) cancel();
        },
        {}, c.afterCancel);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // a dropped optimisation is no failure
    ASSERT_TRUE(out.Err);
    EXPECT_TRUE(out.Err->sameAs(ErrCanceled()));
    EXPECT_EQ(std::filesystem::file_size(wal) == 0, c.optimised);
    // What the finished sources stored stays either way: all of it for
    // those that finished before the cancel, and exactly what each
    // reported for the rest.
    ASSERT_GE(finished.size(), cancelAt);
    for (std::size_t i = 0; i < finished.size(); ++i) {
      const auto [f, inserted] = finished[i];
      auto n = database::CountFeedItems(Context::Background(), store.db(), f);
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(*n, inserted) << f;
      if (i < cancelAt) {
        EXPECT_EQ(*n, 2) << f;
      }
    }
  }
}

// The cancel comes in the finish event of the last source, when no work is left. The outcome then
// holds both the context's error and a complete list, so a caller can't take an error to mean that
// results are missing.
TEST_F(IngestFetchRun, CancelledAfterTheLastSourceKeepsAllResults) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto sources = feeds(2);
  ::testing::internal::CaptureStderr();
  auto out = FetchAllWithProgress(ctx, store.db(), sources, &site.client(), nullptr,
                                  [cancel = cancel](const FetchProgress& ev) {
                                    if (ev.Finished && ev.Index == 2) cancel();
                                  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // optimised despite the cancellation
  ASSERT_TRUE(out.Err);
  EXPECT_TRUE(out.Err->sameAs(ErrCanceled()));
  EXPECT_EQ(ids(out.Results), (std::vector<std::int64_t>{1, 2}));
}

// Throws from the progress callback at two moments. Source 2 fails in its start event, before the
// download; source 3 fails in its finish event, when its items are already counted. In both cases
// the run goes on and reports no error of its own.
TEST_F(IngestFetchRun, ExceptionsBecomeTheSourcesError) {
  auto sources = feeds(4);
  for (int workers : {1, 2}) {
    SCOPED_TRACE(workers);
    auto out = FetchAllParallelWithProgress(Context::Background(), store.db(), sources, &site.client(), nullptr,
                                            workers, [](const FetchProgress& ev) {
                                              if (ev.Source.ID == 2 && !ev.Finished) throw std::runtime_error("boom");
                                              // An int is no std::exception and has no message, so
                                              // the source's error is the bare "internal error"
                                              // with no colon or text after it.
                                              if (ev.Source.ID == 3 && ev.Finished) throw 7;
                                            });
    ASSERT_FALSE(out.Err);
    ASSERT_EQ(out.Results.size(), 4u);
    EXPECT_EQ(out.Results[0].Error, "");
    EXPECT_EQ(out.Results[1].Error, "internal error: boom");
    EXPECT_EQ(out.Results[1].Fetched, 0);  // it never started
    EXPECT_EQ(out.Results[2].Error, "internal error");
    EXPECT_EQ(out.Results[2].Fetched, 2);
    EXPECT_EQ(out.Results[3].Error, "");
  }
}

TEST(IngestFetchRunHelpers, ResultErrorsAndFilterKeys) {
  fetchrun::Result r;
  // No error leaves the text untouched, so callers can pass on any step's outcome unchecked. The
  // separator appears only between two messages, never before the first.
  addResultError(r, std::nullopt);
  EXPECT_EQ(r.Error, "");
  addResultError(r, Error("rename feed: database is locked"));
  addResultError(r, Error("insert items: disk I/O error"));
  EXPECT_EQ(r.Error, "rename feed: database is locked; insert items: disk I/O error");

  rules::Group g;
  g.Key = "lang";
  g.Label = "Languages";
  rules::Rule rule;
  rule.Include = {"rust", "go"};
  g.Rules = {rule};
  rules::Subfilter sub;
  sub.Key = "rust";
  sub.Label = "Rust";
  rules::Rule subRule;
  subRule.Include = {"rust"};
  sub.Rules = {subRule};
  g.Subfilters = {sub};
  auto rs = rules::New({g});
  ASSERT_OK(rs);

  feedparse::ParsedItem item;
  item.Title = "Why Rust";
  // A subfilter's key is joined to its filter's key with a slash, and the filter comes first. "Go"
  // matches only the wider filter, so it gets "lang" alone.
  EXPECT_EQ(matchingGroups(&*rs, item), (std::vector<std::string>{"lang", "lang/rust"}));
  item.Title = "Go";
  EXPECT_EQ(matchingGroups(&*rs, item), (std::vector<std::string>{"lang"}));
  item.Title = "Nothing";
  // The title matches nothing here, so both keys can come only from the content.
  item.Content = "rust in the content";
  EXPECT_EQ(matchingGroups(&*rs, item), (std::vector<std::string>{"lang", "lang/rust"}));
  EXPECT_TRUE(matchingGroups(nullptr, item).empty());
}

}  // namespace
}  // namespace tarvo::ingest
