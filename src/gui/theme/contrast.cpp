// Contrast ratios and readable colours.
#include "gui/theme/contrast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tarvo::gui {

namespace {

// Measures how colours differ and searches for ones that differ enough. Channels are linearised
// first, then weighted into a luminance for contrast ratios or converted to L*a*b* for perceived
// distance. The searches try candidates in steps of 1/255, in lightness or in a mix of two
// colours, and stop at the first step that settles the matter. They keep no state and drop alpha
// from the colours they return.
double linear(int channel) {
  const double v = channel / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// sRGB to CIE L*a*b* under D65.
std::array<double, 3> lab(const QColor& c) {
  const double r = linear(c.red()), g = linear(c.green()), b = linear(c.blue());
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  // Small values take a straight line that meets the cube root at 216/24389. For black, t is 0 and
  // f gives 16/116, which makes L exactly 0.
  auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
  const double fx = f(x), fy = f(y), fz = f(z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

QColor mixed(const QColor& a, const QColor& b, double t) {
  auto ch = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(ch(a.red(), b.red()), ch(a.green(), b.green()), ch(a.blue(), b.blue()));
}

double worstRatio(const QColor& fg, const std::vector<QColor>& backgrounds) {
  // 21 is the highest possible ratio, so an empty list counts as fully readable.
  double worst = 21;
  for (const QColor& bg : backgrounds) worst = std::min(worst, contrastRatio(fg, bg));
  return worst;
}

}  // namespace

double relativeLuminance(const QColor& c) {
  return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& below) {
  const int a = top.alpha();
  // Adding 127 rounds to the nearest value: 200 over 100 at alpha 130 gives 38627 / 255 = 151,
  // where plain division would give 150.
  auto mix = [a](int t, int b) { return (t * a + b * (255 - a) + 127) / 255; };
  return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()), mix(top.blue(), below.blue()));
}

QColor readableOn(const QColor& fg, std::initializer_list<QColor> backgrounds, double minRatio) {
  const QColor opaque(fg.red(), fg.green(), fg.blue());
  const std::vector<QColor> bgs(backgrounds);
  if (worstRatio(opaque, bgs) >= minRatio) return opaque;
  float h = 0, s = 0, l = 0;
  opaque.getHslF(&h, &s, &l);
  if (h < 0) h = 0, s = 0;  // achromatic: grey steps
  // Lightness in steps of 1/255 away from fg's, both ways; the first step
  // that keeps the ratio is the nearest colour.
  constexpr int kSteps = 255;
  for (int step = 1; step <= kSteps; ++step) {
    const float d = static_cast<float>(step) / kSteps;
    QColor best;
    double bestRatio = 0;
    for (float candidate : {l - d, l + d}) {
      if (candidate < 0 || candidate > 1) continue;
      const QColor c = QColor::fromHslF(h, s, candidate).toRgb();
      const double r = worstRatio(c, bgs);
      // When both directions pass at the same step the higher contrast wins; a tie keeps the
      // darker one, which is tried first.
      if (r >= minRatio && r > bestRatio) best = c, bestRatio = r;
    }
    if (bestRatio > 0) return best;
  }
  // Against black and white together no colour exceeds about 4.58, so a minRatio of 5 ends here;
  // both score 1 and the tie gives black.
  const QColor black(0, 0, 0), white(255, 255, 255);
  return worstRatio(black, bgs) >= worstRatio(white, bgs) ? black : white;
}

double colorDistance(const QColor& a, const QColor& b) {
  const auto x = lab(a), y = lab(b);
  return std::hypot(x[0] - y[0], x[1] - y[1], x[2] - y[2]);
}

QColor disabledFill(const QColor& fill, const QColor& surface, double distance) {
  const QColor from(surface.red(), surface.green(), surface.blue());
  const double lit = relativeLuminance(fill);
  auto farEnough = [&](const QColor& c) { return relativeLuminance(c) < lit && colorDistance(c, fill) >= distance; };
  constexpr int kSteps = 255;
  // Step 0 is the surface unchanged, so it is darkened only if it fails the test itself.
  for (int step = 0; step <= kSteps; ++step) {
    const QColor c = mixed(from, QColor(0, 0, 0), static_cast<double>(step) / kSteps);
    if (farEnough(c)) return c;
  }
  // A fill at black already: lighter instead.
  for (int step = 1; step <= kSteps; ++step) {
    const QColor c = mixed(from, QColor(255, 255, 255), static_cast<double>(step) / kSteps);
    if (colorDistance(c, fill) >= distance) return c;
  }
  // Reached only when even white, the last step above, is too close to the fill.
  return from;
}

QColor dimmedOn(const QColor& fg, const QColor& bg, double ratio) {
  const QColor from(fg.red(), fg.green(), fg.blue()), to(bg.red(), bg.green(), bg.blue());
  QColor kept = from;
  constexpr int kSteps = 255;
  for (int step = 1; step <= kSteps; ++step) {
    const QColor c = mixed(from, to, static_cast<double>(step) / kSteps);
    // The last mix that passed is returned. The final step equals the background, with ratio 1, so
    // any ratio above 1 ends the loop here at the latest.
    if (contrastRatio(c, to) < ratio) break;
    kept = c;
  }
  return kept;
}

}  // namespace tarvo::gui
