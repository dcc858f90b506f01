// A read mark in a sidebar of 700 sources: the badges of the item's source,
// its folders and the filter rows change in place, on the optimistic mark
// and again once the store's counts are back, and no source row is re-bound.
// Marking a folder read shows on its rows and badges before the store's
// write ends.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/app/sources/source_tree_model.hpp"
#include "gui/testing/files.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/testing/store_hold.hpp"
#include "gui/testing/window_testing.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/window/news/news_card.hpp"
#include "gui/window/sidebar_rows.hpp"

namespace tarvo::gui {
namespace {

constexpr int kSources = 700;
// Sources 1 and 2 sit in "Alfa/Beta" and "Alfa", first in the tree, so
// their rows are shown; source 700 sits at the root, last, below the view.
constexpr int64_t kDeep = 1;
constexpr int64_t kShallow = 2;
constexpr int64_t kHidden = kSources;

std::string sourcesYAML() {
  std::string out = "folders:\n  - Alfa/Beta\n";
  for (int f = 0; f < 20; ++f) out += fmt::format("  - Tema {:02}\n", f);
  out += "sources:\n";
  for (int id = 1; id <= kSources; ++id) {
    const std::string folder = id == kDeep ? "Alfa/Beta" : id == kShallow ? "Alfa" : id == kHidden ? "" : fmt::format("Tema {:02}", id % 20);
    out += fmt::format("  - {{id: {}, name: 'Izvor {:03}', url: 'https://feed{}.example/rss', folder: '{}'}}\n", id, id, id, folder);
  }
  out += fmt::format("next_id: {}\n", kSources + 1);
  return out;
}

std::shared_ptr<const rules::Rules> ruleSet() {
  auto r = std::make_shared<rules::Rules>();
  rules::Group g;
  g.Key = "politika";
  g.Label = "Politika";
  r->Groups = {g};
  return r;
}

class ReadMark : public testing::windowFixture {
 protected:
  void SetUp() override {
    setLanguage("sr");
    ASSERT_NO_FATAL_FAILURE(openFolder("tarvo-readmark", sourcesYAML()));
    // Three unread items each in sources 1, 2, 3 (in "Tema 03", below the
    // view) and 700; those of source 1 are in the filter "politika".
    std::vector<database::FeedItemWithGroups> rows;
    for (int64_t feed : {kDeep, kShallow, int64_t{3}, kHidden}) {
      for (int i = 0; i < 3; ++i) {
        database::FeedItemWithGroups row;
        row.Item.FeedID = feed;
        row.Item.FeedTitle = "f";
        row.Item.GUID = fmt::format("g{}-{}", feed, i);
        row.Item.Title = fmt::format("t{}-{}", feed, i);
        row.Item.Link = fmt::format("https://example.org/{}/{}", feed, i);
        row.Item.PublishedAt = fmt::format("2024-03-05T10:0{}:00Z", i);
        row.Item.FetchedAt = "2024-03-06T00:00:00Z";
        if (feed == kDeep) row.GroupKeys = {"politika"};
        rows.push_back(std::move(row));
      }
    }
    ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(ctx_, *db_, rows, nullptr));
    d_ = std::make_unique<desktop>(&*db_, files(), appconfig::Config{}, ruleSet());
    w_ = &attachRooms(*d_).window;
    normalizeSettings(d_->settings);
    d_->settings.hideRead = true;  // the filter counts are unread counts
    makeWindow(QSize(1220, 840));
    ASSERT_NO_FATAL_FAILURE(reconcileStore());
    auto done = std::make_shared<std::atomic<bool>>(false);
    d_->addReloadDone([done] { *done = true; });
    w_->build();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done->load(); }, 20000));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(QTest::qWaitFor([this] { return settled() && d_->sourceTree.unreadByFeed.size() == 4; }, 20000));
    QCoreApplication::processEvents();
  }

  bool settled() const {
    return d_->runningWorkers() == 0 && !d_->sourceTree.unreadCountRunning && !d_->navigation.navCountRunning &&
           !d_->navigation.navCountQueued;
  }

  // The badge a shown source row paints, 0 for none; -1 when not shown.
  int64_t badge(const std::string& uid) const {
    const auto& rows = w_->sources.ui.sourceRowWidgets;
    auto it = rows.find(uid);
    if (it == rows.end() || !it->second || it->second->isHidden()) return -1;
    const unreadBadge* b = it->second->badge;
    return b != nullptr && b->isVisible() ? b->count() : 0;
  }

  QString filterText(const std::string& key) const {
    const auto& rows = w_->filters.ui.filterRowWidgets;
    auto it = rows.find(key);
    return it == rows.end() || !it->second ? QString() : it->second->label->full();
  }

  // Selects the first listed item of the feed, as a tap on its card does.
  void markFirstOf(int64_t feed) {
    for (const database::FeedItem& item : d_->news.newsItems) {
      if (item.FeedID != feed || item.Read) continue;
      newsCard* card = nullptr;
      if (auto c = w_->news.ui.visibleCards.find(item.ID); c != w_->news.ui.visibleCards.end()) {
        card = c->second.data();
      }
      w_->news.selectNewsItem(item.ID, card);
      return;
    }
    ADD_FAILURE() << "no unread item of feed " << feed;
  }
};

TEST_F(ReadMark, UpdatesTheBadgesInPlaceAndRebindsNoSourceRow) {
  recycledList* list = w_->sources.ui.sourceList;
  ASSERT_NE(list, nullptr);
  const std::string deep = feedNodeID(kDeep), shallow = feedNodeID(kShallow);
  ASSERT_EQ(badge(deep), 3);
  ASSERT_EQ(badge(shallow), 3);
  ASSERT_EQ(badge("folder:Alfa/Beta"), 3);
  ASSERT_EQ(badge("folder:Alfa"), 6);
  ASSERT_EQ(badge("folder:Tema 00"), 0);  // shown, without unread items
  ASSERT_EQ(badge(feedNodeID(kHidden)), -1);  // below the view
  ASSERT_EQ(filterText("politika"), navRowText("Politika", 3));
  ASSERT_EQ(filterText(""), navRowText("Sve vesti", 12));

  const uint64_t listVersion = list->version();
  const uint64_t rowVersion = w_->sources.state.sourceRowVersion;
  const unreadBadge* alfaBadge = w_->sources.ui.sourceRowWidgets.at("folder:Alfa")->badge;

  struct step {
    int64_t feed;
    std::map<std::string, int64_t> badges;  // shown right after the tap, and after the store's recount
    int politika, all;                      // the filter counts once recounted
  };
  const step steps[] = {
      {kDeep, {{deep, 2}, {"folder:Alfa/Beta", 2}, {"folder:Alfa", 5}, {shallow, 3}, {"folder:Tema 00", 0}}, 2, 11},
      {kShallow, {{deep, 2}, {"folder:Alfa/Beta", 2}, {"folder:Alfa", 4}, {shallow, 2}, {"folder:Tema 00", 0}}, 2, 10},
      {kHidden, {{deep, 2}, {"folder:Alfa/Beta", 2}, {"folder:Alfa", 4}, {shallow, 2}, {"folder:Tema 00", 0}}, 2, 9},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.feed);
    const uint64_t reads = d_->readGeneration.load();
    const int64_t kept = w_->news.state.keepReadID;  // the item read in the step before, still listed
    markFirstOf(s.feed);
    for (const auto& [uid, count] : s.badges) EXPECT_EQ(badge(uid), count) << uid << " at once";
    // Past the removal of that item, which lowers the counts and counts again.
    auto listed = [this](int64_t id) {
      return std::ranges::any_of(d_->news.newsItems, [id](const database::FeedItem& i) { return i.ID == id; });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept == 0 || !listed(kept); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d_->readGeneration.load() >= reads + 2 && settled(); }, 20000));
    QCoreApplication::processEvents();
    for (const auto& [uid, count] : s.badges) EXPECT_EQ(badge(uid), count) << uid << " recounted";
    EXPECT_EQ(filterText("politika"), navRowText("Politika", s.politika));
    EXPECT_EQ(filterText(""), navRowText("Sve vesti", s.all));
    EXPECT_EQ(list->version(), listVersion);
    EXPECT_EQ(w_->sources.state.sourceRowVersion, rowVersion);
  }
  // The badges were set on the same widgets: nothing was made anew.
  EXPECT_EQ(w_->sources.ui.sourceRowWidgets.at("folder:Alfa")->badge, alfaBadge);

  // The source below the view shows its lowered count once scrolled in.
  list->scrollToBottom();
  QCoreApplication::processEvents();
  EXPECT_EQ(badge(feedNodeID(kHidden)), 2);
}

// "Označi sve kao pročitano" on a folder: its sources' rows show the read
// mark and their badges and the folders' go at once, while the store's
// write still waits for the store; the write and its reload follow.
TEST_F(ReadMark, MarkingAFolderReadShowsBeforeItsWriteEnds) {
  // The listed cards of a feed: how many show the read mark, of how many.
  auto cards = [this](int64_t feed) {
    int read = 0, all = 0;
    for (const auto& [id, card] : w_->news.ui.visibleCards) {
      if (!card || card->feedID != feed) continue;
      ++all;
      read += card->readIcon->isHidden() ? 0 : 1;
    }
    return std::make_pair(read, all);
  };
  const std::string deep = feedNodeID(kDeep), shallow = feedNodeID(kShallow);
  ASSERT_EQ(cards(kDeep), std::make_pair(0, 3));
  ASSERT_EQ(cards(kShallow), std::make_pair(0, 3));
  ASSERT_EQ(badge("folder:Alfa"), 6);
  {
    testing::storeHold hold(*db_);
    markFolderRead(*d_, "Alfa");
    for (int i = 0; i < 2; ++i) {  // at once, and still while the write waits
      SCOPED_TRACE(i);
      EXPECT_EQ(cards(kDeep), std::make_pair(3, 3));
      EXPECT_EQ(cards(kShallow), std::make_pair(3, 3));
      EXPECT_EQ(cards(3).first, 0);
      EXPECT_EQ(badge(deep), 0);
      EXPECT_EQ(badge(shallow), 0);
      EXPECT_EQ(badge("folder:Alfa/Beta"), 0);
      EXPECT_EQ(badge("folder:Alfa"), 0);
      QTest::qWait(150);
    }
    EXPECT_FALSE(d_->sourceTree.readMarksPending.empty());
  }
  ASSERT_TRUE(QTest::qWaitFor([this] { return settled() && d_->sourceTree.readMarksPending.empty(); }, 20000));
  QCoreApplication::processEvents();
  // Written: the unread-only list lets them go, the badges stay at 0.
  EXPECT_EQ(cards(kDeep).second, 0);
  EXPECT_EQ(cards(kShallow).second, 0);
  EXPECT_EQ(cards(3), std::make_pair(0, 3));
  EXPECT_EQ(badge("folder:Alfa"), 0);
  EXPECT_EQ(filterText(""), navRowText("Sve vesti", 6));
  EXPECT_TRUE(w_->status->text().startsWith(QString::fromUtf8("Označeno 6 vesti kao pročitano")))
      << w_->status->text().toStdString();
}

}  // namespace
}  // namespace tarvo::gui
