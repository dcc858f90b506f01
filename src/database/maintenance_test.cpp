// The maintenance of the full-text index: its merges in steps.

#include "database/database.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "database/database_testing.hpp"
#include "database/internal.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::database {
namespace {

using testing::execSQL;
using testing::makeItem;
using testing::putItem;
using testing::queryInt;

class MaintenanceTest : public testing::StoreTest {
 protected:
  // Items stored in `commits` transactions: the index gets a segment each
  // (a level is merged once it holds 16).
  void storeInCommits(int commits, int perCommit) {
    for (int c = 0; c < commits; ++c) {
      execSQL(db(), "BEGIN IMMEDIATE");
      for (int i = 0; i < perCommit; ++i) {
        const int n = next_++;
        putItem(db(), makeItem(1 + n % 5, fmt::format("g{}", n), fmt::format("vest broj {} o temi {}", n, n % 17)));
      }
      execSQL(db(), "COMMIT");
    }
  }
  int64_t matches(const std::string& phrase) {
    return queryInt(db(), "SELECT COUNT(*) FROM feed_items_fts WHERE feed_items_fts MATCH '\"" + phrase + "\"'");
  }
  int next_ = 0;
};

// An optimize after many small commits merges the index a few pages a step,
// each step on a lease of its own: a read is served between any two steps.
// The merged index answers as before, and the next optimize finds nothing
// left to merge.
TEST_F(MaintenanceTest, OptimizeMergesTheIndexInStepsWithReadsBetween) {
  storeInCommits(24, 60);
  const int64_t first = queryInt(db(), "SELECT MIN(id) FROM feed_items");
  const int64_t before = matches("o temi 3");
  ASSERT_GT(before, 0);

  int steps = 0;
  ASSERT_OK(optimizeStore(ctx_, db(), {std::chrono::seconds(60), 2}, [&] {
    ++steps;
    auto item = GetItem(ctx_, db(), first);  // the lease is free here
    ASSERT_OK(item);
  }));
  EXPECT_GE(steps, 3);
  EXPECT_EQ(matches("o temi 3"), before);
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");

  steps = 0;
  auto again = mergeSearchIndexInSteps(ctx_, db(), {std::chrono::seconds(60), 2}, [&] { ++steps; });
  ASSERT_OK(again);
  EXPECT_TRUE(*again);
  EXPECT_EQ(steps, 0);
}

// A spent budget ends the merges after the step that spent it; the merge
// left unfinished goes on at the next call and ends with the same index.
TEST_F(MaintenanceTest, AnUnfinishedMergeGoesOnAtTheNextCall) {
  storeInCommits(24, 60);
  const int64_t before = matches("vest broj 1");
  int steps = 0;
  auto merged = mergeSearchIndexInSteps(ctx_, db(), {std::chrono::steady_clock::duration::zero(), 1}, [&] { ++steps; });
  ASSERT_OK(merged);
  EXPECT_FALSE(*merged);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(matches("vest broj 1"), before);

  int calls = 0;
  for (;;) {
    ASSERT_LT(++calls, 1000);
    merged = mergeSearchIndexInSteps(ctx_, db(), {std::chrono::steady_clock::duration::zero(), 1}, nullptr);
    ASSERT_OK(merged);
    if (*merged) break;
  }
  EXPECT_GE(calls, 2);
  EXPECT_EQ(matches("vest broj 1"), before);
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
}

}  // namespace
}  // namespace tarvo::database
