#include "gui/app/filters/refilter.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "filterstore/store.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/filters/filter_edit.hpp"
#include "gui/app/filters/memberships.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/view_testing.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

// A desktop over a fresh folder with a store, a filters folder and
// "sources.yaml", its view a recordingView.
class filterDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = (std::filesystem::temp_directory_path() / "tarvo-refilter-XXXXXX").string();
    ASSERT_NE(mkdtemp(path.data()), nullptr);
    dir_ = path;
    auto db = database::OpenContext(Context::Background(), dir_ + "/store.db");
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
  }
  void TearDown() override {
    if (d_) {
      d_->shutdown();
      d_->joinThreads();
      d_.reset();
    }
    view_ = nullptr;
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The desktop over the folder with these filters (also written as files).
  desktop& makeDesktop(const std::vector<rules::Group>& groups = {}) {
    auto rs = rules::New(groups);
    EXPECT_TRUE(rs) << rs.error().message();
    for (const auto& g : rs->Groups) EXPECT_TRUE(filterstore::Save(filtersDir(), g));
    desktopFiles files{dir_ + "/config.yaml", filtersDir(), dir_ + "/sources.yaml", dir_};
    d_ = std::make_unique<desktop>(&*db_, files, appconfig::Config{},
                                   std::make_shared<const rules::Rules>(std::move(*rs)));
    auto view = std::make_unique<testing::recordingView>();
    view_ = view.get();
    d_->attach(std::move(view));
    d_->makeShutdownContext();
    return *d_;
  }

  std::string filtersDir() const { return dir_ + "/filters"; }
  std::string status() const { return view_ ? view_->statusLine.toStdString() : ""; }
  // Runs the event loop until `done` holds (30 s at most).
  static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
  // Until every counted worker ended and their hand-offs ran.
  bool settle() {
    bool ok = waitFor([this] { return d_->runningWorkers() == 0; });
    QTest::qWait(20);
    QCoreApplication::processEvents();
    return ok;
  }
  database::DB& db() { return *db_; }
  // The error dialogs the logic asked for ("showError:<title>"), oldest first.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    if (view_) {
      for (const std::string& c : view_->calls) {
        if (c.starts_with("showError:")) out.push_back(c);
      }
    }
    return out;
  }

  std::string dir_;
  std::optional<database::DB> db_;
  std::unique_ptr<desktop> d_;
  testing::recordingView* view_ = nullptr;
};

rules::Group sportGroup() {
  rules::Group g;
  g.Key = "sport";
  g.Label = "Sport";
  g.Rules.push_back(rules::Rule{{"title"}, {"fudbal", "tenis"}, {}});
  rules::Subfilter ai;
  ai.Key = "tenis";
  ai.Label = "Tenis";
  ai.Rules.push_back(rules::Rule{{"title"}, {"tenis"}, {}});
  g.Subfilters.push_back(ai);
  return g;
}

rules::Group newsGroup() {
  rules::Group g;
  g.Key = "vesti";
  g.Label = "Vesti";
  g.Rules.push_back(rules::Rule{{"title"}, {"vest"}, {}});
  return g;
}

class Refilter : public filterDesktop {
 protected:
  // Items with the given titles and memberships.
  void put(const std::vector<std::pair<std::string, std::vector<std::string>>>& items) {
    std::vector<database::FeedItemWithGroups> batch;
    for (const auto& [title, keys] : items) {
      database::FeedItemWithGroups it;
      it.Item.FeedID = 1;
      it.Item.GUID = "g" + std::to_string(seq_++);
      it.Item.Title = title;
      it.GroupKeys = keys;
      batch.push_back(it);
    }
    auto n = database::InsertItemsWithGroupsWithRules(Context::Background(), db(), batch, nullptr);
    ASSERT_TRUE(n) << n.error().message();
  }
  std::vector<std::string> titlesOf(const std::string& key) {
    database::SearchQuery q;
    q.GroupKey = key;
    q.Limit = -1;
    q.Sort = "title_asc";
    auto items = database::Search(Context::Background(), db(), q);
    EXPECT_TRUE(items) << items.error().message();
    std::vector<std::string> out;
    if (items) {
      for (const auto& it : *items) out.push_back(it.Title);
    }
    return out;
  }
  std::optional<std::string> signature() {
    auto v = database::GetState(Context::Background(), db(), "filter_groups_signature");
    return v ? *v : std::nullopt;
  }
  int seq_ = 0;
};

using strings = std::vector<std::string>;

TEST_F(Refilter, EmptyStoreReportsRefreshed) {
  setLanguage("en");
  desktop& d = makeDesktop({sportGroup()});
  d.refilterGroup("sport/tenis");  // a subfilter key recomputes its group
  EXPECT_EQ(status(), "Reapplying filter \"Sport\"...");
  ASSERT_TRUE(waitFor([&] { return status() == "Filter \"Sport\" refreshed"; })) << status();
  EXPECT_TRUE(titlesOf("sport").empty());
  d.refilterGroup("nema");  // not resolved: nothing happens
  EXPECT_EQ(status(), "Filter \"Sport\" refreshed");
  setLanguage("sr");
}

TEST_F(Refilter, ReplacesTheGroupsKeysAndKeepsOthers) {
  setLanguage("en");
  put({{"fudbal danas", {}},
       {"tenis finale", {"sport/staro"}},  // a removed subfilter's row
       {"nista", {"sport", "vesti"}}});    // stale group row; another filter's row
  desktop& d = makeDesktop({sportGroup(), newsGroup()});
  d.refilterGroup("sport");
  ASSERT_TRUE(waitFor([&] { return status() == "Filter \"Sport\" refreshed"; })) << status();
  EXPECT_EQ(titlesOf("sport"), (strings{"fudbal danas", "tenis finale"}));
  EXPECT_EQ(titlesOf("sport/tenis"), (strings{"tenis finale"}));
  EXPECT_TRUE(titlesOf("sport/staro").empty());
  EXPECT_EQ(titlesOf("vesti"), (strings{"nista"}));
  // filterTagsReady clear: the signature stays as it was.
  EXPECT_EQ(signature(), std::nullopt);

  d.filterTagsReady = true;
  d.refilterGroup("sport");
  ASSERT_TRUE(settle());
  EXPECT_EQ(signature(), std::optional<std::string>(d.ruleSet->Fingerprint()));
  setLanguage("sr");
}

TEST_F(Refilter, APassThatLostToAFilterChangeIsNotLostToTheUser) {
  // The pass waits behind another membership writer while a filter change
  // moves the generation: the filter asked for still gets its memberships
  // under the rules installed then, and says so.
  struct Case {
    const char* name;
    bool sameFilterAgain;  // the change is a save of this filter, which recomputes it itself
  };
  for (const Case c : {Case{"another filter changed", false}, Case{"the filter saved again", true}}) {
    SCOPED_TRACE(c.name);
    setLanguage("en");
    put({{"fudbal", {"sport/staro"}}});
    desktop& d = makeDesktop({sportGroup()});
    d.filterTagsReady = true;
    {
      std::lock_guard hold(d.filterWriteMu);
      d.refilterGroup("sport");
      nextGeneration(d.filterGeneration);
      if (c.sameFilterAgain) d.refilterGroup("sport");
    }
    ASSERT_TRUE(waitFor([&] { return status() == "Filter \"Sport\" refreshed"; })) << status();
    ASSERT_TRUE(settle());
    EXPECT_EQ(titlesOf("sport"), (strings{"fudbal"}));
    EXPECT_TRUE(titlesOf("sport/staro").empty());
    EXPECT_EQ(signature(), std::optional<std::string>(d.ruleSet->Fingerprint()));
    EXPECT_TRUE(errors().empty());
    setLanguage("sr");
    TearDown();
    SetUp();
  }
}

TEST_F(Refilter, ShutdownDuringAPassIsSilent) {
  put({{"fudbal", {}}});
  desktop& d = makeDesktop({sportGroup()});
  // Another membership writer holds the lock until shutdown cancels.
  std::atomic<bool> held{false};
  std::jthread holder([&] {
    std::lock_guard hold(d.filterWriteMu);
    held = true;
    d.shutdownContext().Wait();
  });
  ASSERT_TRUE(waitFor([&] { return held.load(); }));
  d.refilterGroup("sport");
  d.shutdown();  // the pass meets an ended context: no error to show
  ASSERT_TRUE(settle());
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(titlesOf("sport").empty());
}

TEST_F(Refilter, DeletionsTakeTheirKeys) {
  put({{"fudbal", {"sport"}}, {"tenis", {"sport", "sport/tenis"}}, {"vest", {"vesti"}}});
  desktop& d = makeDesktop({sportGroup(), newsGroup()});
  d.filterTagsReady = true;

  // A subfilter: only its own key; the selected subfilter selects its group.
  writable(d).navigation.active = "sport/tenis";
  auto ref = d.ruleSet->ResolveFilterKey("sport/tenis");
  ASSERT_TRUE(ref && ref->subfilter);
  d.deleteSubfilterConfirmed(ref->group, *ref->subfilter);
  EXPECT_EQ(d.navigation.active, "sport");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(titlesOf("sport/tenis").empty());
  EXPECT_EQ(titlesOf("sport"), (strings{"fudbal", "tenis"}));
  EXPECT_TRUE(d.ruleSet->Find("sport")->Subfilters.empty());
  EXPECT_EQ(signature(), std::optional<std::string>(d.ruleSet->Fingerprint()));

  // A filter: its key and every key below it; all news selected.
  put({{"tenis 2", {"sport/tenis"}}});
  const uint64_t before = d.filterGeneration.load();
  d.deleteGroupConfirmed("sport");
  EXPECT_EQ(d.filterGeneration.load(), before + 1);
  EXPECT_EQ(d.navigation.active, "");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(titlesOf("sport").empty());
  EXPECT_TRUE(titlesOf("sport/tenis").empty());
  EXPECT_EQ(titlesOf("vesti"), (strings{"vest"}));
  EXPECT_FALSE(d.ruleSet->Find("sport"));
  auto onDisk = filterstore::Load(filtersDir());
  ASSERT_TRUE(onDisk);
  EXPECT_FALSE(onDisk->Find("sport"));
}

// The editor's Save over the real filter files.
TEST_F(Refilter, SaveCases) {
  setLanguage("en");
  desktop& d = makeDesktop({sportGroup(), newsGroup()});
  auto editing = [&](const std::string& key) {
    auto g = d.ruleSet->Find(key);
    EXPECT_TRUE(g);
    return editorInputFromGroup(&*g);
  };
  auto files = [&] {
    strings out;
    for (const auto& e : std::filesystem::directory_iterator(filtersDir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };

  // A blank key keeps the old key: no move.
  auto in = editing("sport");
  in.key = "";
  in.label = "Sport 2";
  ASSERT_TRUE(d.saveGroup(in, "sport"));
  EXPECT_EQ(d.ruleSet->Find("sport")->Label, "Sport 2");
  EXPECT_EQ(files(), (strings{"sport.yaml", "vesti.yaml"}));

  // A new filter with a blank key gets the slug of its name.
  groupEditorInput fresh = editorInputFromGroup(nullptr);
  fresh.label = "Biznis i Berza";
  fresh.rules[0].include = "berza";
  ASSERT_TRUE(d.saveGroup(fresh, ""));
  EXPECT_TRUE(d.ruleSet->Find("biznis-i-berza"));
  EXPECT_EQ(d.navigation.active, "biznis-i-berza");

  // A changed key moves the file and keeps the selected subfilter selected.
  writable(d).navigation.active = "sport/tenis";
  in = editing("sport");
  in.key = "sportovi";
  const uint64_t gen = d.filterGeneration.load();
  ASSERT_TRUE(d.saveGroup(in, "sport"));
  EXPECT_EQ(d.filterGeneration.load(), gen + 1);
  EXPECT_EQ(d.navigation.active, "sportovi/tenis");
  EXPECT_EQ(files(), (strings{"biznis-i-berza.yaml", "sportovi.yaml", "vesti.yaml"}));
  ASSERT_TRUE(settle());

  // Failures change nothing: a taken key, a subfilter card with no field.
  const auto rulesBefore = d.ruleSet;
  in = editing("sportovi");
  in.key = "vesti";
  EXPECT_FALSE(d.saveGroup(in, "sportovi"));
  EXPECT_EQ(status(), "Invalid filter: group \"vesti\" already exists");
  in = editing("sportovi");
  in.subfilters[0].rules[0] = {false, false, false, "x", ""};
  EXPECT_FALSE(d.saveGroup(in, "sportovi"));
  EXPECT_EQ(status(), "Invalid filter: Subfilter: each rule must have at least one field");
  EXPECT_EQ(d.ruleSet, rulesBefore);
  EXPECT_EQ(d.navigation.active, "sportovi/tenis");
  EXPECT_EQ(files(), (strings{"biznis-i-berza.yaml", "sportovi.yaml", "vesti.yaml"}));
  setLanguage("sr");
}

TEST_F(Refilter, PassMatchesEachRuleLikeGroupMatch) {
  // Switches, excludes, fields and subfilters with their own switches: the
  // pass must agree with matching every item rule by rule.
  rules::Group g;
  g.Key = "mix";
  g.Label = "Mix";
  g.Rules = {rules::Rule{{"title"}, {"Banka", "berza"}, {"reklama"}},
             rules::Rule{{"description", "content"}, {"kripto"}, {}}};
  rules::Subfilter strict;
  strict.Key = "tacno";
  strict.Label = "Tačno";
  strict.CaseSensitive = true;
  strict.Rules = {rules::Rule{{}, {"Banka"}, {}}};
  rules::Subfilter both;
  both.Key = "oba";
  both.Label = "Oba";
  both.RequireAll = true;
  both.Rules = {rules::Rule{{}, {"berza"}, {}}, rules::Rule{{}, {"kripto"}, {}}};
  rules::Subfilter script;
  script.Key = "pismo";
  script.Label = "Pismo";
  script.DistinguishScripts = true;
  script.Rules = {rules::Rule{{}, {"берза"}, {}}};
  g.Subfilters = {strict, both, script};
  auto prepared = rules::New({g});
  ASSERT_TRUE(prepared) << prepared.error().message();
  const rules::Group group = prepared->Groups.front();

  const std::vector<std::array<std::string, 3>> texts = {
      {"Banka danas", "", ""},        {"banka i berza", "", "kripto"}, {"berza reklama", "", ""},
      {"ništa", "kripto pada", ""},   {"БЕРЗА", "", ""},              {"Berza", "", "kripto"},
      {"", "", ""},                   {"bankarstvo", "", ""},          {"berza", "kriptovalute", ""},
  };
  std::vector<database::FeedItemWithGroups> batch;
  for (const auto& [title, description, content] : texts) {
    database::FeedItemWithGroups it;
    it.Item.FeedID = 1;
    it.Item.GUID = "g" + std::to_string(seq_++);
    it.Item.Title = title;
    it.Item.Description = description;
    it.Item.Content = content;
    batch.push_back(it);
  }
  ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(Context::Background(), db(), batch, nullptr));

  std::map<std::string, std::vector<int64_t>> want;
  auto all = database::EachItem(Context::Background(), db(), [&](const database::FeedItem& it) -> Result<bool> {
    const rules::Item item{it.Title, it.Description, it.Content};
    if (!group.Match(item)) return true;
    want[group.Key].push_back(it.ID);
    for (const rules::Subfilter& s : group.Subfilters) {
      if (s.Match(item)) want[rules::SubfilterKey(group.Key, s.Key)].push_back(it.ID);
    }
    return true;
  });
  ASSERT_TRUE(all);
  ASSERT_GE(want.size(), 3u);  // the table reaches the group and some subfilters

  auto pass = matchGroupItems(Context::Background(), db(), group, [] { return true; });
  ASSERT_TRUE(pass) << pass.error().message();
  EXPECT_FALSE(pass->stopped);
  EXPECT_EQ(pass->memberships, want);
}

// One group per rule shape, on a store of mixed texts over several chunks
// (read ahead and matched in slices on several threads): the pass gives
// exactly what matching every item rule by rule gives, in ascending order,
// and a pass superseded in its middle says so.
TEST_F(Refilter, PassOverChunksMatchesEveryShapeLikeGroupMatch) {
  const std::array<std::string, 12> titles = {"Prva liga danas",  "liga prva",        "EU i gas",     "Eurozona",
                                              "gasovod u izgradnji", "Sport: tenis",   "sportisti",    "C++ vesti",
                                              "СПОРТ и ТЕНИС",    "Šahovski turnir",  "reklama sport", ""};
  const std::array<std::string, 5> descriptions = {"", "tenis i sport", "cena gasa", "prva liga", "eu fondovi"};
  const std::array<std::string, 7> contents = {"", "<p>sport</p>", "reklama", "prva  liga", "gas", "šah", "nešto"};
  const int count = static_cast<int>(2 * kMembershipChunkItems + 301);
  std::vector<database::FeedItemWithGroups> batch;
  for (int i = 0; i < count; ++i) {
    database::FeedItemWithGroups it;
    it.Item.FeedID = 1;
    it.Item.GUID = "g" + std::to_string(seq_++);
    it.Item.Title = titles[i % titles.size()] + (i % 3 == 0 ? "" : " " + std::to_string(i));
    it.Item.Description = descriptions[(i / 3) % descriptions.size()];
    it.Item.Content = contents[(i / 5) % contents.size()];
    batch.push_back(std::move(it));
  }
  ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(Context::Background(), db(), batch, nullptr));

  auto shape = [](std::string key, std::vector<rules::Rule> rules, bool requireAll = false) {
    rules::Group g;
    g.Key = key;
    g.Label = key;
    g.Rules = std::move(rules);
    g.RequireAll = requireAll;
    return g;
  };
  rules::Group exact = shape("exact", {rules::Rule{{}, {"Sport"}, {}}});
  exact.CaseSensitive = true;
  exact.DistinguishScripts = true;
  rules::Group withSubs = shape("subs", {rules::Rule{{}, {"sport", "tenis"}, {}}});
  rules::Subfilter titled;
  titled.Key = "naslov";
  titled.Label = "naslov";
  titled.Rules = {rules::Rule{{"title"}, {"tenis"}, {}}};
  rules::Subfilter unmatched;
  unmatched.Key = "nikad";
  unmatched.Label = "nikad";
  unmatched.Rules = {rules::Rule{{}, {"nepostojece"}, {}}};
  withSubs.Subfilters = {titled, unmatched};
  const std::vector<rules::Group> shapes = {
      shape("include", {rules::Rule{{}, {"sport"}, {}}}),
      shape("exclude", {rules::Rule{{}, {"sport"}, {"reklama"}}}),
      shape("whole-word", {rules::Rule{{}, {"eu", "gas"}, {}}}),
      shape("phrase", {rules::Rule{{}, {"prva liga"}, {}}}),
      shape("title-only", {rules::Rule{{"title"}, {"liga", "tenis"}, {}}}),
      shape("content-only", {rules::Rule{{"content"}, {"šah", "sport"}, {}}}),
      shape("require-all", {rules::Rule{{}, {"sport"}, {}}, rules::Rule{{}, {"tenis"}, {}}}, true),
      shape("symbols", {rules::Rule{{}, {"c++"}, {}}}),
      exact,
      withSubs,
  };
  for (const rules::Group& raw : shapes) {
    auto prepared = rules::New({raw});
    ASSERT_TRUE(prepared) << raw.Key << ": " << prepared.error().message();
    const rules::Group& group = prepared->Groups.front();
    std::map<std::string, std::vector<int64_t>> want;
    ASSERT_TRUE(database::EachItem(Context::Background(), db(), [&](const database::FeedItem& it) -> Result<bool> {
      const rules::Item item{it.Title, it.Description, it.Content};
      if (!group.Match(item)) return true;
      want[group.Key].push_back(it.ID);
      for (const rules::Subfilter& sub : group.Subfilters) {
        if (sub.Match(item)) want[rules::SubfilterKey(group.Key, sub.Key)].push_back(it.ID);
      }
      return true;
    }));
    // Each shape matches some items and leaves others, in every chunk.
    ASSERT_TRUE(want.contains(group.Key)) << group.Key;
    const std::vector<int64_t>& ids = want[group.Key];
    EXPECT_LT(ids.size(), static_cast<size_t>(count)) << group.Key;
    EXPECT_GT(ids.back(), 2 * kMembershipChunkItems) << group.Key;

    auto pass = matchGroupItems(Context::Background(), db(), group, [] { return true; });
    ASSERT_TRUE(pass) << group.Key << ": " << pass.error().message();
    EXPECT_FALSE(pass->stopped) << group.Key;
    EXPECT_EQ(pass->memberships, want) << group.Key;
  }

  // Superseded while a chunk is matched: the pass ends stopped (a filter
  // with a short word reads every item).
  std::atomic<int> asked{0};
  auto pass = matchGroupItems(Context::Background(), db(), shapes[2],
                              [&] { return asked.fetch_add(1) < kMembershipChunkItems + 500; });
  ASSERT_TRUE(pass) << pass.error().message();
  EXPECT_TRUE(pass->stopped);
}

}  // namespace
}  // namespace tarvo::gui
