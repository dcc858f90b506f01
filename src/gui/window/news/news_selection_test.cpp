/*
 * Drives the news pane's selection against a real store, with two seams replaced: the tap clock
 * and the URL opener. The fixture stores items and mirrors them into the desktop's list. Taps,
 * direct selections and arrow keys then go through the window's news pane, and the checks read the
 * shared state: selected and kept ids, listed items, generation counters and the stored read flag.
 * Store work runs on workers, so settle() waits for them and then serves the events they posted.
 * Removal from the unread-only view runs on a timer and is awaited separately.
 */
#include "gui/window/desktop_window.hpp"
#include "gui/window/news/news_selection.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "gui/widgets/recycled_list.hpp"
#include "gui/window/error_dialog.hpp"
#include "gui/window/news/news_card.hpp"
#include "gui/window/news/preview_testing.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

using namespace std::chrono_literals;
using testing::previewFixture;

class NewsSelection : public previewFixture {
 protected:
  void SetUp() override {
    previewFixture::SetUp();
    // The pane asks this clock at a tap, so time moves only when a test moves now_, and the 450 ms
    // border can be hit exactly.
    w_->news.state.tapClock = [this] { return now_; };
    w_->news.state.openURL = [this](const QUrl& u) {
      opened_ << u;
      return true;
    };
  }
  // Three unread items of feed 1, listed.
  void listThree() {
    for (const char* title : {"A", "B", "C"}) {
      database::FeedItem it;
      it.Title = title;
      it.Link = std::string("https://example.com/") + title;
      // store() gives back the item with its database id, which the list must carry so that taps
      // and read marks name a stored row.
      writable(*d_).news.newsItems.push_back(store(it));
    }
  }
  // Indexes shift when an item is removed, so tests that expect removals copy the ids first.
  int64_t id(std::size_t i) const { return d_->news.newsItems.at(i).ID; }
  bool listed(int64_t item) const {
    return std::ranges::any_of(d_->news.newsItems, [item](const auto& i) { return i.ID == item; });
  }
  // Asks the database, so it proves the write rather than the optimistic mark in the list; a
  // failed read counts as not read.
  bool storedRead(int64_t item) {
    auto got = database::GetItem(Context::Background(), *db_, item);
    return got && got->Read;
  }
  // No running worker is not enough: results already posted to the GUI thread still need
  // processEvents. The ASSERT leaves only this helper, not the calling test.
  void settle() {
    ASSERT_TRUE(waitFor([&] { return d_->runningWorkers() == 0; }));
    QApplication::processEvents();
  }

  // One hour past the clock's epoch, so a default time point is long ago and not a recent tap.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
  QList<QUrl> opened_;
};

// previewGeneration serves as a count of selections. The taps fall at 0 ms (selects), 450 ms
// (opens), 460 ms (selects) and 911 ms (selects).
TEST_F(NewsSelection, TapsWithinFourHundredFiftyMillisecondsOpenTheLink) {
  listThree();
  const int64_t a = id(0);
  w_->news.handleNewsTap(a, nullptr);
  EXPECT_EQ(w_->news.state.selectedItemID, a);
  const uint64_t loads = d_->previewGeneration.load();

  now_ += 450ms;  // exactly 450 ms still counts
  w_->news.handleNewsTap(a, nullptr);
  EXPECT_EQ(opened_, (QList<QUrl>{QUrl("https://example.com/A")}));
  EXPECT_EQ(d_->previewGeneration.load(), loads) << "a double tap does not select";

  now_ += 10ms;  // a third quick tap counts as a first one
  w_->news.handleNewsTap(a, nullptr);
  EXPECT_EQ(d_->previewGeneration.load(), loads + 1);
  // Counted from the tap at 460 ms, not from the first one; one millisecond over the limit, so
  // nothing more is opened.
  now_ += 451ms;
  w_->news.handleNewsTap(a, nullptr);
  EXPECT_EQ(d_->previewGeneration.load(), loads + 2) << "451 ms is a new tap";
  EXPECT_EQ(opened_.size(), 1);

  // Taps on different items never pair.
  now_ += 1s;
  w_->news.handleNewsTap(id(1), nullptr);
  now_ += 1ms;
  // At 1 ms apart only the comparison of ids can keep these two taps from pairing.
  w_->news.handleNewsTap(id(2), nullptr);
  EXPECT_EQ(w_->news.state.selectedItemID, id(2));
  EXPECT_EQ(opened_.size(), 1);
  settle();
}

TEST_F(NewsSelection, DoubleTapOpensOnlyHTTPLinks) {
  database::FeedItem bad;
  bad.Title = "bad";
  bad.Link = "javascript:alert(1)";
  writable(*d_).news.newsItems.push_back(store(bad));
  w_->news.handleNewsTap(id(0), nullptr);
  // now_ stands still, so the taps are 0 ms apart and make a double tap.
  w_->news.handleNewsTap(id(0), nullptr);
  settle();
  EXPECT_TRUE(opened_.isEmpty());

  // An item no longer listed is read from the store first.
  database::FeedItem gone;
  gone.Title = "gone";
  gone.Link = " http://example.org/x ";
  gone = store(gone);
  w_->news.handleNewsTap(gone.ID, nullptr);
  w_->news.handleNewsTap(gone.ID, nullptr);
  // The item is in the store but not in newsItems, so its link arrives later and must be waited
  // for; the spaces around it are trimmed.
  ASSERT_TRUE(waitFor([&] { return !opened_.isEmpty(); }));
  EXPECT_EQ(opened_, (QList<QUrl>{QUrl("http://example.org/x")}));

  // A missing one reports the read error.
  w_->news.handleNewsTap(777777, nullptr);
  w_->news.handleNewsTap(777777, nullptr);
  ASSERT_TRUE(waitFor([&] { return status_->text().startsWith(QString::fromUtf8("Greška pri čitanju vesti: ")); }));
  settle();
}

TEST_F(NewsSelection, SelectingMarksReadAtOnceAndInTheStore) {
  listThree();
  // Set by hand, since listThree fills only the list.
  writable(*d_).sourceTree.unreadByFeed = {{1, 3}};
  const uint64_t unreadGen = d_->unreadGeneration.load();
  const uint64_t readGen = d_->readGeneration.load();
  w_->news.selectNewsItem(id(0), nullptr);
  // No event has run yet: the mark, the feed's count and both generations must change inside
  // selectNewsItem itself.
  EXPECT_TRUE(d_->news.newsItems[0].Read);
  EXPECT_EQ(writable(*d_).sourceTree.unreadByFeed[1], 2);
  EXPECT_EQ(d_->unreadGeneration.load(), unreadGen + 1);
  EXPECT_EQ(d_->readGeneration.load(), readGen + 1);
  // One selection moves the read generation twice, at the optimistic mark and after the write, so
  // the store is worth reading only at + 2.
  ASSERT_TRUE(waitFor([&] { return d_->readGeneration.load() == readGen + 2; })) << "the write's success";
  EXPECT_TRUE(storedRead(id(0)));
  settle();

  // A read item writes nothing.
  w_->news.selectNewsItem(id(0), nullptr);
  settle();
  EXPECT_EQ(d_->readGeneration.load(), readGen + 2);
  EXPECT_EQ(writable(*d_).sourceTree.unreadByFeed[1], 2);
}

TEST_F(NewsSelection, AFailingReadWriteIsReported) {
  listThree();
  // A closed store makes the write fail while the list in memory still works.
  ASSERT_TRUE(db_->Close());
  w_->news.selectNewsItem(id(0), nullptr);
  EXPECT_TRUE(d_->news.newsItems[0].Read) << "the optimistic mark";
  const QString title = QString::fromUtf8("Greška pri označavanju vesti kao pročitane: ");
  auto shown = [&] {
    // The dialog is searched for among the top-level windows by the start of its text, as the rest
    // is the store's own error.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<errorDialog*>(w); box && box->text().startsWith(title)) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor(shown)) << status_->text().toStdString();
  settle();
  // The preview of an unreadable item is the placeholder, without a message;
  // the list's reload from the store (failing too here) follows.
  EXPECT_EQ(paneTexts(), QStringList{gui::tr("Izaberite vest iz liste da vidite sadržaj.")});
}

TEST_F(NewsSelection, UnreadOnlyViewRemovesTheKeptItemLater) {
  listThree();
  writable(*d_).news.unreadOnly = true;
  // Set by hand so that the decrement has a count to lower; the items are not saved for later, so
  // "__saved__" must stay at 0.
  writable(*d_).navigation.navCounts = {{"", 3}, {"__saved__", 0}};
  const int64_t a = id(0), b = id(1), c = id(2);
  w_->news.selectNewsItem(a, nullptr);
  // The item just read stays listed while it is selected. keepReadID names it, and selecting
  // another item hands it over for removal.
  EXPECT_EQ(w_->news.state.keepReadID, a);
  w_->news.selectNewsItem(b, nullptr);
  EXPECT_TRUE(listed(a)) << "removed only after 20 ms";
  ASSERT_TRUE(waitFor([&] { return !listed(a); }));
  EXPECT_TRUE(listed(b));
  EXPECT_EQ(w_->news.state.keepReadID, b);
  // Decremented at once; the recount the read mark starts may replace it.
  EXPECT_LE(writable(*d_).navigation.navCounts[""], 2);
  EXPECT_EQ(writable(*d_).navigation.navCounts["__saved__"], 0);

  // The Down key behaves the same.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  w_->news.handleNewsKey(&down);
  EXPECT_EQ(w_->news.state.selectedItemID, c);
  ASSERT_TRUE(waitFor([&] { return !listed(b); }));
  EXPECT_LE(writable(*d_).navigation.navCounts[""], 1);
  settle();
}

TEST_F(NewsSelection, RemovingTheSelectedItemClearsTheSelection) {
  listThree();
  writable(*d_).news.unreadOnly = true;
  const int64_t a = id(0), b = id(1);
  w_->news.selectNewsItem(a, nullptr);
  w_->news.selectNewsItem(b, nullptr);  // starts A's removal
  w_->news.selectNewsItem(a, nullptr);  // A again, already read: nothing kept
  EXPECT_EQ(w_->news.state.keepReadID, 0);
  // Selecting A again handed B over too and did not call off A's own removal. Both go, and the
  // selection, which names A, must fall back to 0.
  ASSERT_TRUE(waitFor([&] { return !listed(a) && !listed(b); }));
  EXPECT_EQ(w_->news.state.selectedItemID, 0);
  settle();
  EXPECT_EQ(paneTexts(), QStringList{gui::tr("Izaberite vest iz liste da vidite sadržaj.")});
}

TEST_F(NewsSelection, NothingIsRemovedOutsideTheUnreadView) {
  listThree();
  w_->news.selectNewsItem(id(0), nullptr);
  w_->news.selectNewsItem(id(1), nullptr);
  // Three times the 20 ms removal delay, so a removal started by mistake would show.
  QTest::qWait(60);
  EXPECT_EQ(d_->news.newsItems.size(), 3u);
  EXPECT_EQ(w_->news.state.keepReadID, 0);
  settle();
}

TEST_F(NewsSelection, TheRemovalTimerSkipsAfterShutdown) {
  listThree();
  writable(*d_).news.unreadOnly = true;
  w_->news.selectNewsItem(id(0), nullptr);
  w_->news.selectNewsItem(id(1), nullptr);
  // Comes while A's removal is pending; the wait is well past its delay, so three items left means
  // that it was skipped.
  d_->shutdown();
  QTest::qWait(80);
  EXPECT_EQ(d_->news.newsItems.size(), 3u);
}

// The list's arrow keys as real key events: Qt's scroll area would scroll on
// them by itself.
TEST_F(NewsSelection, ArrowKeysOnTheList) {
  auto makeList = [] {
    auto list = std::make_unique<QScrollArea>();
    auto* tall = new QWidget;
    // Larger than the view in both directions, so a key that reaches the scroll area moves a bar.
    tall->setMinimumSize(2000, 4000);
    list->setWidget(tall);
    list->resize(300, 300);
    list->show();
    list->setFocus();
    return list;
  };
  {
    auto bare = makeList();
    QTest::keyClick(bare.get(), Qt::Key_Down);
    // Without this proof the zero scroll values below would mean nothing.
    ASSERT_GT(bare->verticalScrollBar()->value(), 0) << "the probe: an unfiltered list scrolls";
  }
  auto list = makeList();
  installNewsKeyFilter(*w_, list.get());
  listThree();

  QTest::keyClick(list.get(), Qt::Key_Down);  // no selection
  EXPECT_EQ(w_->news.state.selectedItemID, 0);
  EXPECT_EQ(list->verticalScrollBar()->value(), 0);
  QTest::keyClick(list.get(), Qt::Key_Right);
  EXPECT_EQ(list->horizontalScrollBar()->value(), 0);

  w_->news.selectNewsItem(id(0), nullptr);
  QTest::keyClick(list.get(), Qt::Key_Up);  // no wrap
  EXPECT_EQ(w_->news.state.selectedItemID, id(0));
  QTest::keyClick(list.get(), Qt::Key_Down);
  EXPECT_EQ(w_->news.state.selectedItemID, id(1));
  QTest::keyClick(list->viewport(), Qt::Key_Down);
  EXPECT_EQ(w_->news.state.selectedItemID, id(2));
  // Down on the last item keeps it and is still taken from the list, so the bar stays at 0.
  QTest::keyClick(list.get(), Qt::Key_Down);
  EXPECT_EQ(w_->news.state.selectedItemID, id(2));
  EXPECT_EQ(list->verticalScrollBar()->value(), 0);
  for (const auto& item : d_->news.newsItems) EXPECT_TRUE(item.Read);
  settle();
}

// The same on the recycled-row list of cards, whose rows pass their keys to it.
TEST_F(NewsSelection, ArrowKeysOnTheRecycledList) {
  for (int i = 0; i < 40; ++i) {
    database::FeedItem it;
    it.Title = "item " + std::to_string(i);
    it.Read = true;
    writable(*d_).news.newsItems.push_back(store(it));
  }
  recycledListModel model;
  model.length = [this] { return static_cast<int>(d_->news.newsItems.size()); };
  model.createItem = [] {
    auto* card = new newsCard;
    card->setMinimumHeight(40);
    return card;
  };
  model.updateItem = [this](QWidget* row, int index) {
    auto* card = static_cast<newsCard*>(row);
    card->itemID = d_->news.newsItems[static_cast<std::size_t>(index)].ID;
    // Binding records the card under its item's id; the first card is looked up there further
    // down.
    w_->news.ui.visibleCards[card->itemID] = card;
  };
  model.rowHeight = [] { return 40; };
  recycledList list(model);
  list.resize(300, 200);
  list.show();
  // Rows must be bound before visibleCards.at(id(0)) can find a card.
  list.rebind();
  w_->news.ui.newsList = &list;
  installNewsKeyFilter(*w_, &list);
  list.setFocus();

  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_EQ(w_->news.state.selectedItemID, 0);
  EXPECT_EQ(list.scrollOffset(), 0) << "Down with no selection does nothing";
  newsCard* first = w_->news.ui.visibleCards.at(id(0)).data();
  w_->news.handleNewsTap(id(0), first);
  EXPECT_EQ(w_->news.state.selectedItemID, id(0));
  // Nine presses, to items 1 to 9. The key goes to the widget that has the focus, which may be a
  // row, or to the list when none has it.
  for (int i = 1; i < 10; ++i) QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &list, Qt::Key_Down);
  EXPECT_EQ(w_->news.state.selectedItemID, id(9));
  EXPECT_GT(list.scrollOffset(), 0) << "the selected row is scrolled into view";
  // Row 9 ends at 10 * 40 = 400 px, which the bottom of the view must reach; with a view 200 px
  // high that takes an offset of at least 200.
  EXPECT_GE(list.scrollOffset() + list.viewport()->height(), 10 * 40);
  settle();
}

// Two quick clicks on a card: Qt turns the second press into a double-click
// event, which still reaches the card's press, so both taps count.
TEST_F(NewsSelection, AQuickSecondClickOnACardIsADoubleTap) {
  listThree();
  newsCard card;
  card.resize(200, 40);
  card.itemID = id(0);
  // Wired by hand because the pane did not make this card; itemID is read at the tap.
  card.onTap = [this, &card] { w_->news.handleNewsTap(card.itemID, &card); };
  card.show();
  QTest::mouseClick(&card, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_EQ(w_->news.state.selectedItemID, id(0));
  // Only this clock decides the pair: 200 ms is within the 450.
  now_ += 200ms;
  QTest::mouseClick(&card, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_EQ(opened_, (QList<QUrl>{QUrl("https://example.com/A")}));
  settle();
}

// From t0: 450 ms pairs and clears the record, 460 starts anew, 911 is 451 ms later and starts
// again, 912 is another item, and 913 pairs with that one.
TEST(NewsTapCounter, Boundaries) {
  newsWindowState s;
  newsTapCounter taps(s);
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_FALSE(taps.tap(5, t0));
  EXPECT_TRUE(taps.tap(5, t0 + 450ms));
  EXPECT_EQ(s.lastTapItemID, 0);
  EXPECT_FALSE(taps.tap(5, t0 + 460ms));
  EXPECT_FALSE(taps.tap(5, t0 + 911ms));
  EXPECT_FALSE(taps.tap(6, t0 + 912ms));
  EXPECT_TRUE(taps.tap(6, t0 + 913ms));
}

}  // namespace
}  // namespace tarvo::gui
