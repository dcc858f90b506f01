#include "database/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "database/database_testing.hpp"
#include "database/internal.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::database {
namespace {

using testing::execSQL;
using testing::makeItem;
using testing::putItem;
using testing::queryTexts;

class GroupsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 1; i <= 6; ++i) {
      FeedItem it = makeItem(1, fmt::format("g{}", i), "Naslov");
      it.Read = i % 2 == 0;
      it.Flagged = i == 1 || i == 2;
      putItem(db(), it);
    }
  }
  void setMemberships(const std::string& values) {
    execSQL(db(), "DELETE FROM feed_item_groups; INSERT INTO feed_item_groups (item_id, group_key) VALUES " + values);
  }
  std::vector<std::string> memberships() {
    return queryTexts(db(), "SELECT item_id || ':' || group_key FROM feed_item_groups ORDER BY group_key, item_id");
  }
};

TEST_F(GroupsTest, NavCounts) {
  setMemberships("(1, 'a'), (2, 'a'), (3, 'a'), (2, 'a/x'), (4, 'stale')");
  auto all = NavCounts(ctx_, db(), false);
  ASSERT_OK(all);
  EXPECT_EQ(all->Groups, (std::map<std::string, int64_t>{{"a", 3}, {"a/x", 1}, {"stale", 1}}));
  EXPECT_EQ(all->Saved, 2);
  EXPECT_EQ(all->Total, 6);

  auto unread = NavCounts(ctx_, db(), true);
  ASSERT_OK(unread);
  // Items 2 and 4 are read: "a/x" and "stale" have no unread item left.
  EXPECT_EQ(unread->Groups, (std::map<std::string, int64_t>{{"a", 2}}));
  EXPECT_EQ(unread->Saved, 1);
  EXPECT_EQ(unread->Total, 3);
}

// Memberships of items that are gone can only be in a store written
// without the foreign key (another program); they go where such a store
// comes in, and the counts are those of the items that exist.
TEST(MembershipsOfMissingItems, GoWhereAStoreComesIn) {
  const Context ctx = Context::Background();
  enum class Entry { Cleanup, Migration, Adoption };
  for (Entry entry : {Entry::Cleanup, Entry::Migration, Entry::Adoption}) {
    SCOPED_TRACE(static_cast<int>(entry));
    testing::TempDir dir;
    const std::string path = dir.file("morvask.db");
    std::optional<DB> db;
    {
      auto opened = OpenContext(ctx, entry == Entry::Adoption ? dir.file("zimbet.db") : path);
      ASSERT_OK(opened);
      db.emplace(std::move(*opened));
    }
    for (int i = 1; i <= 4; ++i) {
      FeedItem it = makeItem(1, fmt::format("g{}", i), "Naslov");
      it.Read = i == 2;
      putItem(*db, it);
    }
    execSQL(*db,
            "INSERT INTO feed_item_groups (item_id, group_key) VALUES (1, 'a'), (2, 'a'), (3, 'a/x'), (4, 'stale');"
            "PRAGMA foreign_keys = 0; INSERT INTO feed_item_groups (item_id, group_key) VALUES (99, 'a'), (99, 'ghost'), (98, 'a/x');"
            "PRAGMA foreign_keys = 1");
    if (entry == Entry::Cleanup) {
      ASSERT_OK(CleanupStaleGroupMemberships(ctx, *db, {{"a", true}, {"a/x", true}, {"stale", true}, {"ghost", true}}));
    } else {
      if (entry == Entry::Migration) execSQL(*db, "PRAGMA user_version = 2");
      ASSERT_OK(db->Close());
      db.reset();
      auto opened = OpenContext(ctx, path);
      ASSERT_OK(opened);
      db.emplace(std::move(*opened));
    }
    EXPECT_EQ(queryTexts(*db, "SELECT item_id || ':' || group_key FROM feed_item_groups ORDER BY item_id, group_key"),
              (std::vector<std::string>{"1:a", "2:a", "3:a/x", "4:stale"}));
    auto all = NavCounts(ctx, *db, false);
    ASSERT_OK(all);
    EXPECT_EQ(all->Groups, (std::map<std::string, int64_t>{{"a", 2}, {"a/x", 1}, {"stale", 1}}));
    auto unread = NavCounts(ctx, *db, true);
    ASSERT_OK(unread);
    EXPECT_EQ(unread->Groups, (std::map<std::string, int64_t>{{"a", 1}, {"a/x", 1}, {"stale", 1}}));
  }
}

// Another program deletes items on a connection without foreign keys (the
// sqlite3 shell's default): the counts stay those of a join of the
// memberships with the items left, at once and after a reopen; a store that
// such a delete reached before the store kept memberships in step that way
// is mended at its next open.
TEST(MembershipsOfMissingItems, GoWithAnOutsideDelete) {
  const Context ctx = Context::Background();
  constexpr const char* kJoinCount =
      "SELECT COUNT(*) FROM feed_item_groups JOIN feed_items ON feed_items.id = feed_item_groups.item_id"
      " WHERE group_key = 'a'";
  for (bool olderStore : {false, true}) {
    SCOPED_TRACE(olderStore ? "store from before" : "current store");
    testing::TempDir dir;
    const std::string path = dir.file("store.db");
    std::optional<DB> db;
    {
      auto opened = OpenContext(ctx, path);
      ASSERT_OK(opened);
      db.emplace(std::move(*opened));
    }
    execSQL(*db, "BEGIN");
    for (int i = 1; i <= 100; ++i) {
      FeedItem it = makeItem(1 + i % 3, fmt::format("g{}", i), "Naslov");
      it.Read = i % 4 == 0;
      const int64_t id = putItem(*db, it);
      execSQL(*db, fmt::format("INSERT INTO feed_item_groups (item_id, group_key) VALUES ({}, 'a')", id));
      if (i % 2 == 0) execSQL(*db, fmt::format("INSERT INTO feed_item_groups (item_id, group_key) VALUES ({}, 'b')", id));
    }
    execSQL(*db, "COMMIT");
    if (olderStore) execSQL(*db, "DROP TRIGGER feed_items_groups_ad");

    sqlite3* shell = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &shell), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(shell, "PRAGMA foreign_keys = 0; DELETE FROM feed_items WHERE id % 7 = 0", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(shell);

    if (olderStore) {
      ASSERT_OK(db->Close());
      db.reset();
      auto opened = OpenContext(ctx, path);
      ASSERT_OK(opened);
      db.emplace(std::move(*opened));
    }
    const int64_t joined = testing::queryInt(*db, kJoinCount);
    EXPECT_EQ(joined, 100 - 100 / 7);
    auto all = NavCounts(ctx, *db, false);
    ASSERT_OK(all);
    EXPECT_EQ(all->Groups["a"], joined);
    EXPECT_EQ(all->Groups["b"], 50 - 7);
    EXPECT_EQ(all->Total, joined);
    auto unread = NavCounts(ctx, *db, true);
    ASSERT_OK(unread);
    EXPECT_EQ(unread->Groups["a"],
              testing::queryInt(*db, std::string(kJoinCount) + " AND feed_items.read = 0"));
    EXPECT_EQ(testing::queryInt(*db, "SELECT COUNT(*) FROM feed_item_groups WHERE item_id % 7 = 0"), 0);
  }
}

// The counts equal those of a plain join of memberships and existing items
// on a store that has lived, under every kind of statistics.
TEST(NavCountsOfAStoreWithHistory, EqualThoseOfThePlainJoin) {
  const Context ctx = Context::Background();
  testing::TempDir dir;
  auto db = OpenContext(ctx, dir.file("store.db"));
  ASSERT_OK(db);
  testing::buildStoreWithHistory(*db);
  if (::testing::Test::HasFatalFailure()) return;
  auto plain = [&](bool unreadOnly) {
    std::map<std::string, int64_t> out;
    for (const std::string& row :
         queryTexts(*db, fmt::format("SELECT g.group_key || '=' || COUNT(*) FROM feed_item_groups AS g "
                                     "JOIN feed_items AS i NOT INDEXED ON i.id = g.item_id{} GROUP BY g.group_key",
                                     unreadOnly ? " WHERE i.read = 0" : ""))) {
      auto eq = row.rfind('=');
      out[row.substr(0, eq)] = std::stoll(row.substr(eq + 1));
    }
    return out;
  };
  for (int stage = 0; stage < 3; ++stage) {
    if (stage == 1) execSQL(*db, "ANALYZE");
    if (stage == 2) testing::useLargeStoreStatistics(*db);
    for (bool unreadOnly : {false, true}) {
      SCOPED_TRACE(fmt::format("stage {}, unread only {}", stage, unreadOnly));
      auto counts = NavCounts(ctx, *db, unreadOnly);
      ASSERT_OK(counts);
      const std::map<std::string, int64_t> want = plain(unreadOnly);
      EXPECT_EQ(want.size(), 4u);
      EXPECT_EQ(counts->Groups, want);
      const char* read = unreadOnly ? " AND read = 0" : "";
      EXPECT_EQ(counts->Saved, testing::queryInt(*db, fmt::format("SELECT COUNT(*) FROM feed_items WHERE flagged = 1{}", read)));
      EXPECT_EQ(counts->Total, testing::queryInt(*db, fmt::format("SELECT COUNT(*) FROM feed_items WHERE 1{}", read)));
    }
  }
}

// The memberships' copy of the read state: given to a store that lacks it
// (one written before it existed) at open, mended where a writer leaves it
// out, and following every change of an item's read state.
TEST(MembershipReadState, FollowsTheItemsFromEveryEntry) {
  const Context ctx = Context::Background();
  testing::TempDir dir;
  const std::string path = dir.file("store.db");
  std::optional<DB> db;
  auto reopen = [&] {
    if (db) {
      ASSERT_OK(db->Close());
    }
    db.reset();
    auto opened = OpenContext(ctx, path);
    ASSERT_OK(opened);
    db.emplace(std::move(*opened));
  };
  auto unreadCounts = [&] {
    auto counts = NavCounts(ctx, *db, true);
    EXPECT_OK(counts);
    return counts ? counts->Groups : std::map<std::string, int64_t>{};
  };
  auto plainJoin = [&] {
    std::map<std::string, int64_t> out;
    for (const std::string& row : queryTexts(*db, "SELECT g.group_key || '=' || COUNT(*) FROM feed_item_groups AS g "
                                                  "JOIN feed_items AS i ON i.id = g.item_id WHERE i.read = 0 "
                                                  "GROUP BY g.group_key")) {
      auto eq = row.rfind('=');
      out[row.substr(0, eq)] = std::stoll(row.substr(eq + 1));
    }
    return out;
  };
  reopen();
  for (int i = 1; i <= 6; ++i) {
    FeedItem it = makeItem(1 + i % 2, fmt::format("g{}", i), "Naslov");
    it.Read = i % 3 == 0;
    putItem(*db, it);
  }
  // Written without the read state, as another program or an older
  // version writes them.
  execSQL(*db, "INSERT INTO feed_item_groups (item_id, group_key) VALUES (1, 'a'), (2, 'a'), (3, 'a'), (3, 'b'), (6, 'b')");
  EXPECT_EQ(unreadCounts(), (std::map<std::string, int64_t>{{"a", 2}}));
  EXPECT_EQ(unreadCounts(), plainJoin());

  // The store as it was before: no column, triggers or index; read state
  // changed meanwhile.
  execSQL(*db,
          "DROP TRIGGER feed_items_read_au; DROP TRIGGER feed_item_groups_read_ai;"
          "DROP INDEX feed_item_groups_unread_idx; ALTER TABLE feed_item_groups DROP COLUMN item_read;"
          "UPDATE feed_items SET read = 1 - read WHERE id IN (1, 3, 6)");
  reopen();
  EXPECT_EQ(unreadCounts(), (std::map<std::string, int64_t>{{"a", 2}, {"b", 2}}));
  EXPECT_EQ(unreadCounts(), plainJoin());

  ASSERT_OK(SetItemRead(ctx, *db, 2, true));
  auto n = SetFeedsRead(ctx, *db, {1}, false);  // items 2, 4, 6
  ASSERT_OK(n);
  EXPECT_EQ(*n, 1);
  ASSERT_OK(SetItemRead(ctx, *db, 3, true));
  EXPECT_EQ(unreadCounts(), (std::map<std::string, int64_t>{{"a", 1}, {"b", 1}}));
  EXPECT_EQ(unreadCounts(), plainJoin());
  EXPECT_EQ(testing::queryInt(*db, "SELECT COUNT(*) FROM feed_item_groups AS g JOIN feed_items AS i ON i.id = g.item_id "
                          "WHERE g.item_read IS NOT i.read"),
            0);
}

TEST_F(GroupsTest, NavCountsNeverLooksUpItemsOneByOne) {
  setMemberships("(1, 'a'), (2, 'a'), (3, 'b'), (4, 'b'), (5, 'b/x')");
  // No statistics, the fixture's own, then those of a large store, under
  // which SQLite would look up the item of every membership in feed_items.
  for (int stage = 0; stage < 3; ++stage) {
    if (stage == 1) execSQL(db(), "ANALYZE");
    if (stage == 2) testing::useLargeStoreStatistics(db());
    for (bool unreadOnly : {false, true}) {
      const NavCountStatements& q = navCountsSQL(unreadOnly);
      // Each membership statement a search of the key index (the unread
      // memberships' own index), never a scan of it nor a look-up of items.
      const std::string index = unreadOnly ? "feed_item_groups_unread_idx" : "feed_item_groups_group_idx";
      const std::string within = unreadOnly ? "(group_key=? AND item_read=? AND rowid>?)" : "(group_key=? AND item_id>?)";
      const std::pair<const char*, std::string> want[] = {
          {q.FirstKey, "(group_key>?)"},
          {q.NextKey, "(group_key>?)"},
          {q.Skip, within},
          {q.Rest, within},
      };
      for (const auto& [sqlText, searched] : want) {
        const std::string p = testing::queryPlan(db(), sqlText);
        SCOPED_TRACE(fmt::format("stage {}, unread only {}: {}\n{}", stage, unreadOnly, sqlText, p));
        EXPECT_EQ(p, "SEARCH feed_item_groups USING COVERING INDEX " + index + " " + searched + "; ");
      }
      const std::string p = testing::queryPlan(db(), q.Totals);
      SCOPED_TRACE(fmt::format("stage {}, unread only {}: {}", stage, unreadOnly, p));
      EXPECT_EQ(p.find("SCAN feed_items; "), std::string::npos);
      EXPECT_EQ(p.find("feed_item_groups"), std::string::npos);
    }
    auto unread = NavCounts(ctx_, db(), true);
    ASSERT_TRUE(unread) << unread.error().message();
    EXPECT_EQ(unread->Groups, (std::map<std::string, int64_t>{{"a", 1}, {"b", 1}, {"b/x", 1}}));
  }
}

// Counted in steps of any size, the counts are those of one grouped count:
// steps that end inside a key, at its last entry, and past several keys.
TEST_F(GroupsTest, NavCountsInStepsEqualOneGroupedCount) {
  for (int i = 7; i <= 40; ++i) {
    FeedItem it = makeItem(2, fmt::format("s{}", i), "Naslov");
    it.Read = i % 3 == 0;
    putItem(db(), it);
  }
  // "" and "a" of one entry each, "big" of all 40 items, "big/x" of 20
  // unread ones and "mid" of 7.
  std::string values = "(1, ''), (2, 'a')";
  for (int i = 1; i <= 40; ++i) values += fmt::format(", ({}, 'big')", i);
  for (int i = 1, n = 0; n < 20; ++i) {
    if (testing::queryInt(db(), fmt::format("SELECT read FROM feed_items WHERE id = {}", i)) == 0) {
      values += fmt::format(", ({}, 'big/x')", i);
      ++n;
    }
  }
  for (int i = 10; i < 17; ++i) values += fmt::format(", ({}, 'mid')", i);
  setMemberships(values);
  for (bool unreadOnly : {false, true}) {
    std::map<std::string, int64_t> want;
    for (const std::string& row :
         queryTexts(db(), fmt::format("SELECT group_key || '=' || COUNT(*) FROM feed_item_groups{} GROUP BY group_key",
                                      unreadOnly ? " WHERE item_read = 0" : ""))) {
      auto eq = row.rfind('=');
      want[row.substr(0, eq)] = std::stoll(row.substr(eq + 1));
    }
    ASSERT_EQ(want.size(), unreadOnly ? 4u : 5u);
    for (int64_t stepRows : {1, 2, 3, 7, 19, 20, 21, 33, 40, 41, 1000}) {
      SCOPED_TRACE(fmt::format("unread only {}, steps of {}", unreadOnly, stepRows));
      int steps = 0;
      auto got = navCountsInSteps(ctx_, db(), unreadOnly, stepRows, [&] { ++steps; });
      ASSERT_OK(got);
      EXPECT_EQ(got->Groups, want);
      EXPECT_EQ(got->Total, testing::queryInt(db(), unreadOnly ? "SELECT COUNT(*) FROM feed_items WHERE read = 0"
                                                                : "SELECT COUNT(*) FROM feed_items"));
      EXPECT_EQ(got->Saved, unreadOnly ? 1 : 2);
      if (stepRows <= 3) {
        EXPECT_GT(steps, 10);  // each step bounded, not one for all
      }
    }
  }
}

// Keys are compared bytewise: "_" and "%" are no wildcards, case counts,
// and a key whose next byte sorts beside "/" ("a_b.x", "a_b0") is no child.
TEST_F(GroupsTest, DeletesByKeyAndByPrefixMatchLiterally) {
  const std::string all =
      "(1, 'a_b'), (1, 'a_b/x'), (1, 'a_b/y/z'), (1, 'aXb'), (1, 'aXb/x'), (1, 'a_bc'), (1, 'a%'), (1, 'a%/s'),"
      "(1, 'ab/x'), (1, 'a!/s'), (1, 'a!'), (1, 'A_B'), (1, 'A_B/x'), (1, 'a_b.x'), (1, 'a_b0'), (1, 'a_b/')";
  setMemberships(all);
  ASSERT_TRUE(DeleteGroupMembership(ctx_, db(), "a_b"));
  EXPECT_EQ(memberships(), (std::vector<std::string>{"1:A_B", "1:A_B/x", "1:a!", "1:a!/s", "1:a%", "1:a%/s",
                                                     "1:aXb", "1:aXb/x", "1:a_b.x", "1:a_b/", "1:a_b/x",
                                                     "1:a_b/y/z", "1:a_b0", "1:a_bc", "1:ab/x"}));
  setMemberships(all);
  ASSERT_TRUE(DeleteFilterMemberships(ctx_, db(), "a_b"));
  EXPECT_EQ(memberships(), (std::vector<std::string>{"1:A_B", "1:A_B/x", "1:a!", "1:a!/s", "1:a%", "1:a%/s",
                                                     "1:aXb", "1:aXb/x", "1:a_b.x", "1:a_b0", "1:a_bc", "1:ab/x"}));
  ASSERT_TRUE(DeleteFilterMemberships(ctx_, db(), "a%"));
  ASSERT_TRUE(DeleteFilterMemberships(ctx_, db(), "a!"));
  EXPECT_EQ(memberships(), (std::vector<std::string>{"1:A_B", "1:A_B/x", "1:aXb", "1:aXb/x", "1:a_b.x", "1:a_b0",
                                                     "1:a_bc", "1:ab/x"}));
}

// Both deletes search the key index (the key, then the range below it)
// instead of reading every membership.
TEST_F(GroupsTest, FilterDeletesSearchTheKeyIndex) {
  testing::useLargeStoreStatistics(db());
  for (bool upTo : {false, true}) {
    const std::string p = testing::queryPlan(db(), deleteFilterMembershipsSQL(upTo));
    EXPECT_NE(p.find("(group_key=?"), std::string::npos) << p;
    EXPECT_NE(p.find("(group_key>? AND group_key<?)"), std::string::npos) << p;
    EXPECT_EQ(p.find("SCAN feed_item_groups"), std::string::npos) << p;
  }
}

// One filter's candidates come from the full-text index and the two
// partial indexes of rows it does not fully cover, never from a scan of
// the items (a second per 200,000).
TEST_F(GroupsTest, CandidatesReadOnlyIndexes) {
  testing::useLargeStoreStatistics(db());
  for (const char* q : {kCandidates, kUncovered}) {
    const std::string p = testing::queryPlan(db(), q);
    EXPECT_NE(p.find("USING INDEX feed_items_search_nul_idx"), std::string::npos) << p;
    EXPECT_NE(p.find("USING INDEX feed_items_search_backfill_v2_idx"), std::string::npos) << p;
    EXPECT_EQ(p.find("SCAN feed_items;"), std::string::npos) << p;
  }
}

TEST_F(GroupsTest, ReplaceUpToBound) {
  setMemberships("(1, 'f'), (2, 'f'), (5, 'f'), (2, 'f/s'), (6, 'f/s'), (1, 'f_x'), (3, 'other')");
  LockMembershipWrites();
  auto st = ReplaceFilterMembershipsUpToLocked(ctx_, db(), "f", {{"f", {3, 1, 999}}, {"f/s", {4, 4}}}, 5);
  UnlockMembershipWrites();
  ASSERT_OK(st);
  // Up to ID 5 the map's memberships replace the old ones; 6 is above the
  // bound and stays; 999 does not exist; other keys are untouched.
  EXPECT_EQ(memberships(),
            (std::vector<std::string>{"1:f", "3:f", "4:f/s", "6:f/s", "1:f_x", "3:other"}));
}

// What the replacement in steps must leave as it found it: the trigger that
// mends a membership's read state, as the store makes it, and the foreign
// key's check. An insert of another writer without the read state is still
// mended, and one of a missing item still refused.
void expectGuardsInPlace(const Context& ctx, DB& db) {
  EXPECT_EQ(testing::queryInt(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(queryTexts(db, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'feed_item_groups_read_ai'"),
            std::vector<std::string>{kMembershipReadInsertTrigger});
  execSQL(db, "INSERT INTO feed_item_groups (item_id, group_key) VALUES (2, 'outside')");
  EXPECT_EQ(testing::queryInt(db, "SELECT item_read FROM feed_item_groups WHERE group_key = 'outside'"), 1);
  execSQL(db, "DELETE FROM feed_item_groups WHERE group_key = 'outside'");
  auto c = acquire(ctx, db);
  ASSERT_OK(c);
  EXPECT_FALSE(c->exec("INSERT INTO feed_item_groups (item_id, group_key) VALUES (1000000, 'outside')"));
}

// The replacement in steps ends where the one in a transaction ends, also
// when its changes take several steps: the same memberships with their
// items' read states, counted as a join counts them, and the guards of
// the read state and the foreign key in place.
TEST_F(GroupsTest, ReplaceInStepsEndsLikeTheReplacementInOneTransaction) {
  std::vector<int64_t> many, evens;
  {
    for (int i = 7; i <= 7 + 2 * MembershipStepRows; ++i) {
      FeedItem it = makeItem(1, fmt::format("m{}", i), "Naslov");
      it.Read = i % 3 == 0;
      putItem(db(), it);
    }
    auto max = MaxItemID(ctx_, db());
    ASSERT_OK(max);
    for (int64_t id = 1; id <= *max; ++id) {
      many.push_back(id);
      if (id % 2 == 0) evens.push_back(id);
    }
    // A map given unsorted and with a repeated ID.
    std::reverse(many.begin(), many.end());
    many.push_back(3);
  }
  struct Case {
    const char* name;
    std::string stored;
    std::string key;
    std::map<std::string, std::vector<int64_t>> map;
    int64_t maxID;
  };
  const Case cases[] = {
      {"bound, missing item, stale child, other keys",
       "(1, 'f'), (2, 'f'), (5, 'f'), (2, 'f/s'), (6, 'f/s'), (1, 'f_x'), (3, 'other'), (1, 'f/old')",
       "f",
       {{"f", {3, 1, 999}}, {"f/s", {4, 4}}},
       5},
      {"nothing changes", "(1, 'f'), (2, 'f/s')", "f", {{"f", {1}}, {"f/s", {2}}}, 6},
      {"a key outside the range is added to", "(1, 'g'), (2, 'f')", "f", {{"g", {3}}}, 6},
      {"many steps", "(1, 'big'), (2, 'big'), (3, 'big/a')", "big", {{"big", many}, {"big/a", evens}}, 1 << 30},
      {"all removed", "(1, 'big'), (2, 'big'), (3, 'big/a')", "big", {}, 1 << 30},
  };
  auto withReadState = [&] {
    return queryTexts(db(), "SELECT item_id || ':' || group_key || ':' || item_read FROM feed_item_groups "
                            "ORDER BY group_key, item_id");
  };
  auto joinCounts = [&](bool unreadOnly) {
    std::map<std::string, int64_t> out;
    for (const std::string& row :
         queryTexts(db(), fmt::format("SELECT g.group_key || '=' || COUNT(*) FROM feed_item_groups AS g "
                                      "JOIN feed_items AS i ON i.id = g.item_id{} GROUP BY g.group_key",
                                      unreadOnly ? " WHERE i.read = 0" : ""))) {
      auto eq = row.rfind('=');
      out[row.substr(0, eq)] = std::stoll(row.substr(eq + 1));
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setMemberships(c.stored);
    LockMembershipWrites();
    auto one = ReplaceFilterMembershipsUpToLocked(ctx_, db(), c.key, c.map, c.maxID);
    UnlockMembershipWrites();
    ASSERT_OK(one);
    const std::vector<std::string> want = withReadState();
    setMemberships(c.stored);
    LockMembershipWrites();
    auto steps = ReplaceFilterMembershipsUpToInStepsLocked(ctx_, db(), c.key, c.map, c.maxID);
    UnlockMembershipWrites();
    ASSERT_OK(steps);
    EXPECT_EQ(withReadState(), want);
    EXPECT_EQ(testing::queryInt(db(), "SELECT COUNT(*) FROM feed_item_groups AS g JOIN feed_items AS i "
                                      "ON i.id = g.item_id WHERE g.item_read IS NOT i.read"),
              0);
    for (bool unreadOnly : {false, true}) {
      auto counts = NavCounts(ctx_, db(), unreadOnly);
      ASSERT_OK(counts);
      EXPECT_EQ(counts->Groups, joinCounts(unreadOnly)) << "unread only " << unreadOnly;
    }
    expectGuardsInPlace(ctx_, db());
  }
}

// A step that fails takes back only its own writes: the guards are in
// place again and the steps before it stay.
TEST_F(GroupsTest, ReplaceInStepsThatFailsLeavesTheGuardsInPlace) {
  std::vector<int64_t> all;
  for (int i = 7; i <= 7 + 2 * MembershipStepRows; ++i) putItem(db(), makeItem(1, fmt::format("m{}", i), "Naslov"));
  auto max = MaxItemID(ctx_, db());
  ASSERT_OK(max);
  for (int64_t id = 1; id <= *max; ++id) all.push_back(id);
  setMemberships("(1, 'f')");
  // The second step's inserts reach an item that refuses them.
  const int64_t refused = MembershipStepRows + 10;
  execSQL(db(), fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON feed_item_groups WHEN new.item_id = {} "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                            refused));
  LockMembershipWrites();
  auto st = ReplaceFilterMembershipsUpToInStepsLocked(ctx_, db(), "f", {{"f", all}}, *max);
  UnlockMembershipWrites();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("refused"), std::string::npos) << st.error().message();
  execSQL(db(), "DROP TRIGGER refuse");
  // Item 1's membership and the first step's.
  EXPECT_EQ(testing::queryInt(db(), "SELECT COUNT(*) FROM feed_item_groups WHERE group_key = 'f'"),
            1 + MembershipStepRows);
  EXPECT_EQ(testing::queryInt(db(), fmt::format("SELECT COUNT(*) FROM feed_item_groups WHERE item_id > {}",
                                                1 + MembershipStepRows)),
            0);
  expectGuardsInPlace(ctx_, db());
}

TEST_F(GroupsTest, CleanupStaleKeys) {
  setMemberships("(1, 'a'), (2, 'a/x'), (3, 'b'), (4, 'c')");
  ASSERT_TRUE(CleanupStaleGroupMemberships(ctx_, db(), {{"a", true}, {"a/x", true}, {"b", false}}));
  EXPECT_EQ(memberships(), (std::vector<std::string>{"1:a", "2:a/x"}));
  ASSERT_TRUE(CleanupStaleGroupMemberships(ctx_, db(), {}));
  EXPECT_TRUE(memberships().empty());
}

TEST_F(GroupsTest, DeletingItemsTakesTheirMemberships) {
  setMemberships("(1, 'a'), (2, 'a')");
  execSQL(db(), "DELETE FROM feed_items WHERE id = 1");
  EXPECT_EQ(memberships(), std::vector<std::string>{"2:a"});
}

TEST_F(GroupsTest, EachItemAndMaxItemID) {
  std::vector<int64_t> seen;
  ASSERT_TRUE(EachItem(ctx_, db(), [&](const FeedItem& it) -> Result<bool> {
    seen.push_back(it.ID);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
  seen.clear();
  ASSERT_TRUE(EachItem(ctx_, db(), [&](const FeedItem& it) -> Result<bool> {
    seen.push_back(it.ID);
    return false;
  }));
  EXPECT_EQ(seen, std::vector<int64_t>{1});

  auto max = MaxItemID(ctx_, db());
  ASSERT_TRUE(max);
  EXPECT_EQ(*max, 6);
  execSQL(db(), "DELETE FROM feed_items");
  max = MaxItemID(ctx_, db());
  ASSERT_TRUE(max);
  EXPECT_EQ(*max, 0);
}

// The chunk walk, whole rows and text columns alone alike: the same IDs in
// the same bounds, and each field's text from its own column.
TEST_F(GroupsTest, EachItemAfterWalksOneChunk) {
  execSQL(db(), "DELETE FROM feed_items WHERE id = 3");
  execSQL(db(), "UPDATE feed_items SET title = 'T' || id, description = 'D' || id, content = 'C' || id WHERE id % 2 = 0");
  struct Case {
    int64_t after, upTo, limit;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {0, 6, 2, {1, 2}},    {2, 6, 2, {4, 5}},  // a gap does not shorten the chunk
      {5, 6, 10, {6}},      {6, 100, 10, {}},   {0, 4, 10, {1, 2, 4}},  // bounded above
      {-1, 0, 10, {}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> seen;
    std::vector<rules::Item> texts;
    ASSERT_TRUE(EachItemAfter(ctx_, db(), c.after, c.upTo, c.limit, [&](const FeedItem& it) -> Result<bool> {
      seen.push_back(it.ID);
      texts.push_back({it.Title, it.Description, it.Content});
      return true;
    }));
    EXPECT_EQ(seen, c.want) << c.after << " " << c.upTo << " " << c.limit;
    auto only = ItemTextsAfter(ctx_, db(), c.after, c.upTo, c.limit);
    ASSERT_OK(only);
    ASSERT_EQ(only->size(), c.want.size()) << c.after << " " << c.upTo << " " << c.limit;
    for (size_t i = 0; i < only->size(); ++i) {
      const ItemText& got = (*only)[i];
      EXPECT_EQ(got.ID, c.want[i]);
      EXPECT_EQ(got.Text.Title, texts[i].Title) << got.ID;
      EXPECT_EQ(got.Text.Description, texts[i].Description) << got.ID;
      EXPECT_EQ(got.Text.Content, texts[i].Content) << got.ID;
      EXPECT_EQ(got.Text.Title, got.ID % 2 == 0 ? "T" + std::to_string(got.ID) : "Naslov");
      if (got.ID % 2 == 0) {
        EXPECT_EQ(got.Text.Content, "C" + std::to_string(got.ID));
      }
    }
  }
}

TEST_F(GroupsTest, DeletesWaitForTheMembershipLock) {
  setMemberships("(1, 'a')");
  LockMembershipWrites();
  std::atomic<bool> done{false};
  std::jthread t([&] {
    EXPECT_TRUE(DeleteGroupMembership(ctx_, db(), "a"));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  UnlockMembershipWrites();
  t.join();
  EXPECT_TRUE(memberships().empty());
}

TEST_F(GroupsTest, State) {
  auto v = GetState(ctx_, db(), FilterGroupsSignatureKey);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->has_value());
  ASSERT_TRUE(SetState(ctx_, db(), FilterGroupsSignatureKey, "abc"));
  ASSERT_TRUE(SetState(ctx_, db(), FilterGroupsSignatureKey, ""));
  v = GetState(ctx_, db(), FilterGroupsSignatureKey);
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->has_value());
  EXPECT_EQ(**v, "");
}

}  // namespace
}  // namespace tarvo::database
