/*
 * Pins the arithmetic of the news table's columns with worked numbers. A density name gives
 * metrics, metrics and a width give five float rectangles, and newsTableLayout puts such
 * rectangles, rounded to whole pixels, onto five real widgets. The first test checks the float
 * stage, the next two the widget stage, and the last one the rounding rule alone.
 */
#include "gui/window/layout.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarvo::gui {
namespace {

std::vector<float> widths(const std::array<rectF, 5>& cols) {
  std::vector<float> out;
  for (const rectF& r : cols) out.push_back(r.w);
  return out;
}

std::vector<float> xs(const std::array<rectF, 5>& cols) {
  std::vector<float> out;
  for (const rectF& r : cols) out.push_back(r.x);
  return out;
}

TEST(NewsTableLayout, ColumnsGolden) {
  struct Case {
    std::string density;
    float width;
    std::vector<float> widths, xs;
  };
  // The title takes what the others leave: for "large" at 1000 that is 1000 - 48 - 28 - 220 - 160
  // - 4 x 8 = 512. For "medium" at 500 the date's share, 0.16 x 500 = 80, loses to its minimum of
  // 100.
  const Case cases[] = {
      // 0.22 and 0.16 of 1000 beat the minimums; gaps of 4.
      {"compact", 1000, {36, 20, 548, 220, 160}, {0, 40, 64, 616, 840}},
      // The minimums beat 0.22 x 200 and 0.16 x 200; the title keeps 40 and the row runs to 308.
      {"compact", 200, {36, 20, 40, 100, 96}, {0, 40, 64, 108, 212}},
      // An unknown density lays out as compact.
      {"huge", 1000, {36, 20, 548, 220, 160}, {0, 40, 64, 616, 840}},
      {"", 200, {36, 20, 40, 100, 96}, {0, 40, 64, 108, 212}},
      {"large", 1000, {48, 28, 512, 220, 160}, {0, 56, 92, 612, 840}},
      {"medium", 500, {40, 24, 202, 110, 100}, {0, 46, 76, 284, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.density + " " + std::to_string(c.width));
    const auto cols = newsTableColumns(feedMetricsFor(c.density), c.width, 30);
    EXPECT_EQ(widths(cols), c.widths);
    EXPECT_EQ(xs(cols), c.xs);
    for (const rectF& r : cols) {
      EXPECT_EQ(r.y, 0);
      EXPECT_EQ(r.h, 30);
    }
  }
  const auto end = newsTableColumns(feedMetricsFor("compact"), 200, 1).back();
  EXPECT_EQ(end.x + end.w, 308);
  // 36 + 20 + 100 + 96 + 60 + 4 x 4: the title counts with 60 here, not with the 40 it can shrink
  // to in the columns, hence 328 and not 308.
  EXPECT_EQ(newsTableMinWidth(feedMetricsFor("compact")), 328);
  EXPECT_EQ(newsTableMinWidth(feedMetricsFor("medium")), 40 + 24 + 110 + 100 + 60 + 24);
  EXPECT_EQ(feedMetricsFor("Large"), feedMetricsFor("compact"));  // matched exactly
  EXPECT_EQ(feedMetricsFor("medium").cardPadding, 2);
  EXPECT_EQ(feedMetricsFor("large").iconSize, 20);
}

// Real widgets get each edge rounded once: neighbours keep their gaps and
// the row ends exactly at the width.
TEST(NewsTableLayout, RealWidgetsRoundAtTheEdge) {
  QWidget row;
  auto* layout = new newsTableLayout("medium", &row);
  std::vector<QWidget*> cells;
  for (int i = 0; i < 5; ++i) {
    auto* w = new QWidget(&row);
    w->setMinimumHeight(10 + i);
    layout->addWidget(w);
    cells.push_back(w);
  }
  row.resize(999, 30);
  // The row is never shown, so resize() alone leaves its resize event pending; the layout is
  // driven by hand.
  layout->setGeometry(QRect(0, 0, 999, 30));
  // The source starts at 613.38 and ends at 833.16, which gives 613 to 833; the date starts at
  // 839.16, so the gap stays 6.
  const QRect want[] = {{0, 0, 40, 30}, {46, 0, 24, 30}, {76, 0, 531, 30}, {613, 0, 220, 30}, {839, 0, 160, 30}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cells[i]->geometry(), want[i]) << i;
  // The width is the "medium" minimum from above, the height the largest minimum among the cells,
  // 10 + 4.
  EXPECT_EQ(layout->minimumSize(), QSize(358, 14));
  cells[4]->hide();  // hidden widgets do not count for the height
  EXPECT_EQ(layout->minimumSize().height(), 13);
}

TEST(NewsTableLayout, FewerThanFiveObjectsLayOutNothing) {
  QWidget row;
  auto* layout = new newsTableLayout("compact", &row);
  auto* only = new QWidget(&row);
  layout->addWidget(only);
  // A geometry no layout would pick, so that any move shows.
  only->setGeometry(1, 2, 3, 4);
  layout->setGeometry(QRect(0, 0, 500, 20));
  EXPECT_EQ(only->geometry(), QRect(1, 2, 3, 4));
}

TEST(RoundedRect, EdgesRoundOnce) {
  // Both edges are rounded, not the width: 0.4 goes to 0 and 10.6 to 11, so a width of 10.2
  // becomes 11.
  EXPECT_EQ(roundedRect({0.4f, 0, 10.2f, 5}), QRect(0, 0, 11, 5));
  EXPECT_EQ(roundedRect({289.92f, 0, 12, 5}), QRect(290, 0, 12, 5));
  // Halves go up: 1.5 to 2 and 2.5 to 3, which keeps the width at 1; the offset then moves the
  // corner to 12.
  EXPECT_EQ(roundedRect({1.5f, 2, 1, 1}, QPoint(10, 10)), QRect(12, 12, 1, 1));
}

}  // namespace
}  // namespace tarvo::gui
