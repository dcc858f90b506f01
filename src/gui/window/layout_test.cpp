#include "gui/window/layout.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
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
  layout->setGeometry(QRect(0, 0, 999, 30));
  const QRect want[] = {{0, 0, 40, 30}, {46, 0, 24, 30}, {76, 0, 531, 30}, {613, 0, 220, 30}, {839, 0, 160, 30}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cells[i]->geometry(), want[i]) << i;
  EXPECT_EQ(layout->minimumSize(), QSize(358, 14));
  cells[4]->hide();  // hidden widgets do not count for the height
  EXPECT_EQ(layout->minimumSize().height(), 13);
}

TEST(NewsTableLayout, FewerThanFiveObjectsLayOutNothing) {
  QWidget row;
  auto* layout = new newsTableLayout("compact", &row);
  auto* only = new QWidget(&row);
  layout->addWidget(only);
  only->setGeometry(1, 2, 3, 4);
  layout->setGeometry(QRect(0, 0, 500, 20));
  EXPECT_EQ(only->geometry(), QRect(1, 2, 3, 4));
}

std::vector<slotInfo> refreshing(float cancelWidth) {
  return {{true, cancelWidth, 20}, {true, 0, 14}, {true, 0, 10}, {true, 0, 14},
          {false, 10, 10}, {false, 0, 14}, {false, 40, 14}};
}

TEST(StatusBarLayout, PlacementGolden) {
  // Refresh with the cancel button (90 wide), counter, bar and label.
  {
    const auto p = statusBarPlacement(refreshing(90), 600, 24);
    ASSERT_EQ(p.size(), 7u);
    EXPECT_EQ(p[0], (rectF{0, 0, 90, 24}));
    EXPECT_EQ(p[1], (rectF{98, 0, 100, 24}));
    EXPECT_EQ(p[2], (rectF{206, 0, 180, 24}));
    EXPECT_EQ(p[3], (rectF{394, 0, 206, 24}));
    EXPECT_FALSE(p[4] || p[5] || p[6]);  // not moved while a refresh runs
  }
  // No cancel button, a narrow bar: the bar shrinks, the label starts after it.
  {
    auto o = refreshing(90);
    o[0].visible = false;
    const auto p = statusBarPlacement(o, 250, 24);
    EXPECT_EQ(p[1], (rectF{0, 0, 100, 24}));
    EXPECT_EQ(p[2], (rectF{108, 0, 134, 24}));
    EXPECT_EQ(p[3], (rectF{250, 0, 0, 24}));
  }
  // Bar hidden: the label takes its place.
  {
    auto o = refreshing(90);
    o[2].visible = false;
    const auto p = statusBarPlacement(o, 600, 24);
    EXPECT_FALSE(p[2]);
    EXPECT_EQ(p[3], (rectF{206, 0, 394, 24}));
  }
  // Idle with a hovered link: a square dot centred vertically at 0, the link
  // from its width plus 8 to 8 before the version, which is flush right.
  {
    const std::vector<slotInfo> o = {{false, 90, 20}, {false, 0, 14}, {false, 0, 10}, {false, 0, 14},
                                     {true, 10, 10},  {true, 0, 14},  {true, 40, 14}};
    const auto p = statusBarPlacement(o, 600, 24);
    EXPECT_EQ(p[4], (rectF{0, 7, 10, 10}));
    EXPECT_EQ(p[5], (rectF{18, 0, 534, 24}));
    EXPECT_EQ(p[6], (rectF{560, 0, 40, 24}));
    EXPECT_EQ(p[5]->x + p[5]->w + statusBarGap, p[6]->x);
    EXPECT_FALSE(p[0] || p[1] || p[2] || p[3]);
  }
  // Idle without a link: only the version moves.
  {
    const std::vector<slotInfo> o = {{false, 90, 20}, {false, 0, 14}, {false, 0, 10}, {false, 0, 14},
                                     {false, 10, 10}, {false, 0, 14}, {true, 40, 14}};
    const auto p = statusBarPlacement(o, 600, 24);
    EXPECT_FALSE(p[4] || p[5]);
    EXPECT_EQ(p[6], (rectF{560, 0, 40, 24}));
  }
  // Six objects: nothing.
  {
    auto o = refreshing(90);
    o.pop_back();
    for (const auto& r : statusBarPlacement(o, 600, 24)) EXPECT_FALSE(r);
  }
}

TEST(StatusBarLayout, MinimumSize) {
  EXPECT_EQ(statusBarMinSize(refreshing(90)), (std::pair<float, float>{90 + 100 + 180 + 80 + 4 * 8, 20}));
  const std::vector<slotInfo> idle = {{false, 90, 20}, {false, 0, 14}, {false, 0, 10}, {false, 0, 14},
                                      {true, 10, 10},  {true, 0, 14},  {true, 40, 16}};
  EXPECT_EQ(statusBarMinSize(idle), (std::pair<float, float>{10 + 80 + 40 + 3 * 8, 16}));
}

TEST(StatusBarLayout, RealWidgets) {
  QWidget bar;
  auto* layout = new statusBarLayout(&bar);
  auto* cancel = new QWidget(&bar);
  cancel->setMinimumSize(90, 20);
  std::vector<QWidget*> w = {cancel};
  for (int i = 1; i < 7; ++i) w.push_back(new QWidget(&bar));
  w[4]->setMinimumSize(10, 10);
  w[6]->setMinimumSize(40, 14);
  for (QWidget* x : w) layout->addWidget(x);
  w[4]->hide();
  w[5]->hide();
  w[6]->hide();
  layout->setGeometry(QRect(0, 0, 600, 24));
  EXPECT_EQ(w[1]->geometry(), QRect(98, 0, 100, 24));
  EXPECT_EQ(w[2]->geometry(), QRect(206, 0, 180, 24));
  EXPECT_EQ(w[3]->geometry(), QRect(394, 0, 206, 24));
}

TEST(RoundedRect, EdgesRoundOnce) {
  EXPECT_EQ(roundedRect({0.4f, 0, 10.2f, 5}), QRect(0, 0, 11, 5));
  EXPECT_EQ(roundedRect({289.92f, 0, 12, 5}), QRect(290, 0, 12, 5));
  EXPECT_EQ(roundedRect({1.5f, 2, 1, 1}, QPoint(10, 10)), QRect(12, 12, 1, 1));
}

}  // namespace
}  // namespace tarvo::gui
