// Layout numbers as pure float functions, and the one place where widgets
// round them to pixels.
#pragma once

#include <QRect>

class QWidget;

namespace tarvo::gui {

// The widths of the two sides of a split.
struct splitWidths {
  float leading = 0;
  float trailing = 0;
};

// Splits `total` minus the divider between two sides: `offset` is the
// leading share of the available width, kept between the two minimums
// (negative or NaN minimums count as 0). When both minimums cannot fit,
// the sides share the room in the ratio of their minimums (half and half
// when both are 0). No room: both 0.
splitWidths splitLengths(float total, float dividerWidth, float leadingMin, float trailingMin, double offset);

// A float rectangle on whole pixels, rounding its edges rather than its
// size: x = round(x), w = round(x + w) - round(x) (the same for y and h), so
// neighbours that touch in floats touch on screen.
QRect roundedRect(double x, double y, double w, double h);

// setGeometry with roundedRect.
void placeWidget(QWidget* w, double x, double y, double width, double height);

// Whether a widget takes part in a layout: not hidden by its own flag.
// (isVisible() is false for every widget before its window is shown.)
bool isShown(const QWidget* w);

}  // namespace tarvo::gui
