// The store beside other handles of its file, as other processes open it: a
// live delete in steps owns what it set aside, and what one that ended
// early left is mended by the next writer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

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
using testing::queryTexts;

// Twelve feeds of 40 items, a few flagged, half of them published years
// ago, with memberships and fetch states.
void fill(DB& store) {
  execSQL(store, "BEGIN");
  for (int64_t feed = 1; feed <= 12; ++feed) {
    for (int i = 0; i < 40; ++i) {
      FeedItem it = makeItem(feed, fmt::format("g{}", i), fmt::format("vest {} izvora {}", i, feed),
                             i % 2 == 0 ? "2020-01-01T00:00:00Z" : "");
      it.Flagged = i % 20 == 0;
      putItem(store, it);
    }
    execSQL(store, fmt::format("INSERT INTO feed_fetches VALUES ({0}, 'F{0}', 'https://f{0}.example/', '', '')", feed));
  }
  execSQL(store,
          "INSERT INTO feed_item_groups (item_id, group_key) SELECT id, 'a' FROM feed_items WHERE id % 2 = 0;"
          "COMMIT");
}

// The schema and the full-text index's settings.
std::vector<std::string> structure(DB& store) {
  std::vector<std::string> out = queryTexts(
      store, "SELECT type || ':' || name || ':' || COALESCE(sql, '') FROM sqlite_master"
             " WHERE name NOT LIKE 'sqlite_stat%' ORDER BY name");
  for (std::string& kv : queryTexts(store, "SELECT k || '=' || v FROM feed_items_fts_config ORDER BY k")) {
    out.push_back(std::move(kv));
  }
  return out;
}

// Items, memberships, fetch states and what a search finds.
std::vector<std::vector<std::string>> contents(DB& store) {
  return {
      queryTexts(store, "SELECT id || ':' || feed_id || ':' || guid || ':' || flagged FROM feed_items ORDER BY id"),
      queryTexts(store, "SELECT item_id || ':' || group_key FROM feed_item_groups ORDER BY item_id, group_key"),
      queryTexts(store, "SELECT feed_id || '|' || url FROM feed_fetches ORDER BY feed_id"),
      queryTexts(store, "SELECT rowid FROM feed_items_fts WHERE feed_items_fts MATCH 'izvora' ORDER BY rowid"),
  };
}

void expectSound(DB& store) {
  EXPECT_EQ(queryTexts(store, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  execSQL(store, "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
}

int64_t itemIndexesPresent(DB& store) {
  return queryInt(store, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'feed_items'");
}

// What a removal killed between its steps leaves (the table's indexes set
// aside, the crisis merge off), with an old full-text index that an
// earlier build's removal set aside under another name.
void leaveRemnant(DB& store) {
  for (const ItemIndex& i : itemIndexes()) execSQL(store, i.drop);
  execSQL(store,
          "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('crisismerge', 1999);"
          "CREATE VIRTUAL TABLE feed_items_fts_gone USING fts5(search_text, content='feed_items',"
          " content_rowid='id', tokenize='trigram');"
          "INSERT INTO feed_items_fts_gone(feed_items_fts_gone) VALUES ('rebuild');");
}

class BesideTest : public testing::StoreTest {
 protected:
  Result<DB> other(OpenOptions options = {}) { return OpenContext(ctx_, storePath(), options); }
};

struct DeleteCase {
  const char* name;
  const char* oneStatement;
  std::function<Status(const Context&, DB&, const std::function<void()>&)> run;
};

const std::vector<DeleteCase>& deleteCases() {
  static const std::vector<DeleteCase> cases = {
      {"a removal with the indexes set aside",
       "DELETE FROM feed_items WHERE feed_id <> 1 AND flagged = 0;"
       "DELETE FROM feed_fetches WHERE feed_id <> 1;",
       [](const Context& ctx, DB& db, const std::function<void()>& between) -> Status {
         auto r = deleteMissingFeedsInSteps(ctx, db, {1}, {std::chrono::steady_clock::duration::zero(), 9, 9},
                                            between, {.from = 1});
         if (!r) return Fail(r.error());
         return {};
       }},
      {"a prune by age",
       "DELETE FROM feed_items WHERE flagged = 0 AND " TARVO_EFFECTIVE_DATE " < datetime('now', '-30 days');",
       [](const Context& ctx, DB& db, const std::function<void()>& between) -> Status {
         auto r = pruneOldInSteps(ctx, db, 30, "published", {std::chrono::steady_clock::duration::zero(), 9, 9},
                                  between);
         if (!r) return Fail(r.error());
         return {};
       }},
  };
  return cases;
}

// Another handle that opens the store (as another process does), mends and
// maintains it between any two steps of a delete changes nothing of what
// the delete set aside, and reads it rightly; the delete ends with the
// store it leaves alone.
TEST_F(BesideTest, AnotherHandleChangesNothingOfALiveDelete) {
  for (const DeleteCase& tc : deleteCases()) {
    SCOPED_TRACE(tc.name);
    testing::TempStore store, copy;
    fill(copy.db());
    execSQL(copy.db(), std::string("BEGIN;") + tc.oneStatement + "COMMIT;");
    DB& a = store.db();
    fill(a);

    const int64_t indexes = itemIndexesPresent(a);
    int steps = 0, setAside = 0, crisisOff = 0;
    auto st = tc.run(ctx_, a, [&] {
      ++steps;
      const std::vector<std::string> before = structure(a);
      setAside += itemIndexesPresent(a) < indexes;
      crisisOff += queryInt(a, "SELECT v FROM feed_items_fts_config WHERE k = 'crisismerge'") == 1999;
      auto b = OpenContext(ctx_, FilePath(a));
      ASSERT_OK(b);
      EXPECT_OK(MendStore(ctx_, *b));
      EXPECT_OK(Optimize(ctx_, *b));
      auto found = SearchItemsFolded(ctx_, *b, "izvora 1", 1000);
      ASSERT_OK(found);
      EXPECT_EQ(static_cast<int64_t>(found->size()),
                queryInt(*b, "SELECT COUNT(*) FROM feed_items WHERE search_text LIKE '%izvora 1%'"));
      ASSERT_OK(b->Close());
      EXPECT_EQ(structure(a), before) << "after step " << steps;
    });
    ASSERT_OK(st);
    EXPECT_GT(steps, 10);
    EXPECT_GT(crisisOff, 0);
    if (std::string_view(tc.name).starts_with("a removal")) {
      EXPECT_GT(setAside, 0);
    }
    EXPECT_EQ(contents(a), contents(copy.db()));
    EXPECT_EQ(structure(a), structure(copy.db()));
    expectSound(a);
  }
}

// Two handles remove the same feeds at once: the second waits for the
// first, finds nothing left, and the store ends as one removal leaves it.
TEST_F(BesideTest, TwoRemovalsOfTheSameFeedsOnTwoHandles) {
  testing::TempStore copy;
  fill(copy.db());
  execSQL(copy.db(), "DELETE FROM feed_items WHERE feed_id NOT IN (1, 4) AND flagged = 0;"
                     "DELETE FROM feed_fetches WHERE feed_id NOT IN (1, 4);");
  fill(db());
  auto b = other();
  ASSERT_OK(b);
  std::optional<std::jthread> second;
  Result<bool> secondResult = false;
  std::atomic<bool> firstDone{false}, secondEndedFirst{false};
  auto first = deleteMissingFeedsInSteps(ctx_, db(), {1, 4}, {std::chrono::steady_clock::duration::zero(), 9, 9},
                                         [&] {
                                           if (second) return;
                                           second.emplace([&] {
                                             secondResult = deleteMissingFeedsInSteps(ctx_, *b, {1, 4}, kPruneSteps,
                                                                                      nullptr, {.from = 1});
                                             secondEndedFirst = !firstDone.load();
                                           });
                                         },
                                         {.from = 1});
  firstDone = true;
  second.reset();
  ASSERT_OK(first);
  EXPECT_TRUE(*first);
  ASSERT_OK(secondResult);
  EXPECT_FALSE(*secondResult);
  EXPECT_FALSE(secondEndedFirst.load());
  EXPECT_EQ(contents(db()), contents(copy.db()));
  EXPECT_EQ(structure(db()), structure(copy.db()));
  expectSound(db());
  ASSERT_OK(b->Close());
}

// What a removal killed in its steps left is read as it is by the opens
// that start at once after it (reading ones, and a writing one, which
// mends it in steps meanwhile); all succeed and the store ends as a fresh
// one is. A store left so and opened only to read is mended by its next
// maintenance.
TEST_F(BesideTest, ARemnantOfAKilledRemovalIsReadByOpensAtOnceAndMendedByTheNextWriter) {
  testing::TempStore fresh;
  fill(db());
  const std::vector<std::vector<std::string>> before = contents(db());
  leaveRemnant(db());
  db_.reset();

  std::atomic<int> ready{0};
  std::vector<Status> results(5);
  {
    std::vector<std::jthread> opens;
    for (int i = 0; i < 5; ++i) {
      opens.emplace_back([&, i] {
        ++ready;
        while (ready.load() < 5) std::this_thread::yield();
        auto h = OpenContext(ctx_, storePath(), {.mend = i == 0});
        if (!h) {
          results[i] = Fail(Wrap("open", h.error()));
          return;
        }
        auto found = SearchItemsFolded(ctx_, *h, "izvora", 10);
        results[i] = found ? h->Close() : Fail(Wrap("search", found.error()));
      });
    }
  }
  for (size_t i = 0; i < results.size(); ++i) EXPECT_OK(results[i]) << "open " << i;
  auto reopened = OpenContext(ctx_, storePath(), {.mend = false});
  ASSERT_OK(reopened);
  db_.emplace(std::move(*reopened));
  EXPECT_EQ(structure(db()), structure(fresh.db())) << fmt::format("{}", fmt::join(structure(db()), "\n"));
  EXPECT_EQ(contents(db()), before);
  expectSound(db());

  // Opened only to read, the remnant stays until the handle's next
  // maintenance, which a fetch with no source runs too.
  leaveRemnant(db());
  db_.reset();
  auto reader = OpenContext(ctx_, storePath(), {.mend = false});
  ASSERT_OK(reader);
  EXPECT_NE(structure(*reader), structure(fresh.db()));
  ASSERT_OK(Optimize(ctx_, *reader));
  EXPECT_EQ(structure(*reader), structure(fresh.db()));
  EXPECT_EQ(contents(*reader), before);
  ASSERT_OK(reader->Close());
}

// While a handle holds the maintenance lock, as a live removal does, what
// is set aside is its own: another handle's open, mend and maintenance
// leave it alone (and do not wait for it). Once the lock is free, the same
// state is a dead removal's and is mended.
TEST_F(BesideTest, ALiveRemovalsStateIsItsOwn) {
  testing::TempStore fresh;
  fill(db());
  leaveRemnant(db());
  const std::vector<std::string> remnant = structure(db());
  std::optional<DB> b;
  {
    auto held = MaintenanceLock::Acquire(ctx_, db());
    ASSERT_OK(held);
    auto opened = other();
    ASSERT_OK(opened);
    b.emplace(std::move(*opened));
    EXPECT_OK(MendStore(ctx_, *b));
    EXPECT_OK(Optimize(ctx_, *b));
    EXPECT_EQ(structure(*b), remnant);
    auto [ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(100));
    auto waited = MaintenanceLock::Acquire(ctx, *b);
    ASSERT_FALSE(waited);
    EXPECT_TRUE(Is(waited.error(), ErrDeadlineExceeded()));
  }
  EXPECT_OK(MendStore(ctx_, *b));
  EXPECT_EQ(structure(*b), structure(fresh.db()));
  expectSound(*b);
  ASSERT_OK(b->Close());
}

// Two handles drop an old full-text index set aside at the same time: one
// drops it, the other finds it gone or in hand, and neither fails.
TEST_F(BesideTest, TheOldIndexDropRacesAnotherHandles) {
  testing::TempStore fresh;
  fill(db());
  leaveRemnant(db());
  auto b = other();
  ASSERT_OK(b);
  Status first, second;
  {
    std::jthread t([&] { second = MendStore(ctx_, *b); });
    first = MendStore(ctx_, db());
  }
  EXPECT_OK(first);
  EXPECT_OK(second);
  ASSERT_OK(MendStore(ctx_, db()));
  EXPECT_EQ(structure(db()), structure(fresh.db()));
  ASSERT_OK(b->Close());
}


// A removal in quick steps of every feed's items but feed 1's; `between`
// runs after each step.
Result<bool> removeAllButFeedOne(const Context& ctx, DB& db, const std::function<void()>& between) {
  return deleteMissingFeedsInSteps(ctx, db, {1}, {std::chrono::steady_clock::duration::zero(), 9, 9}, between,
                                   {.from = 1});
}

namespace fs = std::filesystem;

const char kWaitLine[] = "tarvo: waiting for another process's maintenance of the store\u2026";

// One store reached by other spellings of its path (a linked file, a
// linked folder, a path through ".."): each handle finds the lock that
// another handle's live removal holds, and mends nothing of it.
TEST_F(BesideTest, EverySpellingOfTheStoresPathFindsOneLock) {
  const fs::path home = fs::path(storePath()).parent_path();
  fs::create_directories(home / "other");
  fs::create_symlink(storePath(), home / "other" / "linked.db");
  fs::create_directory_symlink(home, home / "other" / "folder");
  struct Spelling {
    const char* name;
    std::string path;
  };
  const std::vector<Spelling> spellings = {
      {"a linked file", (home / "other" / "linked.db").string()},
      {"a linked folder", (home / "other" / "folder" / "store.db").string()},
      {"a path through ..", (home / "other" / ".." / "store.db").string()},
  };
  fill(db());
  for (const Spelling& sp : spellings) {
    SCOPED_TRACE(sp.name);
    auto b = OpenContext(ctx_, sp.path);
    ASSERT_OK(b);
    {
      auto held = MaintenanceLock::Acquire(ctx_, db());
      ASSERT_OK(held);
      auto tried = MaintenanceLock::Try(*b);
      ASSERT_OK(tried);
      EXPECT_FALSE(tried->has_value());
    }
    auto tried = MaintenanceLock::Try(*b);
    ASSERT_OK(tried);
    EXPECT_TRUE(tried->has_value());
    ASSERT_OK(b->Close());
  }

  // A removal on the first handle; mends on a handle of each spelling
  // between its steps.
  testing::TempStore copy;
  fill(copy.db());
  execSQL(copy.db(), "DELETE FROM feed_items WHERE feed_id <> 1 AND flagged = 0;"
                     "DELETE FROM feed_fetches WHERE feed_id <> 1;");
  int steps = 0, setAside = 0;
  const int64_t indexes = itemIndexesPresent(db());
  ASSERT_OK(removeAllButFeedOne(ctx_, db(), [&] {
    const std::vector<std::string> before = structure(db());
    setAside += itemIndexesPresent(db()) < indexes;
    auto b = OpenContext(ctx_, spellings[steps++ % spellings.size()].path);
    ASSERT_OK(b);
    EXPECT_OK(MendStore(ctx_, *b));
    EXPECT_OK(Optimize(ctx_, *b));
    ASSERT_OK(b->Close());
    EXPECT_EQ(structure(db()), before) << "after step " << steps;
  }));
  EXPECT_GT(setAside, 0);
  EXPECT_EQ(contents(db()), contents(copy.db()));
  EXPECT_EQ(structure(db()), structure(copy.db()));
  for (const char* stray : {"linked.db.maintenance", "linked.db-wal", "store.db.maintenance"}) {
    EXPECT_FALSE(fs::exists(home / "other" / stray)) << stray;
  }
}

// A lock path that is no regular file (a dangling link, a folder) fails
// only what needs the lock, with a line that names it, and nothing is
// made where the link points; a fetch's work with nothing to remove goes
// on.
TEST_F(BesideTest, ALockPathThatIsNoFileFailsOnlyWhatNeedsTheLock) {
  const std::string lock = FilePath(db()) + ".maintenance";
  const std::string target = dir_.file("elsewhere/target");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a dangling link", [&] { fs::create_symlink(target, lock); }, "lock file " + lock + ": is a symbolic link"},
      {"a folder", [&] { fs::create_directory(lock); }, "lock file " + lock + ": is a directory"},
  };
  fill(db());
  std::map<int64_t, std::string> all;
  for (int64_t feed = 1; feed <= 12; ++feed) all[feed] = fmt::format("https://f{}.example/", feed);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove_all(lock);
    tc.make();
    EXPECT_OK(ReconcileFeeds(ctx_, db(), all));
    EXPECT_OK(Optimize(ctx_, db()));
    EXPECT_OK(MendStore(ctx_, db()));
    auto pruned = PruneOldBy(ctx_, db(), 36500, "published");
    EXPECT_OK(pruned);

    auto removed = removeAllButFeedOne(ctx_, db(), nullptr);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "delete orphan feed items: " + tc.error);
    leaveRemnant(db());
    auto mended = MendStore(ctx_, db());
    ASSERT_FALSE(mended);
    EXPECT_EQ(mended.error().message(), tc.error);
    fs::remove_all(lock);
    ASSERT_OK(MendStore(ctx_, db()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  }
  expectSound(db());
}

// Beside another handle's removal or prune (its lock held), work that
// finds nothing to remove or prune neither waits nor says that it waits;
// a removal that finds something says once that it waits, and then waits.
TEST_F(BesideTest, NothingToRemoveGoesOnAtOnceBesideAHeldLock) {
  fill(db());
  auto b = other();
  ASSERT_OK(b);
  std::map<int64_t, std::string> all;
  for (int64_t feed = 1; feed <= 12; ++feed) all[feed] = fmt::format("https://f{}.example/", feed);
  std::optional<MaintenanceLock> held;
  {
    auto lock = MaintenanceLock::Acquire(ctx_, db());
    ASSERT_OK(lock);
    held.emplace(std::move(*lock));
  }
  auto [ctx, cancel] = WithTimeout(ctx_, std::chrono::seconds(30));
  std::optional<testing::StderrWatch> err(std::in_place);
  // A wait for the held lock would end in the deadline, and say so.
  EXPECT_OK(ReconcileFeeds(ctx, *b, all));
  EXPECT_OK(DeleteFeed(ctx, *b, 99));
  EXPECT_OK(PruneOldBy(ctx, *b, 36500, "published"));
  EXPECT_OK(Optimize(ctx, *b));
  EXPECT_EQ(err->text(), "");
  {
    // Nor does it wait for the write lock, which that delete's step holds:
    // a wait would end in a deadline shorter than the store's busy timeout.
    auto step = other({.mend = false});
    ASSERT_OK(step);
    execSQL(*step, "BEGIN IMMEDIATE");
    auto [looking, stopLooking] = WithTimeout(ctx_, std::chrono::seconds(4));
    EXPECT_OK(ReconcileFeeds(looking, *b, all));
    execSQL(*step, "ROLLBACK");
    ASSERT_OK(step->Close());
  }

  err.reset();
  err.emplace();
  Result<bool> removed = false;
  {
    auto [waitCtx, stop] = WithTimeout(ctx_, std::chrono::seconds(60));
    std::jthread t([&, &waitCtx = waitCtx] { removed = deleteMissingFeedsInSteps(waitCtx, *b, {1}, kPruneSteps, nullptr); });
    // Let go once the removal has said that it waits.
    EXPECT_TRUE(err->waitFor(kWaitLine));
    held.reset();
  }
  const std::vector<std::string> said = err->messages();
  err.reset();
  ASSERT_OK(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(said, std::vector<std::string>{kWaitLine});
  ASSERT_OK(b->Close());
}

// The lock file removed while a removal holds it: the holder puts it back
// at once, so another handle's mend still finds it held; when another
// handle takes the lock first and mends, the removal stops after its step,
// waits for that one (said once), and then removes the rest. Both end with
// the store as one removal leaves it.
TEST_F(BesideTest, ARemovedLockFileLeadsNoOneIntoALiveRemoval) {
  testing::TempStore copy;
  fill(copy.db());
  execSQL(copy.db(), "DELETE FROM feed_items WHERE feed_id <> 1 AND flagged = 0;"
                     "DELETE FROM feed_fetches WHERE feed_id <> 1;");
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken by another handle" : "put back");
    testing::TempStore store;
    DB& a = store.db();
    fill(a);
    const std::string lock = FilePath(a) + ".maintenance";
    auto b = OpenContext(ctx_, FilePath(a), {.mend = false});
    ASSERT_OK(b);
    int steps = 0;
    std::optional<std::jthread> taker;
    std::optional<Result<bool>> removed;
    std::vector<std::string> said;
    {
      testing::StderrWatch err;
      removed = removeAllButFeedOne(ctx_, a, [&] {
        ++steps;
        if (steps == 2 && !taken) {
          ASSERT_TRUE(fs::remove(lock));
          // Put back by the holder's watcher, before its next step: another
          // handle's mend then finds it held.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!fs::exists(fs::symlink_status(lock)) && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
          }
          ASSERT_TRUE(fs::is_regular_file(lock));
          auto tried = MaintenanceLock::Try(*b);
          ASSERT_OK(tried);
          EXPECT_FALSE(tried->has_value());
        } else if (steps == 2) {
          // Another process takes the new file and mends what it finds once
          // the removal waits for it.
          taker.emplace([this, &b, &err, lock = testing::takeMaintenanceLockFromUnder(a, *b)]() mutable {
            EXPECT_TRUE(err.waitFor(kWaitLine));
            EXPECT_OK(mendWhileHeld(ctx_, *b, lock, true));
          });
        } else if (steps > 2 && !taken) {
          EXPECT_TRUE(fs::is_regular_file(lock));
          const std::vector<std::string> before = structure(a);
          auto c = OpenContext(ctx_, FilePath(a));
          ASSERT_OK(c);
          EXPECT_OK(MendStore(ctx_, *c));
          ASSERT_OK(c->Close());
          EXPECT_EQ(structure(a), before) << "after step " << steps;
        }
      });
      taker.reset();
      said = err.messages();
    }
    ASSERT_OK(b->Close());
    ASSERT_OK(*removed);
    EXPECT_TRUE(**removed);
    EXPECT_EQ(said, taken ? std::vector<std::string>{kWaitLine} : std::vector<std::string>{})
        << fmt::format("{}", fmt::join(said, "\n"));
    EXPECT_EQ(contents(a), contents(copy.db()));
    EXPECT_EQ(structure(a), structure(copy.db()));
    expectSound(a);
  }
}

}  // namespace
}  // namespace tarvo::database
