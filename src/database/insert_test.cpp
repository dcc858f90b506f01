/*
 * Runs lists of items through the insert call on a test store and checks what is left in the item,
 * membership and full-text tables. A test stores a first state by an earlier call, by putItem or
 * by plain SQL, makes the call under test, then reads back through GetItem, SearchItemsFolded and
 * raw queries. The fixture supplies the context and the store. Expected memberships are written as
 * "id:key", so several tests depend on IDs counting up from 1 in the order items go in. Later
 * tests cover merging, rollback on failure and an expired deadline.
 */
#include "database/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "database/database_testing.hpp"
#include "database/raw_testing.hpp"
#include "testing/status_testing.hpp"
#include "text/text.hpp"

namespace tarvo::database {
namespace {

using testing::execSQL;
using testing::makeItem;
using testing::putItem;
using testing::queryInt;
using testing::queryTexts;

// Both arguments are taken by value and moved on, so a caller can pass a temporary or keep its own
// copy. Leaving out the keys gives an item that asks for no memberships.
FeedItemWithGroups withKeys(FeedItem it, std::vector<std::string> keys = {}) { return {std::move(it), std::move(keys)}; }

class InsertTest : public testing::StoreTest {
 protected:
  // A null rule set is the default, and it selects the merge path in which the incoming keys may
  // replace the stored ones.
  Result<int64_t> insert(const std::vector<FeedItemWithGroups>& items, const rules::Rules* r = nullptr) {
    return InsertItemsWithGroupsWithRules(ctx_, db(), items, r);
  }
  // Sorting by the numeric ID and then the key gives a fixed order that can be compared with a
  // literal list: item 2 with keys "k" and "k/s" reads "2:k", "2:k/s".
  std::vector<std::string> memberships() {
    return queryTexts(db(), "SELECT item_id || ':' || group_key FROM feed_item_groups ORDER BY item_id, group_key");
  }
};

TEST_F(InsertTest, NewItemsWithTheirKeys) {
  FeedItem a = makeItem(1, "a", "Prva");
  // Cleared so that the call has to supply the time itself.
  a.FetchedAt = "";
  a.Flagged = true;
  FeedItem b = makeItem(1, "b", "Druga");
  FeedItem dup = makeItem(1, "a", "Prva opet");
  FeedItem other = makeItem(2, "a", "Isti GUID, drugi izvor");
  // Four items, three rows: a gets ID 1, b gets 2, the repeat of feed 1 and GUID "a" is passed
  // over, and the same GUID under feed 2 is a different item with ID 3.
  auto n = insert({withKeys(a, {"k", "", "k", "k/s"}), withKeys(b), withKeys(dup, {"x"}), withKeys(other)});
  ASSERT_OK(n);
  EXPECT_EQ(*n, 3);
  // Of the keys "k", "", "k", "k/s" the empty one and the second "k" leave no row. The "x" of the
  // passed-over repeat is absent too, so a repeat does not add its keys to the first item either.
  EXPECT_EQ(memberships(), (std::vector<std::string>{"1:k", "1:k/s"}));
  auto stored = GetItem(ctx_, db(), 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Title, "Prva");
  EXPECT_TRUE(stored->Flagged);
  // An empty fetch time becomes the time of the call, RFC 3339 in UTC.
  ASSERT_EQ(stored->FetchedAt.size(), 20u);
  EXPECT_EQ(stored->FetchedAt.back(), 'Z');
  // strftime('%s') yields seconds since the epoch, and the subtraction turns both texts into
  // numbers. A minute of slack keeps a slow run from failing.
  EXPECT_EQ(queryInt(db(), "SELECT abs(strftime('%s', 'now') - strftime('%s', fetched_at)) < 60 FROM feed_items "
                           "WHERE id = 1"),
            1);
  // The search and sort columns hold folded text, so "Prva" is stored as "prva" beside the
  // unfolded title.
  EXPECT_EQ(queryTexts(db(), "SELECT search_text || '|' || title_sort || '|' || feed_title_sort FROM feed_items "
                             "WHERE id = 1"),
            std::vector<std::string>{"prva|prva|feed 1"});

  // An empty list is a success with a count of zero, not an error.
  auto empty = insert({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0);
}

// One call's new items reach the full-text index together: one segment,
// not one per item that the index would then have to merge.
TEST_F(InsertTest, NewItemsOfACallReachTheIndexTogether) {
  std::vector<FeedItemWithGroups> batch;
  for (int i = 0; i < 100; ++i) {
    FeedItem it = makeItem(1, fmt::format("g{}", i), fmt::format("Vest broj {} o izborima", i));
    it.Description = fmt::format("opis {} sa nešto reči", i);
    // Two keys per item, the second cycling through k/0, k/1 and k/2. Item 5 gets k/2, since 5 % 3
    // is 2.
    batch.push_back(withKeys(std::move(it), {"k", fmt::format("k/{}", i % 3)}));
  }
  auto n = insert(batch);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 100);
  // The index's own segment table is read here, because a search would give the same answer
  // however many segments there were.
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(DISTINCT segid) FROM feed_items_fts_idx"), 1);
  // With rank set to 1, FTS5 checks its index not only for inner consistency but also against the
  // content table it indexes, and the statement fails on a mismatch.
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_item_groups"), 200);
  // IDs must follow the order of the list, so the three lowest belong to the first three items.
  EXPECT_EQ(queryTexts(db(), "SELECT group_concat(guid, ',') FROM (SELECT guid FROM feed_items ORDER BY id LIMIT 3)"),
            std::vector<std::string>{"g0,g1,g2"});
  EXPECT_EQ(queryTexts(db(), "SELECT group_concat(g.group_key, ',') FROM feed_item_groups g JOIN feed_items f ON "
                             "f.id = g.item_id WHERE f.guid = 'g5'"),
            std::vector<std::string>{"k,k/2"});
  // The number sits inside the phrase, so out of a hundred nearly equal titles only the one with
  // 42 can match.
  auto found = SearchItemsFolded(ctx_, db(), "broj 42 o", 10);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].GUID, "g42");
}

// An item too large to stage goes in by a statement of its own: the rows of
// the call keep its order, its columns and memberships are what staging
// writes, and the index finds it beside the staged ones.
TEST_F(InsertTest, LargeItemBetweenStagedOnes) {
  // Grows to at least 2 MiB (2u << 20 is 2,097,152 bytes). Each round writes the size reached so
  // far, which makes the text vary along its length and gives the search below numbers to look
  // for.
  std::string big;
  while (big.size() < (2u << 20)) big += fmt::format("Čudna VEST {} o izborima ", big.size());
  FeedItem large = makeItem(1, "big", big);
  large.Description = "Opis VELIKE vesti";
  large.FetchedAt = "";
  // The large item stands between two small ones, so rows gathered before it have to be in the
  // table before its own statement runs, or the IDs would come out in another order. The last
  // entry repeats its GUID: an item that went in by a statement of its own must still count as
  // seen.
  std::vector<FeedItemWithGroups> batch = {withKeys(makeItem(1, "a", "Prva vest"), {"k"}),
                                           withKeys(large, {"k", "", "k/s"}),
                                           withKeys(makeItem(1, "b", "Druga vest"), {"k/s"}),
                                           withKeys(makeItem(1, "big", "Isti GUID kasnije"), {"x"})};
  auto n = insert(batch);
  ASSERT_OK(n);
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(queryTexts(db(), "SELECT guid FROM feed_items ORDER BY id"), (std::vector<std::string>{"a", "big", "b"}));
  EXPECT_EQ(memberships(), (std::vector<std::string>{"1:k", "2:k", "2:k/s", "3:k/s"}));

  // The expected search columns are computed from the same title and description, with empty
  // content.
  const raw::ItemTexts want = raw::SearchTexts(big, large.Description, "");
  // typeof guards against a value bound as a blob, which could hold the same bytes and yet compare
  // differently in SQL. The final 20 is the length of a filled-in time such as
  // 2024-01-01T00:00:00Z.
  auto stored = queryTexts(db(), "SELECT title || '|' || title_sort || '|' || search_text || '|' || search_text_case "
                                 "|| '|' || search_text_lower || '|' || search_text_exact || '|' || typeof(title) "
                                 "|| typeof(search_text_exact) || '|' || length(fetched_at) FROM feed_items WHERE "
                                 "guid = 'big'");
  ASSERT_EQ(stored.size(), 1u);
  // Compared inside EXPECT_TRUE, so a mismatch does not print several megabytes of text.
  EXPECT_TRUE(stored[0] == fmt::format("{}|{}|{}|{}|{}|{}|texttext|20", big, text::Fold(big), want.folded,
                                       want.caseText, want.lowerText, want.exactText));
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
  // No round writes exactly 1048: the sizes run 994, 1021, 1049. The query matches the beginning
  // of a longer number, such as those from 104800 to 104899, a stretch the text crosses in steps
  // of 30 bytes. The hit therefore lies well inside the large title and not at its start.
  for (const auto& [query, guid] : {std::pair{"cudna vest 1048", "big"}, {"druga vest", "b"}}) {
    auto found = SearchItemsFolded(ctx_, db(), query, 10);
    ASSERT_OK(found);
    ASSERT_EQ(found->size(), 1u) << query;
    EXPECT_EQ((*found)[0].GUID, guid);
  }
}

// Merges that change the searched text, one too large to stage among
// staged ones, with new items in the same call: each row gets its merged
// columns and the index finds the new texts, not the old ones.
TEST_F(InsertTest, MergesOfChangedTextStagedAndLarge) {
  std::string big;
  while (big.size() < (2u << 20)) big += fmt::format("Duga VEST {} o izborima ", big.size());
  // First state: "a" has ID 1 and the only membership, "big" has ID 2 with a short title, and "c"
  // belongs to feed 2 with ID 3.
  ASSERT_OK(insert({withKeys(makeItem(1, "a", "Stari naslov prve"), {"k"}), withKeys(makeItem(1, "big", "Kratka")),
                    withKeys(makeItem(2, "c", "Stari naslov treće"))}));
  FeedItem large = makeItem(1, "big", big);
  FeedItem a = makeItem(1, "a", "Novi naslov prve");
  a.Link = "https://example.org/a";
  // One call mixes a small merge, a new item, a large merge and a small merge in another feed.
  // Only "new" counts, so the result is 1.
  auto n = insert({withKeys(a, {"k/s"}), withKeys(makeItem(1, "new", "Nova vest")), withKeys(large),
                   withKeys(makeItem(2, "c", "Novi naslov treće"))});
  ASSERT_OK(n);
  EXPECT_EQ(*n, 1);
  // Merged rows keep their IDs, so "c" (3) comes before "new" (4) although it stood after it in
  // the list.
  EXPECT_EQ(queryTexts(db(), "SELECT guid || '|' || title || '|' || title_sort || '|' || link FROM feed_items "
                             "WHERE guid <> 'big' ORDER BY id"),
            (std::vector<std::string>{"a|Novi naslov prve|novi naslov prve|https://example.org/a",
                                      "c|Novi naslov treće|novi naslov trece|", "new|Nova vest|nova vest|"}));
  // The title can be placed straight into the SQL because the generated text contains no quote
  // character.
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_items WHERE guid = 'big' AND title = '" + big + "'"), 1);
  // Item "a" arrived with its full text and no rules were given, so "k/s" replaces "k". The other
  // items carry no keys.
  EXPECT_EQ(memberships(), (std::vector<std::string>{"1:k/s"}));
  execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
  // Each staged merge finds its item by ID, also under a large store's
  // statistics.
  testing::useLargeStoreStatistics(db());
  const std::string plan = testing::queryPlan(db(), kApplyStagedUpdates);
  // The plan must walk the staged rows once and look up each item by rowid. A scan of feed_items
  // in its place would read the whole store for each staged row.
  EXPECT_EQ(plan, "SCAN u; SEARCH feed_items USING INTEGER PRIMARY KEY (rowid=?); ");
  // Both "a" and "c" carry the new title, hence 2. The zeros show that the words of the replaced
  // titles have left the index, which a check for the new words alone would not reveal.
  for (const auto& [query, want] : {std::pair{"novi naslov", 2}, {"stari naslov", 0}, {"kratka", 0},
                                    {"duga vest 1048", 1}, {"nova vest", 1}}) {
    auto found = SearchItemsFolded(ctx_, db(), query, 10);
    ASSERT_OK(found);
    EXPECT_EQ(found->size(), static_cast<size_t>(want)) << query;
  }
}

TEST_F(InsertTest, MergeRules) {
  // The columns a merge decides on. A side written with four values leaves the last two empty,
  // which in the expected column means that the merge cleared them.
  struct Side {
    std::string title, link, description, content;
    std::string fullAt = {}, etag = {};  // etag stands for content_etag and content_last_modified
  };
  struct Case {
    const char* name;
    Side stored, incoming, want;
  };
  const std::string L = "https://example.com/a", L2 = "https://example.com/b";
  // Content rules, with "abcd" stored: "abc" loses, "abcde" wins, and so does "wxyz", which is
  // different but equally long. Length counts characters: "čćžš" is 4, though 8 bytes, and gives
  // way to the 5 of "abcde". Once the stored content has a full-content time, even "ab" wins.
  // Replacing content clears that time and the ETag fields. A changed link clears them as well,
  // even when the content stays; a link that differs only in host case or default port is stored
  // as it came but does not count as changed.
  const std::vector<Case> cases = {
      {"blank title keeps the stored one", {"Naslov", L, "d", "abcd", "", "e"}, {"   ", L, "", ""},
       {"Naslov", L, "d", "abcd", "", "e"}},
      {"non-blank title replaces it as it stands", {"Naslov", L, "d", "abcd", "", "e"}, {" Novi ", L, "", ""},
       {" Novi ", L, "d", "abcd", "", "e"}},
      {"shorter content stays", {"t", L, "d", "abcd", "", "e"}, {"t", L, "d", "abc"}, {"t", L, "d", "abcd", "", "e"}},
      {"longer content replaces", {"t", L, "d", "abcd", "", "e"}, {"t", L, "d", "abcde"}, {"t", L, "d", "abcde"}},
      {"other content of equal length replaces", {"t", L, "d", "abcd", "", "e"}, {"t", L, "d", "wxyz"},
       {"t", L, "d", "wxyz"}},
      {"equal content changes nothing", {"t", L, "d", "abcd", "", "e"}, {"t", L, "d", "abcd"},
       {"t", L, "d", "abcd", "", "e"}},
      {"characters, not bytes, are counted", {"t", L, "d", "čćžš", "", "e"}, {"t", L, "d", "abcde"},
       {"t", L, "d", "abcde"}},
      {"full content gives way to any new content", {"t", L, "d", "abcdefgh", "f", "e"}, {"t", L, "d", "ab"},
       {"t", L, "d", "ab"}},
      {"empty new content keeps the stored", {"t", L, "d", "abcd", "f", "e"}, {"t", L, "", ""},
       {"t", L, "d", "abcd", "f", "e"}},
      {"link differing only in host case and default port", {"t", L, "d", "abcd", "", "e"},
       {"t", "https://EXAMPLE.com:443/a", "d", "abc"}, {"t", "https://EXAMPLE.com:443/a", "d", "abcd", "", "e"}},
      {"changed link clears the content fields", {"t", L, "d", "abcd", "f", "e"}, {"t", L2, "d", "abcd"},
       {"t", L2, "d", "abcd"}},
      {"changed link takes the new content even when shorter", {"t", L, "d", "abcd", "", "e"}, {"t", L2, "d", "ab"},
       {"t", L2, "d", "ab"}},
      {"changed link with blank content keeps the stored", {"t", L, "d", "abcd", "", "e"}, {"t", L2, "d", "  "},
       {"t", L2, "d", "abcd"}},
      {"blank link keeps the stored", {"t", L, "d", "abcd", "f", "e"}, {"t", " ", "d", ""},
       {"t", L, "d", "abcd", "f", "e"}},
  };
  int n = 0;
  // Each case gets its own GUID, so no case merges into the row of another.
  for (const Case& c : cases) {
    const std::string guid = fmt::format("g{}", ++n);
    FeedItem stored = makeItem(1, guid, c.stored.title);
    stored.Link = c.stored.link;
    stored.Description = c.stored.description;
    stored.Content = c.stored.content;
    stored.ContentFullAt = c.stored.fullAt;
    stored.ContentETag = stored.ContentLastModified = c.stored.etag;
    // Read and Flagged are set on the stored item only; the merge must not overwrite them from the
    // incoming one.
    stored.Read = true;
    stored.Flagged = true;
    const int64_t id = putItem(db(), stored);

    FeedItem in = makeItem(1, guid, c.incoming.title);
    in.FeedTitle = "Novo ime";
    in.Link = c.incoming.link;
    in.Description = c.incoming.description;
    in.Content = c.incoming.content;
    // Later than the stored fetch time, so the check below can tell whether the first one was
    // kept.
    in.FetchedAt = "2030-01-01T00:00:00Z";
    auto r = insert({withKeys(in)});
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, 0) << c.name;

    auto got = GetItem(ctx_, db(), id);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->Title, c.want.title) << c.name;
    EXPECT_EQ(got->Link, c.want.link) << c.name;
    EXPECT_EQ(got->Description, c.want.description) << c.name;
    EXPECT_EQ(got->Content, c.want.content) << c.name;
    EXPECT_EQ(got->ContentFullAt, c.want.fullAt) << c.name;
    EXPECT_EQ(got->ContentETag, c.want.etag) << c.name;
    EXPECT_EQ(got->ContentLastModified, c.want.etag) << c.name;
    EXPECT_EQ(got->FeedTitle, "Novo ime") << c.name;
    EXPECT_EQ(got->FetchedAt, "2024-01-01T00:00:00Z") << c.name;
    EXPECT_TRUE(got->Read && got->Flagged) << c.name;
    // Search columns must be derived from the merged values, not the incoming ones: where the
    // incoming description is blank, the expected text still contains the stored "d".
    SearchTexts t = searchTextValues(c.want.title, c.want.description, c.want.content);
    EXPECT_EQ(queryTexts(db(), fmt::format("SELECT search_text || '|' || search_text_exact || '|' || title_sort || "
                                           "'|' || feed_title_sort FROM feed_items WHERE id = {}",
                                           id)),
              std::vector<std::string>{t.folded + "|" + t.exactText + "|" + text::Fold(c.want.title) + "|novo ime"})
        << c.name;
  }
}

// A merge writes only what changes: nothing for an unchanged item, no
// full-text work when title, description and content stay, memberships only
// when their keys differ.
TEST_F(InsertTest, MergeWritesOnlyWhatChanged) {
  // One group that matches the word "fudbal", which the stored title below contains. A call with
  // this rule set therefore gives an unchanged item the single key "sport".
  rules::Group g;
  g.Key = "sport";
  g.Label = "Sport";
  rules::Rule fudbal;
  fudbal.Include = {"fudbal"};
  g.Rules = {fudbal};
  auto sport = rules::New({g});
  ASSERT_TRUE(sport) << sport.error().message();

  // Describes one merge by its input and by which tables it may touch. The key lists in storedKeys
  // and wantKeys must be sorted and free of repeats, since they are compared with each other and
  // with a sorted query.
  struct Case {
    const char* name;
    std::vector<std::string> storedKeys;
    std::function<void(FeedItem&)> change;  // applied to a copy of the stored item
    std::vector<std::string> keys;          // the incoming item's keys
    const rules::Rules* rules;
    bool rowWritten;     // the feed_items row changes
    bool indexWritten;   // the full-text index changes
    std::vector<std::string> wantKeys;
    std::function<void(FeedItem&)> want;  // the stored item afterwards, from the stored one
  };
  auto none = [](FeedItem&) {};
  // Keys are compared as a set: "a/x", "", "a", "a/x" equals the stored "a", "a/x" and writes
  // nothing. With blank incoming texts the key "b" is ignored, because the item does not carry its
  // full text. With rules the incoming keys play no part, so "old" becomes "sport" even when none
  // are given.
  const std::vector<Case> cases = {
      {"unchanged", {"a"}, none, {"a"}, nullptr, false, false, {"a"}, none},
      {"unchanged, keys repeated and empty", {"a", "a/x"}, none, {"a/x", "", "a", "a/x"}, nullptr, false, false,
       {"a", "a/x"}, none},
      {"unchanged with rules that give the stored keys", {"sport"}, none, {"ignored"}, &*sport, false, false,
       {"sport"}, none},
      {"blank incoming texts keep the stored ones", {"a"},
       [](FeedItem& it) {
         it.Title = " ";
         it.Description = "";
         it.Link = "";
         it.ImageURL = "";
         it.PublishedAt = "";
       },
       {"b"}, nullptr, false, false, {"a"}, none},
      {"date only", {"a"}, [](FeedItem& it) { it.PublishedAt = "2024-03-01T10:00:00Z"; }, {"a"}, nullptr, true,
       false, {"a"}, [](FeedItem& it) { it.PublishedAt = "2024-03-01T10:00:00Z"; }},
      {"image and feed name", {"a"},
       [](FeedItem& it) {
         it.ImageURL = "https://example.com/i.png";
         it.FeedTitle = "Drugo ime";
       },
       {"a"}, nullptr, true, false, {"a"},
       [](FeedItem& it) {
         it.ImageURL = "https://example.com/i.png";
         it.FeedTitle = "Drugo ime";
       }},
      {"memberships only", {"a", "b"}, none, {"b", "c"}, nullptr, false, false, {"b", "c"}, none},
      {"memberships only, from changed rules", {"old"}, none, {}, &*sport, false, false, {"sport"}, none},
      {"title", {"a"}, [](FeedItem& it) { it.Title = "Košarka večeras"; }, {"a"}, nullptr, true, true, {"a"},
       [](FeedItem& it) { it.Title = "Košarka večeras"; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    FeedItem stored = makeItem(1, fmt::format("w{}", ++n), "Fudbal u subotu", "2024-02-01T08:00:00Z");
    stored.Link = fmt::format("https://example.com/w{}", n);
    stored.Description = "Utakmica na stadionu";
    stored.ImageURL = "https://example.com/w.png";
    stored.Read = true;
    stored.ID = putItem(db(), stored);
    // The memberships are written directly, so the state before the merge does not depend on the
    // call under test.
    for (const std::string& key : c.storedKeys) {
      execSQL(db(), fmt::format("INSERT INTO feed_item_groups (item_id, group_key) VALUES ({}, '{}')", stored.ID, key));
    }
    // The incoming item starts as a copy without its ID, leaving feed ID and GUID to find the
    // stored row. The cleared Read flag and the later fetch time are differences that must not
    // count as changes.
    FeedItem in = stored;
    in.ID = 0;
    in.Read = false;
    in.FetchedAt = "2030-01-01T00:00:00Z";
    c.change(in);

    // Joins the index's raw blocks into one string. Comparing it before and after shows whether
    // the index was written at all, even if the same words were put back.
    const std::string fts = "SELECT group_concat(id || ':' || hex(block), ',') FROM feed_items_fts_data";
    const auto indexBefore = queryTexts(db(), fts);
    // total_changes() counts the rows changed on the connection since it was opened. The SELECTs
    // in between add nothing, so the difference belongs to the merge.
    const int64_t changesBefore = queryInt(db(), "SELECT total_changes()");
    auto r = insert({withKeys(in, c.keys)}, c.rules);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, 0) << c.name;
    const int64_t changes = queryInt(db(), "SELECT total_changes()") - changesBefore;
    const bool keysChanged = c.wantKeys != c.storedKeys;
    // When neither the row nor the keys should change, the count must be exactly zero; an update
    // that writes the same values would already raise it.
    if (!c.rowWritten && !keysChanged) {
      EXPECT_EQ(changes, 0) << c.name;
    } else {
      EXPECT_GT(changes, 0) << c.name;
    }
    EXPECT_EQ(queryTexts(db(), fts) != indexBefore, c.indexWritten) << c.name;

    FeedItem want = stored;
    c.want(want);
    auto got = GetItem(ctx_, db(), stored.ID);
    ASSERT_TRUE(got) << c.name;
    // Compares whole items, so the kept Read flag and fetch time are covered along with the fields
    // the case changes.
    EXPECT_EQ(*got, want) << c.name;
    std::vector<std::string> wantKeys;
    for (const std::string& key : c.wantKeys) wantKeys.push_back(fmt::format("{}:{}", stored.ID, key));
    EXPECT_EQ(queryTexts(db(), fmt::format("SELECT item_id || ':' || group_key FROM feed_item_groups WHERE item_id "
                                           "= {} ORDER BY group_key",
                                           stored.ID)),
              wantKeys)
        << c.name;
    // Checked in each case, so a row update that skips the full-text work must still leave columns
    // that fit the merged text.
    const SearchTexts t = searchTextValues(want.Title, want.Description, want.Content);
    EXPECT_EQ(queryTexts(db(), fmt::format("SELECT search_text || '|' || search_text_exact || '|' || title_sort FROM "
                                           "feed_items WHERE id = {}",
                                           stored.ID)),
              std::vector<std::string>{t.folded + "|" + t.exactText + "|" + text::Fold(want.Title)})
        << c.name;
    // Earlier cases leave items with the same title in the store, so the search can return
    // several, and only this item's ID is counted. There are nine cases, so a limit of 10 cannot
    // push it out.
    auto found = SearchItemsFolded(ctx_, db(), want.Title, 10);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(std::count_if(found->begin(), found->end(), [&](const FeedItem& f) { return f.ID == stored.ID; }), 1)
        << c.name;
    execSQL(db(), "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
  }
}

// The second call has the same feed ID and GUID and therefore merges. The index has to drop the
// old words as well as take in the new ones.
TEST_F(InsertTest, MergedTextIsFoundAndTheOldIsNot) {
  FeedItem it = makeItem(1, "g", "Stari naslov");
  ASSERT_TRUE(insert({withKeys(it)}));
  it.Title = "Potpuno drugo";
  ASSERT_TRUE(insert({withKeys(it)}));
  auto found = SearchItemsFolded(ctx_, db(), "stari", 10);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  found = SearchItemsFolded(ctx_, db(), "drugo", 10);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 1u);
}

TEST_F(InsertTest, MergedMembershipsWithoutRules) {
  FeedItem base = makeItem(1, "g", "Naslov");
  base.Description = "opis";
  base.Content = "sadrzaj";
  ASSERT_TRUE(insert({withKeys(base, {"old"})}));

  struct Case {
    const char* name;
    std::string title, description, content;
    std::vector<std::string> want;
  };
  // The cases run in order on one stored item. The first three must leave both its text and its
  // key as they were, so each starts from the same state; the replacing case has to be last.
  // "kratak" has 6 characters against the 7 of "sadrzaj" and loses, so that item does not carry
  // the merged text.
  const std::vector<Case> cases = {
      {"empty description over a stored one keeps them", "Naslov", "", "sadrzaj", {"1:old"}},
      {"empty title keeps them", "", "opis", "sadrzaj", {"1:old"}},
      {"content that did not win keeps them", "Naslov", "opis", "kratak", {"1:old"}},
      {"the full text replaces them", "Naslov", "opis", "sadrzaj", {"1:new", "1:new/sub"}},
  };
  for (const Case& c : cases) {
    FeedItem in = base;
    in.Title = c.title;
    in.Description = c.description;
    in.Content = c.content;
    ASSERT_TRUE(insert({withKeys(in, {"new", "", "new/sub"})})) << c.name;
    EXPECT_EQ(memberships(), c.want) << c.name;
  }
}

TEST_F(InsertTest, MergedMembershipsWithRules) {
  // A group with a subfilter: text with "fudbal" gives "sport", and if "liga" occurs as well, also
  // "sport/liga", the two keys joined by a slash.
  rules::Group g;
  g.Key = "sport";
  g.Label = "Sport";
  rules::Rule fudbal;
  fudbal.Include = {"fudbal"};
  g.Rules = {fudbal};
  rules::Subfilter sub;
  sub.Key = "liga";
  sub.Label = "Liga";
  rules::Rule liga;
  liga.Include = {"liga"};
  sub.Rules = {liga};
  g.Subfilters = {sub};
  auto r = rules::New({g});
  ASSERT_OK(r);

  FeedItem it = makeItem(1, "g", "Vesti");
  ASSERT_TRUE(insert({withKeys(it, {"stale"})}, &*r));
  EXPECT_EQ(memberships(), std::vector<std::string>{"1:stale"});  // a new item takes its keys as given

  it.Title = "";  // blank: the stored title stays and the rules see the merged text
  // Cyrillic text against rules written in Latin letters: both words must match across the
  // scripts.
  it.Description = "Фудбал и лига";
  ASSERT_TRUE(insert({withKeys(it, {"ignored"})}, &*r));
  EXPECT_EQ(memberships(), (std::vector<std::string>{"1:sport", "1:sport/liga"}));

  it.Description = "";
  // The incoming texts alone match no rule. The keys survive only if the rules are given the
  // merged text, with the stored description in it.
  it.Content = "nešto sasvim treće, duže od opisa";
  // The stored description stays and still matches.
  ASSERT_TRUE(insert({withKeys(it)}, &*r));
  EXPECT_EQ(memberships(), (std::vector<std::string>{"1:sport", "1:sport/liga"}));

  // Removes the last matching words from the stored row. The next merge then finds no group, so
  // both memberships go, and the incoming "x" is not used in their place.
  execSQL(db(), "UPDATE feed_items SET description = ''");
  ASSERT_TRUE(insert({withKeys(it, {"x"})}, &*r));
  EXPECT_TRUE(memberships().empty());
}

TEST_F(InsertTest, FailingMembershipInsertStoresNothing) {
  ASSERT_TRUE(insert({withKeys(makeItem(1, "kept", "Pre"))}));
  // Makes the membership insert fail for one chosen key, so the error comes in the middle of a
  // call that has other work to store.
  execSQL(db(),
          "CREATE TRIGGER refuse BEFORE INSERT ON feed_item_groups WHEN new.group_key = 'boom' "
          "BEGIN SELECT RAISE(ABORT, 'membership refused'); END");
  FeedItem merged = makeItem(1, "kept", "Posle");
  // The list holds a new item and a merge before the failing item and another new item after it,
  // so the rollback has to cover inserts and merges alike.
  auto n = insert({withKeys(makeItem(1, "a", "A"), {"ok"}), withKeys(merged), withKeys(makeItem(1, "b", "B"), {"boom"}),
                   withKeys(makeItem(1, "c", "C"))});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "membership refused");
  // The trigger's own message reaches the caller, while the merged title "Posle" and the new item
  // "a" are both gone again.
  EXPECT_EQ(queryTexts(db(), "SELECT guid || ':' || title FROM feed_items"), std::vector<std::string>{"kept:Pre"});
  EXPECT_TRUE(memberships().empty());
  // The connection is free again and the lock released.
  auto ok = insert({withKeys(makeItem(1, "d", "D"), {"fine"})});
  // Would fail or block if the aborted call had left its transaction open or kept the write lock.
  ASSERT_OK(ok);
  EXPECT_EQ(*ok, 1);
}

TEST_F(InsertTest, CancelledInsertStoresNothing) {
  std::vector<FeedItemWithGroups> batch;
  // Enough work to outlast the short deadline below: 20,000 items with a 200-byte description
  // each, about 4 MB in descriptions alone.
  for (int i = 0; i < 20000; ++i) {
    FeedItem it = makeItem(1, fmt::format("g{}", i), fmt::format("Naslov broj {} sa nešto teksta", i));
    it.Description = std::string(200, 'x');
    batch.push_back(withKeys(std::move(it), {"k"}));
  }
  // The deadline applies to this call only. The checks afterwards go through the fixture's store
  // without the expired context.
  auto [ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(20));
  auto n = InsertItemsWithGroupsWithRules(ctx, db(), batch, nullptr);
  // A machine fast enough to finish in 20 ms would fail here, with a message that says so, rather
  // than at the row counts.
  ASSERT_FALSE(n) << "the batch finished before its deadline";
  EXPECT_TRUE(Is(n.error(), ErrDeadlineExceeded())) << n.error().message();
  // Both tables must be empty, so items handled before the deadline are rolled back together with
  // their memberships.
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_items"), 0);
  EXPECT_EQ(queryInt(db(), "SELECT COUNT(*) FROM feed_item_groups"), 0);
}

}  // namespace
}  // namespace tarvo::database
