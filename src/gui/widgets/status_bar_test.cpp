/*
 * Checks the status bar arithmetic against rectangles worked out by hand, then the same arithmetic
 * through a real layout with a button and six labels. The tables cover the refreshing and the idle
 * bar, a bar too narrow for its contents, and too few slots.
 */
#include "gui/widgets/status_bar.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

namespace tarvo::gui {
namespace {

using places = std::vector<std::optional<QRectF>>;

std::vector<statusSlot> refreshing() {
  // Cancel button 90 wide; counter, bar and label shown; hover and version hidden.
  return {{true, 90, 24}, {true, 40, 20}, {true, 50, 16}, {true, 30, 20}, {false, 10, 10}, {false, 20, 20},
          {false, 40, 20}};
}

TEST(StatusBarPlacement, GoldenTable) {
  const std::vector<statusSlot> all = refreshing();
  struct Case {
    const char* name;
    std::vector<statusSlot> parts;
    float W, H;
    places want;
  } cases[] = {
      {"refresh at 600 with a 90-wide cancel button", refreshing(), 600, 24,
       {QRectF(0, 0, 90, 24), QRectF(98, 0, 100, 24), QRectF(206, 0, 180, 24), QRectF(394, 0, 206, 24), {}, {}, {}}},
      {"refresh without cancel button and bar",
       {{false, 90, 24}, {true, 40, 20}, {false, 50, 16}, {true, 30, 20}, {false, 10, 10}, {false, 20, 20},
        {false, 40, 20}},
       300, 20,
       {QRectF(0, 0, 0, 20), QRectF(0, 0, 100, 20), {}, QRectF(108, 0, 192, 20), {}, {}, {}}},
      {"refresh too narrow for the bar", refreshing(), 250, 24,
       {QRectF(0, 0, 90, 24), QRectF(98, 0, 100, 24), QRectF(206, 0, 36, 24), QRectF(250, 0, 0, 24), {}, {}, {}}},
      {"idle with a hover link: square centred dot, link up to 8 before the flush-right version",
       {{false, 90, 24}, {false, 40, 20}, {false, 50, 16}, {false, 30, 20}, {true, 10, 10}, {true, 20, 20},
        {true, 40, 20}},
       600, 24, {{}, {}, {}, {}, QRectF(0, 7, 10, 10), QRectF(18, 0, 534, 24), QRectF(560, 0, 40, 24)}},
      {"idle without a link: only the version",
       {{false, 90, 24}, {false, 40, 20}, {false, 50, 16}, {false, 30, 20}, {false, 10, 10}, {false, 20, 20},
        {true, 40, 20}},
       600, 24, {{}, {}, {}, {}, {}, {}, QRectF(560, 0, 40, 24)}},
      {"six objects: nothing", {all.begin(), all.begin() + 6}, 600, 24, places(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At 250 the progress bar starts at 206 and keeps 36, so the label would start at 206 + 36 + 8
    // = 250, the bar's end, and gets width 0.
    const places got = statusBarPlacement(c.parts, c.W, c.H);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      // An empty place means "leave the widget alone", which differs from a rectangle of width 0:
      // a hidden cancel button still gets the latter while refreshing.
      ASSERT_EQ(got[i].has_value(), c.want[i].has_value());
      if (got[i]) {
        EXPECT_EQ(*got[i], *c.want[i]);
      }
    }
  }
}

TEST(StatusBarPlacement, MinimumSize) {
  // The counter, bar and label count at 100, 180 and 80, not at their minimums of 40, 50 and 30,
  // and each visible slot adds a gap, the last one too.
  EXPECT_EQ(statusBarMinSize(refreshing()), QSizeF(90 + 8 + 100 + 8 + 180 + 8 + 80 + 8, 24));
  std::vector<statusSlot> idle = {{false, 90, 24}, {false, 40, 20}, {false, 50, 16}, {false, 30, 20},
                                  {true, 10, 10},  {true, 20, 20},  {true, 45, 22}};
  EXPECT_EQ(statusBarMinSize(idle), QSizeF(10 + 8 + 80 + 8 + 45 + 8, 22));
}

TEST(StatusBarLayout, PlacesRealWidgets) {
  QWidget bar;
  auto* layout = new statusBarLayout(&bar);
  auto* cancel = new QPushButton("x");
  cancel->setFixedWidth(90);
  // The button takes slot 0, so labels[i] is slot i + 1.
  QLabel* labels[6];
  layout->addWidget(cancel);
  for (QLabel*& l : labels) {
    l = new QLabel("t");
    layout->addWidget(l);
  }
  // Hidden explicitly before the bar is shown, since showing a parent also shows children that
  // were not hidden this way.
  labels[3]->hide();  // hover icon box
  labels[4]->hide();  // hover link
  labels[5]->hide();  // version
  bar.resize(600, 30);
  bar.show();
  // The height is the bar's full 30, as the layout sets the geometry on the widget itself. The
  // next slot starts at 90 + 8 = 98.
  EXPECT_EQ(cancel->geometry(), QRect(0, 0, 90, 30));
  EXPECT_EQ(labels[0]->geometry(), QRect(98, 0, 100, 30));
  EXPECT_EQ(labels[1]->geometry(), QRect(206, 0, 180, 30));
  EXPECT_EQ(labels[2]->geometry(), QRect(394, 0, 206, 30));
}

}  // namespace
}  // namespace tarvo::gui
