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

// How far apart two colours look: the distance of their CIE L*a*b* values
// (D65 white; about 2.3 is the least difference an eye notices).
double colorDistance(const QColor& a, const QColor& b);

// The least distance between the fill of an enabled control and that of
// the same control disabled.
inline constexpr double kDisabledFillDistance = 10.0;

// The fill of a disabled control whose enabled fill is `fill`, on `surface`:
// the surface itself when it is darker than the fill and far enough from
// it, else the surface darkened until it is (lightened when the fill is too
// near black for that). Darker, because the toolkit draws raised faces
// lighter than their colour: a lighter disabled fill would meet the
// enabled face. Opaque.
QColor disabledFill(const QColor& fill, const QColor& surface, double distance = kDisabledFillDistance);

// The contrast the text of a disabled control keeps against its fill:
// still legible, well below that of enabled text.
inline constexpr double kDisabledTextContrast = kMinContrast;

// `fg` mixed towards `bg` as far as it still keeps `ratio` against it: the
// dimmed text of a disabled control (fg itself when it keeps no more). Opaque.
QColor dimmedOn(const QColor& fg, const QColor& bg, double ratio);

}  // namespace tarvo::gui
