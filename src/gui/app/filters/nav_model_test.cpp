// The filter list's model over a recording view: its entries, labels and
// folds, the rows' looks, the subfilter choices and the filter counts.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/filters/nav_model.hpp"
#include "gui/app/store_testing.hpp"
#include "gui/app/view_testing.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

using testing::spinUntil;

rules::Group group(const std::string& key, const std::string& label, std::vector<std::pair<std::string, std::string>> subs = {}) {
  rules::Group g;
  g.Key = key;
  g.Label = label;
  rules::Rule r;
  r.Include = {"x"};
  g.Rules = {r};
  for (auto& [k, l] : subs) {
    rules::Subfilter s;
    s.Key = k;
    s.Label = l;
    s.Rules = {r};
    g.Subfilters.push_back(std::move(s));
  }
  return g;
}

TEST(FilterNav, EntriesLabelsAndCollapsing) {
  std::set<std::string> collapsed{"gone"};
  auto two = buildNavItems(nullptr, collapsed);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], (navItem{"", "Sve vesti", "", 0, false}));
  EXPECT_EQ(two[1], (navItem{"__saved__", "Za kasnije", "", 0, false}));
  EXPECT_TRUE(collapsed.empty());
  EXPECT_FALSE(groupButtonsEnabled(""));
  EXPECT_FALSE(groupButtonsEnabled("__saved__"));
  EXPECT_TRUE(groupButtonsEnabled("g/s"));

  desktop record(nullptr, desktopFiles{}, appconfig::Config{}, nullptr);
  desktop* d = &record;
  d->attach(std::make_unique<testing::recordingView>());
  auto r = rules::New({group("sport", "Sport", {{"a", "Fudbal"}, {"b", "Tenis"}, {"c", "Fudbal"}}), group("p", "P")});
  ASSERT_TRUE(r);
  d->ruleSet = std::make_shared<const rules::Rules>(std::move(*r));
  d->refreshNav();
  // Not counted yet: a label without a number, not "· 0".
  EXPECT_EQ(filterRowLookFor(*d, d->navigation.nav[0]).text.toStdString(), "Sve vesti");
  EXPECT_EQ(filterRowLookFor(*d, d->navigation.nav[3]).text.toStdString(), "Fudbal");
  writable(*d).navigation.navCounts = {{"sport", 3}, {"sport/a", 12}};
  const auto& nav = d->navigation.nav;
  ASSERT_EQ(nav.size(), 7u);
  EXPECT_EQ(nav[3], (navItem{"sport/a", "Fudbal", "sport", 1, true}));
  EXPECT_EQ(nav[6].key, "p");

  const filterRowLook sub = filterRowLookFor(*d, nav[3]);
  EXPECT_EQ(sub.indent, 40);
  EXPECT_FALSE(sub.bold);
  EXPECT_EQ(sub.text.toStdString(), "Fudbal  \u00b7  12");
  const filterRowLook g = filterRowLookFor(*d, nav[2]);
  EXPECT_EQ(g.expander, navExpander::expanded);
  EXPECT_TRUE(g.bold);
  EXPECT_EQ(g.text.toStdString(), "Sport  \u00b7  3");
  EXPECT_EQ(filterRowLookFor(*d, nav[6]).expander, navExpander::none);
  EXPECT_TRUE(filterRowLookFor(*d, nav[0]).selected);
  writable(*d).sourceTree.activeFolder = "x";  // a source selected: "Sve vesti" unlit
  EXPECT_FALSE(filterRowLookFor(*d, nav[0]).selected);

  const subfilterChoiceList choices = subfilterChoices(d->ruleSet->Groups[0]);
  EXPECT_EQ(choices.labels, (std::vector<std::string>{"Svi podfilteri", "Fudbal", "Tenis", "Fudbal (c)"}));
  EXPECT_EQ(choices.keys.at("Svi podfilteri"), "sport");
  EXPECT_EQ(choices.keys.at("Fudbal (c)"), "sport/c");

  // Collapsing the group of the active subfilter falls back to all news.
  d->selectGroup("sport/b");
  d->toggleFilterGroup("sport");
  EXPECT_EQ(d->navigation.nav.size(), 4u);
  EXPECT_EQ(d->navigation.active, "");
  EXPECT_EQ(filterRowLookFor(*d, d->navigation.nav[2]).expander, navExpander::collapsed);
  d->selectKey("sport/b");  // not listed while collapsed
  EXPECT_EQ(d->navigation.active, "");
  d->expandAllFilters();
  d->selectKey("sport/b");
  EXPECT_EQ(d->navigation.active, "sport/b");
  d->collapseAllFilters();
  EXPECT_EQ(d->navigation.collapsedFilter, std::set<std::string>{"sport"});
  // A group that loses its subfilters loses its mark.
  auto plain = rules::New({group("sport", "Sport")});
  d->ruleSet = std::make_shared<const rules::Rules>(std::move(*plain));
  d->refreshNav();
  EXPECT_TRUE(d->navigation.collapsedFilter.empty());
}

// A store of eight items, two in each of feeds 1 to 4, all in "sport".
class NavCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::storeEightSportItems(*t.db));
  }
  testing::storeDesktop t;
  std::unique_ptr<desktop>& d_ = t.d;
};

TEST_F(NavCounts, CountsRunOneAtATimeAndDropStaleResults) {
  d_->refreshNavCounts();
  const uint64_t first = d_->navCountGeneration.load();
  for (int i = 0; i < 4; ++i) d_->refreshNavCounts();  // fold into one queued count
  EXPECT_EQ(d_->navCountGeneration.load(), first);
  ASSERT_TRUE(spinUntil([&] { return !d_->navigation.navCountRunning && d_->runningWorkers() == 0; }));
  EXPECT_EQ(d_->navCountGeneration.load(), first + 1);
  EXPECT_EQ(writable(*d_).navigation.navCounts["sport"], 8);
  EXPECT_EQ(writable(*d_).navigation.navCounts[""], 8);
  EXPECT_EQ(writable(*d_).navigation.navCounts["__saved__"], 0);

  // A news reload started meanwhile: the count is dropped.
  writable(*d_).navigation.navCounts.clear();
  d_->refreshNavCounts();
  nextGeneration(d_->reloadGeneration);
  ASSERT_TRUE(spinUntil([&] { return !d_->navigation.navCountRunning && d_->runningWorkers() == 0; }));
  EXPECT_TRUE(d_->navigation.navCounts.empty());
  // The unread-only mode changed meanwhile: dropped too.
  d_->refreshNavCounts();
  writable(*d_).news.unreadOnly = true;
  ASSERT_TRUE(spinUntil([&] { return !d_->navigation.navCountRunning && d_->runningWorkers() == 0; }));
  EXPECT_TRUE(d_->navigation.navCounts.empty());
  // A read-later change in flight keeps the shown read-later count.
  writable(*d_).navigation.navCounts = {{"__saved__", 7}};
  d_->refreshNavCounts();
  nextGeneration(d_->flagGeneration);
  ASSERT_TRUE(spinUntil([&] { return !d_->navigation.navCountRunning && d_->runningWorkers() == 0; }));
  EXPECT_EQ(writable(*d_).navigation.navCounts["__saved__"], 7);
  EXPECT_EQ(writable(*d_).navigation.navCounts[""], 8);
}

// Counts that find the numbers the sidebar shows ask for no redraw, from
// a news reload or a recount; changed numbers do, and a reload ends either
// way.
TEST_F(NavCounts, CountsThatChangeNothingAskForNoRedraw) {
  int ended = 0;
  const auto reload = [&] {
    d_->addReloadDone([&ended] { ++ended; });
    const int before = ended;
    d_->reloadNews(true);
    ASSERT_TRUE(spinUntil([&] { return ended > before && d_->runningWorkers() == 0; }));
  };
  reload();
  EXPECT_EQ(t.view->count("countsChanged"), 1);  // the first numbers
  EXPECT_EQ(writable(*d_).navigation.navCounts[""], 8);
  t.view->clear();
  reload();
  EXPECT_EQ(t.view->count("itemsChanged"), 1);
  EXPECT_EQ(t.view->count("countsChanged"), 0);
  d_->refreshNavCounts();
  ASSERT_TRUE(spinUntil([&] { return !d_->navigation.navCountRunning && d_->runningWorkers() == 0; }));
  EXPECT_EQ(t.view->count("countsChanged"), 0);

  // One item read: the unread-only numbers differ from the shown ones.
  database::SearchQuery q;
  q.Limit = 1;
  auto one = database::Search(Context::Background(), *t.db, q);
  ASSERT_TRUE(one && one->size() == 1u);
  ASSERT_TRUE(database::SetItemRead(Context::Background(), *t.db, one->front().ID, true));
  writable(*d_).news.unreadOnly = true;
  reload();
  EXPECT_EQ(t.view->count("countsChanged"), 1);
  EXPECT_EQ(writable(*d_).navigation.navCounts[""], 7);
  EXPECT_EQ(writable(*d_).navigation.navCounts["sport"], 7);
}

}  // namespace
}  // namespace tarvo::gui
