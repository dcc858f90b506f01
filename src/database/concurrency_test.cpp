// Several threads on one handle, and cancellation of running statements.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "database/database.hpp"
#include "database/database_testing.hpp"
#include "database/internal.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::database {
namespace {

using testing::queryInt;

class ConcurrencyTest : public testing::StoreTest {};

TEST_F(ConcurrencyTest, WritersAndReadersOnOneHandleLoseNothing) {
  constexpr int kWriters = 4, kBatches = 20, kPerBatch = 10;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int64_t> inserted{0};
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        for (int b = 0; b < kBatches; ++b) {
          std::vector<FeedItemWithGroups> batch;
          for (int i = 0; i < kPerBatch; ++i) {
            FeedItem it = testing::makeItem(w + 1, fmt::format("w{}-b{}-i{}", w, b, i), fmt::format("Vest {} {}", b, i));
            batch.push_back({std::move(it), {"sve", fmt::format("pisac{}", w)}});
          }
          // Every writer also stores the same shared items: one inserts
          // them, the others merge.
          FeedItem shared = testing::makeItem(99, fmt::format("shared-{}", b), "Zajednička vest");
          batch.push_back({std::move(shared), {"sve"}});
          auto n = InsertItemsWithGroupsWithRules(ctx_, db(), batch, nullptr);
          if (!n) {
            ++failures;
            ADD_FAILURE() << n.error().message();
            continue;
          }
          inserted += *n;
          if (auto st = RecordFetch(ctx_, db(), w + 1, "Izvor", "https://x.example/", ""); !st) ++failures;
        }
      });
    }
    for (int r = 0; r < 3; ++r) {
      threads.emplace_back([&, r] {
        while (!stop.load()) {
          SearchQuery q;
          q.Text = r == 0 ? "vest" : "";
          q.GroupKey = r == 1 ? "sve" : "";
          q.UnreadOnly = r == 2;
          q.Limit = 100;
          q.Summary = true;
          if (auto got = Search(ctx_, db(), q); !got) {
            ++failures;
            ADD_FAILURE() << got.error().message();
          }
          if (auto counts = NavCounts(ctx_, db(), r == 2); !counts) ++failures;
          if (auto unread = CountUnreadByFeed(ctx_, db()); !unread) ++failures;
          Status each = SearchEach(ctx_, db(), SearchQuery{}, [](const FeedItem&) -> Result<bool> { return true; });
          if (!each) ++failures;
        }
      });
    }
    for (int w = 0; w < kWriters; ++w) threads[w].join();
    stop = true;
  }
  EXPECT_EQ(failures.load(), 0);
  const int64_t want = kWriters * kBatches * kPerBatch + kBatches;
  EXPECT_EQ(inserted.load(), want);
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_items"), want);
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_item_groups WHERE group_key = 'sve'"), want);
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_items_fts_docsize"), want);
  auto counts = NavCounts(ctx_, db(), false);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->Groups.at("pisac0"), kBatches * kPerBatch);
  EXPECT_EQ(counts->Total, want);
}

TEST_F(ConcurrencyTest, CancelInterruptsALongStatement) {
  auto [ctx, cancel] = WithCancel(ctx_);
  std::jthread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Result<int64_t> r = [&]() -> Result<int64_t> {
    auto c = acquire(ctx, db());
    if (!c) return Fail(c.error());
    // Counts to a billion: many seconds unless interrupted.
    return sql::queryInt(*c,
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) "
                         "SELECT COUNT(*) FROM n");
  }();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled()));
  EXPECT_EQ(r.error().message(), "context canceled");
  EXPECT_LT(took, std::chrono::seconds(2));

  // The handle serves the next call as usual.
  auto n = CountItems(ctx_, db());
  ASSERT_OK(n);
  EXPECT_EQ(*n, 0);
}

TEST_F(ConcurrencyTest, DeadlineWhileWaitingForTheConnection) {
  // One thread holds the connection; another's call gives up at its deadline.
  auto lease = acquire(ctx_, db());
  ASSERT_TRUE(lease);
  Result<int64_t> r = 0;
  {
    std::jthread t([&] {
      auto [ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(60));
      r = CountItems(ctx, db());
    });
  }
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded()));
}

TEST_F(ConcurrencyTest, ClosedHandleFailsCalls) {
  ASSERT_TRUE(db().Close());
  auto n = CountItems(ctx_, db());
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "sql: database is closed");
}

// A long pass of background steps, each taking the connection anew and
// holding it a while: a call the user waits for (the preview's GetItem)
// that comes meanwhile runs at the next step's end, not after the pass.
TEST_F(ConcurrencyTest, AWaitedCallGoesAheadOfALongBackgroundPass) {
  FeedItem item = testing::makeItem(1, "g", "Naslov");
  testing::putItem(db(), item);
  constexpr int kSteps = 60;
  std::atomic<int> steps{0};
  testing::ForegroundWatch watch(db());
  std::jthread pass([&] {
    BackgroundCalls background;
    for (int i = 0; i < kSteps; ++i) {
      auto st = EachItemAfter(ctx_, db(), 0, INT64_MAX, 10, [&](const FeedItem&) -> Result<bool> {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a step's work while holding the connection
        return true;
      });
      EXPECT_TRUE(st) << st.error().message();
      watch.stepEnded(++steps);
    }
  });
  while (steps.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto got = GetItem(ctx_, db(), 1);
  ASSERT_OK(got);
  EXPECT_EQ(got->Title, "Naslov");
  pass.join();
  const int waited = watch.stepsWaited();
  EXPECT_GE(waited, 0) << "not served within the " << kSteps << " steps";
  EXPECT_LE(waited, 2) << "served after " << waited << " steps";
}

// The sidebar counts of a store with many memberships, counted as
// background work: a preview's GetItem asked while they run is served
// within a step or two, long before the count ends.
TEST_F(ConcurrencyTest, APreviewIsServedWhileTheCountsRun) {
  FeedItem item = testing::makeItem(1, "g", "Naslov");
  testing::putItem(db(), item);
  // 200 keys of 100 memberships each, of one item: the counts read only
  // the key index.
  testing::execSQL(db(),
                   "PRAGMA foreign_keys = 0;"
                   "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
                   "INSERT INTO feed_item_groups (item_id, group_key) SELECT 1000 + i % 100, 'k' || (i / 100) FROM n;"
                   "PRAGMA foreign_keys = 1");
  constexpr int64_t kStepRows = 50;
  std::atomic<int> steps{0};
  std::atomic<bool> counted{false};
  testing::ForegroundWatch watch(db());
  Result<NavCountsResult> counts = NavCountsResult{};
  std::jthread count([&] {
    BackgroundCalls background;
    counts = navCountsInSteps(ctx_, db(), false, kStepRows, [&] {
      watch.stepEnded(++steps);
    });
    counted = true;
  });
  while (steps.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto got = GetItem(ctx_, db(), 1);
  const bool countEnded = counted.load();
  ASSERT_OK(got);
  EXPECT_EQ(got->Title, "Naslov");
  count.join();
  ASSERT_OK(counts);
  EXPECT_EQ(counts->Groups.size(), 200u);
  EXPECT_EQ(counts->Groups.at("k7"), 100);
  EXPECT_FALSE(countEnded);
  EXPECT_GT(steps.load(), 300);
  const int waited = watch.stepsWaited();
  EXPECT_GE(waited, 0) << "not served within the " << steps.load() << " steps";
  EXPECT_LE(waited, 2) << "served after " << waited << " of " << steps.load() << " steps";
}

}  // namespace
}  // namespace tarvo::database
