#include "database/database.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "database/database_testing.hpp"

namespace tarvo::database {
namespace {

using testing::execSQL;
using testing::makeItem;
using testing::queryInt;
using testing::queryTexts;

std::vector<FeedItemWithGroups> feedItems(int64_t feedID, int n, std::string_view title = "Vest") {
  std::vector<FeedItemWithGroups> out;
  for (int i = 0; i < n; ++i) {
    FeedItem it = makeItem(feedID, fmt::format("{}-{}", feedID, i), fmt::format("{} {} iz izvora {}", title, i, feedID));
    it.Description = "opis";
    out.push_back({std::move(it), {"k"}});
  }
  return out;
}

class BatchTest : public testing::StoreTest {
 protected:
  std::vector<std::string> guids() { return queryTexts(db(), "SELECT guid FROM feed_items ORDER BY id"); }
  std::map<int64_t, FeedFetchState> states() {
    auto s = FetchStates(ctx_, db());
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : std::map<int64_t, FeedFetchState>{};
  }
};

// A call that fails on its own (here a merge) takes back only its own
// writes; the batch goes on.
TEST_F(BatchTest, AFailingInsertTakesBackOnlyItsOwnWrites) {
  ASSERT_TRUE(InsertItemsWithGroupsWithRules(ctx_, db(), feedItems(2, 3), nullptr));
  execSQL(db(),
          "CREATE TRIGGER refuse BEFORE UPDATE ON feed_items WHEN old.feed_id = 2 "
          "BEGIN SELECT RAISE(ABORT, 'update refused'); END");
  {
    auto b = WriteBatch::Begin(ctx_, db());
    ASSERT_TRUE(b) << b.error().message();
    for (int64_t feed : {1, 2, 3}) {
      ASSERT_TRUE(b->RecordFetch(feed, fmt::format("Izvor {}", feed), fmt::format("https://e.com/{}", feed), ""));
      // Feed 2's items are stored already: they are merged with new titles.
      auto n = b->InsertItems(PreparedItems(feedItems(feed, 3, feed == 2 ? "Izmenjena vest" : "Vest"), false),
                              nullptr);
      if (feed == 2) {
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().message(), "update refused");
        ASSERT_TRUE(b->RecordFetch(feed, "Izvor 2", "https://e.com/2", "insert items: update refused"));
      } else {
        ASSERT_TRUE(n) << n.error().message();
        EXPECT_EQ(*n, 3);
      }
      EXPECT_TRUE(b->Open());
    }
    auto empty = b->InsertItems(PreparedItems({}, false), nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, 0);
    ASSERT_TRUE(b->Commit());
    EXPECT_FALSE(b->Open());
  }
  EXPECT_EQ(guids(), (std::vector<std::string>{"2-0", "2-1", "2-2", "1-0", "1-1", "1-2", "3-0", "3-1", "3-2"}));
  EXPECT_EQ(queryTexts(db(), "SELECT DISTINCT title FROM feed_items WHERE feed_id = 2 AND title LIKE 'Izmenjena%'"),
            std::vector<std::string>{});
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_item_groups"), 9);
  auto st = states();
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[2].LastError, "insert items: update refused");
  EXPECT_EQ(st[3].Title, "Izvor 3");
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
}

// New items are stored by the commit, all calls' together: when that fails,
// the commit reports it and nothing of the batch is stored.
TEST_F(BatchTest, AFailingStoreOfNewItemsFailsTheCommitAndStoresNothing) {
  execSQL(db(),
          "CREATE TRIGGER refuse BEFORE INSERT ON feed_item_groups WHEN new.item_id IN (SELECT id FROM feed_items "
          "WHERE feed_id = 2) BEGIN SELECT RAISE(ABORT, 'membership refused'); END");
  {
    auto b = WriteBatch::Begin(ctx_, db());
    ASSERT_TRUE(b) << b.error().message();
    for (int64_t feed : {1, 2, 3}) {
      ASSERT_TRUE(b->RecordFetch(feed, fmt::format("Izvor {}", feed), fmt::format("https://e.com/{}", feed), ""));
      auto n = b->InsertItems(PreparedItems(feedItems(feed, 3), false), nullptr);
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(*n, 3);
    }
    auto st = b->Commit();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "membership refused");
    EXPECT_FALSE(b->Open());
  }
  EXPECT_TRUE(guids().empty());
  EXPECT_TRUE(states().empty());
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_item_groups"), 0);
  // Written alone, the other feeds are stored.
  auto n = InsertItemsWithGroupsWithRules(ctx_, db(), feedItems(1, 2), nullptr);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 2);
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
}

// Calls whose new items wait for the commit store the same rows, IDs and
// memberships as the same calls one transaction each: a feed that comes
// twice finds its earlier items, and a large item, stored by a statement
// of its own, keeps its place in the order.
TEST_F(BatchTest, DeferredNewItemsMatchThePlainInsert) {
  std::vector<FeedItemWithGroups> large = feedItems(2, 3);
  large[1].Item.Content = std::string(1100000, 'x') + " velika";
  std::vector<FeedItemWithGroups> again = feedItems(1, 4, "Vest");  // three stored above, one new
  again[0].Item.Title = "Vest opet";
  const std::vector<std::vector<FeedItemWithGroups>> calls = {feedItems(1, 3), large, feedItems(3, 1), again,
                                                              feedItems(4, 2)};
  auto plain = OpenContext(ctx_, dir_.file("plain.db"));
  ASSERT_TRUE(plain) << plain.error().message();
  std::vector<int64_t> plainCounts, batchCounts;
  for (const auto& items : calls) {
    auto n = InsertItemsWithGroupsWithRules(ctx_, *plain, items, nullptr);
    ASSERT_TRUE(n) << n.error().message();
    plainCounts.push_back(*n);
  }
  {
    auto b = WriteBatch::Begin(ctx_, db());
    ASSERT_TRUE(b) << b.error().message();
    for (const auto& items : calls) {
      auto n = b->InsertItems(PreparedItems(items, false), nullptr);
      ASSERT_TRUE(n) << n.error().message();
      batchCounts.push_back(*n);
    }
    ASSERT_TRUE(b->Commit());
  }
  EXPECT_EQ(batchCounts, plainCounts);
  EXPECT_EQ(batchCounts, (std::vector<int64_t>{3, 3, 1, 1, 2}));
  const std::string rows =
      "SELECT id || '|' || feed_id || '|' || guid || '|' || title || '|' || length(content) || '|' || "
      "search_text || '|' || title_sort || '|' || fetched_at FROM feed_items ORDER BY id";
  const std::string keys =
      "SELECT item_id || ':' || group_key || ':' || item_read FROM feed_item_groups ORDER BY item_id, group_key";
  EXPECT_EQ(queryTexts(db(), rows), queryTexts(*plain, rows));
  EXPECT_EQ(queryTexts(db(), keys), queryTexts(*plain, keys));
  EXPECT_EQ(guids(), (std::vector<std::string>{"1-0", "1-1", "1-2", "2-0", "2-1", "2-2", "3-0", "1-3", "4-0", "4-1"}));
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
}

TEST_F(BatchTest, UncommittedBatchStoresNothingAndFreesTheStore) {
  {
    auto b = WriteBatch::Begin(ctx_, db());
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_TRUE(b->RecordFetch(1, "Izvor", "https://e.com/1", ""));
    ASSERT_TRUE(b->InsertItems(PreparedItems(feedItems(1, 2), false), nullptr));
  }
  EXPECT_TRUE(guids().empty());
  EXPECT_TRUE(states().empty());
  // The membership write lock and the connection are free again.
  LockMembershipWrites();
  UnlockMembershipWrites();
  auto n = InsertItemsWithGroupsWithRules(ctx_, db(), feedItems(1, 2), nullptr);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 2);
}

TEST_F(BatchTest, EndedContextFailsLaterCallsButCommitKeepsEarlierWrites) {
  auto [ctx, cancel] = WithCancel(ctx_);
  {
    auto b = WriteBatch::Begin(ctx, db());
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_TRUE(b->RecordFetch(1, "Izvor", "https://e.com/1", ""));
    ASSERT_TRUE(b->InsertItems(PreparedItems(feedItems(1, 2), false), nullptr));
    cancel();
    auto st = b->RecordFetch(2, "Drugi", "https://e.com/2", "");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().sameAs(ErrCanceled())) << st.error().message();
    auto n = b->InsertItems(PreparedItems(feedItems(2, 2), false), nullptr);
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().sameAs(ErrCanceled())) << n.error().message();
    EXPECT_TRUE(b->Open());
    ASSERT_TRUE(b->Commit());
  }
  EXPECT_EQ(guids(), (std::vector<std::string>{"1-0", "1-1"}));
  EXPECT_EQ(states().size(), 1u);

  auto late = WriteBatch::Begin(ctx, db());
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().sameAs(ErrCanceled()));
}

// Items prepared with the keys the rules give their own text are merged
// exactly as the plain insert merges them.
// A filter's recomputation holds the membership write lock through all its
// steps: a batch or an insert that waits for it ends with its context, and
// stores nothing.
TEST_F(BatchTest, WaitingForTheMembershipLockEndsWithTheContext) {
  using namespace std::chrono_literals;
  std::atomic<bool> held{false}, release{false};
  std::jthread holder([&] {  // as a recomputation's worker holds it
    LockMembershipWrites();
    held = true;
    while (!release) std::this_thread::sleep_for(1ms);
    UnlockMembershipWrites();
  });
  while (!held) std::this_thread::sleep_for(1ms);
  for (const char* call : {"batch", "insert"}) {
    SCOPED_TRACE(call);
    auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
    const auto start = std::chrono::steady_clock::now();
    std::optional<Error> err;
    if (std::string_view(call) == "batch") {
      if (auto b = WriteBatch::Begin(ctx, db()); !b) err = b.error();
    } else if (auto n = InsertItemsWithGroupsWithRules(ctx, db(), feedItems(1, 2), nullptr); !n) {
      err = n.error();
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(*err, ErrDeadlineExceeded())) << err->message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  release = true;
  holder.join();
  EXPECT_TRUE(guids().empty());
  ASSERT_TRUE(InsertItemsWithGroupsWithRules(ctx_, db(), feedItems(1, 2), nullptr));  // free again
  EXPECT_EQ(guids().size(), 2u);
}

TEST_F(BatchTest, PreparedMergesMatchThePlainInsert) {
  rules::Group g;
  g.Key = "izbori";
  g.Label = "Izbori";
  rules::Rule r;
  r.Include = {"izbori"};
  g.Rules = {r};
  auto rs = rules::New({g});
  ASSERT_TRUE(rs) << rs.error().message();
  auto withRuleKeys = [&](std::vector<FeedItemWithGroups> items) {
    for (FeedItemWithGroups& in : items) {
      in.GroupKeys.clear();
      for (rules::Match& m : rs->Evaluate({in.Item.Title, in.Item.Description, in.Item.Content})) {
        in.GroupKeys.push_back(m.Key);
      }
    }
    return items;
  };
  // Stored first with stale keys; then the same items, some changed.
  std::vector<FeedItemWithGroups> first = feedItems(1, 4, "Izbori");
  std::vector<FeedItemWithGroups> second = feedItems(1, 5, "Izbori");
  second[1].Item.Title = "Utakmica";  // text changed: keys change
  second[2].Item.Title = " ";         // blank: the stored title and its keys stay
  second[3].Item.PublishedAt = "2024-05-01T00:00:00Z";
  second = withRuleKeys(std::move(second));

  auto plain = OpenContext(ctx_, dir_.file("plain.db"));
  ASSERT_TRUE(plain) << plain.error().message();
  for (DB* store : {&db(), &*plain}) {
    ASSERT_TRUE(InsertItemsWithGroupsWithRules(ctx_, *store, first, nullptr));
  }
  auto n = InsertItemsWithGroupsWithRules(ctx_, *plain, second, &*rs);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 1);
  {
    auto b = WriteBatch::Begin(ctx_, db());
    ASSERT_TRUE(b) << b.error().message();
    auto m = b->InsertItems(PreparedItems(second, true), &*rs);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, 1);
    ASSERT_TRUE(b->Commit());
  }
  const std::string rows =
      "SELECT id || '|' || feed_title || '|' || feed_title_sort || '|' || title || '|' || title_sort || '|' || "
      "description || '|' || search_text || '|' || search_text_case || '|' || search_text_lower || '|' || "
      "search_text_exact || '|' || published_at || '|' || fetched_at FROM feed_items ORDER BY id";
  const std::string keys = "SELECT item_id || ':' || group_key FROM feed_item_groups ORDER BY item_id, group_key";
  EXPECT_EQ(queryTexts(db(), rows), queryTexts(*plain, rows));
  EXPECT_EQ(queryTexts(db(), keys), queryTexts(*plain, keys));
  EXPECT_EQ(queryTexts(db(), keys), (std::vector<std::string>{"1:izbori", "3:izbori", "4:izbori", "5:izbori"}));
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
}

off_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// With a checkpointer the batches' commits leave the log to it: it writes
// the committed pages into the store's file (a commit alone would not, the
// log being short of SQLite's 1,000 pages), and the connection checkpoints
// as usual again once the batch is over.
TEST_F(BatchTest, ACheckpointerWritesTheLogBackAfterTheCommits) {
  const off_t before = fileSize(storePath());
  {
    LogCheckpointer checkpointer(db());
    ASSERT_TRUE(checkpointer.Active());
    for (int64_t feed : {1, 2}) {
      auto b = WriteBatch::Begin(ctx_, db(), &checkpointer);
      ASSERT_TRUE(b) << b.error().message();
      auto n = b->InsertItems(PreparedItems(feedItems(feed, 200), false), nullptr);
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(*n, 200);
      ASSERT_TRUE(b->Commit());
    }
    EXPECT_EQ(queryInt(db(), "PRAGMA wal_autocheckpoint"), 1000);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fileSize(storePath()) <= before && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(fileSize(storePath()), before);
  }
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_items"), 400);
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(queryTexts(db(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace tarvo::database
