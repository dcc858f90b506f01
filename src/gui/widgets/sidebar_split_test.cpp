/*
 * Tests the split's geometry, side replacement, offset limits, drag steps and divider painting on
 * real widgets. The fixture supplies a fake clock and records the callbacks, and the drag table
 * sends mouse events to the divider so that the whole path down to the layout runs. The fake clock
 * decides how much time has passed between steps, but the QTimer itself runs in real time, so some
 * steps really wait. Most expected numbers follow from the width 1220: 1208 remain beside the
 * divider, and 0.24 of that is 289.92.
 */
#include "gui/widgets/sidebar_split.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <chrono>
#include <cmath>
#include <vector>

#include "gui/widgets/geometry.hpp"
#include "gui/widgets/theme_rect.hpp"

namespace tarvo::gui {
namespace {

using namespace std::chrono_literals;

// A shown split at 1220 x 840 with two sides whose own minimum widths
// (a long label) are larger than the split gives them, a fake clock and
// counted callbacks.
struct splitFixture {
  // The split adopts both labels and deletes them with itself; a test that replaces one has to
  // delete the old one.
  QWidget* leading = new QLabel(QString(200, 'L'));
  QWidget* trailing = new QLabel(QString(400, 'T'));
  sidebarSplit split{leading, trailing};
  // Starts far past the clock's epoch, where lastDragLayout_ begins, so the first move of a drag
  // finds more than 16 ms gone and applies at once.
  sidebarSplit::clock::time_point now = sidebarSplit::clock::time_point{} + 1000s;
  int starts = 0, ends = 0;
  std::vector<double> offsets;

  splitFixture() {
    split.setClock([this] { return now; });
    split.OnDragStart = [this] { ++starts; };
    split.OnDragEnd = [this] { ++ends; };
    split.OnOffsetChanged = [this](double v) { offsets.push_back(v); };
    split.resize(1220, 840);
    split.show();
  }
  // The divider at x of the split (kept in the split's coordinates although
  // the divider moves as the offset changes).
  QPoint at(int x) const { return split.divider()->mapFrom(&split, QPoint(x, 100)); }
};

TEST(SidebarSplit, PlacesSidesByHandWithRoundedEdges) {
  splitFixture f;
  // Edges are rounded rather than widths: the divider runs from 289.92 to 301.92, which gives 290
  // and 302, and the trailing side fills the rest up to 1220.
  EXPECT_EQ(f.leading->geometry(), QRect(0, 0, 290, 840));  // 289.92
  EXPECT_EQ(f.split.divider()->geometry(), QRect(290, 0, 12, 840));
  EXPECT_EQ(f.trailing->geometry(), QRect(302, 0, 918, 840));  // 918.08
  EXPECT_FLOAT_EQ(f.split.leadingWidth(), 289.92f);
  EXPECT_EQ(f.split.minimumSizeHint().width(), 592);

  f.split.resize(500, 840);  // both minimums do not fit into 488
  // 488 * 160 / 580 is about 134.6: the room is shared in the ratio of the two minimums.
  EXPECT_NEAR(f.split.leadingWidth(), 134.6, 0.05);
  EXPECT_EQ(f.trailing->geometry().right(), 499);

  f.split.resize(1220, 840);
  f.trailing->hide();
  // Hiding a side only posts a LayoutRequest to the split; delivering it here brings the new
  // layout without running an event loop.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(f.leading->geometry(), QRect(0, 0, 1220, 840));
  EXPECT_TRUE(f.split.divider()->isHidden());
  EXPECT_EQ(f.split.minimumSizeHint().width(), 592);

  f.trailing->show();
  f.leading->hide();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(f.trailing->geometry(), QRect(0, 0, 1220, 840));
  EXPECT_TRUE(f.split.divider()->isHidden());
  f.leading->show();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(f.split.divider()->isHidden());
  // Hiding a side leaves the offset alone, so the divider comes back at 290.
  EXPECT_EQ(f.split.divider()->geometry(), QRect(290, 0, 12, 840));
}

TEST(SidebarSplit, ReplacedSidesKeepTheirOwnHiddenFlag) {
  splitFixture f;
  auto* sidebar = new QLabel("nova traka");
  sidebar->show();  // shown as a window before: still a shown side
  f.split.setLeading(sidebar);
  EXPECT_EQ(f.split.Leading(), sidebar);
  EXPECT_TRUE(isShown(sidebar));
  EXPECT_EQ(sidebar->geometry(), QRect(0, 0, 290, 840));
  delete f.leading;  // the old side is the caller's again
  auto* hidden = new QLabel("skriven");
  hidden->hide();
  f.split.setTrailing(hidden);
  EXPECT_FALSE(isShown(hidden));
  // No posted events are needed here, because setTrailing() lays out again by itself.
  EXPECT_EQ(sidebar->geometry(), QRect(0, 0, 1220, 840));
  delete f.trailing;
}

TEST(SidebarSplit, SetOffsetClampsAndSkipsUnchanged) {
  splitFixture f;
  f.split.SetOffset(1.5);
  EXPECT_EQ(f.split.Offset(), 1.0);
  // The offset may reach 1.0, yet the layout still keeps the trailing minimum.
  EXPECT_EQ(f.trailing->width(), 420);
  const uint64_t layouts = f.split.layoutCount();
  f.split.SetOffset(1.0);
  // A single entry: the second call returned before both the callback and the layout.
  EXPECT_EQ(f.offsets, std::vector<double>{1.0});
  EXPECT_EQ(f.split.layoutCount(), layouts);
  f.split.SetOffset(-2);
  EXPECT_EQ(f.split.Offset(), 0.0);
  EXPECT_EQ(f.leading->width(), 160);
}

// One drag step of the table: what the mouse does, at which fake time, and
// what holds afterwards (NaN: not checked).
enum class op { press, move, release, doubleClick, waitTimer, stop, sleep30 };
struct step {
  op what;
  int x = 0;  // in the split's coordinates
  int ms = 0;  // fake time since the start
  float leading = NAN;
  int scheduled = -1;  // -1: not checked
};

// Each case plays its steps on a fresh fixture and then compares the callback counts. A press at
// 296 hits the middle of the divider at 290 to 302, and from there only distances count: a move to
// 306 widens the leading side by 10. With offset 0.5 the leading side is 604 wide, which puts the
// divider's middle at 610.
TEST(SidebarSplit, DividerDragTable) {
  const float start = 289.92f;
  struct dragCase {
    const char* name;
    double initialOffset;
    std::vector<step> steps;
    int starts, ends, offsetChanges;
  } cases[] = {
      {"the first move applies at once, later ones within 16 ms add up, the timer step applies the sum",
       0.24,
       {{op::press, 296, 0},
        {op::move, 306, 0, start + 10, 0},
        {op::move, 311, 5, start + 10, 1},
        {op::move, 316, 8, start + 10, 1},
        {op::waitTimer, 0, 0, start + 20, 0},
        {op::release, 316, 40, start + 20, 0}},
       1, 1, 2},
      {"the drag end applies the rest at once and cancels the waiting step",
       0.24,
       {{op::press, 296, 0},
        {op::move, 306, 0, start + 10, 0},
        {op::move, 326, 5, start + 10, 1},
        {op::release, 326, 6, start + 30, 0},
        {op::sleep30, 0, 0, start + 30, 0}},
       1, 1, 2},
      {"moves adding up to 0 change nothing but start and end the drag",
       0.24,
       {{op::press, 296, 0}, {op::move, 296, 0, start, 0}, {op::release, 296, 1, start, 0}},
       1, 1, 0},
      {"a release without a move is no drag", 0.24, {{op::press, 296, 0}, {op::release, 296, 1, start}}, 0, 0, 0},
      {"the leading minimum holds", 0.24, {{op::press, 296, 0}, {op::move, 0, 0, 160, 0}, {op::release, 0, 1, 160}},
       1, 1, 1},
      {"the trailing minimum holds", 0.24,
       {{op::press, 296, 0}, {op::move, 1219, 0, 788, 0}, {op::release, 1219, 1, 788}}, 1, 1, 1},
      {"after Stop moves, the waiting step and the release do nothing",
       0.24,
       {{op::press, 296, 0},
        {op::move, 306, 0, start + 10, 0},
        {op::move, 316, 5, start + 10, 1},
        {op::stop},
        {op::sleep30, 0, 0, start + 10, 0},
        {op::move, 336, 50, start + 10, 0},
        {op::release, 336, 60, start + 10, 0}},
       1, 0, 1},
      {"a double click restores 0.24", 0.5, {{op::doubleClick, 610, 0, start}, {op::release, 610, 1, start}}, 0, 0, 1},
  };
  for (const dragCase& c : cases) {
    SCOPED_TRACE(c.name);
    splitFixture f;
    f.split.SetOffset(c.initialOffset);
    // A start offset other than 0.24 records a change of its own, which the case must not count.
    f.offsets.clear();
    const auto t0 = f.now;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const step& s = c.steps[i];
      // Counted from t0 and not added up, so a step that gives no time puts the clock back to t0.
      f.now = t0 + std::chrono::milliseconds(s.ms);
      sidebarDivider* d = f.split.divider();
      switch (s.what) {
        case op::press:
          QTest::mousePress(d, Qt::LeftButton, {}, f.at(s.x));
          break;
        case op::move:
          QTest::mouseMove(d, f.at(s.x));
          break;
        case op::release:
          QTest::mouseRelease(d, Qt::LeftButton, {}, f.at(s.x));
          break;
        case op::doubleClick:
          QTest::mouseDClick(d, Qt::LeftButton, {}, f.at(s.x));
          break;
        case op::waitTimer:
          // The waiting step fires after 16 ms minus the time since the last
          // step: 11 ms here (fake time 5 ms after the applied one).
          EXPECT_EQ(f.split.dragTimer().interval(), 11);
          // The timer needs the event loop and real time, while the fake clock stands still; 5000
          // is only the upper limit.
          EXPECT_TRUE(QTest::qWaitFor([&] { return !f.split.dragScheduled(); }, 5000));
          break;
        case op::stop:
          f.split.Stop();
          break;
        case op::sleep30:
          // Longer than the 16 ms interval, so a step still waiting would have time to fire and
          // show up in the width.
          QTest::qWait(30);
          break;
      }
      if (!std::isnan(s.leading)) {
        // The width goes through the offset and back, so it is compared with a small tolerance.
        EXPECT_NEAR(f.split.leadingWidth(), s.leading, 0.01);
      }
      if (s.scheduled >= 0) {
        EXPECT_EQ(f.split.dragScheduled(), s.scheduled == 1);
      }
    }
    // Both ways a drag can finish here, the release and Stop(), have to leave no timer running.
    EXPECT_FALSE(f.split.dragTimer().isActive());
    EXPECT_EQ(f.starts, c.starts);
    EXPECT_EQ(f.ends, c.ends);
    EXPECT_EQ(static_cast<int>(f.offsets.size()), c.offsetChanges);
    // Only the double click case starts elsewhere, and it has to end at the default.
    if (c.initialOffset != 0.24) {
      EXPECT_DOUBLE_EQ(f.split.Offset(), 0.24);
    }
  }
}

TEST(SidebarSplit, DividerLineLightsUnderThePointer) {
  splitFixture f;
  sidebarDivider* d = f.split.divider();
  EXPECT_STREQ(d->lineColorName(), "separator");
  QEnterEvent enter(QPointF(6, 10), QPointF(6, 10), d->mapToGlobal(QPointF(6, 10)));
  // Sent straight to the divider, so the result does not depend on where the real pointer is.
  QCoreApplication::sendEvent(d, &enter);
  EXPECT_TRUE(d->hovered());
  EXPECT_STREQ(d->lineColorName(), "primary");
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(d, &leave);
  EXPECT_STREQ(d->lineColorName(), "separator");
  EXPECT_EQ(d->cursor().shape(), Qt::SplitHCursor);

  // The 2-wide line sits in the middle of the 12-wide divider.
  QImage img(d->size(), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  // Without the DrawWindowBackground flag only the divider's own painting reaches the transparent
  // image, so alpha above 0 marks the line.
  d->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  const QColor line = themeColor(d, "separator");
  std::vector<int> inked;
  for (int x = 0; x < img.width(); ++x) {
    if (qAlpha(img.pixel(x, 100)) > 0) inked.push_back(x);
  }
  // A line from x = 5 to 7 covers exactly the pixels 5 and 6; row 100 is well away from its
  // rounded ends.
  EXPECT_EQ(inked, (std::vector<int>{5, 6}));
  EXPECT_EQ(QColor(img.pixel(5, 100)).rgb(), line.rgb());
}

}  // namespace
}  // namespace tarvo::gui
