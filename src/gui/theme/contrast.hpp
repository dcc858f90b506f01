// Contrast between colours (relative luminance ratio, as WCAG defines it)
// and the nearest colour of the same hue that is readable on a background.
#pragma once

#include <QColor>
#include <initializer_list>

namespace tarvo::gui {

// The least ratio every text, control outline and progress fill keeps
// against what it is drawn on.
inline constexpr double kMinContrast = 3.0;

// Relative luminance of the colour's red, green and blue (alpha ignored).
double relativeLuminance(const QColor& c);

// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrastRatio(const QColor& a, const QColor& b);

// `top` drawn over the opaque `below` (source-over); opaque.
QColor over(const QColor& top, const QColor& below);

// `fg` itself when it keeps `minRatio` against every background; otherwise
// the colour of the same hue and saturation whose HSL lightness is nearest
// to fg's and keeps it (black or white, the better one, when none does).
// The result is opaque; backgrounds are taken as opaque.
QColor readableOn(const QColor& fg, std::initializer_list<QColor> backgrounds, double minRatio = kMinContrast);

}  // namespace tarvo::gui
