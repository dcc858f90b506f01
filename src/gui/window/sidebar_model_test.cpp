/*
 * Checks the sidebar's two lists, the source tree and the filter navigation, from their pure
 * builders up to their counts read from a store. The first tests feed hand-made sources and rules
 * to the builders, or set the desktop's state directly, and compare rows, looks and selection. The
 * fixture's tests run background work on a real store, so they first wait for the workers and the
 * queued UI steps before they compare. Generation counters link the two halves: a result that
 * carries an outdated one is dropped.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/filters/nav_model.hpp"
#include "gui/app/sources/source_tree_model.hpp"
#include "gui/testing/files.hpp"
#include "gui/testing/sources_testing.hpp"
#include "gui/window/desktop_window.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;

// The wait processes events, so results that workers queue for the UI thread are applied while it
// polls; after 20 s it gives up and returns false.
bool spinUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

// Leaving out `enabled` keeps the field unset, which differs from an explicit false. The URL comes
// from the id, so two sources with different ids have different URLs.
config::Source source(int64_t id, std::string name, std::string folder = "", std::optional<bool> enabled = {}) {
  config::Source s;
  s.ID = id;
  s.Name = std::move(name);
  s.URL = "https://example.com/" + std::to_string(id);
  s.Folder = std::move(folder);
  s.Enabled = enabled;
  return s;
}

// The visible rows as "depth:label" with the tree's labels.
std::vector<std::string> rows(const sourceNodeMap& nodes, const std::set<std::string>& collapsed = {}) {
  // Labels are read from the node map by uid, and at() throws if a flattened row has no node. A
  // folder's label is its last path segment, so "a/b" becomes "1:b/".
  std::vector<std::string> out;
  for (const sourceListEntry& e : flattenSourceEntries(nodes, collapsed)) {
    const sourceNode& n = nodes.at(e.uid);
    out.push_back(std::to_string(e.depth) + ":" + n.label + (n.isFolder ? "/" : ""));
  }
  return out;
}

TEST(SourceTree, NodesSortedAndFlattened) {
  using list = std::vector<std::string>;
  struct Case {
    std::string name;
    std::vector<config::Source> sources;
    list folders;
    list want;
  };
  const Case cases[] = {
      {"folders without sources", {}, {"a/b"}, {"0:Svi izvori", "0:a/", "1:b/"}},
      {"folders first, then labels by lower case",
       {source(1, "beta"), source(2, "Alpha"), source(3, "x", "zeta")},
       {},
       {"0:Svi izvori", "0:zeta/", "1:x", "0:Alpha", "0:beta"}},
      {"an empty segment", {source(1, "s", "x//y/")}, {}, {"0:Svi izvori", "0:x/", "1:y/", "2:s"}},
      {"equal names keep file order",
       {source(7, "Isti"), source(3, "isti"), source(5, "Isti")},
       {},
       {"0:Svi izvori", "0:Isti", "0:isti", "0:Isti"}},
      // U+FF5A sorts before U+1D538 by code point; UTF-16 would put the surrogate pair first.
      {"labels above U+FFFF", {source(1, "\xF0\x9D\x94\xB8"), source(2, "\xEF\xBD\x9A")}, {},
       {"0:Svi izvori", "0:\xEF\xBD\x9A", "0:\xF0\x9D\x94\xB8"}},
  };
  // With true as the last argument the tree starts with the "Svi izvori" row; the calls below that
  // pass false get no such row.
  for (const Case& c : cases) EXPECT_EQ(rows(buildSourceNodes(c.sources, c.folders, true)), c.want) << c.name;

  // Sources 7 and 5 carry the same label, so labels alone can't show that they kept their places;
  // the ids can. The index 3 picks the "equal names" case and must follow it if cases are added
  // before it.
  const sourceNodeMap equal = buildSourceNodes(cases[3].sources, {}, false);
  std::vector<int64_t> ids;
  for (const auto& e : flattenSourceEntries(equal, {})) ids.push_back(equal.at(e.uid).feedID);
  EXPECT_EQ(ids, (std::vector<int64_t>{7, 3, 5}));

  const sourceNodeMap nodes = buildSourceNodes({source(1, "s", "a/b")}, {}, false);
  // A collapsed folder keeps its own row and hides what lies below it: closing "a/b" hides the
  // source, closing "a" hides "b/" as well.
  EXPECT_EQ(rows(nodes, {"folder:a/b"}), (list{"0:a/", "1:b/"}));
  EXPECT_EQ(rows(nodes, {"folder:a"}), (list{"0:a/"}));
  // Node keys are "folder:" with the full path or "feed:" with the id, which is also the form the
  // collapsed set uses for folders.
  EXPECT_EQ(nodes.at("folder:a/b").folder, "a/b");
  EXPECT_EQ(nodes.at("feed:1").feedID, 1);
}

TEST(SourceTree, DeepFolderPathsFlattenWithoutRecursion) {
  std::string path;
  // Joins 255 segments as "f/f/.../f", with no slash before the first one, so that no empty
  // segment arises.
  for (int i = 0; i < 255; ++i) path += (i ? "/" : "") + std::string("f");
  const auto entries = flattenSourceEntries(buildSourceNodes({source(1, "dno", path)}, {}, true), {});
  // One row for all sources, 255 folders and the source make 257. The folders take depths 0 to
  // 254, which leaves 255 for the source.
  ASSERT_EQ(entries.size(), 257u);
  EXPECT_EQ(entries.back().uid, "feed:1");
  EXPECT_EQ(entries.back().depth, 255);
}

TEST(SourceTree, BadgeWidths) {
  // The pairs sit on both sides of each step: no badge up to 0, then new widths at 1, 100 and
  // 1000. From 1000 on the width stays the same, however long the number is.
  const std::pair<int64_t, int> table[] = {{0, 0}, {-1, 0}, {1, 20}, {99, 20}, {100, 26}, {999, 26}, {1000, 30}, {123456, 30}};
  for (auto [count, width] : table) EXPECT_EQ(unreadBadgeWidth(count), width) << count;
}

TEST(SourceTree, DropTargets) {
  // Rows: all, x/, x/y/, s3 (in x/y), s2 (in x), s1 (root).
  const sourceNodeMap nodes =
      buildSourceNodes({source(1, "s1"), source(2, "s2", "x"), source(3, "s3", "x/y")}, {}, true);
  // Nothing is collapsed, so the six rows come in the order listed above, and their indexes 0 to 5
  // are what the pointer positions below resolve to.
  const auto entries = flattenSourceEntries(nodes, {});
  ASSERT_EQ(entries.size(), 6u);
  struct Case {
    double x, y, scroll;
    std::optional<sourceDropTarget> want;
  };
  // The row is the pointer's y plus the scroll offset, divided by the pitch and rounded down: 100
  // + 30 gives 130 / 30, row 4 (s2); 95 + 80 gives row 5 (s1); 100 + 90 gives row 6, which doesn't
  // exist.
  const double width = 200, height = 100, pitch = 30;
  const Case cases[] = {
      {0, 0, 0, sourceDropTarget{"all", ""}},              // top-left corner included
      {width, 29.9, 0, sourceDropTarget{"all", ""}},       // right edge included
      {10, 30, 0, sourceDropTarget{"folder:x", "x"}},      // a folder is its own target
      {10, 60, 0, sourceDropTarget{"folder:x/y", "x/y"}},  // a subfolder too
      {10, 90, 0, sourceDropTarget{"folder:x/y", "x/y"}},  // a deep source: its folder
      {10, 100, 30, sourceDropTarget{"folder:x", "x"}},    // bottom edge with the scroll offset: s2 in x
      {10, 95, 80, sourceDropTarget{"feed:1", ""}},        // a root source: the root
      {10, 100, 90, std::nullopt},                         // below the last row
      {-1, 10, 0, std::nullopt},
      {width + 1, 10, 0, std::nullopt},
      {10, -0.5, 0, std::nullopt},
      {10, height + 1, 0, std::nullopt},
  };
  // Two steps: the position gives a row index, then the row gives the folder to drop into. If the
  // first finds no row, the target stays empty.
  for (const Case& c : cases) {
    std::optional<sourceDropTarget> got;
    if (auto i = sourceEntryIndexAt(c.x, c.y, width, height, c.scroll, pitch, static_cast<int>(entries.size()))) {
      got = sourceFolderTarget(entries, nodes, *i);
    }
    EXPECT_EQ(got, c.want) << c.x << "," << c.y << " scroll " << c.scroll;
  }
  // A pitch of 0 means there is no row height to divide by, so the position must give no row.
  EXPECT_EQ(sourceEntryIndexAt(10, 10, width, height, 0, 0, 6), std::nullopt);  // nothing laid out
  // Index 6 is one past the last of the six entries.
  EXPECT_EQ(sourceFolderTarget(entries, nodes, 6), std::nullopt);
  EXPECT_EQ(sourceFolderTarget({{"feed:9", 1}}, nodes, 0), std::nullopt);  // node gone
}

// The desktop gets a null store, so tests built on it must keep to work that needs no database.
// The caller attaches the window itself.
std::unique_ptr<desktop> bareDesktop(const std::string& sourcesPath = "") {
  desktopFiles files;
  files.sourcesPath = sourcesPath;
  return std::make_unique<desktop>(nullptr, files, appconfig::Config{}, nullptr);
}

TEST(SourceTree, RowLooks) {
  auto d = bareDesktop();
  desktopWindow& w = attachWindow(*d);
  sourceTreeState& t = d->sourceTree;
  t.sources = {source(1, "off", "a", false), source(2, "bad", "a"), source(3, "ok", "a/b")};
  t.feedErrors = {{1, "timeout"}, {2, "404"}};
  t.unreadByFeed = {{2, 5}, {3, 120}};
  // The looks below are made from the entries this builds, so the sources have to be set first.
  w.rebuildSourceRows();
  std::map<std::string, sourceRowLook> looks;
  for (const auto& e : t.sourceEntries) looks[e.uid] = *sourceRowLookFor(*d, e);

  EXPECT_EQ(looks["folder:a"].label, "a/");
  EXPECT_TRUE(looks["folder:a"].expander);
  EXPECT_TRUE(looks["folder:a"].bold);
  // Feed 2's 5 and feed 3's 120, the latter from the subfolder a/b. Feed 1 has no unread entry and
  // adds nothing.
  EXPECT_EQ(looks["folder:a"].badge, 125);  // the folder and its subfolder
  EXPECT_EQ(looks["feed:3"].indent, 36);
  EXPECT_TRUE(looks["feed:1"].disabledMark);  // disabled beats the error
  EXPECT_FALSE(looks["feed:1"].errorMark);
  EXPECT_EQ(looks["feed:1"].colour, sourceLabelColour::foreground);
  EXPECT_TRUE(looks["feed:2"].errorMark);
  EXPECT_EQ(looks["feed:2"].colour, sourceLabelColour::error);
  EXPECT_FALSE(looks["feed:2"].bold);
  EXPECT_EQ(looks["feed:2"].badge, 5);
  // No filter, source or folder is active yet, so the row for all sources is the lit one.
  EXPECT_TRUE(looks["all"].selected);
  EXPECT_EQ(looks["all"].icon, sourceRowIcon::list);

  d->navigation.active = "sport";  // a filter active: "Svi izvori" not lit
  EXPECT_FALSE(sourceRowLookFor(*d, {"all", 0})->selected);
  d->navigation.active.clear();
  t.activeFeed = 2;
  // The look follows the current state, so an entry written by hand is enough and no rebuild is
  // needed after the selection changed. Feed 2 still has its error, but the selection decides the
  // colour.
  const auto selected = *sourceRowLookFor(*d, {"feed:2", 1});
  EXPECT_TRUE(selected.selected);
  EXPECT_TRUE(selected.bold);
  EXPECT_EQ(selected.colour, sourceLabelColour::primary);

  sourcesWindowState& v = w.sourcesState;
  v.sourceDragging = true;  // rebuilds wait for the end of a drag
  // The unchanged version shows that the rows were left alone during the drag, and the pending
  // flag that the request was remembered.
  const uint64_t version = v.sourceRowVersion;
  w.rebuildSourceRows();
  EXPECT_EQ(v.sourceRowVersion, version);
  EXPECT_TRUE(v.sourceRebuildPending);
}

// Loads the same path three times: a valid file, one that doesn't parse, and one that lost a
// source. The steps build on each other, since the later ones check what survives from the earlier
// state.
TEST(SourceTree, ReloadSourcesKeepsTheTreeOnABrokenFile) {
  // The process id keeps test runs going on at the same time apart, and the removal clears what an
  // earlier run with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("tarvo-reload-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "sources.yaml").string();
  config::Document doc;
  doc.Sources = {source(1, "a", "x/y"), source(2, "b", "z")};
  // Stays above the highest id in use, here 2.
  doc.NextID = 3;
  ASSERT_TRUE(doc.Save(path));
  auto d = bareDesktop(path);
  desktopWindow& w = attachWindow(*d);
  QLabel status;
  w.status = &status;
  // "folder:gone" matches no folder in the file, so the reload has to drop it while "folder:x"
  // stays.
  d->sourceTree.collapsedFolder = {"folder:x", "folder:gone"};
  d->sourceTree.activeFolder = "z";
  ASSERT_TRUE(testing::reloadSourcesAndWait(*d));
  // The collapsed x/ hides its subfolder y/ and source a, which leaves four rows.
  EXPECT_EQ(rows(d->sourceTree.sourceNodes, d->sourceTree.collapsedFolder),
            (std::vector<std::string>{"0:Svi izvori", "0:x/", "0:z/", "1:b"}));
  EXPECT_EQ(d->sourceTree.collapsedFolder, std::set<std::string>{"folder:x"});
  EXPECT_EQ(d->sourceTree.activeFolder, "z");

  testing::spit(path, "sources: [unclosed\n");
  ASSERT_TRUE(testing::reloadSourcesAndWait(*d));
  EXPECT_TRUE(status.text().startsWith("Greška u izvorima: ")) << status.text().toStdString();
  // The failed load changes neither the sources nor the rows: still two sources, and the four rows
  // seen above.
  EXPECT_EQ(d->sourceTree.sources.size(), 2u);
  EXPECT_EQ(d->sourceTree.sourceEntries.size(), 4u);

  doc.Sources = {source(1, "a", "x/y")};
  ASSERT_TRUE(doc.Save(path));
  // Source 2 was the one source in folder z, so dropping it from the file removes both the
  // selected source and the folder still selected from the start.
  d->sourceTree.activeFeed = 2;
  ASSERT_TRUE(testing::reloadSourcesAndWait(*d));  // the selected source and folder are gone
  EXPECT_EQ(d->sourceTree.activeFeed, 0);
  EXPECT_EQ(d->sourceTree.activeFolder, "");
  fs::remove_all(dir);
}

// The group and its subfilters share one rule, as these tests look at keys, labels and nesting and
// match no news against it.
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
  // The set is passed in to be pruned: without rules there is no group "gone", so the call empties
  // it.
  std::set<std::string> collapsed{"gone"};
  auto two = buildNavItems(nullptr, collapsed);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], (navItem{"", "Sve vesti", "", 0, false}));
  EXPECT_EQ(two[1], (navItem{"__saved__", "Za kasnije", "", 0, false}));
  EXPECT_TRUE(collapsed.empty());
  // The fixed entries are no groups, so the group buttons are off for them; a subfilter's key,
  // group and subfilter joined by a slash, turns them on.
  EXPECT_FALSE(groupButtonsEnabled(""));
  EXPECT_FALSE(groupButtonsEnabled("__saved__"));
  EXPECT_TRUE(groupButtonsEnabled("g/s"));

  auto d = bareDesktop();
  attachWindow(*d);
  // Subfilters a and c share the label "Fudbal", which the choice list further down has to tell
  // apart. Group p has no subfilters and so nothing to expand.
  auto r = rules::New({group("sport", "Sport", {{"a", "Fudbal"}, {"b", "Tenis"}, {"c", "Fudbal"}}), group("p", "P")});
  ASSERT_TRUE(r);
  d->ruleSet = std::make_shared<const rules::Rules>(std::move(*r));
  d->navigation.navCounts = {{"sport", 3}, {"sport/a", 12}};
  d->refreshNav();
  const auto& nav = d->navigation.nav;
  // Two fixed entries, "sport" with its three subfilters, and "p": indexes 0 to 6 in that order.
  ASSERT_EQ(nav.size(), 7u);
  EXPECT_EQ(nav[3], (navItem{"sport/a", "Fudbal", "sport", 1, true}));
  EXPECT_EQ(nav[6].key, "p");

  const filterRowLook sub = filterRowLookFor(*d, nav[3]);
  EXPECT_EQ(sub.indent, 40);
  EXPECT_FALSE(sub.bold);
  // The number is the count stored under the entry's full key "sport/a", not under the group's.
  EXPECT_EQ(sub.text.toStdString(), "Fudbal  \u00b7  12");
  const filterRowLook g = filterRowLookFor(*d, nav[2]);
  EXPECT_EQ(g.expander, navExpander::expanded);
  EXPECT_TRUE(g.bold);
  EXPECT_EQ(g.text.toStdString(), "Sport  \u00b7  3");
  EXPECT_EQ(filterRowLookFor(*d, nav[6]).expander, navExpander::none);
  EXPECT_TRUE(filterRowLookFor(*d, nav[0]).selected);
  d->sourceTree.activeFolder = "x";  // a source selected: "Sve vesti" unlit
  EXPECT_FALSE(filterRowLookFor(*d, nav[0]).selected);

  const subfilterChoiceList choices = subfilterChoices(d->ruleSet->Groups[0]);
  // The first choice stands for the whole group and maps to its key. Choices are looked up by
  // label, so the second "Fudbal" gets its key added; otherwise the two would share one map entry.
  EXPECT_EQ(choices.labels, (std::vector<std::string>{"Svi podfilteri", "Fudbal", "Tenis", "Fudbal (c)"}));
  EXPECT_EQ(choices.keys.at("Svi podfilteri"), "sport");
  EXPECT_EQ(choices.keys.at("Fudbal (c)"), "sport/c");

  // Collapsing the group of the active subfilter falls back to all news.
  d->selectGroup("sport/b");
  d->toggleFilterGroup("sport");
  // The three subfilters are gone from the seven entries; the group's own row stays.
  EXPECT_EQ(d->navigation.nav.size(), 4u);
  EXPECT_EQ(d->navigation.active, "");
  EXPECT_EQ(filterRowLookFor(*d, d->navigation.nav[2]).expander, navExpander::collapsed);
  d->selectKey("sport/b");  // not listed while collapsed
  EXPECT_EQ(d->navigation.active, "");
  d->expandAllFilters();
  // The same selection that was ignored while the group was collapsed works once its subfilters
  // are listed again.
  d->selectKey("sport/b");
  EXPECT_EQ(d->navigation.active, "sport/b");
  d->collapseAllFilters();
  // Group p isn't marked, because it has no subfilters to hide.
  EXPECT_EQ(d->navigation.collapsedFilter, std::set<std::string>{"sport"});
  // A group that loses its subfilters loses its mark.
  auto plain = rules::New({group("sport", "Sport")});
  // Rules are replaced as a whole, and the navigation follows once it is refreshed; that refresh
  // also prunes the collapsed marks.
  d->ruleSet = std::make_shared<const rules::Rules>(std::move(*plain));
  d->refreshNav();
  EXPECT_TRUE(d->navigation.collapsedFilter.empty());
}

// A desktop over a store with eight unread items, two for each of the feeds 1 to 4, filed under
// "sport". The expected counts of the tests below come from these numbers.
class SidebarStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of one process don't meet each other's store.
    root_ = fs::temp_directory_path() / ("tarvo-sidebar-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    auto db = database::OpenContext(Context::Background(), (root_ / "store.db").string());
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
    d_ = std::make_unique<desktop>(&*db_, desktopFiles{}, appconfig::Config{}, nullptr);
    w_ = &attachWindow(*d_);
    d_->makeShutdownContext();
    std::vector<database::FeedItemWithGroups> items;
    int n = 0;
    for (int64_t feed : {1, 2, 3, 4}) {
      for (int i = 0; i < 2; ++i) {
        database::FeedItemWithGroups it;
        it.Item.FeedID = feed;
        // The counter runs on across the feeds, giving g0 to g7, so no two items share a GUID.
        it.Item.GUID = "g" + std::to_string(n++);
        it.Item.Title = "t";
        it.Item.FetchedAt = "2026-01-01T00:00:00Z";
        it.GroupKeys = {"sport"};
        items.push_back(std::move(it));
      }
    }
    ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(Context::Background(), *db_, items, nullptr));
  }
  void TearDown() override {
    // The order matters: the workers must end before the desktop goes, the desktop holds a pointer
    // to the store and goes before it, and the folder is deleted once the store is closed.
    d_->shutdown();
    d_->joinThreads();
    d_.reset();
    db_.reset();
    fs::remove_all(root_);
  }
  fs::path root_;
  std::optional<database::DB> db_;
  std::unique_ptr<desktop> d_;
  desktopWindow* w_ = nullptr;
};

TEST_F(SidebarStore, CountsRunOneAtATimeAndDropStaleResults) {
  d_->refreshNavCounts();
  // Read after the first call, so it is the generation of the count now running.
  const uint64_t first = d_->navCountGeneration.load();
  for (int i = 0; i < 4; ++i) d_->refreshNavCounts();  // fold into one queued count
  EXPECT_EQ(d_->navCountGeneration.load(), first);
  // Both conditions are needed: the flag falls when the UI thread has handled the result, the
  // worker number when the thread is done.
  ASSERT_TRUE(spinUntil([&] { return !d_->navigation.navCountRunning && d_->runningWorkers() == 0; }));
  // Five calls led to two counts, the running one and a single follow-up.
  EXPECT_EQ(d_->navCountGeneration.load(), first + 1);
  EXPECT_EQ(d_->navigation.navCounts["sport"], 8);
  EXPECT_EQ(d_->navigation.navCounts[""], 8);
  EXPECT_EQ(d_->navigation.navCounts["__saved__"], 0);

  // A news reload started meanwhile: the count is dropped.
  d_->navigation.navCounts.clear();
  d_->refreshNavCounts();
  // Raising the generation by hand has the effect of a newly started reload without running one;
  // the count in flight still carries the old number.
  nextGeneration(d_->reloadGeneration);
  ASSERT_TRUE(spinUntil([&] { return !d_->navigation.navCountRunning && d_->runningWorkers() == 0; }));
  EXPECT_TRUE(d_->navigation.navCounts.empty());
  // The unread-only mode changed meanwhile: dropped too.
  d_->refreshNavCounts();
  // Set before events are processed again, so the result, counted for the other mode, meets the
  // changed one when it arrives.
  d_->news.unreadOnly = true;
  ASSERT_TRUE(spinUntil([&] { return !d_->navigation.navCountRunning && d_->runningWorkers() == 0; }));
  EXPECT_TRUE(d_->navigation.navCounts.empty());
  // A read-later change in flight keeps the shown read-later count.
  d_->navigation.navCounts = {{"__saved__", 7}};
  d_->refreshNavCounts();
  nextGeneration(d_->flagGeneration);
  ASSERT_TRUE(spinUntil([&] { return !d_->navigation.navCountRunning && d_->runningWorkers() == 0; }));
  // The store has no saved items and would give 0, so the 7 shows that this one count was kept
  // while the others were applied.
  EXPECT_EQ(d_->navigation.navCounts["__saved__"], 7);
  // The mode is still unread-only from the step above; the total is 8 all the same, because the
  // items are unread.
  EXPECT_EQ(d_->navigation.navCounts[""], 8);
}

TEST_F(SidebarStore, UnreadCountsRunOneAtATimeAndShowTheLatest) {
  // Feed 99 isn't in the store, so its entry disappears only if the result replaces the map
  // instead of being merged into it.
  d_->sourceTree.unreadByFeed = {{99, 5}};
  for (int i = 0; i < 5; ++i) w_->refreshUnreadCounts();  // one runs, the rest fold into one
  // No events have been processed since the calls, so the flags still stand even if the worker has
  // finished.
  EXPECT_TRUE(d_->sourceTree.unreadCountRunning);
  EXPECT_TRUE(d_->sourceTree.unreadCountQueued);
  EXPECT_LE(d_->runningWorkers(), 1);  // the one may have ended already
  ASSERT_TRUE(spinUntil([&] { return !d_->sourceTree.unreadCountRunning && d_->runningWorkers() == 0; }));
  auto unread = database::CountUnreadByFeed(Context::Background(), *db_);
  ASSERT_TRUE(unread);
  // Keeps the comparison below from passing with two empty maps.
  ASSERT_FALSE(unread->empty());
  EXPECT_EQ(d_->sourceTree.unreadByFeed, *unread);
}

TEST_F(SidebarStore, MarkFolderReadCoversSubfoldersAndTheRootNothing) {
  QLabel status;
  w_->status = &status;
  // "ax" starts with "a" but is no subfolder of it, so folders must be matched by whole path
  // segments. Source 4 lies in the root.
  d_->sourceTree.sources = {source(1, "a", "a"), source(2, "ab", "a/b"), source(3, "ax", "ax"), source(4, "root")};
  d_->sourceTree.unreadByFeed = {{1, 2}, {2, 2}, {3, 2}, {4, 2}};

  const uint64_t before = d_->unreadGeneration.load();
  w_->markFeedsRead({});
  w_->markFolderRead("");
  w_->markFolderRead("empty");
  // An empty list, the root and a folder without sources end before the generation is raised and
  // before a worker starts, even though the root holds source 4.
  EXPECT_EQ(d_->unreadGeneration.load(), before);
  EXPECT_EQ(d_->runningWorkers(), 0);

  w_->markFolderRead("a");
  // An unread count begun before the marking carries the older generation and so can't bring the
  // old numbers back.
  EXPECT_EQ(d_->unreadGeneration.load(), before + 1);  // raised before the worker starts
  ASSERT_TRUE(spinUntil([&] { return !status.text().isEmpty(); }));
  // Two items each from feed 1 in "a" and feed 2 in "a/b".
  EXPECT_EQ(status.text().toStdString(), "Označeno 4 vesti kao pročitano");
  // Indexing adds a missing feed with 0, so these two checks hold whether the feed was set to 0 or
  // removed.
  EXPECT_EQ(d_->sourceTree.unreadByFeed[1], 0);
  EXPECT_EQ(d_->sourceTree.unreadByFeed[2], 0);
  ASSERT_TRUE(spinUntil([&] { return d_->runningWorkers() == 0; }));
  auto unread = database::CountUnreadByFeed(Context::Background(), *db_);
  ASSERT_TRUE(unread);
  // Feeds without unread items are absent from the store's result instead of listed with 0.
  EXPECT_EQ(*unread, (std::map<int64_t, int64_t>{{3, 2}, {4, 2}}));
  // The map still has entries for feeds 1 to 4 until the recount replaces it with those of feeds 3
  // and 4, so a size of 2 tells that it arrived.
  ASSERT_TRUE(spinUntil([&] { return d_->sourceTree.unreadByFeed.size() == 2; }));  // the recount arrived

  // Nothing left to mark: no message.
  status.clear();
  const uint64_t again = d_->unreadGeneration.load();
  w_->markFeedsRead({1});
  // Raised once by the marking and once by the recount its outcome starts.
  ASSERT_TRUE(spinUntil([&] { return d_->unreadGeneration.load() == again + 2 && d_->runningWorkers() == 0; }));
  // The list's reload may write its own status line; the marking writes none.
  EXPECT_FALSE(status.text().startsWith(QString::fromUtf8("Označeno")));
}

TEST_F(SidebarStore, MarkingFeedsReadRestartsAReloadThatReadThemUnread) {
  // A reload has read the items unread and handed its result over, but the
  // UI thread has not applied it yet when the feed is marked read.
  auto counted = std::make_shared<std::atomic<bool>>(false);
  // Wraps the real count and raises the flag after it, which tells the test how far the reload has
  // read. The flag is shared because the hook is kept in the desktop, which outlives this test's
  // locals.
  d_->news.calls.navCounts = [counted](const Context& ctx, database::DB& db, bool unread) {
    auto r = database::NavCounts(ctx, db, unread);
    *counted = true;
    return r;
  };
  // Unread items of feed 1 in the first list that is applied.
  auto unreadShown = std::make_shared<std::optional<int>>();
  // Runs when a list has been applied, so it records what the user would see first, not what a
  // worker read.
  d_->addReloadDone([this, unreadShown] {
    int n = 0;
    for (const database::FeedItem& it : d_->news.newsItems) n += it.FeedID == 1 && !it.Read ? 1 : 0;
    *unreadShown = n;
  });
  // From here to the marking the test must block without processing events. Waiting with spinUntil
  // would let the old list be applied first and the case would be lost.
  w_->reloadItems();
  while (!counted->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its apply step is queued now
  // Marks the feed while the old result is queued; that result must be discarded and the items
  // read again.
  w_->markFeedsRead({1});
  ASSERT_TRUE(spinUntil([&] { return unreadShown->has_value(); }));
  // The old list would have given 2, as both items of feed 1 were unread when it was read.
  EXPECT_EQ(**unreadShown, 0);  // the old list was never shown
  ASSERT_TRUE(spinUntil([&] { return d_->runningWorkers() == 0; }));
}

}  // namespace
}  // namespace tarvo::gui
