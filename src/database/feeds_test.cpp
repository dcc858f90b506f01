/*
 * Runs the feed functions against SQLite stores and checks the rows they leave, mostly by reading
 * a table back as text and comparing it with the expected lines. The simpler tests share the
 * fixture's store through db(). The step-removal tests fill two stores alike, remove from one in
 * steps and from the other with plain SQL, and compare dumps of both; the plain SQL is thus the
 * yardstick, and both stores must be filled in the same order to get the same IDs. The last test
 * needs no store and checks only when indexes are set aside.
 */
#include "database/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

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
using testing::TempStore;

class FeedsTest : public testing::StoreTest {
 protected:
  // Returns the stored item's ID, which tests need to attach memberships. The item's source name
  // is left as makeItem sets it, "Feed 2" for feed 2, and later expectations rely on that.
  int64_t add(int64_t feed, const std::string& guid, bool flagged = false) {
    FeedItem it = makeItem(feed, guid, "Naslov");
    it.Flagged = flagged;
    return putItem(db(), it);
  }
  std::vector<std::string> items() {
    return queryTexts(db(), "SELECT feed_id || ':' || guid FROM feed_items ORDER BY feed_id, guid");
  }
  std::vector<std::string> states() {
    return queryTexts(db(), "SELECT feed_id || '|' || title || '|' || url || '|' || last_fetched_at || '|' || "
                            "last_error FROM feed_fetches ORDER BY feed_id");
  }
  // SQLite counts an updated row even when its new values equal the old ones, so an unchanged
  // total proves that no row was written, not merely that the values stayed the same. The count
  // belongs to a connection and only grows, so tests compare two readings.
  int64_t totalChanges() {
    auto c = acquire(ctx_, db());
    return sqlite3_total_changes64(c->raw());
  }
};

TEST_F(FeedsTest, RecordFetchUpsertsWithTheTimeInUTC) {
  ASSERT_TRUE(RecordFetch(ctx_, db(), 7, "Vesti", "https://x.example/rss", ""));
  // The same feed ID again, with every other value changed: the row must be overwritten column by
  // column, not joined by a second one.
  ASSERT_TRUE(RecordFetch(ctx_, db(), 7, "Vesti 2", "https://x.example/rss2", "Get \"https://x.example/rss2\": boom"));
  auto all = FetchStates(ctx_, db());
  ASSERT_OK(all);
  ASSERT_EQ(all->size(), 1u);
  const FeedFetchState& s = all->at(7);
  EXPECT_EQ(s.Title, "Vesti 2");
  EXPECT_EQ(s.URL, "https://x.example/rss2");
  EXPECT_EQ(s.LastError, "Get \"https://x.example/rss2\": boom");
  // Twenty characters is the form 2024-01-01T00:00:00Z: 10 for the date, the T at index 10, 8 for
  // the time and the Z. A fraction or a numeric offset would change the length.
  ASSERT_EQ(s.LastFetchedAt.size(), 20u) << s.LastFetchedAt;
  EXPECT_EQ(s.LastFetchedAt.back(), 'Z');
  EXPECT_EQ(s.LastFetchedAt[10], 'T');
}

TEST_F(FeedsTest, RenameFeedWritesOnlyRowsThatDiffer) {
  add(1, "a");
  add(1, "b");
  add(2, "c");
  ASSERT_TRUE(RecordFetch(ctx_, db(), 1, "Stari", "u", ""));
  ASSERT_TRUE(RenameFeed(ctx_, db(), 1, "Ćirilica Вести"));
  // The sort key is in lower case, without diacritics and in Latin letters: "Ćirilica Вести"
  // becomes "cirilica vesti". Both items of the feed must get the title and the key together.
  EXPECT_EQ(queryTexts(db(), "SELECT feed_title || '|' || feed_title_sort FROM feed_items WHERE feed_id = 1"),
            (std::vector<std::string>{"Ćirilica Вести|cirilica vesti", "Ćirilica Вести|cirilica vesti"}));
  EXPECT_EQ(queryTexts(db(), "SELECT title FROM feed_fetches"), std::vector<std::string>{"Ćirilica Вести"});
  EXPECT_EQ(queryTexts(db(), "SELECT feed_title FROM feed_items WHERE feed_id = 2"), std::vector<std::string>{"Feed 2"});

  // Repeats the rename with the same name; the reading is taken just before, so any row written by
  // the second call shows up as a difference.
  int64_t before = totalChanges();
  ASSERT_TRUE(RenameFeed(ctx_, db(), 1, "Ćirilica Вести"));
  EXPECT_EQ(totalChanges(), before);

  // A missing sort key is written even when the title matches.
  execSQL(db(), "UPDATE feed_items SET feed_title_sort = NULL WHERE guid = 'a'");
  // Only item a lost its key. In SQL a plain <> against NULL is not true, so a rename that
  // compared that way would pass over this row; the count of 2 shows it was repaired.
  ASSERT_TRUE(RenameFeed(ctx_, db(), 1, "Ćirilica Вести"));
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_items WHERE feed_title_sort = 'cirilica vesti'"), 2);
}

TEST_F(FeedsTest, DeleteFeedRemovesFlaggedItemsMembershipsAndState) {
  int64_t a = add(1, "a", true);
  add(1, "b");
  int64_t c = add(2, "c");
  // One membership for an item of the deleted feed and one for an item of feed 2, under the same
  // key. The single row left afterwards shows that memberships go with their item and not by key.
  execSQL(db(), fmt::format("INSERT INTO feed_item_groups (item_id, group_key) VALUES ({}, 'k'), ({}, 'k')", a, c));
  ASSERT_TRUE(RecordFetch(ctx_, db(), 1, "T", "u", ""));
  ASSERT_TRUE(DeleteFeed(ctx_, db(), 1));
  EXPECT_EQ(items(), std::vector<std::string>{"2:c"});
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_item_groups"), 1);
  EXPECT_TRUE(states().empty());
  auto n = CountFeedItems(ctx_, db(), 1);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  n = CountFeedItems(ctx_, db(), 2);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
}

TEST_F(FeedsTest, Reconcile) {
  // 1: same URL up to its canonical key; 2: URL changed, one item flagged;
  // 3: items without a fetch state; 4: fetch state with a blank URL;
  // 5: no longer configured; 6: configured without URL.
  for (int64_t feed : {1, 2, 3, 4, 5, 6}) add(feed, "x");
  // Flagged items in the feed whose URL changes and in the one no longer configured; with the six
  // plain ones they make the 8 items counted below.
  add(2, "kept", true);
  add(5, "kept", true);
  execSQL(db(),
          "INSERT INTO feed_fetches VALUES"
          "(1, 'One', 'https://a.example/feed', '2024-01-01T00:00:00Z', ''),"
          "(2, 'Two', 'https://b.example/old', '2024-01-01T00:00:00Z', 'err'),"
          "(4, 'Four', '  ', '2024-01-01T00:00:00Z', ''),"
          "(5, 'Five', 'https://e.example/', '', ''),"
          "(6, 'Six', 'https://f.example/', '', '')");
  // Feed 5 is missing here, while feed 6 is present with a blank URL. The two must be told apart:
  // a blank URL still counts as configured and costs the feed nothing.
  const std::map<int64_t, std::string> configured = {
      {1, "HTTPS://A.Example:443/feed"}, {2, "https://b.example/new"}, {3, "https://c.example/"},
      {4, "https://d.example/"},         {6, " \t"},
  };

  // Without the special case for an empty map every feed would count as no longer configured, and
  // all unflagged items would go.
  auto empty = ReconcileFeedsChanged(ctx_, db(), {});
  ASSERT_OK(empty);
  EXPECT_FALSE(*empty);
  EXPECT_EQ(items().size(), 8u);

  auto changed = ReconcileFeedsChanged(ctx_, db(), configured);
  ASSERT_OK(changed);
  EXPECT_TRUE(*changed);
  // Only 2:x and 5:x are gone, the unflagged items of the changed and the dropped feed.
  EXPECT_EQ(items(), (std::vector<std::string>{"1:x", "2:kept", "3:x", "4:x", "5:kept", "6:x"}));
  // Feed 1 keeps its stored spelling of the URL. Feed 2's old state is replaced by a new one,
  // titled from its remaining item ("Feed 2", not "Two") and with no fetch time or error. Feed 4
  // only gains a URL and keeps its title and time. Feed 5 has no state although its flagged item
  // stays.
  EXPECT_EQ(states(), (std::vector<std::string>{
                          "1|One|https://a.example/feed|2024-01-01T00:00:00Z|",
                          "2|Feed 2|https://b.example/new||",
                          "3|Feed 3|https://c.example/||",
                          "4|Four|https://d.example/|2024-01-01T00:00:00Z|",
                          "6|Six|https://f.example/||",
                      }));

  // A second run must find nothing to do, even though feed 1's configured URL is still spelled
  // differently and feed 5's flagged item is still stored.
  auto again = ReconcileFeedsChanged(ctx_, db(), configured);
  ASSERT_OK(again);
  EXPECT_FALSE(*again);
  EXPECT_TRUE(ReconcileFeeds(ctx_, db(), configured));
}

// Binding one parameter per configured feed would fail here: 300,000 IDs are far above SQLite's
// default limit of 32,766. Items sit at both ends of the configured range and just past it, where
// an error in passing the IDs would show.
TEST_F(FeedsTest, ReconcileWithMoreSourcesThanSQLiteTakesParameters) {
  add(1, "kept");
  add(300000, "kept");
  add(300001, "orphan");
  add(300001, "flagged", true);
  execSQL(db(), "INSERT INTO feed_fetches VALUES (300001, 'Gone', 'https://gone.example/', '', '')");
  std::map<int64_t, std::string> configured;
  for (int64_t id = 1; id <= 300000; ++id) {
    // The IDs ascend, so the hint at the end is right each time and spares a search of the map per
    // insert.
    configured.emplace_hint(configured.end(), id, fmt::format("https://s{}.example/", id));
  }
  auto changed = ReconcileFeedsChanged(ctx_, db(), configured);
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(items(), (std::vector<std::string>{"1:kept", "300000:kept", "300001:flagged"}));
  // Only configured feeds that have items get a fetch state; the other 299,998 leave no rows.
  EXPECT_EQ(states(), (std::vector<std::string>{"1|Feed 1|https://s1.example/||",
                                                "300000|Feed 300000|https://s300000.example/||"}));
}

// Sixteen feeds of 40 items with memberships, a few flagged, all with fetch
// states, filled alike into the fixture's store and a copy.
void fillFeeds(DB& store) {
  // Makes 640 items. Those with i of 0 and 20 are flagged, two per feed and 32 in all.
  for (int64_t feed = 1; feed <= 16; ++feed) {
    for (int i = 0; i < 40; ++i) {
      FeedItem it = makeItem(feed, fmt::format("g{}", i), fmt::format("vest {} izvora {}", i, feed));
      it.Flagged = i % 20 == 0;
      putItem(store, it);
    }
    execSQL(store, fmt::format("INSERT INTO feed_fetches VALUES ({0}, 'F{0}', 'https://f{0}.example/', '', '')", feed));
  }
  // Memberships follow from the item IDs, so stores filled in the same order get the same ones.
  // Items whose ID is a multiple of 6 are in both groups.
  execSQL(store,
          "INSERT INTO feed_item_groups (item_id, group_key) SELECT id, 'a' FROM feed_items WHERE id % 2 = 0;"
          "INSERT INTO feed_item_groups (item_id, group_key) SELECT id, 'b/x' FROM feed_items WHERE id % 3 = 0;");
}

// What a removal leaves: items, memberships, fetch states, the search
// index's matches and the schema.
std::vector<std::vector<std::string>> dumpStore(DB& store) {
  // The schema is compared by its SQL text, so an index or trigger put back with another wording
  // counts as a difference. COALESCE is needed because automatic indexes have a NULL sql, which
  // would turn the whole line into NULL.
  return {
      queryTexts(store, "SELECT id || ':' || feed_id || ':' || guid || ':' || flagged FROM feed_items ORDER BY id"),
      queryTexts(store, "SELECT item_id || ':' || group_key FROM feed_item_groups ORDER BY item_id, group_key"),
      queryTexts(store, "SELECT feed_id || '|' || url FROM feed_fetches ORDER BY feed_id"),
      queryTexts(store, "SELECT rowid FROM feed_items_fts WHERE feed_items_fts MATCH 'izvora' ORDER BY rowid"),
      queryTexts(store, "SELECT type || ':' || name || ':' || COALESCE(sql, '') FROM sqlite_master"
                        " WHERE name NOT LIKE 'sqlite_stat%' ORDER BY name"),
  };
}

int64_t itemIndexesPresent(DB& store) {
  return queryInt(store, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'feed_items'");
}

void expectSoundStore(DB& store) {
  EXPECT_EQ(queryTexts(store, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // With a rank of 1, FTS5 also compares an external content table's rows with its index, so
  // entries left behind by deleted items are found; a mismatch makes this INSERT fail.
  execSQL(store, "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
}

// What a search finds, through the full-text index and without it.
void expectSearchAgrees(DB& store) {
  EXPECT_EQ(queryTexts(store, "SELECT id FROM feed_items JOIN feed_items_fts ON feed_items_fts.rowid = feed_items.id"
                              " WHERE feed_items_fts MATCH '\"izvora 1\"' ORDER BY id"),
            queryTexts(store, "SELECT id FROM feed_items WHERE search_text LIKE '%izvora 1%' ORDER BY id"));
}

// A removal in steps and the statements it must leave the same store as.
enum class Path { Few, Most };
// The path says whether the case sets the indexes aside (Most) or keeps them throughout (Few).
// Each number in cancelAfter is a count of calls to the callback that run makes between steps, and
// gives one canceled run of the case.
struct StepRemovalCase {
  const char* name;
  const char* oneStatement;
  Path path;
  std::vector<int> cancelAfter;  // steps: early, and later
  std::function<Result<bool>(const Context&, DB&, const PruneSteps&, const std::function<void()>&)> run;
};

const std::vector<StepRemovalCase>& stepRemovalCases() {
  // Fourteen of the 16 feeds go with 38 unflagged items each, 532 of 640. The 108 left are the 80
  // items of feeds 1 and 4 and the 28 flagged ones elsewhere.
  static constexpr const char* kOrphans =
      "DELETE FROM feed_items WHERE feed_id NOT IN (1, 4) AND flagged = 0;"
      "DELETE FROM feed_fetches WHERE feed_id NOT IN (1, 4);";
  auto orphans = [](LargeRemoval large) {
    return [large](const Context& ctx, DB& db, const PruneSteps& steps, const std::function<void()>& between) {
      return deleteMissingFeedsInSteps(ctx, db, {1, 4}, steps, between, large);
    };
  };
  // The thresholds choose the path for the same 532 items: a from of SIZE_MAX is never reached; a
  // from of 1 is, and 532 is at least four times the 108 kept (432); a mostRows of 10 is below the
  // 640 stored, which rules setting aside out again.
  static const std::vector<StepRemovalCase> cases = {
      {"orphans, few go", kOrphans, Path::Few, {3, 30}, orphans({.from = SIZE_MAX})},
      {"orphans, most go", kOrphans, Path::Most, {3, 30}, orphans({.from = 1})},
      {"orphans, most go from a store too large to set its indexes aside", kOrphans, Path::Few, {3, 30},
       orphans({.from = 1, .mostRows = 10})},
      {"a deleted feed, flagged items too",
       "DELETE FROM feed_items WHERE feed_id = 3; DELETE FROM feed_fetches WHERE feed_id = 3;", Path::Few, {2},
       [](const Context& ctx, DB& db, const PruneSteps& steps, const std::function<void()>& between) {
         return deleteFeedInSteps(ctx, db, 3, steps, between);
       }},
  };
  return cases;
}

// Removed in steps of 9 items, one transaction each, with reads between the
// steps, the store ends as the one-statement removal leaves a copy. When
// most go, the indexes are out between the steps and back at the end.
TEST_F(FeedsTest, RemovalOfFeedsInStepsLeavesWhatOneStatementLeaves) {
  for (const StepRemovalCase& tc : stepRemovalCases()) {
    SCOPED_TRACE(tc.name);
    TempStore store, copy;
    fillFeeds(store.db());
    fillFeeds(copy.db());
    const int64_t indexes = itemIndexesPresent(store.db());
    const int64_t before = queryInt(store.db(), "SELECT COUNT(*) FROM feed_items");
    execSQL(copy.db(), std::string("BEGIN;") + tc.oneStatement + "COMMIT;");
    const int64_t after = queryInt(copy.db(), "SELECT COUNT(*) FROM feed_items");

    // Each case keeps feed 1, so this item must be readable between any two steps.
    const int64_t kept = queryInt(store.db(), "SELECT MIN(id) FROM feed_items WHERE feed_id = 1");
    int steps = 0;
    int64_t fewestIndexes = indexes;
    std::vector<int64_t> counts;
    auto changed = tc.run(ctx_, store.db(), {std::chrono::steady_clock::duration::zero(), 9, 9}, [&] {
      ++steps;
      // The connection is free between the steps: reads are served there.
      auto item = GetItem(ctx_, store.db(), kept);
      ASSERT_OK(item);
      EXPECT_EQ(item->FeedID, 1);
      auto n = CountItems(ctx_, store.db());
      ASSERT_OK(n);
      counts.push_back(*n);
      fewestIndexes = std::min(fewestIndexes, itemIndexesPresent(store.db()));
    });
    ASSERT_OK(changed);
    EXPECT_TRUE(*changed);
    // A lower bound: 532 items in nines give at least 59 calls, and the 40 of feed 3 at least 4.
    // Steps that delete no items may add more.
    EXPECT_GE(steps, (before - after) / 9);
    ASSERT_FALSE(counts.empty());
    // Sorted when read backwards, so the number of items never rises from one step to the next.
    EXPECT_TRUE(std::is_sorted(counts.rbegin(), counts.rend()));
    EXPECT_EQ(counts.back(), after);
    if (tc.path != Path::Few) {
      // While items are deleted, just the indexes not marked keptByRemovals may be missing; the
      // marked ones must stay.
      EXPECT_EQ(fewestIndexes, indexes - std::ranges::count_if(itemIndexes(), [](const ItemIndex& i) {
                                 return !i.keptByRemovals;
                               }));
    } else {
      EXPECT_EQ(fewestIndexes, indexes);
      // On this path no step comes before the deletions: the first call already sees 9 items
      // fewer, 631 of 640.
      EXPECT_EQ(counts.front(), before - 9);
    }
    EXPECT_EQ(dumpStore(store.db()), dumpStore(copy.db()));
    expectSoundStore(store.db());
    expectSearchAgrees(store.db());
  }
}

// A removal canceled between two steps, early (the indexes being set
// aside) or later (items deleted), leaves a sound store with every kept
// item, where a search finds what it should (the indexes it set aside are
// then mended by the next writer, as after a crash); the next removal
// finishes it as one statement would have.
TEST_F(FeedsTest, ACanceledRemovalLeavesASoundStoreThatTheNextOneFinishes) {
  for (const StepRemovalCase& tc : stepRemovalCases()) {
    for (int cancelAfter : tc.cancelAfter) {
      SCOPED_TRACE(fmt::format("{}, canceled after {} steps", tc.name, cancelAfter));
      TempStore store, copy;
      fillFeeds(store.db());
      fillFeeds(copy.db());
      execSQL(copy.db(), std::string("BEGIN;") + tc.oneStatement + "COMMIT;");
      const std::vector<std::string> keptItems = queryTexts(copy.db(), "SELECT id FROM feed_items ORDER BY id");

      auto [ctx, cancel] = WithCancel(ctx_);
      int steps = 0;
      auto first = tc.run(ctx, store.db(), {std::chrono::steady_clock::duration::zero(), 9, 9}, [&] {
        // Cancels exactly once, in the gap after the chosen step. Only the derived context is
        // canceled, so the checks below can go on using ctx_.
        if (++steps == cancelAfter) cancel();
      });
      ASSERT_FALSE(first);
      EXPECT_TRUE(Is(first.error(), ErrCanceled())) << first.error().message();
      // Guards the test itself: even 30 steps of 9 delete at most 270 of the 532 items, so the
      // removal must have been stopped midway.
      EXPECT_GT(queryInt(store.db(), "SELECT COUNT(*) FROM feed_items"), static_cast<int64_t>(keptItems.size()));
      EXPECT_EQ(queryTexts(store.db(), fmt::format("SELECT id FROM feed_items WHERE id IN ({}) ORDER BY id",
                                                   fmt::join(keptItems, ","))),
                keptItems);
      EXPECT_EQ(queryTexts(store.db(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
      expectSearchAgrees(store.db());
      expectSoundStore(store.db());
      if (tc.path == Path::Most) {
        // As after a crash: a reading open leaves the indexes as they are,
        // a writing one mends them.
        auto reader = OpenContext(ctx_, FilePath(store.db()), {.mend = false});
        ASSERT_OK(reader);
        // Fewer indexes than in the untouched copy, which shows both that the canceled removal
        // left some out and that opening with mend off did not put them back.
        EXPECT_LT(itemIndexesPresent(*reader), itemIndexesPresent(copy.db()));
        ASSERT_OK(reader->Close());
        auto writer = OpenContext(ctx_, FilePath(store.db()));
        ASSERT_OK(writer);
        EXPECT_EQ(itemIndexesPresent(*writer), itemIndexesPresent(copy.db()));
        expectSoundStore(*writer);
        ASSERT_OK(writer->Close());
      }

      // Runs the same case with a live context and no callback. The dumps include the schema, so
      // the indexes must be back as well as the rows gone.
      auto again = tc.run(ctx_, store.db(), {std::chrono::steady_clock::duration::zero(), 9, 9}, nullptr);
      ASSERT_OK(again);
      EXPECT_EQ(dumpStore(store.db()), dumpStore(copy.db()));
      expectSoundStore(store.db());
    }
  }
}

TEST_F(FeedsTest, BackfillFeedURL) {
  auto r = BackfillFeedURL(ctx_, db(), 1, "https://a.example/");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);  // no items, no state: nothing to make
  add(1, "x");
  // The feed now has an item, so only the blank URL can be the reason that nothing is written.
  r = BackfillFeedURL(ctx_, db(), 1, "   ");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  r = BackfillFeedURL(ctx_, db(), 1, " https://a.example/ ");
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  // The URL is stored as given, surrounding spaces included; the title comes from the feed's item,
  // and the fetch time and error stay empty.
  EXPECT_EQ(states(), std::vector<std::string>{"1|Feed 1| https://a.example/ ||"});
  r = BackfillFeedURL(ctx_, db(), 1, "https://other.example/");
  ASSERT_TRUE(r);
  // A URL that is already stored is never replaced by this call, even by a different one.
  EXPECT_FALSE(*r);
}


// When a removal sets the table's indexes aside: enough items going, most
// of the store going, few kept, and a store small enough that one index's
// drop stays short.
TEST(LargeRemoval, Choices) {
  struct Case {
    size_t going;
    int64_t rows;
    bool aside;
    const char* why;
  };
  // The rows include those going, so 10,000 of 12,500 keeps 2,500, exactly a quarter of what goes,
  // while one row more keeps 2,501 and asks for 10,004. Each limit is tried at or next to its
  // edge.
  const Case cases[] = {
      {9999, 10000, false, "fewer than 10,000 items going"},
      {10000, 10000, true, "the whole store"},
      {10000, 12500, true, "four times the rows kept"},
      {10000, 12501, false, "less than four times the rows kept"},
      {200000, 250000, true, "the largest store, 50,000 kept"},
      {240000, 250001, false, "a store over 250,000 items"},
      {1000000, 1000000, false, "a million items, all going"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kLargeRemoval.setsIndexesAside(c.going, c.rows), c.aside) << c.why;
  }
  // The bound on the rows kept, where the store's bound leaves it room.
  const LargeRemoval wide{.mostRows = 1000000};
  // With at most 250,000 rows the fourfold rule already holds the rows kept to 50,000, so that
  // bound shows only in a larger store. Here 400,000 going is far above four times 50,000, and one
  // more row kept alone turns the answer.
  EXPECT_TRUE(wide.setsIndexesAside(400000, 450000));
  EXPECT_FALSE(wide.setsIndexesAside(400001, 450002)) << "50,001 kept";
}

}  // namespace
}  // namespace tarvo::database
