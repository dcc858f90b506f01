#include "gui/widgets/recycled_list.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <set>
#include <utility>
#include <vector>

namespace tarvo::gui {
namespace {

// A list of `n` rows 20 high in a viewport 100 high, logging every binding.
struct listFixture {
  int n;
  int made = 0;
  std::vector<std::pair<QWidget*, int>> binds;
  recycledList list;

  explicit listFixture(int count, std::function<int()> rowHeight = [] { return 20; })
      : n(count),
        list(recycledListModel{
            [this] { return n; },
            [this] {
              ++made;
              auto* row = new QWidget;
              auto* layout = new QVBoxLayout(row);
              layout->addWidget(new QCheckBox);
              return row;
            },
            [this](QWidget* row, int index) {
              EXPECT_LT(index, n);
              binds.emplace_back(row, index);
            },
            std::move(rowHeight)}) {
    list.resize(200, 100);
    list.show();
  }
  std::vector<int> boundIndexes() const {
    std::vector<int> out;
    for (const auto& b : binds) out.push_back(b.second);
    return out;
  }
  // A pool row that is shown and lies at least partly inside the viewport.
  bool seen(const QWidget* w) const { return !w->isHidden() && w->geometry().intersects(list.viewport()->rect()); }
  int inSight() const {
    int n = 0;
    for (QWidget* w : list.pool()) n += seen(w) ? 1 : 0;
    return n;
  }
};

// A row that counts its paint events.
class paintedRow : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(RecycledList, PoolIsVisibleRowsPlusOne) {
  listFixture f(1000);
  EXPECT_EQ(f.list.viewport()->height(), 100);
  EXPECT_EQ(f.list.poolSize(), 6);  // 5 rows fit, one more for a part-scrolled view
  EXPECT_EQ(f.made, 6);
  EXPECT_EQ(f.boundIndexes(), (std::vector<int>{0, 1, 2, 3, 4}));
  f.list.setScrollOffset(150000);
  f.list.scrollToBottom();
  EXPECT_EQ(f.made, 6);  // scrolling never makes rows
  EXPECT_EQ(f.list.scrollOffset(), 1000 * 20 - 100);

  listFixture few(3);
  EXPECT_EQ(few.list.poolSize(), 3);
  EXPECT_EQ(few.list.verticalScrollBar()->maximum(), 0);
}

TEST(RecycledList, ScrollsPerPixelAndRebindsOnlyRowsWhoseIndexChanged) {
  listFixture f(1000);
  f.binds.clear();
  f.list.setScrollOffset(1);  // row 5 peeks in at the bottom
  EXPECT_EQ(f.boundIndexes(), std::vector<int>{5});
  for (int i = 0; i <= 5; ++i) {
    ASSERT_NE(f.list.rowForIndex(i), nullptr);
    EXPECT_EQ(f.list.rowForIndex(i)->geometry(), QRect(0, i * 20 - 1, f.list.viewport()->width(), 20));
  }
  f.binds.clear();
  f.list.setScrollOffset(20);  // row 0 leaves, nothing new comes in
  EXPECT_TRUE(f.binds.empty());
  EXPECT_EQ(f.list.rowForIndex(0), nullptr);
  EXPECT_EQ(f.list.rowForIndex(1)->y(), 0);
  f.list.setScrollOffset(47);  // rows 2..7 shown: 6 and 7 are new
  EXPECT_EQ(f.boundIndexes(), (std::vector<int>{6, 7}));
  EXPECT_EQ(f.list.rowForIndex(2)->y(), 40 - 47);
  EXPECT_EQ(f.list.shownRange(), (std::pair<int, int>{2, 8}));
  // Row 6 took the row widget that showed 0, row 7 the one of 1.
  EXPECT_EQ(f.binds[0].first, f.list.pool()[0]);
  EXPECT_EQ(f.binds[1].first, f.list.pool()[1]);
  EXPECT_EQ(f.list.indexOfRow(f.list.pool()[0]), 6);

  f.binds.clear();
  f.list.setScrollOffset(47 + 20 * 100);  // a long jump rebinds every shown row
  EXPECT_EQ(f.boundIndexes(), (std::vector<int>{102, 103, 104, 105, 106, 107}));
}

TEST(RecycledList, RefreshRebindsEveryShownRowAndFollowsTheLength) {
  listFixture f(1000);
  f.list.setScrollOffset(30);
  f.binds.clear();
  f.list.rebind();
  EXPECT_EQ(f.boundIndexes(), (std::vector<int>{1, 2, 3, 4, 5, 6}));

  f.n = 3;  // the list shrank: offset clamps, spare rows leave the view, no index past the end
  f.binds.clear();
  f.list.rebind();
  EXPECT_EQ(f.list.scrollOffset(), 0);
  EXPECT_EQ(f.boundIndexes(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(f.inSight(), 3);
  for (QWidget* w : f.list.pool()) EXPECT_EQ(f.list.indexOfRow(w) >= 0, f.seen(w));
  EXPECT_EQ(f.list.rowForIndex(3), nullptr);

  f.n = 0;
  f.list.rebind();
  EXPECT_EQ(f.inSight(), 0);
  for (QWidget* w : f.list.pool()) EXPECT_EQ(f.list.indexOfRow(w), -1);

  f.n = 1000;
  f.binds.clear();
  f.list.rebindItem(2);  // not shown: nothing
  EXPECT_TRUE(f.binds.empty());
  f.list.rebind();
  f.binds.clear();
  f.list.rebindItem(2);
  EXPECT_EQ(f.boundIndexes(), std::vector<int>{2});
}

// An opaque list moves what it already drew: a small scroll paints only the
// row that comes into view, and the view shows the old pixels moved up.
TEST(RecycledList, AnOpaqueListScrollsByMovingItsPixels) {
  std::vector<paintedRow*> rows;
  recycledList list(recycledListModel{[] { return 1000; },
                                      [&rows] {
                                        rows.push_back(new paintedRow);
                                        return rows.back();
                                      },
                                      [](QWidget* row, int index) {
                                        QPalette p = row->palette();
                                        p.setColor(QPalette::Window, QColor::fromHsv(index * 37 % 360, 200, 200));
                                        row->setPalette(p);
                                        row->setAutoFillBackground(true);
                                      },
                                      [] { return 20; }});
  list.setOpaqueBackground([] { return QColor(Qt::darkCyan); });
  list.resize(200, 100);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QApplication::processEvents();
  const QImage before = list.viewport()->grab().toImage();
  for (paintedRow* r : rows) r->paints = 0;

  list.setScrollOffset(10);
  QApplication::processEvents();  // the pending paint
  // Rows 0-4 were in view before the scroll, row 5 comes in.
  ASSERT_EQ(rows.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[static_cast<size_t>(i)]->paints, 0) << "row " << i;
  EXPECT_GE(rows[5]->paints, 1);
  const QImage after = list.viewport()->grab().toImage();
  for (int y = 0; y < 80; y += 7) EXPECT_EQ(after.pixel(50, y), before.pixel(50, y + 10)) << "y " << y;
}

TEST(RecycledList, ViewportResizeGrowsThePool) {
  listFixture f(1000);
  f.list.resize(200, 300);
  EXPECT_EQ(f.list.poolSize(), 16);
  const auto [first, last] = f.list.shownRange();
  for (int i = first; i < last; ++i) EXPECT_NE(f.list.rowForIndex(i), nullptr) << i;
  EXPECT_EQ(f.list.rowForIndex(0)->width(), f.list.viewport()->width());
}

// An empty list makes its rows ahead, a few per turn of the event loop, and
// keeps them shown out of sight; its first fill binds them and makes none.
TEST(RecycledList, PreparedRowsWaitOutOfSightUntilTheFirstFill) {
  listFixture f(0);
  f.list.prepareRows();
  EXPECT_EQ(f.made, 0);  // not in the call: in later turns
  std::set<int> counts;
  QElapsedTimer waited;
  waited.start();
  while (f.made < 6 && waited.elapsed() < 5000) {
    QCoreApplication::processEvents();
    counts.insert(f.made);
  }
  ASSERT_EQ(f.made, 6);
  EXPECT_TRUE(counts.contains(4)) << "four in the first turn, the rest in the next";
  for (QWidget* w : f.list.pool()) {
    EXPECT_FALSE(w->isHidden());
    EXPECT_FALSE(f.seen(w));
    EXPECT_EQ(f.list.indexOfRow(w), -1);
  }
  EXPECT_TRUE(f.binds.empty());

  f.list.resize(200, 200);  // a resize before the fill asks for more
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.made == 11; }, 5000));

  f.n = 1000;
  f.list.rebind();
  EXPECT_EQ(f.made, 11);
  EXPECT_EQ(f.boundIndexes(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(f.inSight(), 10);

  // Once filled it prepares no more: an emptied list that grows makes nothing.
  f.n = 0;
  f.list.rebind();
  f.list.resize(200, 300);
  QTest::qWait(30);
  EXPECT_EQ(f.made, 11);
}

// A row asking for 27 units of height.
class hintedRow : public QWidget {
 public:
  QSize sizeHint() const override { return {50, 27}; }
};

TEST(RecycledList, RowHeightFromTheFirstRowWithoutACallback) {
  int made = 0;
  recycledList list(recycledListModel{[] { return 50; },
                                      [&] {
                                        ++made;
                                        return new hintedRow;
                                      },
                                      [](QWidget*, int) {},
                                      {}});
  list.resize(200, 100);
  list.show();
  EXPECT_EQ(list.rowHeight(), 27);
  EXPECT_EQ(list.poolSize(), 5);  // ceil(100 / 27) + 1, the measured row among them
  EXPECT_EQ(made, 5);
  EXPECT_EQ(list.rowForIndex(1)->geometry(), QRect(0, 27, list.viewport()->width(), 27));
}

TEST(RecycledList, RowsTakeNoFocusAndKeysReachTheHookFirst) {
  listFixture f(1000);
  for (QWidget* w : f.list.pool()) {
    EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
    for (QWidget* child : w->findChildren<QWidget*>()) EXPECT_EQ(child->focusPolicy(), Qt::NoFocus);
  }
  QTest::keyClick(&f.list, Qt::Key_Down);
  EXPECT_EQ(f.list.scrollOffset(), 10);  // unhandled: the arrow scrolls half a row

  std::vector<int> keys;
  f.list.onKey = [&](QKeyEvent* e) {
    keys.push_back(e->key());
    return e->key() == Qt::Key_Down;
  };
  QTest::keyClick(&f.list, Qt::Key_Down);
  EXPECT_EQ(f.list.scrollOffset(), 10);
  QTest::keyClick(&f.list, Qt::Key_Up);  // left by the hook: scrolls
  EXPECT_EQ(f.list.scrollOffset(), 0);
  // A key typed on a row travels up to the list.
  QTest::keyClick(f.list.rowForIndex(1), Qt::Key_Down);
  EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Down, Qt::Key_Up, Qt::Key_Down}));
}

TEST(RecycledList, ScrollToShowsTheRowWhole) {
  listFixture f(1000);
  f.list.scrollTo(10);  // below: its bottom at the view's bottom
  EXPECT_EQ(f.list.scrollOffset(), 11 * 20 - 100);
  f.list.scrollTo(8);  // already whole: no move
  EXPECT_EQ(f.list.scrollOffset(), 120);
  f.list.scrollTo(2);  // above: its top at the view's top
  EXPECT_EQ(f.list.scrollOffset(), 40);
  f.list.scrollToTop();
  EXPECT_EQ(f.list.scrollOffset(), 0);
  int selected = -1;
  f.list.onSelected = [&](int i) { selected = i; };
  f.list.select(4);
  EXPECT_EQ(selected, 4);
  EXPECT_EQ(f.list.selected(), 4);
  f.list.unselectAll();
  EXPECT_EQ(f.list.selected(), -1);
}

}  // namespace
}  // namespace tarvo::gui
