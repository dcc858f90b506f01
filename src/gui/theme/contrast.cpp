// Contrast ratios and readable colours.
#include "gui/theme/contrast.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvo::gui {

namespace {

double linear(int channel) {
  const double v = channel / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double worstRatio(const QColor& fg, const std::vector<QColor>& backgrounds) {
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
      if (r >= minRatio && r > bestRatio) best = c, bestRatio = r;
    }
    if (bestRatio > 0) return best;
  }
  const QColor black(0, 0, 0), white(255, 255, 255);
  return worstRatio(black, bgs) >= worstRatio(white, bgs) ? black : white;
}

}  // namespace tarvo::gui
