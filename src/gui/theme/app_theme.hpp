// The application theme built from the settings and installed into Qt.
//
// Every theme answers four lookups by name: Color (also by variant), Font,
// Icon and Size. appTheme decides them from the colour theme, dark mode and
// font scale and leaves the rest to DefaultTheme (Qt's own font, metrics and
// our bundled icons). applyTheme installs one into the QApplication: Fusion
// with the theme's metrics, the palette mapped from its colours, the font.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <memory>
#include <string>
#include <string_view>

#include "gui/theme/theme.hpp"

class QWidget;

namespace tarvo::gui {

enum class Variant { Light, Dark };

// The text style of a Font lookup.
struct TextStyle {
  bool Bold = false;
  bool Italic = false;
  bool Monospace = false;
};

// The four lookups of a theme.
class ThemeLookup {
 public:
  virtual ~ThemeLookup() = default;
  virtual QColor Color(std::string_view name, Variant variant) const = 0;
  virtual QFont Font(TextStyle style) const = 0;
  // A bundled icon (":/icons/<name>.svg") drawn in this theme's foreground
  // (its "disabled" colour when disabled); a null icon for an unknown name.
  virtual QIcon Icon(std::string_view name) const = 0;
  virtual float Size(std::string_view name) const = 0;
};

// The default theme: colours of our base table in either variant, Qt's
// default font (captured once, before any theme changed it) and metrics.
// Unknown colour names are transparent, unknown sizes 0.
class DefaultTheme final : public ThemeLookup {
 public:
  DefaultTheme();
  QColor Color(std::string_view name, Variant variant) const override;
  QFont Font(TextStyle style) const override;
  QIcon Icon(std::string_view name) const override;
  float Size(std::string_view name) const override;
  // The font the application had before the first theme was applied.
  const QFont& baseFont() const { return font_; }
  // An icon drawn in the given colours.
  QIcon tintedIcon(std::string_view name, const QColor& normal, const QColor& disabled) const;

 private:
  QFont font_;
  float textSize_;
};

// The one default theme of the process, created on first use: that use (in
// practice the first applyTheme) must come after the QApplication exists and
// before anything else changed the application font.
std::shared_ptr<const DefaultTheme> defaultTheme();

// Mixes the red, green and blue channels of two colours in single precision
// (a * wa + b * wb, truncated); alpha 255.
Rgba mixColor(Rgba a, float wa, Rgba b, float wb);

// The application theme; never changed after it is built, so any thread may
// read it. Colours that carry text, outlines or fills keep a contrast of
// kMinContrast against the surfaces they are drawn on (background, input
// and menu background, buttons, the selection tint): where the palette's own
// colour falls short, the nearest colour of its hue that reaches it is used.
class appTheme final : public ThemeLookup {
 public:
  appTheme(std::shared_ptr<const DefaultTheme> base, bool dark, float fontScale, Schema colors);

  // The requested variant is not used: dark mode decides. Besides the
  // shared names it answers "primaryOnSelection": the primary colour as
  // text on the selection tint (a selected row's label).
  QColor Color(std::string_view name, Variant variant) const override;
  QFont Font(TextStyle style) const override;
  QIcon Icon(std::string_view name) const override;
  float Size(std::string_view name) const override;

  const DefaultTheme& base() const { return *base_; }
  bool dark() const { return dark_; }
  float fontScale() const { return fontScale_; }
  const Schema& colors() const { return colors_; }
  // colors().Dark when dark, else colors().Light.
  const Palette& palette() const { return dark_ ? colors_.Dark : colors_.Light; }
  ::tarvo::gui::Style style() const { return EffectiveStyle(colors_); }
  // fontScale, or 1 when it is exactly 0.
  float scale() const { return fontScale_ == 0 ? 1.0f : fontScale_; }

 private:
  std::shared_ptr<const DefaultTheme> base_;
  bool dark_;
  float fontScale_;
  Schema colors_;
  // Derived once from the palette (see the class comment).
  QColor foreground_, placeholder_, error_, primary_, onPrimary_, onSelection_;
};

// Get of the key ("season": today's seasonal theme), else Get of "tarvo".
Schema colorThemeForKey(std::string_view key);

// The theme for these settings' values (dark, font_scale, color_theme).
appTheme themeFor(bool dark, float fontScale, const std::string& colorTheme);

// Builds the theme for these settings and installs it as the application's
// theme: the current theme, Fusion with the theme's metrics, the palette and
// the default font times the scale (not compounding over repeated calls).
// UI thread. Without a QApplication only the current theme is set.
void applyTheme(bool dark, double fontScale, const std::string& colorTheme);

// The theme installed by the last applyTheme, or nullptr. Any thread.
std::shared_ptr<const appTheme> currentAppTheme();

// The installed theme, or the default theme when none is installed.
std::shared_ptr<const ThemeLookup> currentTheme();

// The Qt palette of a theme (all three colour groups).
QPalette qtPalette(const appTheme& theme);

// The news list's override: "hover" and "selection" transparent, every other
// lookup from the current theme.
class feedListTheme final : public ThemeLookup {
 public:
  QColor Color(std::string_view name, Variant variant) const override;
  QFont Font(TextStyle style) const override;
  QIcon Icon(std::string_view name) const override;
  float Size(std::string_view name) const override;
};

// The override that gives a control inside the news list the current theme
// again.
class listControlTheme final : public ThemeLookup {
 public:
  QColor Color(std::string_view name, Variant variant) const override;
  QFont Font(TextStyle style) const override;
  QIcon Icon(std::string_view name) const override;
  float Size(std::string_view name) const override;
};

// Wraps a widget's subtree in an override. The widget's Qt palette then sets
// only the override's own role (Highlight), so every other role keeps
// following applyTheme; listControlTheme re-takes the application's
// Highlight at every application palette change.
void useFeedListTheme(QWidget* w);
void useListControlTheme(QWidget* w);

// The lookups in effect for a widget: the nearest override among it and its
// parents, else currentTheme(). UI thread.
std::shared_ptr<const ThemeLookup> themeOf(const QWidget* w);

}  // namespace tarvo::gui
