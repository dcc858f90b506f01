#include "database/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "database/database_testing.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::database {
namespace {

using testing::execSQL;
using testing::makeItem;
using testing::putItem;
using testing::queryTexts;

std::string daysAgo(int64_t days, int64_t extraSeconds = 0) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return formatRFC3339(now.count() - days * 86400 - extraSeconds);
}

class PruneTest : public testing::StoreTest {
 protected:
  int64_t add(int64_t feed, const std::string& guid, const std::string& published, const std::string& fetched,
              bool flagged = false) {
    FeedItem it = makeItem(feed, guid, "Naslov " + guid, published);
    it.FetchedAt = fetched;
    it.Flagged = flagged;
    return putItem(db(), it);
  }
  std::vector<std::string> guids() { return queryTexts(db(), "SELECT guid FROM feed_items ORDER BY id"); }
};

TEST_F(PruneTest, OldByBasis) {
  add(1, "new", daysAgo(1), daysAgo(1));
  add(1, "old-published", daysAgo(40), daysAgo(1));
  add(1, "old-fetched-no-date", "", daysAgo(40));
  add(1, "old-flagged", daysAgo(400), daysAgo(400), true);
  add(1, "unreadable-date", "yesterday", "not a time either");
  add(2, "old-both", daysAgo(40), daysAgo(40));

  auto n = PruneOldBy(ctx_, db(), 30, "Published");  // not "published": fetch time
  ASSERT_OK(n);
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(guids(), (std::vector<std::string>{"new", "old-published", "old-flagged", "unreadable-date"}));

  n = PruneOldBy(ctx_, db(), 30, "published");
  ASSERT_OK(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(guids(), (std::vector<std::string>{"new", "old-flagged", "unreadable-date"}));
}

TEST_F(PruneTest, DaysOutsideTheRangePruneNothing) {
  add(1, "ancient", daysAgo(365001), daysAgo(365001));
  add(1, "recent", daysAgo(1), daysAgo(1));
  for (int64_t days : {0, -5, 365001}) {
    auto n = PruneOld(ctx_, db(), days);
    ASSERT_TRUE(n) << days;
    EXPECT_EQ(*n, 0) << days;
  }
  EXPECT_EQ(guids().size(), 2u);
  auto n = PruneOld(ctx_, db(), 365000);
  ASSERT_OK(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(guids(), std::vector<std::string>{"recent"});
}

TEST_F(PruneTest, OnlyItemsOlderThanTheCutoffGo) {
  add(1, "edge", "", daysAgo(10, -30));
  add(1, "older", "", daysAgo(10, 60));
  auto n = PruneOld(ctx_, db(), 10);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(guids(), std::vector<std::string>{"edge"});
}

// A store of several thousand items, more than one step of a prune: items
// under five sources, some without a publication time, some flagged, a third
// read, memberships under two keys. Each case prunes what remains of the
// previous one; the survivors, their memberships and read marks, and the
// full-text index are checked against what the ages say.
TEST_F(PruneTest, ByAgeRemovesExactlyTheOldItemsAndKeepsTheStoreConsistent) {
  struct Item {
    std::string guid;
    int64_t publishedAge = -1;  // seconds; -1: no publication time
    int64_t fetchedAge = 0;
    bool flagged = false;
    bool read = false;
    int memberships = 0;
  };
  constexpr int64_t kDay = 86400;
  std::vector<Item> items;
  execSQL(db(), "BEGIN");
  for (int i = 0; i < 4500; ++i) {
    Item it;
    it.guid = fmt::format("g{:05}", i);
    // Half a day off every whole day, so that no item sits at a cut-off.
    if (i % 4 != 0) it.publishedAge = (i * 7 % 60) * kDay + kDay / 2;
    it.fetchedAge = (i * 11 % 60) * kDay + kDay / 2;
    it.flagged = i % 13 == 0;
    it.read = i % 3 == 0;
    FeedItem f = makeItem(i % 5 + 1, it.guid, fmt::format("Stavka {} tok{:05}", i, i),
                          it.publishedAge < 0 ? "" : daysAgo(0, it.publishedAge));
    f.FetchedAt = daysAgo(0, it.fetchedAge);
    f.Flagged = it.flagged;
    f.Read = it.read;
    putItem(db(), f);
    items.push_back(it);
  }
  execSQL(db(),
          "INSERT INTO feed_item_groups (item_id, group_key, item_read) SELECT id, 'a', read FROM feed_items"
          " WHERE id % 2 = 0;\n"
          "INSERT INTO feed_item_groups (item_id, group_key, item_read) SELECT id, 'a/x', read FROM feed_items"
          " WHERE id % 3 = 0;\n"
          "COMMIT");
  for (size_t i = 0; i < items.size(); ++i) {
    const int64_t id = static_cast<int64_t>(i) + 1;
    items[i].memberships = (id % 2 == 0) + (id % 3 == 0);
  }

  struct Case {
    int64_t days;
    const char* basis;
  };
  for (const Case& c : {Case{40, "published"}, Case{20, "fetched"}, Case{10, "published"}}) {
    SCOPED_TRACE(fmt::format("{} days by {}", c.days, c.basis));
    std::vector<Item> kept;
    for (const Item& it : items) {
      const bool byPublished = std::string_view(c.basis) == "published" && it.publishedAge >= 0;
      const int64_t age = byPublished ? it.publishedAge : it.fetchedAge;
      if (it.flagged || age < c.days * kDay) kept.push_back(it);
    }
    auto n = PruneOldBy(ctx_, db(), c.days, c.basis);
    ASSERT_OK(n);
    EXPECT_EQ(*n, static_cast<int64_t>(items.size() - kept.size()));
    ASSERT_GT(*n, 0);
    items = kept;

    std::vector<std::string> want;
    int64_t memberships = 0, read = 0;
    for (const Item& it : items) {
      want.push_back(it.guid);
      memberships += it.memberships;
      read += it.read;
    }
    EXPECT_EQ(guids(), want);
    EXPECT_EQ(testing::queryInt(db(), "SELECT COUNT(*) FROM feed_item_groups"), memberships);
    EXPECT_EQ(testing::queryInt(db(), "SELECT COUNT(*) FROM feed_item_groups WHERE item_id NOT IN "
                                      "(SELECT id FROM feed_items)"),
              0);
    EXPECT_EQ(testing::queryInt(db(), "SELECT COUNT(*) FROM feed_items WHERE read = 1"), read);
    EXPECT_EQ(testing::queryInt(db(), "SELECT COUNT(*) FROM feed_item_groups AS g JOIN feed_items AS i "
                                      "ON i.id = g.item_id WHERE g.item_read IS NOT i.read"),
              0);

    // The full-text index holds exactly the survivors: checked against the
    // items' own text, and searched.
    execSQL(db(), "INSERT INTO feed_items_fts (feed_items_fts, rank) VALUES ('integrity-check', 1)");
    EXPECT_EQ(queryTexts(db(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(testing::queryInt(db(), "SELECT COUNT(*) FROM feed_items_fts_docsize"),
              static_cast<int64_t>(items.size()));
    EXPECT_EQ(testing::queryInt(db(), "SELECT COUNT(*) FROM feed_items_fts_docsize WHERE id NOT IN "
                                      "(SELECT id FROM feed_items)"),
              0);
    SearchQuery q;
    q.Text = "tok0";
    q.Limit = -1;
    auto found = Search(ctx_, db(), q);
    ASSERT_OK(found);
    std::vector<std::string> foundGuids;
    for (const FeedItem& it : *found) foundGuids.push_back(it.GUID);
    std::sort(foundGuids.begin(), foundGuids.end());
    EXPECT_EQ(foundGuids, want);
  }

  // A reopened store passes the open's checks and finds the same items.
  ASSERT_OK(db().Close());
  db_.reset();
  auto again = OpenContext(ctx_, storePath());
  ASSERT_OK(again);
  db_.emplace(std::move(*again));
  EXPECT_EQ(testing::queryInt(db(), "SELECT COUNT(*) FROM feed_items_fts_docsize"),
            static_cast<int64_t>(items.size()));
}

TEST_F(PruneTest, ByAgeWithAnEndedContextDeletesNothing) {
  add(1, "old", daysAgo(40), daysAgo(40));
  auto [ctx, cancel] = WithCancel(ctx_);
  cancel();
  auto n = PruneOldBy(ctx, db(), 30, "published");
  ASSERT_FALSE(n);
  EXPECT_TRUE(Is(n.error(), ErrCanceled())) << n.error().message();
  EXPECT_EQ(guids(), std::vector<std::string>{"old"});
}

// A prune by age runs in steps that each take the connection anew: a call
// the user waits for (the preview's GetItem) that comes meanwhile is served
// at the end of a step, long before the prune ends.
TEST_F(PruneTest, APreviewIsServedWhileAPruneRuns) {
  const int64_t kept = add(1, "recent", daysAgo(1), daysAgo(1));
  execSQL(db(), "BEGIN");
  for (int i = 0; i < 1000; ++i) add(i % 4 + 1, fmt::format("old{}", i), daysAgo(40), daysAgo(40));
  execSQL(db(), "COMMIT");
  std::atomic<int> steps{0};
  std::atomic<bool> pruned{false};
  Result<int64_t> n = 0;
  testing::ForegroundWatch watch(db());
  std::jthread prune([&] {
    BackgroundCalls background;
    n = pruneOldInSteps(ctx_, db(), 30, "published", {{}, 25, 25}, [&] {
      watch.stepEnded(++steps);
    });
    pruned = true;
  });
  while (steps.load() < 3 && !pruned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto got = GetItem(ctx_, db(), kept);
  const bool prunedBefore = pruned.load();
  ASSERT_OK(got);
  EXPECT_EQ(got->GUID, "recent");
  prune.join();
  ASSERT_OK(n);
  EXPECT_EQ(*n, 1000);
  EXPECT_EQ(steps.load(), 40);
  EXPECT_FALSE(prunedBefore);
  const int waited = watch.stepsWaited();
  EXPECT_GE(waited, 0) << "not served within the 40 steps";
  EXPECT_LE(waited, 2) << "served after " << waited << " of 40 steps";
}

// Steps are sized by the time they hold the connection, not by a fixed
// number of items: from a few items they grow until a step lasts about the
// target, and a preview that comes meanwhile is served within two steps.
// (A single step can still last longer: the full-text index merges its
// segments now and then, and a loaded machine stalls any step.)
TEST_F(PruneTest, StepsAreSizedByTheirTime) {
  const int64_t kept = add(1, "recent", daysAgo(1), daysAgo(1));
  constexpr int kOld = 6000;
  execSQL(db(), "BEGIN");
  for (int i = 0; i < kOld; ++i) {
    FeedItem it = makeItem(i % 4 + 1, fmt::format("old{}", i), fmt::format("Stara vest broj {} o svemu", i),
                           daysAgo(40));
    it.Description = std::string(400, static_cast<char>('a' + i % 26)) + fmt::format(" opis {}", i);
    it.FetchedAt = daysAgo(40);
    putItem(db(), it);
  }
  execSQL(db(), "COMMIT");

  using Clock = std::chrono::steady_clock;
  constexpr auto kTarget = std::chrono::milliseconds(15);
  std::vector<Clock::duration> stepTimes;
  Clock::time_point last;
  std::atomic<int> steps{0};
  std::atomic<bool> pruned{false};
  Result<int64_t> n = 0;
  testing::ForegroundWatch watch(db());
  std::jthread prune([&] {
    BackgroundCalls background;
    n = pruneOldInSteps(ctx_, db(), 30, "published", {kTarget, 4, 100000}, [&] {
      const auto now = Clock::now();
      if (steps.load() > 0) stepTimes.push_back(now - last);
      last = now;
      watch.stepEnded(++steps);
    });
    pruned = true;
  });
  while (steps.load() < 12 && !pruned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto got = GetItem(ctx_, db(), kept);
  const bool prunedBefore = pruned.load();
  ASSERT_OK(got);
  prune.join();
  ASSERT_OK(n);
  EXPECT_EQ(*n, kOld);
  EXPECT_EQ(guids(), std::vector<std::string>{"recent"});
  EXPECT_FALSE(prunedBefore);
  const int waited = watch.stepsWaited();
  EXPECT_GE(waited, 0) << "not served within the " << steps.load() << " steps";
  EXPECT_LE(waited, 2) << "served after " << waited << " of " << steps.load() << " steps";

  // Grown from 4 items a step: far fewer steps than 6000 / 4.
  EXPECT_LT(steps.load(), kOld / 4 / 4);
  EXPECT_GT(steps.load(), 3);
  // The usual step (from the end of one to the end of the next) lasts about
  // the target, never the length of one step of all items.
  ASSERT_FALSE(stepTimes.empty());
  std::sort(stepTimes.begin(), stepTimes.end());
  const auto median = stepTimes[stepTimes.size() / 2];
  EXPECT_LT(median, kTarget * 4) << std::chrono::duration<double, std::milli>(median).count() << " ms";
}

// The steps write their pages back outside the commits; the connection's
// automatic checkpoint, which every other write relies on, is on again
// after the prune, also after one that was cancelled midway, whose
// finished steps stay deleted for every connection.
TEST_F(PruneTest, AfterAPruneTheAutomaticCheckpointIsOnAgain) {
  struct Case {
    const char* name;
    int cancelAfter;  // steps; 0: never
    int64_t deleted;
  };
  const Case cases[] = {{"whole prune", 0, 40}, {"cancelled after two steps", 2, 10}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    execSQL(db(), "DELETE FROM feed_items");
    for (int i = 0; i < 40; ++i) add(1, fmt::format("old{}", i), daysAgo(40), daysAgo(40));
    auto [ctx, cancel] = WithCancel(ctx_);
    int steps = 0;
    auto n = pruneOldInSteps(ctx, db(), 30, "published", {std::chrono::steady_clock::duration::zero(), 5, 5},
                             [&, cancel = cancel] {
                               if (++steps == tc.cancelAfter) cancel();
                             });
    if (tc.cancelAfter == 0) {
      ASSERT_OK(n);
      EXPECT_EQ(*n, tc.deleted);
    } else {
      ASSERT_FALSE(n);
      EXPECT_EQ(40 - testing::queryInt(db(), "SELECT COUNT(*) FROM feed_items"), tc.deleted);
    }
    EXPECT_EQ(testing::queryInt(db(), "PRAGMA wal_autocheckpoint"), 1000);
    // Another connection sees the finished steps.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(FilePath(db()).c_str(), &h), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM feed_items", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(40 - sqlite3_column_int64(st, 0), tc.deleted);
    sqlite3_finalize(st);
    sqlite3_close(h);
  }
}

// The steps' pages are written back beside them; once the log holds the
// bound, a step waits for that, so the log starts over instead of growing
// by every page of the prune (one item a step, one step a commit: without
// the bound the log can end with thousands of pages). A reader on another
// connection that holds its snapshot keeps the log from starting over; the
// prune still ends, only its closing checkpoint is busy.
TEST_F(PruneTest, ThePruneKeepsTheLogShort) {
  constexpr int kOld = 300;
  constexpr int kBound = 50;
  for (bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "another connection holds a snapshot" : "alone");
    execSQL(db(), "BEGIN");
    for (int i = 0; i < kOld; ++i) {
      FeedItem it = makeItem(i % 4 + 1, fmt::format("old{}", i), fmt::format("Stara vest broj {}", i), daysAgo(40));
      it.Description = std::string(400, static_cast<char>('a' + i % 26));
      it.FetchedAt = it.PublishedAt;
      putItem(db(), it);
    }
    execSQL(db(), "COMMIT");
    ASSERT_OK(Optimize(ctx_, db()));
    sqlite3* other = nullptr;
    if (reader) {
      ASSERT_EQ(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT COUNT(*) FROM feed_items;", nullptr, nullptr, nullptr), SQLITE_OK);
      execSQL(db(), "PRAGMA busy_timeout = 10");
    }
    const int64_t pageSize = testing::queryInt(db(), "PRAGMA page_size");
    PruneSteps steps{std::chrono::steady_clock::duration::zero(), 1, 1};
    steps.maxLogFrames = kBound;
    uintmax_t longest = 0;
    int commits = 0;
    auto n = pruneOldInSteps(ctx_, db(), 30, "published", steps, [&] {
      ++commits;
      std::error_code ec;
      longest = std::max(longest, std::filesystem::file_size(storePath() + "-wal", ec));
    });
    EXPECT_EQ(commits, kOld);
    if (reader) {
      // Committed, with the log left to the next checkpoint.
      ASSERT_OK(n);
      EXPECT_EQ(*n, kOld);
      sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(other);
      execSQL(db(), "PRAGMA busy_timeout = 5000");
      EXPECT_TRUE(Optimize(ctx_, db()));
    } else {
      ASSERT_OK(n);
      EXPECT_EQ(*n, kOld);
      // The bound and one step's commit, which writes far fewer than 200 pages.
      EXPECT_LE(longest, static_cast<uintmax_t>((kBound + 200) * (pageSize + 24) + 32)) << longest << " bytes";
    }
    EXPECT_EQ(testing::queryInt(db(), "SELECT COUNT(*) FROM feed_items"), 0);
  }
}

// While no call waits for the connection, the steps share one transaction;
// a call that comes meanwhile ends it after the running step and is served
// before the prune goes on.
TEST_F(PruneTest, StepsShareATransactionUntilACallWaits) {
  const int64_t kept = add(1, "recent", daysAgo(1), daysAgo(1));
  execSQL(db(), "BEGIN");
  for (int i = 0; i < 6000; ++i) {
    FeedItem it = makeItem(i % 4 + 1, fmt::format("old{}", i), fmt::format("Stara vest broj {}", i),
                           daysAgo(i < 2000 ? 60 : 40));
    it.Description = std::string(400, static_cast<char>('a' + i % 26));
    it.FetchedAt = it.PublishedAt;
    putItem(db(), it);
  }
  execSQL(db(), "COMMIT");
  const PruneSteps steps{std::chrono::milliseconds(5), 4, 100000, std::chrono::seconds(60)};

  // Nobody waits: one transaction.
  int commits = 0;
  auto alone = pruneOldInSteps(ctx_, db(), 50, "published", steps, [&] { ++commits; });
  ASSERT_OK(alone);
  EXPECT_EQ(*alone, 2000);
  EXPECT_EQ(commits, 1);

  std::atomic<int> committed{0};
  std::atomic<bool> pruned{false};
  Result<int64_t> n = 0;
  std::jthread prune([&] {
    BackgroundCalls background;
    n = pruneOldInSteps(ctx_, db(), 30, "published", steps, [&] { ++committed; });
    pruned = true;
  });
  // The call comes once the prune is inside its steps' transaction.
  while (!pruned.load() && !testing::inDeleteSteps(FilePath(db()))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto got = GetItem(ctx_, db(), kept);
  const bool prunedBefore = pruned.load();
  ASSERT_OK(got);
  prune.join();
  ASSERT_OK(n);
  EXPECT_EQ(*n, 4000);
  EXPECT_EQ(guids(), std::vector<std::string>{"recent"});
  // Served in the middle of the prune, which committed what it had deleted
  // to let the call in, and went on in a transaction of its own.
  EXPECT_FALSE(prunedBefore);
  EXPECT_GE(committed.load(), 2);
}

// A step deletes its items by ID, whatever the statistics say of the date
// indexes that the condition could also use, and their memberships through
// the membership key.
TEST_F(PruneTest, AStepOfAPruneFindsItsItemsByID) {
  testing::useLargeStoreStatistics(db());
  for (const char* basis : {"published", "fetched"}) {
    EXPECT_EQ(testing::queryPlan(db(), pruneOldStepSQL(basis)),
              "SEARCH feed_items USING INTEGER PRIMARY KEY (rowid=?); LIST SUBQUERY 1; "
              "SCAN json_each VIRTUAL TABLE INDEX 1:; "
              "SEARCH feed_item_groups USING COVERING INDEX sqlite_autoindex_feed_item_groups_1 (item_id=?); ")
        << basis;
  }
}

TEST_F(PruneTest, ExcessPerFeed) {
  add(1, "a1", "2024-05-01T00:00:00Z", "2024-05-01T00:00:00Z");
  add(1, "a2", "2024-05-02T00:00:00Z", "2024-05-02T00:00:00Z");
  add(1, "a3-tie-low", "2024-05-03T00:00:00Z", "2024-05-03T00:00:00Z");
  add(1, "a4-tie-high", "2024-05-03T00:00:00Z", "2024-05-03T00:00:00Z");
  add(1, "a-flagged", "2020-01-01T00:00:00Z", "2020-01-01T00:00:00Z", true);
  for (int i = 0; i < 3; ++i) add(2, fmt::format("b-flagged{}", i), "", "2020-01-01T00:00:00Z", true);
  add(2, "b1", "", "2020-01-02T00:00:00Z");
  add(2, "b2", "", "2020-01-03T00:00:00Z");

  auto n = PruneExcessPerFeed(ctx_, db(), 2);
  ASSERT_OK(n);
  EXPECT_EQ(*n, 2);  // feed 2 loses nothing: flagged items do not count
  n = PruneExcessPerFeed(ctx_, db(), 1);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(guids(), (std::vector<std::string>{"a4-tie-high", "a-flagged", "b-flagged0", "b-flagged1", "b-flagged2",
                                               "b2"}));
  n = PruneExcessPerFeed(ctx_, db(), 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
}

TEST_F(PruneTest, OptimizeTruncatesTheLog) {
  for (int i = 0; i < 50; ++i) add(1, fmt::format("g{}", i), "", daysAgo(1));
  ASSERT_TRUE(Optimize(ctx_, db()));
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(storePath() + "-wal", ec), 0u);
}

// The analyses a PRAGMA optimize would run now, on this connection.
std::vector<std::string> pendingAnalyses(DB& db) { return queryTexts(db, "PRAGMA optimize(3)"); }

// The items are read through the planner before each optimize, as a fetch
// run does, so that SQLite counts feed_items as used.
TEST_F(PruneTest, OptimizeAnalysesTheItemsOnlyWhenNeeded) {
  for (int i = 0; i < 30; ++i) add(i % 3 + 1, fmt::format("g{}", i), "", daysAgo(1));
  auto read = [&] {
    SearchQuery q;
    q.FeedIDs = std::vector<int64_t>{1, 2};
    q.UnreadOnly = true;
    ASSERT_OK(Search(ctx_, db(), q));
  };
  read();
  ASSERT_OK(Optimize(ctx_, db()));
  // Real statistics for the table, rows for the empty partial indexes.
  EXPECT_EQ(queryTexts(db(), "SELECT stat FROM sqlite_stat1 WHERE idx = 'feed_items_feed_idx'"),
            (std::vector<std::string>{"30 10 10"}));
  EXPECT_EQ(testing::queryInt(db(), "SELECT COUNT(*) FROM sqlite_stat1 WHERE idx IN ("
                                    "'feed_items_search_backfill_v2_idx', 'feed_items_derived_backfill_idx')"),
            2);
  read();
  EXPECT_EQ(pendingAnalyses(db()), std::vector<std::string>{});

  // The same after reopening, where the rows come from the file.
  ASSERT_OK(db().Close());
  db_.reset();
  auto again = OpenContext(ctx_, storePath());
  ASSERT_OK(again);
  db_.emplace(std::move(*again));
  read();
  EXPECT_EQ(pendingAnalyses(db()), std::vector<std::string>{});

  // A new index with rows gets real statistics, not those of an empty one.
  execSQL(db(), "CREATE INDEX feed_items_test_title_idx ON feed_items (title)");
  read();
  ASSERT_OK(Optimize(ctx_, db()));
  EXPECT_EQ(queryTexts(db(), "SELECT stat FROM sqlite_stat1 WHERE idx = 'feed_items_test_title_idx'"),
            (std::vector<std::string>{"30 1"}));

  // A table grown well past its last analysis is analysed again.
  execSQL(db(),
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)\n"
          "INSERT INTO feed_items (feed_id, guid, title, fetched_at, search_text, search_text_case, "
          "search_text_lower, search_text_exact, title_sort, feed_title_sort)\n"
          "SELECT 1, 'x' || i, 'x', '2024-01-01T00:00:00Z', 'x', 'x', 'x', 'x', 'x', '' FROM n");
  read();
  EXPECT_EQ(pendingAnalyses(db()), std::vector<std::string>{"ANALYZE \"main\".\"feed_items\""});
  ASSERT_OK(Optimize(ctx_, db()));
  EXPECT_EQ(testing::queryInt(db(), "SELECT CAST(stat AS INTEGER) FROM sqlite_stat1 WHERE idx = 'feed_items_feed_idx'"),
            5030);
}

// An index of the store that lacks statistics on an analysed table, as a
// migration leaves a new one, is analysed alone: every other index keeps
// its row, which an analysis of the whole table would rewrite.
TEST_F(PruneTest, AnIndexLackingStatisticsIsAnalysedAlone) {
  for (int i = 0; i < 30; ++i) add(i % 3 + 1, fmt::format("g{}", i), "", daysAgo(1));
  execSQL(db(), "INSERT INTO feed_item_groups (group_key, item_id, item_read) SELECT 'k', id, 0 FROM feed_items");
  ASSERT_OK(Optimize(ctx_, db()));
  const std::vector<std::string> indexes =
      queryTexts(db(), "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name IN "
                       "('feed_items', 'feed_item_groups') AND sql IS NOT NULL ORDER BY name");
  ASSERT_GE(indexes.size(), 10u);
  for (const std::string& index : indexes) {
    SCOPED_TRACE(index);
    // A stand-in row for every index, then one index without its row.
    execSQL(db(), "UPDATE sqlite_stat1 SET stat = '777 7' WHERE tbl IN ('feed_items', 'feed_item_groups')");
    execSQL(db(), "DELETE FROM sqlite_stat1 WHERE idx = '" + index + "'");
    execSQL(db(), "ANALYZE sqlite_schema");
    ASSERT_OK(Optimize(ctx_, db()));
    const std::string others = "SELECT COUNT(*) FROM sqlite_stat1 WHERE tbl IN ('feed_items', 'feed_item_groups') "
                               "AND idx IS NOT '" + index + "' AND stat IS NOT '777 7'";
    EXPECT_EQ(testing::queryInt(db(), others), 0);
    const std::vector<std::string> own =
        queryTexts(db(), "SELECT stat FROM sqlite_stat1 WHERE idx = '" + index + "'");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_NE(own[0], "777 7");
  }
}

// A reader on another connection that holds an older snapshot keeps a
// truncating checkpoint from finishing. Optimize tries three times, 50 ms
// and 250 ms apart, without the busy wait that held the write lock (and so
// every other writer) for the whole busy time-out each time, and leaves
// the log to the next checkpoint: what it holds is committed, and the
// prune before it reports its rows without an error.
TEST_F(PruneTest, BusyCheckpointTriesThreeTimesAndLeavesTheLog) {
  add(1, "g", "", daysAgo(1));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT COUNT(*) FROM feed_items;", nullptr, nullptr, nullptr), SQLITE_OK);
  add(1, "g2", "", daysAgo(1));
  auto logBytes = [&] {
    std::error_code ec;
    return std::filesystem::file_size(storePath() + "-wal", ec);
  };

  auto start = std::chrono::steady_clock::now();
  ASSERT_OK(Optimize(ctx_, db()));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_GT(logBytes(), 0u);
  EXPECT_EQ(testing::queryInt(db(), "PRAGMA busy_timeout"), 5000);

  auto [ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(100));
  start = std::chrono::steady_clock::now();
  auto st = Optimize(ctx, db());
  took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrDeadlineExceeded()));
  EXPECT_LT(took, std::chrono::milliseconds(280));

  auto n = PruneExcessPerFeed(ctx_, db(), 1);
  ASSERT_OK(n);
  EXPECT_EQ(*n, 1);

  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_OK(Optimize(ctx_, db()));
  EXPECT_EQ(logBytes(), 0u);
}

}  // namespace
}  // namespace tarvo::database
