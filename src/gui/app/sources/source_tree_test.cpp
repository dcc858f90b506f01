// The source tree's model and its logic over a recording view: the nodes
// and rows, drop targets, the rows' looks, the reload of "sources.yaml",
// unread counts and marking sources read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "database/database.hpp"
#include "database/raw_testing.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/app/sources/source_tree_model.hpp"
#include "gui/app/store_testing.hpp"
#include "gui/app/view_testing.hpp"
#include "gui/testing/files.hpp"
#include "gui/testing/sources_testing.hpp"
#include "gui/testing/store_hold.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;
using testing::spinUntil;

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
  for (const Case& c : cases) EXPECT_EQ(rows(buildSourceNodes(c.sources, c.folders, true)), c.want) << c.name;

  const sourceNodeMap equal = buildSourceNodes(cases[3].sources, {}, false);
  std::vector<int64_t> ids;
  for (const auto& e : flattenSourceEntries(equal, {})) ids.push_back(equal.at(e.uid).feedID);
  EXPECT_EQ(ids, (std::vector<int64_t>{7, 3, 5}));

  const sourceNodeMap nodes = buildSourceNodes({source(1, "s", "a/b")}, {}, false);
  EXPECT_EQ(rows(nodes, {"folder:a/b"}), (list{"0:a/", "1:b/"}));
  EXPECT_EQ(rows(nodes, {"folder:a"}), (list{"0:a/"}));
  EXPECT_EQ(nodes.at("folder:a/b").folder, "a/b");
  EXPECT_EQ(nodes.at("feed:1").feedID, 1);
}

TEST(SourceTree, DeepFolderPathsFlattenWithoutRecursion) {
  std::string path;
  for (int i = 0; i < 255; ++i) path += (i ? "/" : "") + std::string("f");
  const auto entries = flattenSourceEntries(buildSourceNodes({source(1, "dno", path)}, {}, true), {});
  ASSERT_EQ(entries.size(), 257u);
  EXPECT_EQ(entries.back().uid, "feed:1");
  EXPECT_EQ(entries.back().depth, 255);
}

TEST(SourceTree, BadgeWidths) {
  const std::pair<int64_t, int> table[] = {{0, 0}, {-1, 0}, {1, 20}, {99, 20}, {100, 26}, {999, 26}, {1000, 30}, {123456, 30}};
  for (auto [count, width] : table) EXPECT_EQ(unreadBadgeWidth(count), width) << count;
}

TEST(SourceTree, DropTargets) {
  // Rows: all, x/, x/y/, s3 (in x/y), s2 (in x), s1 (root).
  const sourceNodeMap nodes =
      buildSourceNodes({source(1, "s1"), source(2, "s2", "x"), source(3, "s3", "x/y")}, {}, true);
  const auto entries = flattenSourceEntries(nodes, {});
  ASSERT_EQ(entries.size(), 6u);
  struct Case {
    double x, y, scroll;
    std::optional<sourceDropTarget> want;
  };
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
  for (const Case& c : cases) {
    std::optional<sourceDropTarget> got;
    if (auto i = sourceEntryIndexAt(c.x, c.y, width, height, c.scroll, pitch, static_cast<int>(entries.size()))) {
      got = sourceFolderTarget(entries, nodes, *i);
    }
    EXPECT_EQ(got, c.want) << c.x << "," << c.y << " scroll " << c.scroll;
  }
  EXPECT_EQ(sourceEntryIndexAt(10, 10, width, height, 0, 0, 6), std::nullopt);  // nothing laid out
  EXPECT_EQ(sourceFolderTarget(entries, nodes, 6), std::nullopt);
  EXPECT_EQ(sourceFolderTarget({{"feed:9", 1}}, nodes, 0), std::nullopt);  // node gone
}

// A record without a store, its view a recordingView (set in *view when asked).
std::unique_ptr<desktop> bareDesktop(const std::string& sourcesPath = "", testing::recordingView** view = nullptr) {
  desktopFiles files;
  files.sourcesPath = sourcesPath;
  auto d = std::make_unique<desktop>(nullptr, files, appconfig::Config{}, nullptr);
  auto recording = std::make_unique<testing::recordingView>();
  if (view != nullptr) *view = recording.get();
  d->attach(std::move(recording));
  return d;
}

TEST(SourceTree, RowLooks) {
  auto d = bareDesktop();
  sourceTreeState& t = writable(*d).sourceTree;
  t.sources = {source(1, "off", "a", false), source(2, "bad", "a"), source(3, "ok", "a/b")};
  t.feedErrors = {{1, "timeout"}, {2, "404"}};
  t.unreadByFeed = {{2, 5}, {3, 120}};
  t.sourceNodes = buildSourceNodes(t.sources, t.folders, true);
  t.sourceEntries = flattenSourceEntries(t.sourceNodes, t.collapsedFolder);
  std::map<std::string, sourceRowLook> looks;
  for (const auto& e : t.sourceEntries) looks[e.uid] = *sourceRowLookFor(*d, e);

  EXPECT_EQ(looks["folder:a"].label, "a/");
  EXPECT_TRUE(looks["folder:a"].expander);
  EXPECT_TRUE(looks["folder:a"].bold);
  EXPECT_EQ(looks["folder:a"].badge, 125);  // the folder and its subfolder
  EXPECT_EQ(looks["feed:3"].indent, 36);
  EXPECT_TRUE(looks["feed:1"].disabledMark);  // disabled beats the error
  EXPECT_FALSE(looks["feed:1"].errorMark);
  EXPECT_EQ(looks["feed:1"].colour, sourceLabelColour::foreground);
  EXPECT_TRUE(looks["feed:2"].errorMark);
  EXPECT_EQ(looks["feed:2"].colour, sourceLabelColour::error);
  EXPECT_FALSE(looks["feed:2"].bold);
  EXPECT_EQ(looks["feed:2"].badge, 5);
  EXPECT_TRUE(looks["all"].selected);
  EXPECT_EQ(looks["all"].icon, sourceRowIcon::list);

  writable(*d).navigation.active = "sport";  // a filter active: "Svi izvori" not lit
  EXPECT_FALSE(sourceRowLookFor(*d, {"all", 0})->selected);
  writable(*d).navigation.active.clear();
  t.activeFeed = 2;
  const auto selected = *sourceRowLookFor(*d, {"feed:2", 1});
  EXPECT_TRUE(selected.selected);
  EXPECT_TRUE(selected.bold);
  EXPECT_EQ(selected.colour, sourceLabelColour::primary);
}

TEST(SourceTree, ReloadSourcesKeepsTheTreeOnABrokenFile) {
  const fs::path dir = fs::temp_directory_path() / ("tarvo-reload-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "sources.yaml").string();
  config::Document doc;
  doc.Sources = {source(1, "a", "x/y"), source(2, "b", "z")};
  doc.NextID = 3;
  ASSERT_TRUE(doc.Save(path));
  testing::recordingView* recording = nullptr;
  auto d = bareDesktop(path, &recording);
  testing::recordingView& view = *recording;
  writable(*d).sourceTree.collapsedFolder = {"folder:x", "folder:gone"};
  writable(*d).sourceTree.activeFolder = "z";
  ASSERT_TRUE(testing::reloadSourcesAndWait(*d));
  EXPECT_EQ(rows(d->sourceTree.sourceNodes, d->sourceTree.collapsedFolder),
            (std::vector<std::string>{"0:Svi izvori", "0:x/", "0:z/", "1:b"}));
  EXPECT_EQ(d->sourceTree.collapsedFolder, std::set<std::string>{"folder:x"});
  EXPECT_EQ(d->sourceTree.activeFolder, "z");
  EXPECT_EQ(view.count("sourcesChanged"), 1);

  testing::spit(path, "sources: [unclosed\n");
  view.clear();
  ASSERT_TRUE(testing::reloadSourcesAndWait(*d));
  EXPECT_TRUE(view.statusLine.startsWith("Greška u izvorima: ")) << view.statusLine.toStdString();
  ASSERT_FALSE(view.calls.empty());
  EXPECT_TRUE(view.calls.front().starts_with("showOutcome:"));  // kept before the next count line
  EXPECT_EQ(d->sourceTree.sources.size(), 2u);
  EXPECT_EQ(rows(d->sourceTree.sourceNodes, d->sourceTree.collapsedFolder).size(), 4u);  // the tree it had
  EXPECT_EQ(view.count("sourcesChanged"), 1);

  doc.Sources = {source(1, "a", "x/y")};
  ASSERT_TRUE(doc.Save(path));
  writable(*d).sourceTree.activeFeed = 2;
  ASSERT_TRUE(testing::reloadSourcesAndWait(*d));  // the selected source and folder are gone
  EXPECT_EQ(d->sourceTree.activeFeed, 0);
  EXPECT_EQ(d->sourceTree.activeFolder, "");
  fs::remove_all(dir);
}

// The sources' labels in tree order.
std::vector<std::string> treeLabels(const desktop& d) { return rows(d.sourceTree.sourceNodes); }

TEST(SourceReload, AnOlderReadNeverReplacesANewerOne) {
  testing::storeDesktop t;
  testing::readThreads threads(*t.d);
  // Complete documents: a read that repairs would write the file back.
  const std::string older = "sources:\n  - {id: 8, name: Stari, url: 'https://stari.example/rss'}\nnext_id: 10\n";
  const std::string newer = "sources:\n  - {id: 9, name: Novi, url: 'https://novi.example/rss'}\nnext_id: 10\n";

  // A reload's read is done but not yet applied when a read on the UI
  // thread applies a newer file: the older result is dropped.
  t.writeSources(older);
  reloadSources(*t.d);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (threads.reads.load() < 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no events: the result stays queued
  }
  ASSERT_EQ(threads.reads.load(), 1);
  {
    std::lock_guard lock(threads.mu);
    EXPECT_NE(threads.ids.at(0), std::this_thread::get_id());  // read on a worker
  }
  t.writeSources(newer);
  ASSERT_TRUE(reloadSourcesChecked(*t.d));
  ASSERT_TRUE(spinUntil([&] { return t.d->sourceTree.sourceReadsInFlight == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(treeLabels(*t.d), (std::vector<std::string>{"0:Svi izvori", "0:Novi"}));

  // Two reloads in quick succession end with the second file, and each
  // one's continuation runs once that is applied.
  std::vector<std::string> seen;
  t.writeSources(older);
  reloadSources(*t.d, [&] { seen.push_back(treeLabels(*t.d).back()); });
  t.writeSources(newer);
  reloadSources(*t.d, [&] { seen.push_back(treeLabels(*t.d).back()); });
  ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"0:Novi", "0:Novi"}));
  EXPECT_EQ(treeLabels(*t.d), (std::vector<std::string>{"0:Svi izvori", "0:Novi"}));
}

// A saved change applies the file read back and runs its completion after
// the tree; a failed one saves and reloads nothing.
TEST(SourceReload, AChangeOfTheDocumentAppliesTheSavedFile) {
  testing::storeDesktop t;
  t.writeSources("sources:\n  - {id: 1, name: Prvi, url: 'https://prvi.example/rss'}\nnext_id: 2\n");
  ASSERT_TRUE(testing::reloadSourcesAndWait(*t.d));
  t.view->clear();
  std::optional<Status> outcome;
  bool saved = false;
  changeSourceDocument(
      *t.d, [](config::Document& doc) -> Status {
        doc.Sources.front().Name = "Preimenovan";
        return {};
      },
      [&](const Status& st) {
        outcome = st;
        EXPECT_EQ(treeLabels(*t.d).back(), "0:Preimenovan");  // the tree first
      },
      [&] { saved = true; });
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_TRUE(*outcome);
  EXPECT_TRUE(saved);
  EXPECT_GE(t.view->count("sourcesChanged"), 1);

  outcome.reset();
  saved = false;
  t.view->clear();
  changeSourceDocument(
      *t.d, [](config::Document&) -> Status { return std::unexpected(Error("no change")); },
      [&](const Status& st) { outcome = st; }, [&] { saved = true; });
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_FALSE(*outcome);
  EXPECT_FALSE(saved);
  EXPECT_EQ(treeLabels(*t.d).back(), "0:Preimenovan");
  EXPECT_NE(testing::slurp(t.sourcesPath()).find("Preimenovan"), std::string::npos);  // the file as saved before
}

// A store of eight items, two in each of feeds 1 to 4, all in "sport".
class SourceCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::storeEightSportItems(*t.db));
    // The list's reload is the record's own.
    t.view->reload = [this](bool toTop) { t.d->reloadNews(toTop); };
  }
  testing::storeDesktop t;
  std::unique_ptr<desktop>& d_ = t.d;
};

TEST_F(SourceCounts, UnreadCountsRunOneAtATimeAndShowTheLatest) {
  writable(*d_).sourceTree.unreadByFeed = {{99, 5}};
  for (int i = 0; i < 5; ++i) refreshUnreadCounts(*d_);  // one runs, the rest fold into one
  EXPECT_TRUE(d_->sourceTree.unreadCountRunning);
  EXPECT_TRUE(d_->sourceTree.unreadCountQueued);
  EXPECT_LE(d_->runningWorkers(), 1);  // the one may have ended already
  ASSERT_TRUE(spinUntil([&] { return !d_->sourceTree.unreadCountRunning && d_->runningWorkers() == 0; }));
  auto unread = database::CountUnreadByFeed(Context::Background(), *t.db);
  ASSERT_TRUE(unread);
  ASSERT_FALSE(unread->empty());
  EXPECT_EQ(d_->sourceTree.unreadByFeed, *unread);
  EXPECT_GE(t.view->count("unreadCountsChanged"), 1);

  // Counts that change nothing send no notice.
  t.view->clear();
  refreshUnreadCounts(*d_);
  ASSERT_TRUE(spinUntil([&] { return !d_->sourceTree.unreadCountRunning && d_->runningWorkers() == 0; }));
  EXPECT_EQ(t.view->count("unreadCountsChanged"), 0);
}

TEST_F(SourceCounts, MarkFolderReadCoversSubfoldersAndTheRootNothing) {
  writable(*d_).sourceTree.sources = {source(1, "a", "a"), source(2, "ab", "a/b"), source(3, "ax", "ax"), source(4, "root")};
  writable(*d_).sourceTree.unreadByFeed = {{1, 2}, {2, 2}, {3, 2}, {4, 2}};

  const uint64_t before = d_->unreadGeneration.load();
  markFeedsRead(*d_, {});
  markFolderRead(*d_, "");
  markFolderRead(*d_, "empty");
  EXPECT_EQ(d_->unreadGeneration.load(), before);
  EXPECT_EQ(d_->runningWorkers(), 0);

  markFolderRead(*d_, "a");
  EXPECT_EQ(d_->unreadGeneration.load(), before + 1);  // raised before the worker starts
  ASSERT_TRUE(spinUntil([&] { return !t.status().isEmpty(); }));
  EXPECT_EQ(t.status().toStdString(), "Označeno 4 vesti kao pročitano");
  EXPECT_EQ(writable(*d_).sourceTree.unreadByFeed[1], 0);
  EXPECT_EQ(writable(*d_).sourceTree.unreadByFeed[2], 0);
  // The badges at once, again once written, then the list's reload in place.
  std::vector<std::string> order;
  for (const std::string& c : t.view->calls) {
    if (c == "unreadCountsChanged" || c == "reloadItems") order.push_back(c);
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "unreadCountsChanged");
  EXPECT_EQ(order[1], "unreadCountsChanged");
  EXPECT_EQ(order[2], "reloadItems");
  ASSERT_TRUE(spinUntil([&] { return d_->runningWorkers() == 0; }));
  auto unread = database::CountUnreadByFeed(Context::Background(), *t.db);
  ASSERT_TRUE(unread);
  EXPECT_EQ(*unread, (std::map<int64_t, int64_t>{{3, 2}, {4, 2}}));
  ASSERT_TRUE(spinUntil([&] { return d_->sourceTree.unreadByFeed.size() == 2; }));  // the recount arrived

  // Nothing left to mark: no message.
  t.view->statusLine.clear();
  const uint64_t again = d_->unreadGeneration.load();
  markFeedsRead(*d_, {1});
  // Raised once by the marking and once by the recount its outcome starts.
  ASSERT_TRUE(spinUntil([&] { return d_->unreadGeneration.load() == again + 2 && d_->runningWorkers() == 0; }));
  EXPECT_FALSE(t.status().startsWith(QString::fromUtf8("Označeno")));
}

TEST_F(SourceCounts, MarkingFeedsReadRestartsAReloadThatReadThemUnread) {
  // A reload has read the items unread and handed its result over, but the
  // UI thread has not applied it yet when the feed is marked read.
  auto counted = std::make_shared<std::atomic<bool>>(false);
  writable(*d_).news.calls.navCounts = [counted](const Context& ctx, database::DB& db, bool unread) {
    auto r = database::NavCounts(ctx, db, unread);
    *counted = true;
    return r;
  };
  // Unread items of feed 1 in the first list that is applied.
  auto unreadShown = std::make_shared<std::optional<int>>();
  d_->addReloadDone([this, unreadShown] {
    int n = 0;
    for (const database::FeedItem& it : d_->news.newsItems) n += it.FeedID == 1 && !it.Read ? 1 : 0;
    *unreadShown = n;
  });
  d_->reloadNews(true);
  while (!counted->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its apply step is queued now
  markFeedsRead(*d_, {1});
  ASSERT_TRUE(spinUntil([&] { return unreadShown->has_value(); }));
  EXPECT_EQ(**unreadShown, 0);  // the old list was never shown
  ASSERT_TRUE(spinUntil([&] { return d_->runningWorkers() == 0; }));
}

// The listed items of a feed, read and all.
std::pair<int, int> listedRead(const desktop& d, int64_t feed) {
  int read = 0, all = 0;
  for (const database::FeedItem& it : d.news.newsItems) {
    if (it.FeedID != feed) continue;
    ++all;
    read += it.Read ? 1 : 0;
  }
  return {read, all};
}

// A mark as read shows at once, before the store's write (held here) has
// even begun; a list read before the write ends shows it too; a failed
// write shows its error and brings the stored state back.
TEST_F(SourceCounts, AMarkAsReadShowsBeforeItsWriteEnds) {
  auto reloaded = [this] {
    auto done = std::make_shared<std::atomic<bool>>(false);
    d_->addReloadDone([done] { *done = true; });
    d_->reloadNews(false);
    return spinUntil([&] { return done->load(); });
  };
  ASSERT_TRUE(reloaded());
  ASSERT_EQ(listedRead(*d_, 1), std::make_pair(0, 2));
  const std::vector<database::FeedItem> unreadList = d_->news.newsItems;
  writable(*d_).sourceTree.unreadByFeed = {{1, 2}, {2, 2}, {3, 2}, {4, 2}};
  {
    testing::storeHold hold(*t.db);
    t.view->clear();
    markFeedsRead(*d_, {1, 3});
    EXPECT_EQ(listedRead(*d_, 1), std::make_pair(2, 2));
    EXPECT_EQ(listedRead(*d_, 3), std::make_pair(2, 2));
    EXPECT_EQ(listedRead(*d_, 2), std::make_pair(0, 2));
    EXPECT_EQ(t.view->count("redrawNewsRow"), 4);
    EXPECT_EQ(d_->sourceTree.unreadByFeed, (std::map<int64_t, int64_t>{{1, 0}, {2, 2}, {3, 0}, {4, 2}}));
    EXPECT_EQ(t.view->count("unreadCountsChanged"), 1);

    // A list read before the write (as a reload whose query won the store)
    // is applied with the mark.
    writable(*d_).news.calls.search = [unreadList](const Context&, database::DB&, const database::SearchQuery&) {
      return Result<std::vector<database::FeedItem>>(unreadList);
    };
    writable(*d_).news.calls.navCounts = [](const Context&, database::DB&, bool) {
      return Result<database::NavCountsResult>(database::NavCountsResult{});
    };
    ASSERT_TRUE(reloaded());
    EXPECT_EQ(listedRead(*d_, 1), std::make_pair(2, 2));
    EXPECT_EQ(listedRead(*d_, 2), std::make_pair(0, 2));
    writable(*d_).news.calls = {};
    EXPECT_FALSE(d_->sourceTree.readMarksPending.empty());
  }
  ASSERT_TRUE(spinUntil([&] { return d_->sourceTree.readMarksPending.empty() && d_->runningWorkers() == 0; }));
  EXPECT_TRUE(t.status().startsWith(QString::fromUtf8("Označeno 4 vesti kao pročitano"))) << t.status().toStdString();

  // A write the store refuses: the error, then the stored state again.
  ASSERT_TRUE(database::raw::Exec(Context::Background(), *t.db, "PRAGMA query_only = ON"));
  markFeedsRead(*d_, {2});
  EXPECT_EQ(listedRead(*d_, 2), std::make_pair(2, 2));
  EXPECT_EQ(writable(*d_).sourceTree.unreadByFeed[2], 0);
  ASSERT_TRUE(spinUntil([&] {
    return listedRead(*d_, 2) == std::make_pair(0, 2) && writable(*d_).sourceTree.unreadByFeed[2] == 2 &&
           d_->runningWorkers() == 0;
  }));
  EXPECT_TRUE(t.status().startsWith(QString::fromUtf8("Greška pri označavanju vesti kao pročitane: ")))
      << t.status().toStdString();
  EXPECT_TRUE(d_->sourceTree.readMarksPending.empty());
  ASSERT_TRUE(database::raw::Exec(Context::Background(), *t.db, "PRAGMA query_only = OFF"));
}

// The feed errors: read into the tree, then the tree's notice and the
// hook's; a newer read drops an older one.
TEST_F(SourceCounts, FeedErrorsReachTheTreeAndTheView) {
  ASSERT_TRUE(database::RecordFetch(Context::Background(), *t.db, 2, "Dva", "https://dva.example/rss", "404 Not Found"));
  reloadFeedErrors(*d_);
  reloadFeedErrors(*d_);
  ASSERT_TRUE(spinUntil([&] { return t.view->count("feedErrorsLoaded") == 1 && d_->runningWorkers() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(t.view->count("feedErrorsLoaded"), 1);  // the first read was dropped
  EXPECT_EQ(d_->sourceTree.feedErrors, (std::map<int64_t, std::string>{{2, "404 Not Found"}}));
  ASSERT_GE(t.view->calls.size(), 2u);
  EXPECT_EQ(t.view->calls[t.view->calls.size() - 2], "sourcesChanged");
  EXPECT_EQ(t.view->calls.back(), "feedErrorsLoaded");
}

}  // namespace
}  // namespace tarvo::gui
