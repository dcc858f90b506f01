// The main window on a small real store with a "sources.yaml": build and
// rebuild, the news reload, the rows and the hovered link.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/news/news_query.hpp"
#include "gui/testing/files.hpp"
#include "gui/testing/window_testing.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/widgets/sidebar_split.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/layout.hpp"
#include "gui/window/main_window.hpp"
#include "gui/window/news/news_card.hpp"
#include "gui/window/sidebar_rows.hpp"
#include "gui/window/refresh/status_bar.hpp"
#include "rules/rules.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;

// The folder "vesti" contains "vesti/domaće", so a folder view can be checked for its subfolder;
// "prazno" holds no source and Koren lies in no folder. The ids 1 to 3 are the feed ids of the
// seeded items.
constexpr const char* kSources = R"(folders:
  - vesti
  - vesti/domaće
  - prazno
sources:
  - {id: 1, name: Politika, url: 'https://politika.example/rss', folder: vesti}
  - {id: 2, name: N1, url: 'https://n1.example/rss', folder: vesti/domaće}
  - {id: 3, name: Koren, url: 'https://koren.example/rss'}
next_id: 4
)";

// One item to seed. Expectations name items by guid, since the ids are given by the store. The
// char pointers are borrowed, so their strings must outlive the call of seed().
struct seedItem {
  int64_t feed;
  const char* guid;
  const char* title;
  const char* published;
  std::vector<std::string> groups;
  bool flagged = false;
  bool read = false;
};

// SetUp makes the window but does not build it, so a test can still change settings, language,
// view or store hooks before buildAndWait().
class NewsWindow : public testing::windowFixture {
 protected:
  void SetUp() override {
    setLanguage("sr");
    // A fatal failure inside a helper leaves only that helper; the wrapper makes SetUp stop as
    // well, before the store is used.
    ASSERT_NO_FATAL_FAILURE(openFolder("tarvo-news", kSources));
    // p2 and n2 are read, n1 and n2 are saved for later, and p1 and n1 carry the key "politika".
    // k1 has a date that does not parse and comes before p1 in newest-first order. The expected
    // lists and counts below follow from this.
    seed({
        {1, "p1", "Vlada usvojila budžet", "2024-03-05T10:00:00Z", {"politika"}},
        {1, "p2", "Влада усвојила закон", "2024-03-04T10:00:00Z", {}, false, true},
        {2, "n1", "Kiša u Beogradu", "2024-03-03T10:00:00Z", {"politika"}, true},
        {2, "n2", "Снег на Копаонику", "2024-03-02T10:00:00Z", {}, true, true},
        {3, "k1", "<b>x</b><img src=\"p.png\">", "not a date", {}},
    });

    d_ = std::make_unique<desktop>(&*db_, files(), appconfig::Config{}, nullptr);
    w_ = &attachWindow(*d_);
    normalizeSettings(d_->settings);
    auto doc = d_->loadSourceDocument();
    ASSERT_TRUE(doc) << doc.error().message();
    writable(*d_).sourceTree.sources = doc->Sources;
    writable(*d_).sourceTree.folders = doc->Folders;
    makeWindow(QSize(1220, 840));
  }

  void seed(const std::vector<seedItem>& items) {
    std::vector<database::FeedItemWithGroups> rows;
    for (const seedItem& s : items) {
      database::FeedItemWithGroups row;
      row.Item.FeedID = s.feed;
      row.Item.FeedTitle = s.feed == 1 ? "Politika" : s.feed == 2 ? "N1" : "Koren";
      row.Item.GUID = s.guid;
      row.Item.Title = s.title;
      row.Item.Link = std::string("https://example.org/") + s.guid;
      row.Item.PublishedAt = s.published;
      // The same fetch time for all, so that it cannot set two items apart.
      row.Item.FetchedAt = "2024-03-06T00:00:00Z";
      row.GroupKeys = s.groups;
      rows.push_back(std::move(row));
    }
    auto n = database::InsertItemsWithGroupsWithRules(ctx_, *db_, rows, nullptr);
    ASSERT_TRUE(n) << n.error().message();
    // The rows built above carry neither state, so both are set afterwards, by the id looked up
    // from the guid.
    for (const seedItem& s : items) {
      const int64_t id = idOf(s.guid);
      if (s.flagged) {
        ASSERT_TRUE(database::SetItemFlagged(ctx_, *db_, id, true));
      }
      if (s.read) {
        ASSERT_TRUE(database::SetItemRead(ctx_, *db_, id, true));
      }
    }
  }

  // Looks through the whole store with no limit on the rows. An unknown guid fails the test
  // without stopping it, and the caller goes on with 0.
  int64_t idOf(std::string_view guid) {
    database::SearchQuery q;
    q.Limit = -1;
    auto all = database::Search(ctx_, *db_, q);
    for (const auto& it : *all) {
      if (it.GUID == guid) return it.ID;
    }
    ADD_FAILURE() << "no item " << guid;
    return 0;
  }

  // Runs `start` and waits until the reload it begins has been applied (or failed).
  bool reloadAndWait(const std::function<void()>& start) {
    // Shared with the callback, because the wait can time out and the callback may then run after
    // this function has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Registered before start(), so that a reload which ends quickly is not missed.
    d_->addReloadDone([done] { *done = true; });
    start();
    return QTest::qWaitFor([&] { return done->load(); }, 10000);
  }

  // A build begins a reload of its own, and that is what is waited for. Calling this again in a
  // test makes a rebuild.
  void buildAndWait() {
    ASSERT_NO_FATAL_FAILURE(reconcileStore());
    ASSERT_TRUE(reloadAndWait([this] { w_->build(); }));
  }

  std::vector<std::string> listedGUIDs() const {
    std::vector<std::string> out;
    for (const auto& it : d_->news.newsItems) out.push_back(it.GUID);
    return out;
  }

  QString statusText() const { return w_->status ? w_->status->text() : QString(); }

};

TEST_F(NewsWindow, BuildListsTheViewWithStatusAndIdleStatusBar) {
  buildAndWait();
  EXPECT_EQ(listedGUIDs(), (std::vector<std::string>{"k1", "p1", "p2", "n1", "n2"}));
  EXPECT_EQ(statusText(), QString::fromUtf8("5 vesti iz morvask baze"));
  ASSERT_TRUE(w_->news.ui.sortSelect);
  EXPECT_EQ(w_->news.ui.sortSelect->currentText(), QString::fromUtf8("Datum (najnovije)"));
  EXPECT_EQ(w_->news.ui.sortSelect->count(), 4);
  EXPECT_TRUE(w_->news.ui.emptyBox->isHidden());
  EXPECT_EQ(w_->news.ui.newsList->length(), 5);
  EXPECT_EQ(w_->refresh.ui.statusVersionLabel->text(), "v0.1.0");
  EXPECT_FALSE(w_->refresh.ui.statusVersionLabel->isHidden());
  // The refresh widgets exist from the build on but stay hidden while no refresh runs. The casts
  // give the list a single element type.
  for (QWidget* w : {static_cast<QWidget*>(w_->refresh.ui.refreshCancelButton.data()),
                     static_cast<QWidget*>(w_->refresh.ui.refreshBar.data()),
                     static_cast<QWidget*>(w_->refresh.ui.refreshCountLabel.data()),
                     static_cast<QWidget*>(w_->refresh.ui.refreshLabel.data()),
                     w_->refresh.ui.statusHoverIconBox.data(), static_cast<QWidget*>(w_->refresh.ui.statusHoverLabel.data())}) {
    EXPECT_TRUE(w->isHidden());
  }
  EXPECT_FALSE(w_->refresh.ui.refreshCancelButton->isEnabled());
  EXPECT_EQ(window_->content(), w_->mainSplit.data());
  EXPECT_DOUBLE_EQ(w_->mainSplit->Offset(), 0.24);
}

TEST_F(NewsWindow, ReloadOfEachView) {
  buildAndWait();
  struct Case {
    std::string name;
    std::string active;
    int64_t feed;
    std::string folder;
    bool unreadOnly;
    std::vector<std::string> guids;
    std::string status;
  };
  // With "politika" active and source 3 selected, an applied source would leave nothing, as k1
  // does not have that key; p1 and n1 show that it is ignored. Unread-only under "vesti" drops the
  // read p2 and n2.
  const Case cases[] = {
      {"all news", "", 0, "", false, {"k1", "p1", "p2", "n1", "n2"}, "5 vesti iz morvask baze"},
      {"a folder with its subfolder", "", 0, "vesti", false, {"p1", "p2", "n1", "n2"},
       "4 vesti iz morvask baze · izvor: vesti"},
      {"a source", "", 2, "", false, {"n1", "n2"}, "2 vesti iz morvask baze · izvor: N1"},
      {"a folder without sources", "", 0, "prazno", false, {}, "0 vesti iz morvask baze · izvor: prazno"},
      {"read later in a folder", "__saved__", 0, "vesti/domaće", false, {"n1", "n2"},
       "2 vesti sačuvano za kasnije · izvor: vesti/domaće"},
      {"a filter ignores the selected source", "politika", 3, "", false, {"p1", "n1"},
       "2 vesti u filteru \"politika\""},
      {"unread only", "", 0, "vesti", true, {"p1", "n1"}, "2 vesti iz morvask baze · izvor: vesti"},
      {"a source no longer listed", "", 9, "", false, {}, "0 vesti iz morvask baze · izvor: feed 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four fields are set in each round, so nothing left from the case before can take part in
    // the result.
    writable(*d_).navigation.active = c.active;
    writable(*d_).sourceTree.activeFeed = c.feed;
    writable(*d_).sourceTree.activeFolder = c.folder;
    writable(*d_).news.unreadOnly = c.unreadOnly;
    ASSERT_TRUE(reloadAndWait([this] { w_->reloadItems(); }));
    EXPECT_EQ(listedGUIDs(), c.guids);
    EXPECT_EQ(statusText(), QString::fromStdString(c.status));
    // The empty box and the rows exclude each other: it is hidden exactly when something is
    // listed.
    EXPECT_EQ(w_->news.ui.emptyBox->isHidden(), !c.guids.empty());
    EXPECT_EQ(w_->news.ui.newsList->length(), static_cast<int>(c.guids.size()));
  }
  // The counts are the whole store's, in the unread-only mode of the reload.
  EXPECT_EQ(d_->navigation.navCounts.at(""), 5);
  // The last case listed nothing, yet two saved items and two of "politika" are counted.
  EXPECT_EQ(d_->navigation.navCounts.at("__saved__"), 2);
  EXPECT_EQ(d_->navigation.navCounts.at("politika"), 2);
  writable(*d_).news.unreadOnly = true;
  ASSERT_TRUE(reloadAndWait([this] { w_->reloadItems(); }));
  // p2 and n2 are read, so 5 falls to 3, and of the two saved items n1 alone is left.
  EXPECT_EQ(d_->navigation.navCounts.at(""), 3);
  EXPECT_EQ(d_->navigation.navCounts.at("__saved__"), 1);
}

TEST_F(NewsWindow, SearchTextOptionsAndSortReachTheQuery) {
  buildAndWait();
  // The spaces must be trimmed and the case ignored for this to find "Vlada" in p1 and its
  // Cyrillic form in p2.
  w_->news.ui.search->setText(QString::fromUtf8("  vlada "));
  ASSERT_TRUE(reloadAndWait([this] { w_->reloadItems(); }));
  EXPECT_EQ(listedGUIDs(), (std::vector<std::string>{"p1", "p2"}));  // Latin finds Cyrillic
  // Ticking the box starts the reload by itself, with no call of reloadItems().
  ASSERT_TRUE(reloadAndWait([this] { w_->news.ui.searchScriptCheck->setChecked(true); }));
  EXPECT_TRUE(d_->news.searchOptions.DistinguishScripts);
  EXPECT_EQ(listedGUIDs(), (std::vector<std::string>{"p1"}));
  w_->news.ui.search->clear();
  // Index 2 is title ascending; the key must arrive both in the state and in the query built from
  // it.
  ASSERT_TRUE(reloadAndWait([this] { w_->news.ui.sortSelect->setCurrentIndex(2); }));
  EXPECT_EQ(d_->news.sortOrder, "title_asc");
  EXPECT_EQ(d_->searchQuery().Sort, "title_asc");
}

// A store call that waits for the test before it answers.
struct heldSearch {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu: it is set under the lock before notify_all, so a worker about to wait cannot
  // miss it. The counters are atomic instead, as the test polls them while workers raise them.
  bool released = false;
  std::atomic<int> calls{0};
  std::atomic<int> counts{0};
};

TEST_F(NewsWindow, AStaleReloadIsDroppedAndSkipsItsCounts) {
  buildAndWait();
  auto held = std::make_shared<heldSearch>();
  // The first call is held and then answers with an item that no store has; later calls run the
  // real search. A "stale" row in the list would mean that the overtaken answer was applied.
  writable(*d_).news.calls.search = [held](const Context& ctx, database::DB& db, const database::SearchQuery& q)
      -> Result<std::vector<database::FeedItem>> {
    if (held->calls.fetch_add(1) == 0) {
      std::unique_lock lock(held->mu);
      // The limit lets a failing test end instead of holding the worker for good.
      held->cv.wait_for(lock, std::chrono::seconds(20), [&] { return held->released; });
      database::FeedItem stale;
      stale.ID = 999999;
      stale.GUID = "stale";
      return std::vector<database::FeedItem>{stale};
    }
    return database::Search(ctx, db, q);
  };
  writable(*d_).news.calls.navCounts = [held](const Context& ctx, database::DB& db, bool unread) {
    ++held->counts;
    return database::NavCounts(ctx, db, unread);
  };
  w_->reloadItems();                                                    // held
  // Only when the first query is inside the hook is the order certain; otherwise the second reload
  // could become the held call.
  ASSERT_TRUE(QTest::qWaitFor([&] { return held->calls.load() == 1; }, 10000));
  // Source 3 has k1 alone, so the list tells this reload's answer from that of the view before.
  writable(*d_).sourceTree.activeFeed = 3;
  ASSERT_TRUE(reloadAndWait([this] { w_->reloadItems(); }));  // overtakes it
  EXPECT_EQ(listedGUIDs(), (std::vector<std::string>{"k1"}));
  {
    std::lock_guard lock(held->mu);
    held->released = true;
  }
  held->cv.notify_all();
  // The late answer must have had its chance before the list is checked again: first the workers
  // end, then the events they posted are served.
  ASSERT_TRUE(QTest::qWaitFor([&] { return d_->runningWorkers() == 0; }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(listedGUIDs(), (std::vector<std::string>{"k1"}));
  EXPECT_EQ(held->counts.load(), 1);  // only the current reload counted
}

// The list is applied as soon as its query answers; the counts follow and
// end the reload (the filter rows, then the waiting callbacks).
TEST_F(NewsWindow, TheListIsShownBeforeItsCounts) {
  buildAndWait();
  auto held = std::make_shared<heldSearch>();
  writable(*d_).news.calls.navCounts = [held](const Context& ctx, database::DB& db, bool unread) {
    ++held->counts;
    std::unique_lock lock(held->mu);
    held->cv.wait_for(lock, std::chrono::seconds(20), [&] { return held->released; });
    return database::NavCounts(ctx, db, unread);
  };
  writable(*d_).navigation.navCounts[""] = -1;  // what the counts replace
  int ended = 0;
  d_->addReloadDone([&ended] { ++ended; });
  writable(*d_).sourceTree.activeFeed = 2;
  w_->reloadItems();
  // Waits for the list itself, since the reload cannot end while its counts are held.
  ASSERT_TRUE(QTest::qWaitFor([&] { return listedGUIDs() == std::vector<std::string>{"n1", "n2"}; }, 10000));
  EXPECT_EQ(w_->news.ui.newsList->length(), 2);
  EXPECT_EQ(statusText(), QString::fromUtf8("2 vesti iz morvask baze · izvor: N1"));
  EXPECT_EQ(held->counts.load(), 1);
  EXPECT_EQ(ended, 0);
  // No real count is negative, so -1 still being there shows that no counts were applied yet.
  EXPECT_EQ(d_->navigation.navCounts.at(""), -1);
  {
    std::lock_guard lock(held->mu);
    held->released = true;
  }
  held->cv.notify_all();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 10000));
  EXPECT_EQ(d_->navigation.navCounts.at(""), 5);
  EXPECT_EQ(d_->navigation.navCounts.at("politika"), 2);
  EXPECT_EQ(listedGUIDs(), (std::vector<std::string>{"n1", "n2"}));
}

// Counts read while an item's read or read-later state changed are
// dropped (the change recounts itself); the list stays and the reload ends
// without being started again.
TEST_F(NewsWindow, CountsAcrossAStateChangeAreDroppedAndTheReloadEnds) {
  buildAndWait();
  struct Case {
    const char* which;
    int64_t feed;
    std::vector<std::string> guids;
  };
  const Case cases[] = {{"flag", 1, {"p1", "p2"}}, {"read", 2, {"n1", "n2"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    // Raising a generation by hand imitates a flag or read change without writing one to the
    // store.
    std::atomic<uint64_t>* counter = std::string(c.which) == "flag" ? &d_->flagGeneration : &d_->readGeneration;
    // Made anew for each case, so that released is false and calls is 0 again.
    auto held = std::make_shared<heldSearch>();
    writable(*d_).news.calls.search = [held](const Context& ctx, database::DB& db, const database::SearchQuery& q) {
      ++held->calls;
      return database::Search(ctx, db, q);
    };
    // The state changes after the list was shown, while the counts run.
    writable(*d_).news.calls.navCounts = [held, counter](const Context& ctx, database::DB& db, bool unread) {
      {
        std::unique_lock lock(held->mu);
        held->cv.wait_for(lock, std::chrono::seconds(20), [&] { return held->released; });
      }
      // Moves the generation after the counts were asked for and before they answer, which is what
      // makes the reload drop them.
      counter->fetch_add(1);
      return database::NavCounts(ctx, db, unread);
    };
    writable(*d_).navigation.navCounts[""] = -1;
    // Each case lists another source than the one shown before it, so the wait below cannot be met
    // by the old list.
    writable(*d_).sourceTree.activeFeed = c.feed;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    d_->addReloadDone([ended] { *ended = true; });
    w_->reloadItems();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listedGUIDs() == c.guids; }, 10000));
    {
      std::lock_guard lock(held->mu);
      held->released = true;
    }
    held->cv.notify_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended->load(); }, 10000));
    EXPECT_EQ(listedGUIDs(), c.guids);
    // The -1 set before the reload survives: the answer was dropped and not merely late, since the
    // reload has already ended.
    EXPECT_EQ(d_->navigation.navCounts.at(""), -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d_->runningWorkers() == 0; }, 10000));
    QCoreApplication::processEvents();
    // A reload started again would search a second time; with the workers done and their events
    // served, it would have shown by now.
    EXPECT_EQ(held->calls.load(), 1);
  }
}

// A filter whose memberships hold most items, clicked in the sidebar, in
// every sort and with and without unread-only, lists the rows and order of
// the same query scoped to every feed (which joins the memberships): ties
// of date and title, items without a date, read ones and other keys' items
// around them.
TEST_F(NewsWindow, AFilterRowListsTheRowsOfItsMembershipsInOrder) {
  std::vector<seedItem> more;
  std::vector<std::string> guids;
  // Filled completely before c_str() is taken below: growing the vector later could move the
  // strings and leave the seed items' pointers dangling.
  for (int i = 0; i < 70; ++i) guids.push_back("s" + std::to_string(i));
  for (int i = 0; i < 70; ++i) {
    // Spreads the items over sources 1 to 3. Items 0, 9, 18 and so on have no date, the other
    // multiples of five share the earlier day and the rest the later one, so date order is full of
    // ties.
    seedItem s{1 + i % 3, guids[static_cast<size_t>(i)].c_str(), i % 4 == 0 ? "Isti naslov" : "Naslov",
               i % 9 == 0 ? "" : i % 5 == 0 ? "2024-02-01T10:00:00Z" : "2024-02-02T10:00:00Z", {"sport"}};
    // Four titles in turn, Latin and Cyrillic mixed, so title order has 17 or 18 equal titles at a
    // time and must sort across scripts.
    s.title = i % 4 == 0 ? "Isti naslov" : (i % 4 == 1 ? "Ćevapi" : (i % 4 == 2 ? "Ђаци" : "zima"));
    // Items 3, 13 and so on up to 63: seven that the "sport" filter must leave out.
    if (i % 10 == 3) s.groups = {"politika"};
    s.read = i % 8 == 1;
    more.push_back(s);
  }
  seed(more);
  rules::Group politika, sport;
  politika.Key = politika.Label = "politika";
  sport.Key = sport.Label = "sport";
  auto r = std::make_shared<rules::Rules>();
  r->Groups = {politika, sport};
  // Set before the build, which makes the filter rows; the click below needs one for "sport".
  d_->ruleSet = r;
  buildAndWait();
  for (bool unread : {false, true}) {
    // Clicked only when the state differs; a click in the right state would flip it to the wrong
    // one.
    if (w_->news.ui.unreadOnlyCheck->isChecked() != unread) {
      ASSERT_TRUE(reloadAndWait([&] { QTest::mouseClick(w_->news.ui.unreadOnlyCheck, Qt::LeftButton); }));
    }
    for (int sort = 0; sort < 4; ++sort) {
      SCOPED_TRACE("unread " + std::to_string(unread) + ", sort " + std::to_string(sort));
      // Qt signals no change when the index stays the same, so there would be no reload to wait
      // for.
      if (w_->news.ui.sortSelect->currentIndex() != sort) {
        ASSERT_TRUE(reloadAndWait([&] { w_->news.ui.sortSelect->setCurrentIndex(sort); }));
      }
      // Clicked in each round, also when "sport" is already active: that click must start a reload
      // too.
      ASSERT_TRUE(reloadAndWait(
          [&] { QTest::mouseClick(w_->filters.ui.filterRowWidgets.at("sport"), Qt::LeftButton); }));
      ASSERT_EQ(d_->navigation.active, "sport");
      database::SearchQuery joined = d_->searchQuery();
      ASSERT_EQ(joined.GroupKey, "sport");
      // Naming all three sources takes nothing away from the result, so a difference in rows or
      // order can come only from the way the query is run.
      joined.FeedIDs = std::vector<int64_t>{1, 2, 3};
      auto want = database::Search(ctx_, *db_, joined);
      ASSERT_TRUE(want) << want.error().message();
      std::vector<std::string> wantGUIDs;
      for (const auto& it : *want) wantGUIDs.push_back(it.GUID);
      // 70 items less the seven of "politika" make 63. Nine items are read (1, 9 and so on up to
      // 65), of which 33 belongs to "politika", so eight go and 55 are left. The fixed sizes catch
      // both queries failing alike.
      EXPECT_EQ(wantGUIDs.size(), unread ? 55u : 63u);
      EXPECT_EQ(listedGUIDs(), wantGUIDs);
      EXPECT_EQ(w_->news.ui.newsList->length(), static_cast<int>(wantGUIDs.size()));
    }
  }
}

TEST_F(NewsWindow, AMovedReadOrFlagGenerationStartsTheReloadAgain) {
  buildAndWait();
  for (const char* which : {"flag", "read"}) {
    SCOPED_TRACE(which);
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::atomic<uint64_t>* counter = std::string(which) == "flag" ? &d_->flagGeneration : &d_->readGeneration;
    // Raises the generation in the first query only; doing so in each one would make the reload
    // start again each time.
    writable(*d_).news.calls.search = [calls, counter](const Context& ctx, database::DB& db, const database::SearchQuery& q) {
      // A state change lands while the first query runs.
      if (calls->fetch_add(1) == 0) counter->fetch_add(1);
      return database::Search(ctx, db, q);
    };
    int applied = 0;
    d_->addReloadDone([&applied] { ++applied; });
    writable(*d_).sourceTree.activeFeed = 1;
    w_->reloadItems();
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied == 1; }, 10000));
    // Two searches but one run of the waiting callback: the first answer is given up, and the
    // callback stays queued until the second is applied.
    EXPECT_EQ(calls->load(), 2);
    EXPECT_EQ(listedGUIDs(), (std::vector<std::string>{"p1", "p2"}));
    writable(*d_).sourceTree.activeFeed = 0;
  }
}

TEST_F(NewsWindow, ASearchErrorKeepsTheListAndRunsQueuedCallbacks) {
  buildAndWait();
  const auto before = listedGUIDs();
  writable(*d_).news.calls.search = [](const Context&, database::DB&, const database::SearchQuery&)
      -> Result<std::vector<database::FeedItem>> { return std::unexpected(Error("disk on fire")); };
  for (const char* lang : {"sr", "en"}) {
    setLanguage(lang);
    // Source 2 would list only n1 and n2, so a list equal to the one before was kept and not
    // reloaded.
    writable(*d_).sourceTree.activeFeed = 2;
    // The wait ends although nothing is applied, which proves that the callbacks run after an
    // error as well.
    ASSERT_TRUE(reloadAndWait([this] { w_->reloadItems(); }));
    // Only the label is translated; the store's message is shown as it came.
    EXPECT_EQ(statusText(), std::string(lang) == "sr" ? QString("Greška: disk on fire") : QString("Error: disk on fire"));
    EXPECT_EQ(listedGUIDs(), before);
  }
}

// The card bound to an item, or null when no row shows it. It uses find, since operator[] would
// add an empty entry to the map that other checks count.
newsCard* boundCard(desktopWindow& w, int64_t id) {
  auto it = w.news.ui.visibleCards.find(id);
  return it == w.news.ui.visibleCards.end() ? nullptr : it->second.data();
}

TEST_F(NewsWindow, RowsBindWithoutWritingAndOneClickWritesOnce) {
  buildAndWait();
  // The list binds cards for the rows in view, so the window has to be on screen before one can be
  // looked up.
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  QCoreApplication::processEvents();
  const int64_t n1 = idOf("n1");
  newsCard* card = boundCard(*w_, n1);
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->flag->isChecked());  // bound flagged
  EXPECT_EQ(card->title->full(), QString::fromUtf8("Kiša u Beogradu"));
  // Bold type and the hidden read icon both come from n1 being unread; n2, bound further down, is
  // read and shows the icon.
  EXPECT_TRUE(card->title->bold());
  EXPECT_EQ(card->source->full(), "N1");
  EXPECT_FALSE(card->date->full().isEmpty());
  EXPECT_TRUE(card->readIcon->isHidden());

  std::vector<bool> writes;
  auto bound = card->onFlag;
  // The recorder also calls the bound handler, so a write is noted and still carried out.
  card->onFlag = [&writes, bound](bool on) {
    writes.push_back(on);
    bound(on);
  };
  // Rebinding to another flagged item (the check box's toggled would fire) writes nothing.
  auto item = [this](const char* guid) {
    for (const auto& it : d_->news.newsItems) {
      if (it.GUID == guid) return it;
    }
    return database::FeedItem{};
  };
  w_->news.updateNewsCard(card, item("n2"));  // flagged, read
  EXPECT_TRUE(writes.empty());
  EXPECT_FALSE(card->readIcon->isHidden());
  w_->news.updateNewsCard(card, item("n1"));
  // Binding gives the card a new onFlag for its item, so the recorder must be put on again. Had
  // the old one stayed in place, the click below would be noted twice.
  card->onFlag = [&writes, bound = card->onFlag](bool on) {
    writes.push_back(on);
    bound(on);
  };
  QTest::mouseClick(card->flag, Qt::LeftButton, {}, card->flag->rect().center());
  // n1 was flagged, so one click turns it off and makes exactly one write.
  EXPECT_EQ(writes, std::vector<bool>{false});

  // A toggle from elsewhere (the news menu) shows in the row's box.
  d_->setItemFlagged(n1, true);
  // The box follows at once, before the write to the store has ended.
  EXPECT_TRUE(card->flag->isChecked());
  ASSERT_TRUE(QTest::qWaitFor([&] { return d_->runningWorkers() == 0; }));

  // Outside text shows as plain text; a date that is no date shows nothing.
  newsCard* odd = boundCard(*w_, idOf("k1"));
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->title->full(), QString::fromUtf8("<b>x</b><img src=\"p.png\">"));
  EXPECT_TRUE(odd->date->full().isEmpty());
  EXPECT_FALSE(odd->sourceIcon->icon().isNull());
}

TEST_F(NewsWindow, RebindingMovesVisibleCardsEntriesAndKeepsShiftedOnes) {
  buildAndWait();
  const auto items = d_->news.newsItems;  // p1 p2 n1 n2 k1
  // Made by the pane but kept outside its list, so that no layout binds them anew between the
  // steps.
  std::unique_ptr<newsCard> a(w_->news.newNewsCard()), b(w_->news.newNewsCard());
  // Drops the entries of the list's own rows, so that only a and b are looked at.
  w_->news.ui.visibleCards.clear();
  w_->news.updateNewsCard(a.get(), items[0]);  // first binding removes nothing
  w_->news.updateNewsCard(b.get(), items[1]);
  EXPECT_EQ(boundCard(*w_, items[0].ID), a.get());
  EXPECT_EQ(boundCard(*w_, items[1].ID), b.get());
  // A -> B: the old entry goes, the new one comes.
  w_->news.updateNewsCard(a.get(), items[2]);
  EXPECT_EQ(w_->news.ui.visibleCards.count(items[0].ID), 0u);
  EXPECT_EQ(boundCard(*w_, items[2].ID), a.get());
  // Rows shifted by a removal, re-bound in index order: a takes b's item
  // first; b's rebinding must not drop the entry that now names a.
  w_->news.updateNewsCard(a.get(), items[1]);
  w_->news.updateNewsCard(b.get(), items[3]);
  // a went through items 0, 2 and 1, b through 1 and 3. What remains is 1 for a and 3 for b, and
  // the entry of 2 went when a moved on.
  EXPECT_EQ(boundCard(*w_, items[1].ID), a.get());
  EXPECT_EQ(boundCard(*w_, items[3].ID), b.get());
  EXPECT_EQ(w_->news.ui.visibleCards.count(items[2].ID), 0u);

  // The selected border follows selectedItemID at binding.
  w_->news.state.selectedItemID = items[4].ID;
  w_->news.updateNewsCard(b.get(), items[4]);
  EXPECT_TRUE(b->selected);
  EXPECT_EQ(b->background->strokeName, "primary");
  EXPECT_EQ(b->background->strokeWidth, 2);
  // Changes the border of the card alone, with no new binding and without touching selectedItemID.
  w_->news.setNewsCardSelected(b.get(), false);
  EXPECT_EQ(b->background->strokeName, "separator");
  EXPECT_EQ(b->background->strokeWidth, 1);
}

TEST(HoverLinkColor, HTTPSInAnyCaseIsGreen) {
  const QColor green(0x2e, 0x7d, 0x32), red(0xc6, 0x28, 0x28);
  struct Case {
    const char* link;
    QColor want;
  };
  const Case cases[] = {
      {"https://example.org/a", green}, {"  HTTPS://Example.org ", green}, {"hTtPs://x", green},
      {"http://example.org", red},       {"", red},                         {"ftp://x", red},
      {"https://exa mple.org/%zz", red}, {"javascript:alert(1)", red},      {"example.org", red},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hoverLinkColor(c.link), c.want) << c.link;
    EXPECT_EQ(hoverLinkColor(c.link).alpha(), 255);
  }
}

TEST_F(NewsWindow, HoveredLinkRules) {
  buildAndWait();
  auto shown = [this] { return !w_->refresh.ui.statusHoverLabel->isHidden() && !w_->refresh.ui.statusHoverIconBox->isHidden(); };
  auto dot = [this] { return qobject_cast<statusDot*>(w_->refresh.ui.statusHoverIcon.data())->color(); };

  w_->refresh.showHoveredLink(5, " http://a.example ");
  EXPECT_TRUE(shown());
  EXPECT_EQ(w_->refresh.ui.statusHoverLabel->text(), "http://a.example");
  // The red of hoverLinkColor in decimal (0xc6, 0x28, 0x28); the green checked next is 0x2e, 0x7d,
  // 0x32.
  EXPECT_EQ(dot(), QColor(198, 40, 40));
  w_->refresh.showHoveredLink(6, "HTTPS://b.example");
  EXPECT_EQ(dot(), QColor(46, 125, 50));
  // When the pointer moves between cards, the new card's hover-in can come before the old one's
  // hover-out, so a clear counts only for the item whose link is shown.
  w_->refresh.clearHoveredLink(5);  // A's hover-out leaves B's link
  EXPECT_TRUE(shown());
  EXPECT_EQ(w_->refresh.state.hoveredLink, "HTTPS://b.example");
  // A blank link does not clear either: item 6 stays the hovered one.
  w_->refresh.showHoveredLink(7, "   ");  // an empty link shows nothing
  EXPECT_EQ(w_->refresh.state.hoveredItemID, 6);
  w_->refresh.clearHoveredLink(0);  // always clears
  EXPECT_FALSE(shown());
  EXPECT_TRUE(w_->refresh.state.hoveredLink.empty());
  EXPECT_TRUE(w_->refresh.ui.statusHoverLabel->text().isEmpty());

  // That refreshCancel holds a value is what marks a running refresh, even though the function
  // inside is empty.
  writable(*d_).refresh.refreshCancel = CancelFunc();
  w_->refresh.showHoveredLink(8, "https://c.example");  // the bar shows the refresh
  EXPECT_FALSE(shown());
  EXPECT_EQ(w_->refresh.state.hoveredItemID, 0);
  writable(*d_).refresh.refreshCancel.reset();
}

TEST_F(NewsWindow, ARebuildKeepsOffsetsSortOptionsAndTheRefreshDisplay) {
  buildAndWait();
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  // Differs from the 0.24 of a first build, so a rebuild that reset the split would be noticed.
  w_->mainSplit->SetOffset(0.31);
  qobject_cast<contentSplitter*>(w_->news.ui.contentSplit.data())->setOffset(0.4);
  qobject_cast<contentSplitter*>(w_->filters.ui.groupSplit.data())->setOffset(0.7);
  // Each change starts its own reload. Waiting for them one at a time keeps an earlier reload from
  // ending a later wait.
  ASSERT_TRUE(reloadAndWait([this] { w_->news.ui.sortSelect->setCurrentIndex(3); }));
  ASSERT_TRUE(reloadAndWait([this] { w_->news.ui.searchCaseCheck->setChecked(true); }));
  ASSERT_TRUE(reloadAndWait([this] { w_->news.ui.unreadOnlyCheck->setChecked(true); }));
  // A refresh runs: 3 of 7 done.
  writable(*d_).refresh.refreshCancel = CancelFunc();
  // The display is the record from which renderRefreshDisplay() sets the widgets. A rebuild makes
  // new widgets, so 3/7 can reach them only from here.
  refreshDisplay& m = writable(*d_).refresh.display;
  m.fetchEnabled = false;
  m.progressVisible = true;
  m.barMaximum = 7;
  m.barValue = 3;
  m.counterText = "3/7";
  m.stepText = "Politika";
  m.cancelVisible = true;
  m.cancelEnabled = true;
  m.versionVisible = false;
  w_->refresh.renderRefreshDisplay();

  QPointer<QWidget> oldContent = window_->content();
  buildAndWait();
  // The old content is deleted through a deferred-delete event, which the test delivers itself
  // before it looks at the pointer.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(oldContent.isNull());

  EXPECT_DOUBLE_EQ(w_->mainSplit->Offset(), 0.31);
  // The offset is also kept in the window's state, outside the widget, which does not survive the
  // rebuild.
  EXPECT_DOUBLE_EQ(w_->sidebarState.sidebarOffset, 0.31);
  EXPECT_DOUBLE_EQ(qobject_cast<contentSplitter*>(w_->news.ui.contentSplit.data())->offset(), 0.4);
  EXPECT_DOUBLE_EQ(w_->filters.state.groupSplitOffset, 0.7);
  EXPECT_EQ(d_->news.sortOrder, "source_asc");
  EXPECT_EQ(w_->news.ui.sortSelect->currentText(), QString::fromUtf8("Izvor (A–Ž)"));
  EXPECT_TRUE(w_->news.ui.searchCaseCheck->isChecked());
  // Never ticked here, so it shows that the options are carried over one by one.
  EXPECT_FALSE(w_->news.ui.searchScriptCheck->isChecked());
  EXPECT_TRUE(w_->news.ui.unreadOnlyCheck->isChecked());
  EXPECT_TRUE(d_->searchQuery().UnreadOnly);
  EXPECT_TRUE(d_->searchQuery().Options.CaseSensitive);

  EXPECT_EQ(w_->refresh.ui.refreshBar->maximum(), 7);
  EXPECT_EQ(w_->refresh.ui.refreshBar->value(), 3);
  EXPECT_EQ(w_->refresh.ui.refreshCountLabel->text(), "3/7");
  EXPECT_EQ(w_->refresh.ui.refreshLabel->text(), "Politika");
  EXPECT_FALSE(w_->refresh.ui.refreshBar->isHidden());
  EXPECT_FALSE(w_->refresh.ui.refreshCountLabel->isHidden());
  EXPECT_TRUE(w_->refresh.ui.refreshCancelButton->isEnabled());
  EXPECT_FALSE(w_->refresh.ui.refreshCancelButton->isHidden());
  EXPECT_TRUE(w_->refresh.ui.statusVersionLabel->isHidden());
  EXPECT_FALSE(w_->refresh.ui.fetchButton->isEnabled());
  writable(*d_).refresh.refreshCancel.reset();
}

// At start-up the build runs in steps: the loading content stays until the
// last one, events are served between them, and the rows bind the read made
// before the build rather than one of their own.
TEST_F(NewsWindow, ABuildInStepsServesEventsBetweenStepsAndBindsTheReadItIsGiven) {
  window_->setContent(new QLabel("loading"));
  QPointer<QWidget> loading = window_->content();
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  auto given = d_->loadSourceDocument();
  ASSERT_TRUE(given) << given.error().message();
  // Leaves Koren alone, without folders, while the file lists three sources. The number of sources
  // after the build then tells which read was used.
  std::erase_if(given->Sources, [](const config::Source& s) { return s.ID != 3; });
  given->Folders.clear();
  writable(*d_).startupSources = std::move(given);

  bool done = false;
  bool servedBefore = false;
  // Queued before the build, this can find done still false only if the build gives control back
  // to the event loop before its last step.
  QTimer::singleShot(0, window_.get(), [&] { servedBefore = !done; });
  w_->buildInSteps([&] { done = true; });
  EXPECT_FALSE(done);
  // The call returns after starting the build, and the window keeps the old content until the new
  // one is complete.
  EXPECT_EQ(window_->content(), loading.data());
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
  EXPECT_TRUE(servedBefore);
  EXPECT_EQ(window_->content(), w_->mainSplit.data());
  // The given read serves one build and is then cleared, so the next one reads the file again.
  EXPECT_FALSE(writable(*d_).startupSources);
  ASSERT_EQ(d_->sourceTree.sources.size(), 1u);
  EXPECT_EQ(d_->sourceTree.sources.front().ID, 3);

  buildAndWait();  // a later build reads the file
  EXPECT_EQ(d_->sourceTree.sources.size(), 3u);
}

TEST_F(NewsWindow, ABuildInStepsDroppedWithItsWindowLeavesNoWidgetBehind) {
  // Widgets still waiting for their deletion would get into the list below and vanish later, so
  // they are cleared out first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const QWidgetList before = QApplication::topLevelWidgets();
  bool done = false;
  w_->buildInSteps([&] { done = true; });
  EXPECT_GT(QApplication::topLevelWidgets().size(), before.size());  // parts made, not yet in the window
  // The window goes while steps are still pending. w_->window is set to null by hand so that a
  // step running later finds no window instead of a dangling pointer.
  window_.reset();
  w_->window = nullptr;
  QTest::qWait(30);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(done);
  // Compares by membership and not by number, so that a widget left behind is named by its class.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_TRUE(before.contains(w)) << w->metaObject()->className();
}

TEST_F(NewsWindow, AnUnknownSortKeyBecomesNewestFirst) {
  writable(*d_).news.sortOrder = "bogus";
  buildAndWait();
  EXPECT_EQ(w_->news.ui.sortSelect->currentText(), QString::fromUtf8("Datum (najnovije)"));
  // The key is replaced in the state too and not only shown in the box, so the queries built from
  // it match what the box says.
  EXPECT_EQ(d_->news.sortOrder, "date_desc");
}

TEST_F(NewsWindow, HideReadHidesOnlyUnread) {
  d_->settings.hideRead = true;
  buildAndWait();
  EXPECT_TRUE(w_->news.ui.unreadOnlyCheck->isHidden());
  EXPECT_FALSE(w_->news.ui.searchCaseCheck->isHidden());
  // The setting filters by itself: the box is hidden, yet the read p2 and n2 are left out.
  EXPECT_TRUE(d_->unreadFilterActive());
  EXPECT_EQ(listedGUIDs(), (std::vector<std::string>{"k1", "p1", "n1"}));
}

TEST_F(NewsWindow, InEnglishNoSerbianKeyIsVisible) {
  setLanguage("en");
  // Makes the status line take its "saved for later" form, which is checked below.
  writable(*d_).navigation.active = "__saved__";
  buildAndWait();
  std::set<QString> keys;
  for (const TranslationPair& p : translationTable()) {
    // Pairs with the same text in both languages are left out, since they would be reported
    // although correctly translated.
    if (p.key != p.english) keys.insert(QString::fromUtf8(p.key.data(), static_cast<qsizetype>(p.key.size())));
  }
  QStringList shown;
  QWidget* root = window_->content();
  for (QLabel* l : root->findChildren<QLabel*>()) shown << l->text();
  // A button's text holds a literal & as &&, while the table's keys have it once.
  for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) shown << b->text().replace("&&", "&");
  for (QLineEdit* e : root->findChildren<QLineEdit*>()) shown << e->placeholderText();
  for (QComboBox* c : root->findChildren<QComboBox*>()) {
    for (int i = 0; i < c->count(); ++i) shown << c->itemText(i);
  }
  int texts = 0;
  for (const QString& t : shown) {
    if (t.isEmpty()) continue;
    ++texts;
    EXPECT_EQ(keys.count(t), 0u) << t.toStdString();
  }
  // A window with no text at all would pass the loop above, so a least number of texts is asked
  // for.
  EXPECT_GT(texts, 15);
  EXPECT_EQ(statusText(), "2 news items saved for later");
  EXPECT_TRUE(shown.contains("Only unread"));
  EXPECT_TRUE(shown.contains("Date (newest)"));
  EXPECT_TRUE(shown.contains("Open article"));
}

TEST_F(NewsWindow, TheNewsPreviewRatioSurvivesShowAndResize) {
  w_->news.state.contentSplitOffset = 0.58;
  buildAndWait();
  auto ratio = [this] {
    const QList<int> s = w_->news.ui.contentSplit->sizes();
    return static_cast<double>(s[0]) / (s[0] + s[1]);
  };
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  QCoreApplication::processEvents();
  // The sizes are whole pixels, so the ratio can only come close to 0.58.
  EXPECT_NEAR(ratio(), 0.58, 0.01);
  window_->resize(1400, 1000);
  // Waits until the splitter has its new height; before that, the ratio would be that of the old
  // sizes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w_->news.ui.contentSplit->height() > 700; }, 5000));
  EXPECT_NEAR(ratio(), 0.58, 0.01);
  const int tall = w_->news.ui.contentSplit->height();
  window_->resize(1000, 760);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w_->news.ui.contentSplit->height() < tall - 100; }, 5000))
      << w_->news.ui.contentSplit->height() << " min " << window_->minimumSizeHint().height();
  EXPECT_NEAR(ratio(), 0.58, 0.01);

  // A rebuild of a window never shown keeps the kept offset too.
  window_->hide();
  buildAndWait();
  // Compared as equal and not as near: the offset must be carried over as it is, not measured
  // again from rounded pixel sizes.
  EXPECT_DOUBLE_EQ(w_->news.state.contentSplitOffset, 0.58);
}

}  // namespace
}  // namespace tarvo::gui
