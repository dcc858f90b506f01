// Feed reconciliation of the saved "sources.yaml" against the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/syserror.hpp"
#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/store_testing.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;

// A store with two feeds of two items each (one of feed 2 kept for later).
class Reconcile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<database::FeedItemWithGroups> items;
    for (int64_t feed : {1, 2}) {
      for (int n : {1, 2}) {
        database::FeedItemWithGroups it;
        it.Item.FeedID = feed;
        it.Item.GUID = std::to_string(feed) + "-" + std::to_string(n);
        it.Item.Title = it.Item.GUID;
        it.Item.Link = "https://x.example/" + it.Item.GUID;
        items.push_back(it);
      }
    }
    ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(Context::Background(), *t.db, items, nullptr));
    for (int64_t feed : {1, 2}) {
      ASSERT_TRUE(database::RecordFetch(Context::Background(), *t.db, feed, "F", url(feed), ""));
    }
    t.writeSources(both());
  }
  static std::string url(int64_t feed) { return "https://feed" + std::to_string(feed) + ".example/rss"; }
  static std::string both() {
    return "sources:\n  - {id: 1, name: A, url: '" + url(1) + "'}\n  - {id: 2, name: B, url: '" + url(2) +
           "'}\nnext_id: 3\n";
  }
  static std::string onlyFirst() { return "sources:\n  - {id: 1, name: A, url: '" + url(1) + "'}\nnext_id: 3\n"; }
  int64_t items(int64_t feed) { return *database::CountFeedItems(Context::Background(), *t.db, feed); }

  testing::storeDesktop t;
};

TEST_F(Reconcile, APendingChangeWinsAndAnEmptyListRemovesNothing) {
  desktop& d = *t.d;
  // Nothing configured: the store is left alone.
  t.writeSources("sources: []\n");
  auto r = d.reconcileDocumentFeedsContext(Context::Background(), config::Document{});
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(items(2), 2);

  // A deletion of source 2 saved, its database step still pending.
  t.writeSources(onlyFirst());
  writable(d).sourceTree.sourceMutationPending = 1;
  r = d.reconcileDocumentFeedsContext(Context::Background(), config::Document{});
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(items(2), 2);
  d.endSourceMutation();

  r = d.reconcileDocumentFeedsContext(Context::Background(), config::Document{});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(items(2), 0);
  EXPECT_EQ(items(1), 2);

  // The file gone: the reconciliation reports it, the start-up preparation does not.
  fs::remove(t.sourcesPath());
  r = d.reconcileDocumentFeedsContext(Context::Background(), config::Document{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsNotExist(r.error()));
  EXPECT_TRUE(d.reconcileFeedData(Context::Background()));
}

// The raise happens under the lock of the save: a reconciliation that
// reads the saved file cannot miss it, whenever it started.
TEST_F(Reconcile, AReconciliationThatReadsTheSavedFileSeesTheRaise) {
  desktop& d = *t.d;
  std::optional<Result<bool>> result;
  std::thread reconciler;
  {
    auto held = d.lockSourceDocument();
    reconciler = std::thread([&] { result = d.reconcileDocumentFeedsContext(Context::Background(), {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // usually waiting for the lock by now
    config::Document doc = config::LoadDocumentWithRepair(t.sourcesPath().string())->Doc;
    doc.Sources.pop_back();
    ASSERT_TRUE(doc.Save(t.sourcesPath().string()));
    d.beginSourceMutation(held);
  }
  reconciler.join();
  ASSERT_TRUE(result && *result);
  EXPECT_FALSE(**result);
  EXPECT_EQ(items(2), 2);  // the deletion's own step decides
  EXPECT_TRUE(d.sourceMutationInFlight());
  d.endSourceMutation();
}

TEST_F(Reconcile, TheAsynchronousFormReloadsOnlyAfterAChange) {
  desktop& d = *t.d;
  t.writeSources(onlyFirst());
  d.reconcileDocumentFeedsAsync(config::Document{});
  ASSERT_TRUE(testing::spinUntil([&] { return d.runningWorkers() == 0 && items(2) == 0; }));
}

}  // namespace
}  // namespace tarvo::gui
