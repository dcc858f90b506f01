/*
 * Divides a length between two sides and puts float rectangles on whole pixels; placeWidget sends
 * its numbers through roundedRect, and no function here keeps state between calls.
 */
#include "gui/widgets/geometry.hpp"

#include <QWidget>
#include <cmath>

namespace tarvo::gui {

splitWidths splitLengths(float total, float dividerWidth, float leadingMin, float trailingMin, double offset) {
  const float available = total - dividerWidth;
  // Negated so that a NaN width, which fails the comparison, also gives two zeros.
  if (!(available > 0)) return {};
  const double lead = leadingMin > 0 ? leadingMin : 0;  // NaN fails the test and counts as 0
  const double trail = trailingMin > 0 ? trailingMin : 0;
  const double lo = lead / available;
  // The largest leading share that leaves the trailing minimum: with 1208 available and 420 to
  // keep it is about 0.652, so leading stops at 788.
  const double hi = 1 - trail / available;
  double ratio;
  if (hi >= lo) {
    ratio = offset;
    if (!(ratio >= lo)) ratio = lo;  // a NaN offset takes the leading minimum
    if (ratio > hi) ratio = hi;
  } else {
    const double sum = lead + trail;
    ratio = sum == 0 ? 0.5 : lead / sum;
  }
  const float leading = static_cast<float>(ratio * available);
  // Trailing takes what leading leaves, so the two sides come from a single cut.
  return {leading, available - leading};
}

QRect roundedRect(double x, double y, double w, double h) {
  const long left = std::lround(x);
  const long top = std::lround(y);
  const long right = std::lround(x + w);
  const long bottom = std::lround(y + h);
  return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(std::max(0L, right - left)),
               static_cast<int>(std::max(0L, bottom - top)));
}

void placeWidget(QWidget* w, double x, double y, double width, double height) {
  if (w == nullptr) return;
  const QRect r = roundedRect(x, y, width, height);
  if (w->geometry() != r) w->setGeometry(r);
}

bool isShown(const QWidget* w) { return w != nullptr && !w->isHidden(); }

}  // namespace tarvo::gui
