// The maintenance of the full-text index: its merges in steps.

#include "database/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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
using testing::queryTexts;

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
  // The maintenance lock a delete in steps runs under.
  MaintenanceLock& held() {
    if (!held_) {
      auto lock = MaintenanceLock::Acquire(ctx_, db());
      EXPECT_TRUE(lock) << lock.error().message();
      held_.emplace(std::move(*lock));
    }
    return *held_;
  }
  int next_ = 0;
  std::optional<MaintenanceLock> held_;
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


// Counts where FTS5 removes merged segments from its data table, by the
// statement the store's connection ran: a step of a delete, a commit, or a
// merge of its own.
class SegmentRemovals {
 public:
  explicit SegmentRemovals(DB& db) {
    auto c = acquire(Context::Background(), db);
    if (!c) return;
    h_ = c->raw();
    sqlite3_trace_v2(h_, SQLITE_TRACE_STMT, &SegmentRemovals::seen, this);
  }
  SegmentRemovals(const SegmentRemovals&) = delete;
  SegmentRemovals& operator=(const SegmentRemovals&) = delete;
  ~SegmentRemovals() {
    if (h_ != nullptr) sqlite3_trace_v2(h_, 0, nullptr, nullptr);
  }
  std::map<std::string, int> under;

 private:
  static int seen(unsigned, void* self, void*, void* text) {
    auto* r = static_cast<SegmentRemovals*>(self);
    const std::string_view sql(static_cast<const char*>(text));
    if (sql.starts_with("DELETE FROM feed_items\n")) {
      r->running_ = "step";
    } else if (sql.starts_with("COMMIT")) {
      r->running_ = "commit";
    } else if (sql.starts_with("INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('merge'")) {
      r->running_ = "merge";
    } else if (sql.find("_data' WHERE id>=? AND id<=?") != std::string_view::npos) {
      ++r->under[r->running_];
    } else if (!sql.starts_with("--") && sql.find("'feed_items_fts_") == std::string_view::npos) {
      r->running_ = "other";  // any other statement of the store's, not FTS5's own
    }
    return 0;
  }
  sqlite3* h_ = nullptr;
  std::string running_ = "other";
};

// An index whose level 0 is at FTS5's crisis threshold merges that whole
// level inside the next commit (here at every commit; a prune at a million
// items reached it every few dozen steps, each such step 150-350 ms under
// load). A delete in steps merges level 0 itself in short statements
// between the steps instead, none inside a step or its commit, serves
// reads between them, and leaves the index whole and its setting as it was.
TEST_F(MaintenanceTest, ADeleteInStepsMergesTheIndexOnlyBetweenItsSteps) {
  constexpr int kOld = 150;
  std::vector<int64_t> ids;
  execSQL(db(), "BEGIN");
  for (int i = 0; i < kOld; ++i) {
    FeedItem it = makeItem(1 + i % 3, fmt::format("old{}", i), fmt::format("stara vest {} o temi {}", i, i % 7));
    it.Description = fmt::format("opis {} ", i) + std::string(300, static_cast<char>('a' + i % 26));
    ids.push_back(putItem(db(), it));
  }
  const int64_t kept = putItem(db(), makeItem(1, "kept", "nova vest o temi 3"));
  execSQL(db(), "COMMIT");
  ASSERT_OK(Optimize(ctx_, db()));
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('crisismerge', 2)");

  int steps = 0;
  Result<int64_t> n = 0;
  std::map<std::string, int> removed;
  {
    SegmentRemovals removals(db());
    n = deleteInSteps(ctx_, db(), held(), "delete items", "DELETE FROM feed_items\nWHERE id IN (SELECT value FROM json_each(?))",
                      {}, ids, {std::chrono::steady_clock::duration::zero(), 1, 1}, [&] {
                        ++steps;
                        EXPECT_TRUE(GetItem(ctx_, db(), kept));
                      });
    removed = removals.under;
  }
  ASSERT_OK(n);
  EXPECT_EQ(*n, kOld);
  EXPECT_EQ(steps, kOld);
  EXPECT_EQ(removed["step"], 0);
  EXPECT_EQ(removed["commit"], 0);
  EXPECT_GT(removed["merge"], 0);

  EXPECT_EQ(queryTexts(db(), "SELECT v FROM feed_items_fts_config WHERE k = 'crisismerge'"),
            std::vector<std::string>{"2"});
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(matches("o temi 3"), 1);
  EXPECT_EQ(matches("stara vest"), 0);

  // A delete cancelled midway puts the setting back too.
  ids.clear();
  execSQL(db(), "BEGIN");
  for (int i = 0; i < 20; ++i) ids.push_back(putItem(db(), makeItem(2, fmt::format("more{}", i), "jos jedna vest")));
  execSQL(db(), "COMMIT");
  auto [ctx, cancel] = WithCancel(ctx_);
  steps = 0;
  n = deleteInSteps(ctx, db(), held(), "delete items", "DELETE FROM feed_items\nWHERE id IN (SELECT value FROM json_each(?))",
                    {}, ids, {std::chrono::steady_clock::duration::zero(), 1, 1}, [&, cancel = cancel] {
                      if (++steps == 5) cancel();
                    });
  ASSERT_FALSE(n);
  EXPECT_EQ(queryTexts(db(), "SELECT v FROM feed_items_fts_config WHERE k = 'crisismerge'"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(matches("jos jedna vest"), 15);
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");

  // The off value found at the start (left by a delete that ended early)
  // is not kept: the store's comes back.
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('crisismerge', 1999)");
  ids = {putItem(db(), makeItem(2, "last", "poslednja vest"))};
  ASSERT_OK(deleteInSteps(ctx_, db(), held(), "delete items", "DELETE FROM feed_items\nWHERE id IN (SELECT value FROM json_each(?))",
                          {}, ids, {std::chrono::steady_clock::duration::zero(), 1, 1}, nullptr));
  EXPECT_EQ(queryTexts(db(), "SELECT v FROM feed_items_fts_config WHERE k = 'crisismerge'"),
            std::vector<std::string>{"64"});
}

// A lock path that cannot be used (a folder, a link) is nobody's lock:
// Optimize still keeps the statistics (an index's missing row is analysed)
// and says once, naming the file, what waits for it; a remnant of a
// removal stays unmended and every open that mends says why.
TEST_F(MaintenanceTest, AnUnusableLockFileIsSaidAndTheStatisticsRunAnyway) {
  namespace fs = std::filesystem;
  storeInCommits(2, 50);
  execSQL(db(), "ANALYZE");
  const std::string lock = FilePath(db()) + ".maintenance";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directory(lock); }, "is a directory"},
      {"a dangling link", [&] { fs::create_symlink(dir_.file("nowhere"), lock); }, "is a symbolic link"},
  };
  for (const Case& tc : cases) {
    for (bool remnant : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", tc.name, remnant ? ", a remnant left" : ""));
      fs::remove_all(lock);
      tc.make();
      execSQL(db(), "DELETE FROM sqlite_stat1 WHERE idx = 'feed_items_feed_idx'");
      if (remnant) execSQL(db(), "DROP INDEX feed_items_read_feed_idx");
      std::vector<std::string> said;
      {
        testing::StderrWatch err;
        ASSERT_OK(Optimize(ctx_, db()));
        said = err.messages();
      }
      EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM sqlite_stat1 WHERE idx = 'feed_items_feed_idx'"), 1);
      const std::string failure = fmt::format("lock file {}: {}", lock, tc.what);
      EXPECT_EQ(said, std::vector<std::string>{fmt::format(
                          "tarvo: {}: {}", failure,
                          remnant ? "what a removal that ended early set aside stays so until it is a file"
                                  : "the store's row check waits until it is a file")});
      if (!remnant) continue;
      for (int open = 0; open < 2; ++open) {
        auto again = OpenContext(ctx_, storePath());
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), failure);
      }
      EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'feed_items_read_feed_idx'"), 0);
      fs::remove_all(lock);
      ASSERT_OK(Optimize(ctx_, db()));
      EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'feed_items_read_feed_idx'"), 1);
    }
  }
}

}  // namespace
}  // namespace tarvo::database
