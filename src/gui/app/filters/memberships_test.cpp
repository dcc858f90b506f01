/*
 * Checks filter memberships against a real store in a temporary folder, from single passes over
 * the items to full reloads of the filter files. A fixture builds a desktop with a recording view
 * on that store. Tests tag items with chosen keys, set the rule set directly or through files, run
 * a desktop call or a pass, and read the memberships and the stored signature back. The pass hook
 * lets a test count the items reached, move the filter generation in mid-pass or throw. Worker
 * results arrive through the event loop, so a test has to spin it before it looks at the outcome.
 */
#include "gui/app/filters/memberships.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <filesystem>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "database/database.hpp"
#include "database/database_testing.hpp"
#include "filterstore/lock_testing.hpp"
#include "filterstore/store.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/testing/files.hpp"
#include "gui/app/view_testing.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps the event loop running while it waits, since workers hand their results back as posted
// events. It gives up after 20 seconds and returns false, so callers assert on the result.
bool spinUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

rules::Rule rule(std::vector<std::string> include) {
  rules::Rule r;
  r.Include = std::move(include);
  return r;
}

// The words of `include` form one rule, and each pair in `subs` is a subfilter's key with its
// single word. Memberships of a subfilter are stored under the joined key, such as "sport/fudbal".
rules::Group group(const std::string& key, std::vector<std::string> include,
                   std::vector<std::pair<std::string, std::string>> subs = {}) {
  rules::Group g;
  g.Key = key;
  g.Label = key;
  g.Rules = {rule(std::move(include))};
  for (auto& [k, word] : subs) {
    rules::Subfilter s;
    s.Key = k;
    s.Label = k;
    s.Rules = {rule({word})};
    g.Subfilters.push_back(std::move(s));
  }
  return g;
}

// Goes through rules::New, so the groups are prepared as a desktop's rule set has them, and
// returns the shared constant form that desktop::ruleSet holds.
std::shared_ptr<const rules::Rules> ruleSet(const std::vector<rules::Group>& groups) {
  auto r = rules::New(groups);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return std::make_shared<const rules::Rules>(std::move(*r));
}

// The desktop works on a pointer to the fixture's database, so the database is opened before the
// desktop is built and closed after it is gone.
class Memberships : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test's name give each running test a folder of its own; what an
    // earlier run with the same name left is removed first.
    root_ = fs::temp_directory_path() / ("tarvo-members-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    auto db = database::OpenContext(Context::Background(), (root_ / "store.db").string());
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
    desktopFiles files;
    files.filtersDir = (root_ / "filters").string();
    files.sourcesPath = (root_ / "sources.yaml").string();
    d_ = std::make_unique<desktop>(&*db_, files, appconfig::Config{}, nullptr);
    auto v = std::make_unique<testing::recordingView>();
    // Taken before the view is moved into the desktop, which owns it from then on, so that tests
    // can still read the recorded status line.
    view_ = v.get();
    view_->reload = [this](bool toTop) { d_->reloadNews(toTop); };
    d_->attach(std::move(v));
    // Background work takes its context from shutdownContext(), so this has to come before a test
    // starts a worker.
    d_->makeShutdownContext();
    // Several tests compare Serbian texts. The language is set again in TearDown because one test
    // switches to English.
    setLanguage("sr");
  }
  void TearDown() override {
    // The hook is one static object for the whole process, and the tests' lambdas refer to their
    // own locals, so it must not survive into the next test.
    membershipPassHookForTesting() = nullptr;
    if (d_) {
      // Workers use both the desktop and the database: they are told to stop and joined before the
      // desktop goes, and only then is the database closed.
      d_->shutdown();
      d_->joinThreads();
      d_.reset();
    }
    db_.reset();
    fs::remove_all(root_);
    setLanguage("sr");
  }

  // Items with these titles, stored with the given memberships; returns their IDs.
  std::vector<int64_t> addItems(const std::vector<std::string>& titles, const std::vector<std::string>& keys = {}) {
    std::vector<database::FeedItemWithGroups> items;
    for (const std::string& t : titles) {
      database::FeedItemWithGroups it;
      it.Item.FeedID = 1;
      // The counter runs on across calls within a test, so no two items share a GUID.
      it.Item.GUID = "g" + std::to_string(next_++);
      it.Item.Title = t;
      it.Item.FetchedAt = "2026-01-01T00:00:00Z";
      it.GroupKeys = keys;
      items.push_back(std::move(it));
    }
    // No rules are passed, so the items carry just the given keys, even ones no filter would give
    // them. Tests use this to plant wrong or stale memberships.
    EXPECT_TRUE(database::InsertItemsWithGroupsWithRules(Context::Background(), *db_, items, nullptr));
    std::vector<int64_t> ids;
    auto max = database::MaxItemID(Context::Background(), *db_);
    // The new items are taken to be the newest IDs in one unbroken run: three titles with a
    // highest ID of 5 give 3, 4 and 5.
    for (int64_t id = *max - static_cast<int64_t>(titles.size()) + 1; id <= *max; ++id) ids.push_back(id);
    return ids;
  }

  // Reads memberships through the search by group key. The limit of -1 lifts the row limit, which
  // the test with more than 2000 items relies on.
  std::vector<int64_t> members(const std::string& key) {
    database::SearchQuery q;
    q.GroupKey = key;
    q.Limit = -1;
    q.Sort = "date_asc";
    auto r = database::Search(Context::Background(), *db_, q);
    EXPECT_TRUE(r);
    std::vector<int64_t> ids;
    for (const auto& it : *r) ids.push_back(it.ID);
    // The items of addItems share one fetch time, so the date order says nothing about IDs;
    // sorting makes the result comparable with ascending lists.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The outer result tells whether the read worked, the inner optional whether a signature was
  // ever stored; nullopt means none was.
  std::optional<std::string> signature() {
    auto r = database::GetState(Context::Background(), *db_, database::FilterGroupsSignatureKey);
    EXPECT_TRUE(r);
    return *r;
  }

  // No running worker does not mean that the callbacks it posted have run. A failed assertion here
  // leaves only this helper, not the calling test.
  void waitForWorkers() { ASSERT_TRUE(spinUntil([&] { return d_->runningWorkers() == 0; })); }

  fs::path root_;
  // Declared before the desktop, so it is also destroyed after it when TearDown did not get to
  // reset them.
  std::optional<database::DB> db_;
  std::unique_ptr<desktop> d_;
  testing::recordingView* view_ = nullptr;
  int next_ = 0;
};

TEST_F(Memberships, OnePassOverTheItemsForAllGroups) {
  addItems({"sport a", "sport b", "vreme"});
  std::vector<rules::Group> groups;
  for (int i = 0; i < 12; ++i) groups.push_back(group("g" + std::to_string(i), {"sport"}));
  auto rules = ruleSet(groups);
  std::vector<int64_t> seen;
  membershipPassHookForTesting() = [&](int64_t id) { seen.push_back(id); };
  // Zero is the generation a new desktop starts with. With any other current value the rebuild
  // would stop early and answer false.
  auto current = d_->rebuildGroupMemberships(Context::Background(), rules->Groups, 0);
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_TRUE(*current);
  // The pass calls the hook once per item however many groups there are. Twelve groups over three
  // items give 3 calls here, where a pass per group would give 36.
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
  for (const auto& g : rules->Groups) EXPECT_EQ(members(g.Key), (std::vector<int64_t>{1, 2})) << g.Key;
}

// The one pass through the indexed rule set records what matching each
// group and subfilter on its own (the old path) gives, on a store of mixed
// texts larger than one chunk.
TEST_F(Memberships, RebuildMatchesEachGroupsOwnMatchAcrossChunks) {
  // 2000 + 123 titles make two chunks. The first is large enough to be split among threads, while
  // the second, with 123 items, is below the 256 that parallel matching needs and stays on the
  // calling thread.
  std::vector<std::string> titles;
  const std::string words[] = {"sport fudbal", "Sport TENIS", "politika", "fudbal", "vreme sport",
                               "СПОРТ фудбал", "C++ i C#", "Šah i šahovski turnir", "", "politikant"};
  for (int i = 0; i < kMembershipChunkItems + 123; ++i) titles.push_back(words[i % 10] + " " + std::to_string(i));
  // Plants two kinds of leftovers on every item: a key no filter defines, and a subfilter key that
  // the filter "sport" no longer has.
  addItems(titles, {"stale", "sport/old"});
  // With case and script both significant, only the texts spelled "Sport" in Latin letters fit,
  // not "sport" or the Cyrillic "СПОРТ".
  rules::Group exact = group("exact", {"Sport"});
  exact.CaseSensitive = true;
  exact.DistinguishScripts = true;
  rules::Group both = group("both", {"sport"});
  // A second rule together with RequireAll: an item needs both "sport" and "fudbal", where the
  // filter would otherwise take either.
  both.Rules.push_back(rule({"fudbal"}));
  both.RequireAll = true;
  auto rules = ruleSet({group("sport", {"sport"}, {{"fudbal", "fudbal"}, {"tenis", "tenis"}}),
                        group("p", {"politika"}), exact, both, group("lang", {"c++", "c#"}), group("sah", {"šah"})});
  auto current = d_->rebuildGroupMemberships(Context::Background(), rules->Groups, 0);
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_TRUE(*current);

  std::map<std::string, std::vector<int64_t>> want;
  ASSERT_TRUE(database::EachItem(Context::Background(), *db_, [&](const database::FeedItem& it) -> Result<bool> {
    const rules::Item item{it.Title, it.Description, it.Content};
    for (const rules::Group& g : rules->Groups) {
      // A subfilter counts only on items its group matched, so the expectation skips the
      // subfilters of a group that did not match, as the pass does.
      if (!g.Match(item)) continue;
      want[g.Key].push_back(it.ID);
      for (const rules::Subfilter& sub : g.Subfilters) {
        if (sub.Match(item)) want[rules::SubfilterKey(g.Key, sub.Key)].push_back(it.ID);
      }
    }
    return true;
  }));
  // Six groups and two subfilters. A key without a match would be absent from the map and so go
  // unchecked below; the count rules that out.
  ASSERT_EQ(want.size(), 8u);
  for (const auto& [key, ids] : want) EXPECT_EQ(members(key), ids) << key;
  // A stale subfilter of a rebuilt group goes; keys of no filter are the
  // clean-up's business, not the rebuild's.
  EXPECT_TRUE(members("sport/old").empty());
  EXPECT_EQ(members("stale").size(), titles.size());
}

// One filter's pass reads only what the full-text index offers for its
// words, and the rows the index does not fully cover: on texts where the
// folded fields, the joined search text and the index's own folding part
// ways, it gives exactly what matching every item gives. Filters that give
// no words read every item.
TEST_F(Memberships, OneFiltersCandidatesGiveWhatEveryItemGives) {
  using namespace std::string_literals;
  struct Text {
    std::string title, description, content;
  };
  // The NULs are appended to std::string values, because converting a plain literal would cut the
  // text at the first one.
  const std::vector<Text> texts = {
      {"sport danas", "", ""},
      {"uvod"s + '\0' + " sport", "", ""},                // NUL before the word: the index stops there
      {"x", "a"s + '\0' + "b", "posle sport"},            // NUL in another field
      {"fud", "bal", ""},                                 // a word split across fields
      {"kafe", "\u0301sport", ""},                        // a mark opens a field after a letter
      {"s\u030Ckola i \u0160KOLA", "", ""},               // decomposed and capital
      {"СПОРТ и ТЕНИС", "", ""},                          // Cyrillic
      {"Ђорђе", "ЏАК", "Љубав"},                          // digraphs
      {"sport\u2000x", "\u00A0sport\u3000", "\tsport\n"},  // white space of other kinds
      {"e\xFF\u0301sport", "\xE2\x82sport", "sp\xC3ort"},  // undecodable bytes
      {"novi-sad", "Novi  Sad", "NOVI SADNIK"},
      {"A+ ocena", "C++ i C#", "plus minus"},
      {"sportisti", "posrbljen", "Srbija"},
      {"\u1100\u1161\u1102\u1161\u1103\u1161", "", ""},  // Hangul jamo, composed by NFC
      {"İSTANBUL", "ΣΟΦΙΑ", "ﬁlm"},                       // dotted capital I, Greek, a ligature
      {"eu fondovi", "gas", "gasovod"},
      {"Sport i SPORT", "", ""},
      {"", "", ""},
  };
  // Built by hand because these items need a description and a content, which addItems does not
  // fill.
  std::vector<database::FeedItemWithGroups> batch;
  for (const Text& t : texts) {
    database::FeedItemWithGroups it;
    it.Item.FeedID = 1;
    it.Item.GUID = "g" + std::to_string(next_++);
    it.Item.Title = t.title;
    it.Item.Description = t.description;
    it.Item.Content = t.content;
    it.Item.FetchedAt = "2026-01-01T00:00:00Z";
    batch.push_back(std::move(it));
  }
  // Items that match none of the filters, so that the candidates are few.
  for (int i = 0; i < 100; ++i) {
    database::FeedItemWithGroups it;
    it.Item.FeedID = 1;
    it.Item.GUID = "g" + std::to_string(next_++);
    it.Item.Title = "ostalo " + std::to_string(i);
    it.Item.FetchedAt = "2026-01-01T00:00:00Z";
    batch.push_back(std::move(it));
  }
  ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(Context::Background(), *db_, batch, nullptr));
  const auto count = static_cast<int64_t>(batch.size());

  // Takes the group by value and returns the changed copy, so a filter with extra settings can
  // stand directly in the list of cases.
  auto with = [](rules::Group g, auto change) {
    change(g);
    return g;
  };
  struct Case {
    rules::Group group;
    bool everyItem;  // the filter gives no words: its pass reads every item
  };
  const std::vector<Case> cases = {
      {group("word", {"sport"}), false},
      {group("prefix", {"sportis", "Srbij"}), false},
      {group("phrase", {"novi sad"}), false},
      {group("folded", {"škola", "djordje", "dzak", "ljubav", "tenis"}), false},
      {group("joined", {"fudbal", "bal"}), false},
      {group("mark", {"kafe"}), false},
      {group("sign-and-word", {"A+ ocena"}), false},
      {group("other-scripts", {"istanbul", "σοφια", "film", "가나다"}), false},
      {group("subfilters", {"sport", "tenis"}, {{"t", "tenis"}, {"c", "sport"}}), false},
      {with(group("require-all", {"eu"}), [](rules::Group& g) {
         // Both rules must match, so "fondovi" alone can narrow the candidates. In the filter
         // "short" below, where either word is enough, "eu" takes part as well and every item is
         // read.
         g.Rules.push_back(rule({"fondovi"}));
         g.RequireAll = true;
       }),
       false},
      {group("short", {"eu", "gas"}), true},
      {group("signs", {"c++"}), true},
      {group("plus-word", {"plus"}), true},
      {with(group("case", {"Sport"}), [](rules::Group& g) { g.CaseSensitive = true; }), true},
      {with(group("scripts", {"sport"}), [](rules::Group& g) { g.DistinguishScripts = true; }), true},
  };
  auto maxID = database::MaxItemID(Context::Background(), *db_);
  ASSERT_TRUE(maxID);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group.Key);
    auto prepared = rules::New({c.group});
    ASSERT_TRUE(prepared) << prepared.error().message();
    const rules::Group& g = prepared->Groups.front();
    // The expectation comes from matching every stored item on its own, without the word index or
    // the shared rule set, so it does not depend on what is being tested.
    keyItems want;
    ASSERT_TRUE(database::EachItem(Context::Background(), *db_, [&](const database::FeedItem& it) -> Result<bool> {
      const rules::Item item{it.Title, it.Description, it.Content};
      if (!g.Match(item)) return true;
      want[g.Key].push_back(it.ID);
      for (const rules::Subfilter& sub : g.Subfilters) {
        if (sub.Match(item)) want[rules::SubfilterKey(g.Key, sub.Key)].push_back(it.ID);
      }
      return true;
    }));
    // An empty expectation would also equal the result of a pass that found nothing by mistake.
    EXPECT_FALSE(want.empty());
    auto pass = matchGroupUpTo(Context::Background(), *db_, g, *maxID, [] { return true; });
    ASSERT_TRUE(pass) << pass.error().message();
    EXPECT_EQ(pass->groups.front(), want);
    // The memberships are the same whichever way the pass went, so only the number of items read
    // shows whether it took the candidates or every item.
    if (c.everyItem) {
      EXPECT_EQ(pass->itemsRead, count);
    } else {
      // The 18 texts and 100 fillers make 118 items, so the bound is 118 / 3 = 39. matchGroupUpTo
      // turns to reading every item once the candidates exceed that same third of the highest ID.
      EXPECT_LT(pass->itemsRead, count / 3);
    }
  }

  // A row without its search text (a writer that left it out) is read too.
  database::testing::execSQL(*db_, "UPDATE feed_items SET search_text = NULL WHERE title = 'sport danas'");
  auto prepared = rules::New({group("word", {"sport"})});
  ASSERT_TRUE(prepared);
  auto pass = matchGroupUpTo(Context::Background(), *db_, prepared->Groups.front(), *maxID, [] { return true; });
  ASSERT_TRUE(pass) << pass.error().message();
  const std::vector<int64_t>& found = pass->groups.front()["word"];
  // ID 1 is "sport danas", the first item inserted and the one whose search text was just removed.
  EXPECT_NE(std::find(found.begin(), found.end(), 1), found.end());
}

TEST_F(Memberships, SignatureMatchNeitherRebuildsNorReloads) {
  // The filter looks for "nikad", which the item does not contain, so a rebuild would delete this
  // membership. That it survives shows that none took place.
  addItems({"sport"}, {"bogus"});
  d_->ruleSet = ruleSet({group("bogus", {"nikad"})});
  // The stored signature equals the fingerprint of the current rules, which lets the start-up
  // check mark the tags ready and return before any pass.
  ASSERT_TRUE(database::SetState(Context::Background(), *db_, database::FilterGroupsSignatureKey,
                                 d_->ruleSet->Fingerprint()));
  bool rebuilt = false;
  membershipPassHookForTesting() = [&](int64_t) { rebuilt = true; };
  const uint64_t reloads = d_->reloadGeneration.load();
  d_->ensureGroupMemberships();
  waitForWorkers();
  QTest::qWait(50);  // a posted reload would have run
  EXPECT_TRUE(d_->filterTagsReady.load());
  EXPECT_FALSE(rebuilt);
  EXPECT_EQ(members("bogus"), std::vector<int64_t>{1});
  EXPECT_EQ(d_->reloadGeneration.load(), reloads);
}

TEST_F(Memberships, SignatureMismatchRebuildsAndStoresIt) {
  // Both items carry the key, but only the first contains the word; the rebuild has to take it
  // away from item 2.
  addItems({"sport", "vreme"}, {"sport"});
  d_->ruleSet = ruleSet({group("sport", {"sport"})});
  ASSERT_TRUE(database::SetState(Context::Background(), *db_, database::FilterGroupsSignatureKey, "old"));
  d_->ensureGroupMemberships();
  waitForWorkers();
  EXPECT_TRUE(d_->filterTagsReady.load());
  EXPECT_EQ(members("sport"), std::vector<int64_t>{1});
  EXPECT_EQ(signature(), d_->ruleSet->Fingerprint());
}

TEST_F(Memberships, EmptyRulesStoreTheSignatureWithoutRebuild) {
  addItems({"sport"}, {"left"});
  d_->ruleSet = ruleSet({});
  // An empty rule set still has a fingerprint, without which there would be no signature to store
  // and the test would prove nothing.
  ASSERT_FALSE(d_->ruleSet->Fingerprint().empty());
  d_->ensureGroupMemberships();
  waitForWorkers();
  EXPECT_TRUE(d_->filterTagsReady.load());
  EXPECT_EQ(signature(), d_->ruleSet->Fingerprint());
  // The start-up check does not clean up keys without a filter, so the leftover stays.
  EXPECT_EQ(members("left"), std::vector<int64_t>{1});
}

TEST_F(Memberships, GenerationMovedMidPassStopsWithoutWriting) {
  addItems({"sport", "sport", "sport"}, {"g0", "g8"});
  std::vector<rules::Group> groups;
  // No title contains "nikad", so any group the rebuild wrote would lose its three memberships.
  // Checking g0 and g8 covers the first and the last group in writing order.
  for (int i = 0; i < 9; ++i) groups.push_back(group("g" + std::to_string(i), {"nikad"}));
  d_->ruleSet = ruleSet(groups);
  int seen = 0;
  // A filter saved when the pass reaches its second item.
  membershipPassHookForTesting() = [&](int64_t) {
    // The hook runs before the pass asks whether it is still current, so the change is noticed at
    // this same item and the third is never reached.
    if (++seen == 2) nextGeneration(d_->filterGeneration);
  };
  d_->ensureGroupMemberships();
  waitForWorkers();
  EXPECT_EQ(seen, 2);  // the pass ended within one item
  EXPECT_FALSE(d_->filterTagsReady.load());
  EXPECT_EQ(signature(), std::nullopt);
  EXPECT_EQ(members("g0"), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(members("g8"), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(Memberships, CleanupsAndDeletionsOfUnusedKeys) {
  addItems({"a", "b"}, {"keep", "keep/sub", "keep/gone", "gone", "gone/sub"});
  d_->ruleSet = ruleSet({group("keep", {"x"}, {{"sub", "y"}})});
  ASSERT_TRUE(d_->cleanupGroupTagsForCurrentRules(Context::Background()));
  EXPECT_EQ(members("keep").size(), 2u);
  EXPECT_EQ(members("keep/sub").size(), 2u);
  EXPECT_TRUE(members("keep/gone").empty());
  EXPECT_TRUE(members("gone").empty());
  EXPECT_TRUE(members("gone/sub").empty());

  // A key defined again keeps its memberships; a subfilter key without the
  // whole-group flag removes only itself; a group key with it all below.
  ASSERT_TRUE(d_->deleteUnusedFilterMemberships(Context::Background(), "keep", true));
  EXPECT_EQ(members("keep").size(), 2u);
  // The new set no longer defines "keep", so the same kind of call that just left its memberships
  // alone may now delete them.
  d_->ruleSet = ruleSet({group("other", {"x"})});
  ASSERT_TRUE(d_->deleteUnusedFilterMemberships(Context::Background(), "keep/sub", false));
  EXPECT_TRUE(members("keep/sub").empty());
  EXPECT_EQ(members("keep").size(), 2u);
  // Puts a subfilter membership back, so that the deletion of the whole group has something below
  // the key to remove.
  addItems({"c"}, {"keep/sub"});
  ASSERT_TRUE(d_->deleteUnusedFilterMemberships(Context::Background(), "keep", true));
  EXPECT_TRUE(members("keep").empty());
  EXPECT_TRUE(members("keep/sub").empty());

  // The signature is stored only if it equals the fingerprint of the rules in force; any other
  // value leaves the state untouched.
  d_->setFilterStateIfCurrent(Context::Background(), "not the fingerprint");
  EXPECT_EQ(signature(), std::nullopt);
  d_->setFilterStateIfCurrent(Context::Background(), d_->ruleSet->Fingerprint());
  EXPECT_EQ(signature(), d_->ruleSet->Fingerprint());
}

TEST_F(Memberships, FilterFileCallsGiveUpWhileAnotherProcessHoldsTheStore) {
  const fs::path dir = root_ / "filters";
  testing::spit(dir / "k.yaml", "key: k\nlabel: K\nrules:\n  - include: [x]\n");
  const std::string before = testing::slurp(dir / "k.yaml");
  // Taking the lock file directly stands for the other process. The lock is held until the
  // returned object is destroyed.
  auto held = filterstore::acquireStoreLock(Context::Background(), dir.string());
  ASSERT_TRUE(held) << held.error().message();
  // Three calls that each wait 150 ms need about half a second, well under the 5 seconds allowed
  // below. With the default of 3000 ms they would need about 9.
  writable(*d_).filterFiles.lockWait = 150ms;
  rules::Group renamed = group("m", {"y"});
  const auto start = std::chrono::steady_clock::now();
  // The braces run all three calls, in this order, before the first result is looked at.
  for (const Status& st : {d_->saveFilterFile(group("k", {"y"})), d_->renameFilterFile("k", renamed),
                           d_->deleteFilterFile("k")}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "context deadline exceeded");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(testing::slurp(dir / "k.yaml"), before);
  EXPECT_FALSE(fs::exists(dir / "m.yaml"));
  { auto release = std::move(*held); }
  writable(*d_).filterFiles.lockWait = 10s;
  EXPECT_TRUE(d_->renameFilterFile("k", renamed));
  EXPECT_TRUE(fs::exists(dir / "m.yaml"));
  EXPECT_TRUE(d_->deleteFilterFile("m"));
  EXPECT_FALSE(fs::exists(dir / "m.yaml"));
}

// The reload's progress steps as (done, steps, step text), and whether a
// cancel button was ever shown.
struct progressLog {
  // A stage is entered when its count or label changes, so repeated reports of the same state do
  // not add entries.
  std::vector<std::tuple<int, int, std::string>> steps;
  bool cancelShown = false;
  int finished = 0;
  void attach(desktop& d) {
    // The callback holds a pointer to this log, which must stay in place while the desktop can
    // still report. The previous state lives in the callback itself, so attaching again starts
    // from a state that is not running.
    writable(d).filterFiles.progressChanged = [this, last = reloadProgress{}](const reloadProgress& p) mutable {
      cancelShown = cancelShown || p.cancelShown;
      // Reports without a step count are skipped. The first one of a run is kept even if it looks
      // like the last state seen, because that one was not running.
      if (p.running && p.steps > 0 && (p.done != last.done || p.stepText != last.stepText || !last.running)) {
        steps.emplace_back(p.done, p.steps, p.stepText.toStdString());
      }
      // Counts the change from running to stopped, so further reports after the end do not count
      // twice.
      if (!p.running && last.running) ++finished;
      last = p;
    };
  }
};

// Runs the callbacks queued for the end of the next news reload, as an
// applied reload does.
void applyNewsReload(desktop& d) { d.flushReloadDone(); }

TEST_F(Memberships, ReloadAllPicksUpFilesAddedAndRemovedOutside) {
  const fs::path dir = root_ / "filters";
  testing::spit(dir / "a.yaml", "key: a\nlabel: A\nrules:\n  - include: [sport]\n");
  testing::spit(dir / "b.yaml",
                "key: b\nlabel: B\nrules:\n  - include: [vreme]\nsubfilters:\n  - key: s\n    label: S\n"
                "    rules:\n      - include: [kiša]\n");
  auto loaded = filterstore::Load(dir.string());
  ASSERT_TRUE(loaded);
  d_->ruleSet = std::make_shared<const rules::Rules>(std::move(*loaded));
  addItems({"sport", "vreme kiša", "politika"});
  // Gives "b" and "b/s" real memberships first, so their absence after the reload shows that they
  // were removed.
  ASSERT_TRUE(d_->rebuildGroupMemberships(Context::Background(), d_->ruleSet->Groups, 0));
  ASSERT_EQ(members("b/s"), std::vector<int64_t>{2});

  // The folder now holds "a" and "c", while the rules in memory are still "a" and "b".
  testing::spit(dir / "c.yaml", "key: c\nlabel: C\nrules:\n  - include: [politika]\n");
  fs::remove(dir / "b.yaml");
  progressLog log;
  log.attach(*d_);
  const uint64_t generation = d_->filterGeneration.load();
  d_->reloadAll();
  ASSERT_TRUE(d_->refresh.refreshCancel.has_value());
  d_->reloadAll();  // a second one while it runs is run after it
  // At 3 of 4 the run waits for the news list, which happens only when applyNewsReload is called.
  // That leaves the state in the middle of the run open to inspection.
  ASSERT_TRUE(spinUntil([&] { return d_->filterFiles.progress.done == 3; }));
  EXPECT_TRUE(d_->refresh.refreshCancel.has_value());  // until the news list is applied
  // The status bar's progress display shows the run, without a cancel button
  // and with the fetch button off.
  EXPECT_TRUE(d_->refresh.display.progressVisible);
  EXPECT_FALSE(d_->refresh.display.cancelVisible);
  EXPECT_FALSE(d_->refresh.display.fetchEnabled);
  EXPECT_EQ(d_->refresh.display.counterText.toStdString(), "3/4");
  EXPECT_EQ(d_->refresh.display.stepText.toStdString(), "Učitavam vesti...");
  // Exactly one step: the run installed one rule set, and the second request has not started yet.
  EXPECT_EQ(d_->filterGeneration.load(), generation + 1);
  EXPECT_TRUE(d_->filterTagsReady.load());
  std::vector<std::string> keys;
  for (const auto& g : d_->ruleSet->Groups) keys.push_back(g.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c"}));
  bool listed = false;
  for (const navItem& item : d_->navigation.nav) listed = listed || item.key == "c";
  EXPECT_TRUE(listed);
  EXPECT_EQ(members("a"), std::vector<int64_t>{1});
  EXPECT_EQ(members("c"), std::vector<int64_t>{3});
  EXPECT_TRUE(members("b").empty());
  EXPECT_TRUE(members("b/s").empty());

  applyNewsReload(*d_);
  EXPECT_FALSE(d_->refresh.refreshCancel.has_value());
  EXPECT_FALSE(d_->filterFiles.progress.running);
  EXPECT_FALSE(d_->refresh.display.progressVisible);
  EXPECT_TRUE(d_->refresh.display.fetchEnabled);
  using step = std::tuple<int, int, std::string>;
  // The count 1 appears twice because cleaning and applying are two labels of one counted step.
  // The last entry keeps its label and only reaches 4.
  EXPECT_EQ(log.steps, (std::vector<step>{{0, 4, "Učitavam filtere..."},
                                         {1, 4, "Uklanjam stare oznake..."},
                                         {1, 4, "Primenjujem filtere..."},
                                         {2, 4, "Pripremam listu..."},
                                         {3, 4, "Učitavam vesti..."},
                                         {4, 4, "Učitavam vesti..."}}));
  EXPECT_FALSE(log.cancelShown);
  EXPECT_EQ(log.finished, 1);
  // The second request starts once the first has ended, and is run to its end.
  EXPECT_TRUE(d_->refresh.reloadAllRequested);
  // The finished run may have left its count behind, so the refresh slot must be taken as well
  // before this counts as the second run.
  ASSERT_TRUE(spinUntil([&] { return d_->refresh.refreshCancel.has_value() && d_->filterFiles.progress.done == 3; }));
  applyNewsReload(*d_);
  EXPECT_FALSE(d_->refresh.refreshCancel.has_value());
  EXPECT_EQ(log.finished, 2);
  waitForWorkers();
  EXPECT_EQ(signature(), d_->ruleSet->Fingerprint());

  // The same run in English.
  setLanguage("en");
  // Assigned in place, so the address the earlier callback holds stays valid; attach then replaces
  // that callback.
  log = progressLog{};
  log.attach(*d_);
  d_->reloadAll();
  // Read without spinning the event loop: reloadAll sets the status text before it returns.
  EXPECT_EQ(d_->filterFiles.progress.statusText.toStdString(), "Reloading filters...");
  ASSERT_TRUE(spinUntil([&] { return d_->filterFiles.progress.done == 3; }));
  applyNewsReload(*d_);
  EXPECT_EQ(log.steps, (std::vector<step>{{0, 4, "Loading filters..."},
                                         {1, 4, "Cleaning old filter tags..."},
                                         {1, 4, "Applying filters..."},
                                         {2, 4, "Preparing list..."},
                                         {3, 4, "Loading news..."},
                                         {4, 4, "Loading news..."}}));
}

TEST_F(Memberships, ReloadAllEndsWithoutChangeOnABrokenFileOrNewerRules) {
  const fs::path dir = root_ / "filters";
  testing::spit(dir / "a.yaml", "key: a\nlabel: A\nrules:\n  - include: [sport]\n");
  auto loaded = filterstore::Load(dir.string());
  ASSERT_TRUE(loaded);
  // Kept to compare pointers later: the same object must still be installed, not merely an equal
  // rule set.
  auto before = std::make_shared<const rules::Rules>(std::move(*loaded));
  d_->ruleSet = before;
  addItems({"sport"}, {"a"});

  testing::spit(dir / "broken.yaml", "key: [unclosed\n");
  d_->reloadAll();
  ASSERT_TRUE(spinUntil([&] { return !d_->filterFiles.progress.running; }));
  EXPECT_TRUE(view_->statusLine.startsWith("Greška u filterima: ")) << view_->statusLine.toStdString();
  EXPECT_EQ(d_->ruleSet, before);
  EXPECT_FALSE(d_->refresh.refreshCancel.has_value());
  fs::remove(dir / "broken.yaml");

  // A filter saved while the reload rebuilds: the reload starts again and
  // installs what the files hold then.
  testing::spit(dir / "c.yaml", "key: c\nlabel: C\nrules:\n  - include: [x]\n");
  std::atomic<int> bumps{0};
  membershipPassHookForTesting() = [&](int64_t) {
    // fetch_add returns the old value, so only the first item reached moves the generation. The
    // first attempt becomes outdated and the next one runs undisturbed.
    if (bumps.fetch_add(1) == 0) nextGeneration(d_->filterGeneration);
  };
  d_->reloadAll();
  ASSERT_TRUE(spinUntil([&] { return d_->filterFiles.progress.done == 3; }));
  applyNewsReload(*d_);
  ASSERT_TRUE(spinUntil([&] { return !d_->refresh.refreshCancel.has_value(); }));
  ASSERT_EQ(d_->ruleSet->Groups.size(), 2u);
  EXPECT_EQ(d_->ruleSet->Groups[1].Key, "c");
  EXPECT_EQ(members("a"), std::vector<int64_t>{1});
  waitForWorkers();
  EXPECT_EQ(signature(), d_->ruleSet->Fingerprint());

  // Filters that change under every attempt: it gives up and says so.
  const auto installed = d_->ruleSet;
  // Now every item reached moves the generation, so each attempt is outdated by its own pass and
  // no rule set can be installed.
  membershipPassHookForTesting() = [&](int64_t) { nextGeneration(d_->filterGeneration); };
  view_->statusLine.clear();
  d_->reloadAll();
  ASSERT_TRUE(spinUntil([&] { return !d_->refresh.refreshCancel.has_value() && d_->runningWorkers() == 0; }));
  EXPECT_EQ(d_->ruleSet, installed);
  EXPECT_TRUE(view_->statusLine.startsWith("Greška u filterima: ")) << view_->statusLine.toStdString();
}

TEST_F(Memberships, ReloadAllAskedForDuringARunFollowsIt) {
  const fs::path dir = root_ / "filters";
  testing::spit(dir / "a.yaml", "key: a\nlabel: A\nrules:\n  - include: [sport]\n");
  addItems({"sport"});
  // A refresh is running: the reload waits for its end instead of being lost.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Takes the refresh slot that a reload needs, as a running fetch does.
  d_->beginRefresh(cancel, 1, QStringLiteral("Preuzimam"));
  d_->reloadAll();
  // The request is only noted: no worker may start while the slot is taken. finishRefresh then
  // starts it.
  EXPECT_EQ(d_->runningWorkers(), 0);
  d_->finishRefresh();
  ASSERT_TRUE(spinUntil([&] { return d_->filterFiles.progress.done == 3; }));
  applyNewsReload(*d_);
  ASSERT_TRUE(d_->ruleSet);
  ASSERT_EQ(d_->ruleSet->Groups.size(), 1u);
  EXPECT_EQ(members("a"), std::vector<int64_t>{1});
  // It ran once: the end of that run asks for nothing more.
  ASSERT_TRUE(spinUntil([&] { return !d_->refresh.refreshCancel.has_value() && d_->runningWorkers() == 0; }));
  // Gives a second run that was wrongly queued the chance to start before the slot is checked
  // again.
  QCoreApplication::processEvents();
  EXPECT_FALSE(d_->refresh.refreshCancel.has_value());
}

TEST_F(Memberships, AReloadWorkerLeftByAnExceptionEndsAndSaysSo) {
  const fs::path dir = root_ / "filters";
  testing::spit(dir / "a.yaml", "key: a\nlabel: A\nrules:\n  - include: [sport]\n");
  addItems({"sport"});
  // The hook is called on the worker's own thread inside the pass, so the exception unwinds
  // through the locks the rebuild holds.
  membershipPassHookForTesting() = [](int64_t) { throw std::runtime_error("boom"); };
  d_->reloadAll();
  ASSERT_TRUE(spinUntil([&] { return !d_->refresh.refreshCancel.has_value(); }));
  // The status line carries a general message, not the exception's own text "boom".
  EXPECT_EQ(view_->statusLine.toStdString(), "Greška u filterima: filter reload stopped unexpectedly");
  // Nothing is left held: the next reload runs through.
  membershipPassHookForTesting() = nullptr;
  d_->reloadAll();
  // A lock or refresh slot still held from the failed run would keep this one from getting to step
  // 3.
  ASSERT_TRUE(spinUntil([&] { return d_->filterFiles.progress.done == 3; }));
  applyNewsReload(*d_);
  EXPECT_EQ(members("a"), std::vector<int64_t>{1});
}

}  // namespace
}  // namespace tarvo::gui
