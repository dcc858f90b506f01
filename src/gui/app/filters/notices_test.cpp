// What the logic tells the view after a selection, a fold and a filter
// save: one navigation notice and at most one reload, whatever the path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/desktop.hpp"
#include "gui/app/filters/filter_edit.hpp"
#include "gui/app/view_testing.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

// One group with two subfilters. The tests address those by composite key, group key first:
// "sport/fudbal" and "sport/tenis".
rules::Group sportGroup() {
  rules::Group g;
  g.Key = "sport";
  g.Label = "Sport";
  g.Rules.push_back(rules::Rule{{"title"}, {"sport"}, {}});
  for (const char* key : {"fudbal", "tenis"}) {
    rules::Subfilter sub;
    sub.Key = key;
    sub.Label = key;
    sub.Rules.push_back(rules::Rule{{"title"}, {key}, {}});
    g.Subfilters.push_back(sub);
  }
  return g;
}

class Notices : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string; the result is the folder's real path.
    std::string tmpl = (fs::temp_directory_path() / "tarvo-notices-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "filters");
    auto loaded = rules::New({sportGroup()});
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The null first argument is the store: these tests look at calls on the view and at the
    // selection, not at stored items.
    d_ = std::make_unique<desktop>(
        nullptr,
        desktopFiles{(dir_ / "config.yaml").string(), (dir_ / "filters").string(), (dir_ / "sources.yaml").string(),
                     dir_.string()},
        appconfig::Config{}, std::make_shared<const rules::Rules>(std::move(*loaded)));
    // The raw pointer is taken before the move hands the view to the desktop. It is borrowed, so
    // it must not be used after d_ is reset.
    auto v = std::make_unique<testing::recordingView>();
    view_ = v.get();
    d_->attach(std::move(v));
    d_->makeShutdownContext();
    d_->refreshNav();
    // Drops what the setup itself sent, so that a test sees only the calls of its own actions.
    view_->clear();
  }
  void TearDown() override {
    // Shutdown ends the context that workers may be waiting on, so it comes before the join; the
    // folder goes last, once nothing can still use its files.
    d_->shutdown();
    d_->joinThreads();
    d_.reset();
    fs::remove_all(dir_);
  }
  // The calls of the kinds these tests are about, in order.
  strings navigationCalls() const {
    strings out;
    for (const std::string& c : view_->calls) {
      // The prefix test keeps any suffix, so comparisons still tell "navigationChanged" from
      // "navigationChanged:sources".
      if (c.starts_with("navigationChanged") || c == "reloadItems" || c == "sourcesChanged") out.push_back(c);
    }
    return out;
  }

  fs::path dir_;
  std::unique_ptr<desktop> d_;
  testing::recordingView* view_ = nullptr;
};

TEST_F(Notices, EverySelectionSendsOneNavigationNoticeAndOneReload) {
  struct selection {
    const char* name;
    std::function<void(desktop&)> select;
    std::string active;
  };
  const std::vector<selection> cases = {
      {"a filter", [](desktop& d) { d.selectGroup("sport"); }, "sport"},
      {"a subfilter by key", [](desktop& d) { d.selectKey("sport/tenis"); }, "sport/tenis"},
      {"a key that is gone", [](desktop& d) { d.selectKey("politika"); }, ""},
      {"a source", [](desktop& d) {
         // selectSource takes no argument: the feed has to be in place before the call.
         writable(d).sourceTree.activeFeed = 3;
         d.selectSource();
       }, ""},
  };
  for (const selection& c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects this key, so a selection that left the active filter alone would fail the
    // check below.
    writable(*d_).navigation.active = "sport/fudbal";
    view_->clear();
    c.select(*d_);
    EXPECT_EQ(navigationCalls(), (strings{"navigationChanged:sources", "reloadItems"}));
    EXPECT_EQ(d_->navigation.active, c.active);
  }
  // Relies on the source case being last in the table: a filter selection after it would have
  // reset the feed to 0.
  EXPECT_EQ(d_->sourceTree.activeFeed, 3) << "a source selection keeps the source";
  d_->selectGroup("sport");
  EXPECT_EQ(d_->sourceTree.activeFeed, 0) << "a filter selection clears it";
}

TEST_F(Notices, AFoldReloadsOnlyWhenTheActiveSubfilterFoldsAway) {
  // Folding hides the subfilters but not the group's own entry, so this selection stays and the
  // list needs no reload.
  writable(*d_).navigation.active = "sport";
  d_->toggleFilterGroup("sport");
  EXPECT_EQ(navigationCalls(), (strings{"navigationChanged"}));

  // Undoes the fold above, so that the collapse below is what hides "sport/tenis".
  d_->expandAllFilters();
  writable(*d_).navigation.active = "sport/tenis";
  view_->clear();
  d_->collapseAllFilters();
  EXPECT_EQ(navigationCalls(), (strings{"navigationChanged:sources", "reloadItems"}));
  // The selection falls back to all news here, not to the parent group as after a removed
  // subfilter.
  EXPECT_EQ(d_->navigation.active, "");
}

TEST_F(Notices, ASaveReloadsTheListOnceEvenWhenItsSelectedKeyIsGone) {
  struct save {
    const char* name;
    std::string active;
    std::function<void(groupEditorInput&)> edit;
    std::string activeAfter;
  };
  const std::vector<save> cases = {
      {"a label", "sport", [](groupEditorInput& in) { in.label = "Sport 2"; }, "sport"},
      {"the selected subfilter removed", "sport/tenis",
       [](groupEditorInput& in) {
         // With this card gone the save leaves only "fudbal", so the active "sport/tenis" no
         // longer exists and its group takes over.
         std::erase_if(in.subfilters, [](const subfilterCardInput& s) { return s.key == "tenis"; });
       },
       "sport"},
  };
  for (const save& c : cases) {
    SCOPED_TRACE(c.name);
    writable(*d_).navigation.active = c.active;
    // Looked up anew for each case, because the cases share one desktop: the second one edits the
    // group already labelled "Sport 2".
    auto group = d_->ruleSet->Find("sport");
    ASSERT_TRUE(group);
    groupEditorInput in = editorInputFromGroup(&*group);
    c.edit(in);
    view_->clear();
    // The second argument is the key the group is stored under before the save.
    ASSERT_TRUE(d_->saveGroup(in, "sport"));
    EXPECT_EQ(view_->count("reloadItems"), 1);
    EXPECT_EQ(d_->navigation.active, c.activeAfter);
  }
}

}  // namespace
}  // namespace tarvo::gui
