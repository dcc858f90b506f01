/*
 * Checks the split, the rounding and the hidden flag against worked numbers. The split cases run
 * from a table through one loop, each under its own trace name; the rounding and flag cases are
 * plain calls with no window shown.
 */
#include "gui/widgets/geometry.hpp"

#include <gtest/gtest.h>

#include <QWidget>
#include <cmath>
#include <limits>

namespace tarvo::gui {
namespace {

TEST(SplitLengths, GoldenTable) {
  // A NaN minimum fails the comparison with 0 in splitLengths, so the row that uses it counts it
  // as 0: 112 - 12 leaves 100, and 0.25 of that is 25.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float total, divider, leadMin, trailMin;
    double offset;
    float leading, trailing;
  } cases[] = {
      {"1220 at 0.24", 1220, 12, 160, 420, 0.24, 289.92f, 918.08f},
      {"500: minimums do not fit", 500, 12, 160, 420, 0.24, 488.0f * 160 / 580, 488 - 488.0f * 160 / 580},
      {"500 whatever the offset", 500, 12, 160, 420, 0.9, 488.0f * 160 / 580, 488 - 488.0f * 160 / 580},
      {"0.05 raised to the leading minimum", 1220, 12, 160, 420, 0.05, 160, 1048},
      {"0.9 lowered so the trailing side keeps 420", 1220, 12, 160, 420, 0.9, 788, 420},
      {"offset above 1", 1220, 12, 160, 420, 1.5, 788, 420},
      {"no room", 12, 12, 160, 420, 0.24, 0, 0},
      {"negative room", 5, 12, 160, 420, 0.24, 0, 0},
      {"negative and NaN minimums count as 0", 112, 12, -5, nan, 0.25, 25, 75},
      {"both minimums 0 and do not matter", 112, 12, 0, 0, 0.5, 50, 50},
      {"minimums both too large and zero-sum fallback unused", 100, 0, 100, 100, 0.1, 50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const splitWidths s = splitLengths(c.total, c.divider, c.leadMin, c.trailMin, c.offset);
    // Allows a few units in the last place, since splitLengths works in double and narrows at the
    // end while the table's quotients are computed in float.
    EXPECT_FLOAT_EQ(s.leading, c.leading);
    EXPECT_FLOAT_EQ(s.trailing, c.trailing);
  }
  // 160/580 of 488 is about 134.6, the rest about 353.4.
  const splitWidths narrow = splitLengths(500, 12, 160, 420, 0.24);
  EXPECT_NEAR(narrow.leading, 134.6, 0.05);
  EXPECT_NEAR(narrow.trailing, 353.4, 0.05);
}

TEST(RoundedRect, RoundsEdgesNotSizes) {
  // Neighbours touching in floats touch in pixels: 289.92 + 12 at 289.92.
  EXPECT_EQ(roundedRect(0, 0, 289.92, 10), QRect(0, 0, 290, 10));
  EXPECT_EQ(roundedRect(289.92, 0, 12, 10), QRect(290, 0, 12, 10));
  EXPECT_EQ(roundedRect(301.92, 0, 918.08, 10), QRect(302, 0, 918, 10));
  // A size alone would round 10.4 down twice; the edges give 11.
  EXPECT_EQ(roundedRect(0.4, 0.4, 10.4, 10.4), QRect(0, 0, 11, 11));
  // The right edge falls at 2, left of 5, so the width is held at 0 rather than -3; the height is
  // 7 - 5.
  EXPECT_EQ(roundedRect(5, 5, -3, 2), QRect(5, 5, 0, 2));
}

TEST(IsShown, HiddenFlagNotWindowVisibility) {
  QWidget parent;
  // The parent owns the child and deletes it at the end of the test.
  auto* child = new QWidget(&parent);
  EXPECT_FALSE(child->isVisible());  // the window was never shown
  EXPECT_TRUE(isShown(child));
  child->hide();
  EXPECT_FALSE(isShown(child));
  EXPECT_FALSE(isShown(nullptr));
}

}  // namespace
}  // namespace tarvo::gui
