// The frame hands each notice of the view interface to the pane it
// concerns: the pane's widgets follow it, the other panes' are left alone.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <atomic>
#include <memory>

#include "gui/app/desktop.hpp"
#include "gui/app/record_access.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/testing/window_testing.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/window/desktop_window.hpp"

namespace tarvo::gui {
namespace {

constexpr const char* kSources = R"(folders:
  - vesti
sources:
  - {id: 1, name: Politika, url: 'https://politika.example/rss', folder: vesti}
  - {id: 2, name: Koren, url: 'https://koren.example/rss'}
next_id: 3
)";

// How often each pane's list has re-bound its rows, and what the status
// bar's refresh counter shows.
struct paneMarks {
  uint64_t news = 0;
  uint64_t filters = 0;
  uint64_t sources = 0;
  QString counter;
  bool counterShown = false;

  bool operator==(const paneMarks&) const = default;
};

class Panes : public testing::windowFixture {
 protected:
  void SetUp() override {
    setLanguage("sr");
    ASSERT_NO_FATAL_FAILURE(openFolder("tarvo-panes", kSources));
    d_ = std::make_unique<desktop>(&*db_, files(), appconfig::Config{}, nullptr);
    w_ = &attachWindow(*d_);
    makeWindow(QSize(1100, 760));
    ASSERT_NO_FATAL_FAILURE(reconcileStore());
    auto done = std::make_shared<std::atomic<bool>>(false);
    d_->addReloadDone([done] { *done = true; });
    w_->build();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done->load(); }, 10000));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  desktopView& view() { return *d_->view; }

  paneMarks marks() const {
    return {w_->news.ui.newsList->version(), w_->filters.ui.groupList->version(),
            w_->sources.ui.sourceList->version(), w_->refresh.ui.refreshCountLabel->text(),
            !w_->refresh.ui.refreshCountLabel->isHidden()};
  }
};

database::FeedItem listed(int64_t id, int64_t feed, const char* title) {
  database::FeedItem item;
  item.ID = id;
  item.FeedID = feed;
  item.FeedTitle = feed == 1 ? "Politika" : "Koren";
  item.Title = title;
  item.PublishedAt = "2024-03-05T10:00:00Z";
  return item;
}

TEST_F(Panes, ANewsNoticeReachesOnlyTheNewsPane) {
  const paneMarks before = marks();
  writable(*d_).news.newsItems = {listed(7, 1, "Vlada usvojila budžet"), listed(8, 2, "Kiša u Beogradu")};
  view().itemsChanged(false);
  paneMarks want = before;
  want.news = before.news + 1;
  EXPECT_EQ(marks(), want);
  EXPECT_EQ(w_->news.ui.newsList->length(), 2);
  EXPECT_TRUE(w_->news.ui.emptyBox->isHidden());
}

TEST_F(Panes, AFilterNoticeReachesOnlyTheFiltersPane) {
  // The counts and the navigation without a source selection re-bind the
  // filter rows alone.
  for (const bool counts : {true, false}) {
    SCOPED_TRACE(counts ? "countsChanged" : "navigationChanged");
    const paneMarks before = marks();
    if (counts) {
      view().countsChanged();
    } else {
      view().navigationChanged(false);
    }
    paneMarks want = before;
    want.filters = before.filters + 1;
    EXPECT_EQ(marks(), want);
  }
  // A navigation that moved the source selection re-binds the source rows too.
  const paneMarks before = marks();
  view().navigationChanged(true);
  paneMarks want = before;
  want.filters = before.filters + 1;
  want.sources = before.sources + 1;
  EXPECT_EQ(marks(), want);
}

TEST_F(Panes, ASourcesNoticeReachesOnlyTheSourcesPane) {
  const paneMarks before = marks();
  view().sourcesChanged();
  paneMarks want = before;
  want.sources = before.sources + 1;
  EXPECT_EQ(marks(), want);
  // Unread counts are set on the bound rows in place: nothing re-binds.
  writable(*d_).sourceTree.unreadByFeed[1] = 4;
  view().unreadCountsChanged({1});
  view().feedErrorsLoaded();
  EXPECT_EQ(marks(), want);
}

TEST_F(Panes, ARefreshNoticeReachesOnlyTheRefreshPane) {
  const paneMarks before = marks();
  EXPECT_FALSE(before.counterShown);
  refreshDisplay& shown = writable(*d_).refresh.display;
  shown.progressVisible = true;
  shown.counterText = QStringLiteral("2/5");
  view().renderRefreshDisplay();
  paneMarks want = before;
  want.counter = QStringLiteral("2/5");
  want.counterShown = true;
  EXPECT_EQ(marks(), want);
  EXPECT_FALSE(w_->refresh.ui.refreshBar->isHidden());
}

}  // namespace
}  // namespace tarvo::gui
