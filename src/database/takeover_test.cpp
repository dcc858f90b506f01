// A delete in steps whose maintenance lock file changed under it: taken by
// another handle after its removal, or replaced by what no one can lock.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "database/database.hpp"
#include "database/database_testing.hpp"
#include "database/internal.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::database {
namespace {

using testing::execSQL;
using testing::makeItem;
using testing::putItem;
using testing::queryInt;

// Whether this process has a lock file at `path` open (also one removed
// since) other than the one of that device and inode: whether a holder
// still keeps a lock there beside the taker's.
bool otherLockOpen(const std::string& path, dev_t dev, ino_t ino) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (ec || (target != path && target != path + " (deleted)")) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0 && !(st.st_dev == dev && st.st_ino == ino)) return true;
  }
  return false;
}

class TakeoverTest : public testing::StoreTest {
 protected:
  // Four feeds of 60 items, half of them published years ago; no fetch
  // states, so that a removal's own closing deletes find nothing.
  void SetUp() override {
    StoreTest::SetUp();
    execSQL(db(), "BEGIN");
    for (int64_t feed = 1; feed <= 4; ++feed) {
      for (int i = 0; i < 60; ++i) {
        putItem(db(), makeItem(feed, fmt::format("g{}", i), fmt::format("vest {}", i),
                               i % 2 == 0 ? "2020-01-01T00:00:00Z" : "2999-01-01T00:00:00Z"));
      }
    }
    execSQL(db(), "COMMIT");
  }
};

// The count of a delete that stopped because its lock was taken, and went
// on: a prune taken in its steps waits for the taker (said once) and counts
// every item it pruned; a removal taken while it builds the table's indexes
// again, with everything already removed, still says that it removed them.
TEST_F(TakeoverTest, ATakenDeleteCountsWhatItRemoved) {
  const int64_t old = queryInt(db(), "SELECT COUNT(*) FROM feed_items WHERE published_at LIKE '2020%'");
  auto b = OpenContext(ctx_, storePath(), {.mend = false});
  ASSERT_OK(b);
  const PruneSteps quick{std::chrono::steady_clock::duration::zero(), 9, 9};

  {
    // The taker lets go once the prune says that it waits.
    std::optional<std::jthread> taker;
    int steps = 0;
    std::vector<std::string> said;
    Result<int64_t> pruned = 0;
    {
      testing::StderrWatch err;
      pruned = pruneOldInSteps(ctx_, db(), 30, "published", quick, [&] {
        if (++steps != 3) return;
        taker.emplace([&err, lock = testing::takeMaintenanceLockFromUnder(db(), *b)] {
          EXPECT_TRUE(err.waitFor("tarvo: waiting for another process's maintenance of the store"));
        });
      });
      taker.reset();
      said = err.messages();
    }
    ASSERT_OK(pruned);
    EXPECT_EQ(*pruned, old);
    EXPECT_EQ(said, std::vector<std::string>{"tarvo: waiting for another process's maintenance of the store\u2026"});
  }

  {
    // A removal that sets the indexes aside, taken once every item has
    // gone, before they are all back; the taker holds it until the removal
    // has ended.
    std::optional<MaintenanceLock> taken;
    auto removed = deleteMissingFeedsInSteps(
        ctx_, db(), {1}, quick,
        [&] {
          if (!taken && queryInt(db(), "SELECT COUNT(*) FROM feed_items WHERE feed_id <> 1") == 0) {
            taken.emplace(testing::takeMaintenanceLockFromUnder(db(), *b));
          }
        },
        {.from = 1, .goingPerKept = 1});
    ASSERT_TRUE(taken.has_value());
    ASSERT_OK(removed);
    EXPECT_TRUE(*removed);
    EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_items"), 30);
    ASSERT_OK(mendWhileHeld(ctx_, *b, *taken, true));
  }
  ASSERT_OK(b->Close());
  EXPECT_EQ(testing::queryTexts(db(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// A removal whose lock is taken at every start goes on as often as
// kMaxLockRetakes says, then fails with the takeover, carrying what it
// removed. Each taker lets go once the removal has let go of its old file.
TEST_F(TakeoverTest, ARemovalGivesUpAfterItsBoundOfTakeovers) {
  const int64_t before = queryInt(db(), "SELECT COUNT(*) FROM feed_items");
  auto b = OpenContext(ctx_, storePath(), {.mend = false});
  ASSERT_OK(b);
  const std::string lock = FilePath(db()) + ".maintenance";
  int takeovers = 0;
  bool holding = false;
  std::atomic<bool> letGo{false};
  std::optional<std::jthread> taker;
  auto removed = deleteMissingFeedsInSteps(
      ctx_, db(), {1}, {std::chrono::steady_clock::duration::zero(), 3, 3},
      [&] {
        if (holding && !letGo.load()) return;
        taker.reset();
        ++takeovers;
        holding = true;
        letGo = false;
        auto taken = testing::takeMaintenanceLockFromUnder(db(), *b);
        struct stat mine {};
        ASSERT_EQ(::stat(lock.c_str(), &mine), 0);
        // Lets go once the removal has let go of every lock it held (the
        // file it took and any its watcher put back meanwhile).
        taker.emplace([&, mine, taken = std::move(taken)] {
          while (otherLockOpen(lock, mine.st_dev, mine.st_ino)) std::this_thread::yield();
          letGo = true;
        });
      });
  taker.reset();
  ASSERT_FALSE(removed);
  EXPECT_TRUE(lockTaken(removed.error())) << removed.error().message();
  EXPECT_EQ(takeovers, kMaxLockRetakes + 1);
  const DeletedItems* d = As<DeletedItems>(removed.error());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Count, before - queryInt(db(), "SELECT COUNT(*) FROM feed_items"));
  EXPECT_GT(d->Count, 0);
  ASSERT_OK(MendStore(ctx_, db()));
  ASSERT_OK(b->Close());
  EXPECT_EQ(testing::queryTexts(db(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// A link put at the lock file's path while a delete in steps holds the
// lock: no one can take that, so the delete goes on under the lock it
// holds, says so once with the file's name, and its steps share one
// transaction again (at most the step that saw the link ends one early).
TEST_F(TakeoverTest, ALinkAtAHeldLocksPathIsSaidOnce) {
  namespace fs = std::filesystem;
  const std::string lock = FilePath(db()) + ".maintenance";
  const std::vector<std::string> texts =
      testing::queryTexts(db(), "SELECT id FROM feed_items WHERE feed_id <> 1 ORDER BY id");
  std::vector<int64_t> ids;
  for (const std::string& t : texts) ids.push_back(std::stoll(t));
  int commits = 0;
  std::vector<std::string> said;
  Result<int64_t> deleted = 0;
  {
    testing::StderrWatch err;
    auto held = MaintenanceLock::Acquire(ctx_, db());
    ASSERT_OK(held);
    fs::remove(lock);
    fs::create_symlink(dir_.file("elsewhere"), lock);
    deleted = deleteInSteps(ctx_, db(), *held, "delete items",
                            "DELETE FROM feed_items WHERE id IN (SELECT value FROM json_each(?))", {}, ids,
                            {std::chrono::steady_clock::duration::zero(), 3, 3, std::chrono::seconds(60)},
                            [&] { ++commits; });
    said = err.messages();
  }
  ASSERT_OK(deleted);
  EXPECT_EQ(*deleted, static_cast<int64_t>(ids.size()));
  EXPECT_LE(commits, 2);
  EXPECT_EQ(said, std::vector<std::string>{"tarvo: lock file " + lock +
                                           ": is a symbolic link (the store's maintenance goes on under the lock it "
                                           "holds)"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.file("elsewhere"))));
}

}  // namespace
}  // namespace tarvo::database
