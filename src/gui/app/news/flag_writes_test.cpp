/*
 * Tests setting and clearing an item's read-later flag, first on the bare per-item write state,
 * then through a desktop backed by a real store. A toggle hands out a number, a worker claims the
 * write with that number, and a finish retires it. The fixture stores one item, lists it and then
 * waits for the workers before it compares the list, the stored row and the sidebar count.
 */
#include <gtest/gtest.h>

#include "database/database.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/store_testing.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

// Two toggles of item 7 need two finishes: after the first one the item is still tracked and 2
// stays the latest number.
TEST(ReadLaterState, AnOvertakenToggleIsSkippedAndTheLastRetireEmptiesTheMaps) {
  readLaterState s;
  const uint64_t first = s.toggle(7);
  const uint64_t second = s.toggle(7);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_TRUE(s.claimWrite(7, second));   // the later worker came first
  EXPECT_FALSE(s.claimWrite(7, first));   // the earlier one is skipped
  s.finish(7);
  EXPECT_EQ(s.trackedItems(), 1u);
  EXPECT_TRUE(s.isLatest(7, second));
  EXPECT_FALSE(s.isLatest(7, first));
  s.finish(7);
  EXPECT_EQ(s.trackedItems(), 0u);
  EXPECT_EQ(s.toggle(7), 1u);  // counts from 1 again
  EXPECT_TRUE(s.claimWrite(7, 1));
  s.finish(7);
  EXPECT_EQ(s.trackedItems(), 0u);
}

class FlagWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    setLanguage("sr");
    database::FeedItemWithGroups it;
    it.Item.FeedID = 1;
    it.Item.GUID = "g";
    it.Item.Title = "t";
    it.Item.Link = "https://x.example/a";
    ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(Context::Background(), *t.db, {it}, nullptr));
    auto items = database::ListItems(Context::Background(), *t.db, 10);
    ASSERT_TRUE(items && items->size() == 1);
    id = items->front().ID;
    writable(*t.d).news.newsItems = *items;
    // The store holds no flagged item, so the 5 is deliberately wrong: a recount replaces it, and
    // a 5 that survives shows that no recount was applied.
    writable(*t.d).navigation.navCounts = {{"", 1}, {"__saved__", 5}};
  }
  bool settled() { return writable(*t.d).readLater.trackedItems() == 0 && t.d->runningWorkers() == 0; }
  bool storedFlag() { return database::GetItem(Context::Background(), *t.db, id)->Flagged; }

  testing::storeDesktop t;
  int64_t id = 0;
};

TEST_F(FlagWrites, TwoQuickTogglesLeaveTheItemUnflagged) {
  t.d->setItemFlagged(id, true);
  EXPECT_TRUE(t.d->news.newsItems.front().Flagged);  // shown at once
  t.d->setItemFlagged(id, false);
  EXPECT_FALSE(t.d->news.newsItems.front().Flagged);
  ASSERT_TRUE(testing::spinUntil([&] { return settled(); }));
  EXPECT_FALSE(storedFlag());
  EXPECT_EQ(writable(*t.d).navigation.navCounts["__saved__"], 0);  // only the latest outcome's count
  EXPECT_TRUE(t.status().isEmpty());

  t.d->setItemFlagged(id, true);
  ASSERT_TRUE(testing::spinUntil([&] { return settled(); }));
  EXPECT_TRUE(storedFlag());
  EXPECT_EQ(writable(*t.d).navigation.navCounts["__saved__"], 1);
}

// With the read-later view active the listed flag stays unchanged right after the call, unlike in
// the other views, while the write still reaches the store.
TEST_F(FlagWrites, TheReadLaterViewWaitsForTheWrite) {
  writable(*t.d).navigation.active = "__saved__";
  t.d->setItemFlagged(id, true);
  EXPECT_FALSE(t.d->news.newsItems.front().Flagged);
  ASSERT_TRUE(testing::spinUntil([&] { return settled(); }));
  EXPECT_TRUE(storedFlag());
}

// Closing the store first makes the write fail; the count must then stay at 5 and the toggle must
// still be retired, or settled() would never hold.
TEST_F(FlagWrites, AFailedWriteIsShownAndRetired) {
  ASSERT_TRUE(t.db->Close());
  t.d->setItemFlagged(id, true);
  ASSERT_TRUE(testing::spinUntil([&] { return settled(); }));
  // The news list's reload fails on the closed store too and may write the
  // status line later; the write's own error is the one shown.
  auto shown = [&] { return t.view->count("showError:Greška pri čuvanju") == 1; };
  EXPECT_TRUE(testing::spinUntil(shown)) << t.status().toStdString();
  EXPECT_EQ(writable(*t.d).navigation.navCounts["__saved__"], 5);
}

}  // namespace
}  // namespace tarvo::gui
