// Theme lookups: the default theme, the application theme and the two
// overrides of the news list.
#include "gui/theme/app_theme.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <atomic>

#include "gui/theme/contrast.hpp"
#include "gui/theme/theme_internal.hpp"

namespace tarvo::gui {

namespace {

// Answers lookups of colours, fonts, icons and sizes by name through layered themes. The default
// theme reads a fixed table and Qt's application font, while the application theme works out
// readable colours from its palette once, in its constructor, and hands names it does not know to
// the default. The installed application theme is the shared state, swapped atomically; until
// there is one, lookups get the default theme. The news list's themes keep no theme of their own
// but ask for the current one on each call, so they follow a later install.
struct BaseColour {
  std::string_view name;
  QRgb light, dark;  // #aarrggbb
};

// The default theme's colours by name.
constexpr BaseColour kBaseColours[] = {
    {"background", 0xffefefef, 0xff2b2b2b},
    {"button", 0xffe6e6e6, 0xff3a3a3a},
    {"disabledButton", 0xffececec, 0xff303030},
    {"disabled", 0x5c000000, 0x5cffffff},
    {"error", 0xffd32f2f, 0xfff44336},
    {"focus", 0x80308cc6, 0x802a82da},
    {"foreground", 0xff1e1e1e, 0xfff0f0f0},
    {"foregroundOnError", 0xffffffff, 0xffffffff},
    {"foregroundOnPrimary", 0xffffffff, 0xffffffff},
    {"foregroundOnSuccess", 0xffffffff, 0xff000000},
    {"foregroundOnWarning", 0xff000000, 0xff000000},
    {"headerBackground", 0xfff5f5f5, 0xff232323},
    {"hover", 0x0f000000, 0x0fffffff},
    {"hyperlink", 0xff0b57d0, 0xff7ab4ff},
    {"inputBackground", 0xffffffff, 0xff1e1e1e},
    {"inputBorder", 0x3d000000, 0x3dffffff},
    {"menuBackground", 0xfff5f5f5, 0xff232323},
    {"overlayBackground", 0xffffffff, 0xff2b2b2b},
    {"placeholder", 0xff767676, 0xff9a9a9a},
    {"pressed", 0x19000000, 0x19ffffff},
    {"primary", 0xff308cc6, 0xff2a82da},
    {"scrollBar", 0x66000000, 0x66ffffff},
    {"scrollBarBackground", 0x14000000, 0x14ffffff},
    {"selection", 0x40308cc6, 0x402a82da},
    {"separator", 0xffd6d6d6, 0xff444444},
    {"shadow", 0x33000000, 0x66000000},
    {"success", 0xff2e7d32, 0xff66bb6a},
    {"warning", 0xffed6c02, 0xffffa726},
};

// Fusion's small-icon size and scroll-bar width.
constexpr float kIconInline = 16;
constexpr float kScrollBar = 14;

QColor qcolor(Rgba c) { return QColor(c.r, c.g, c.b, c.a); }

QColor withAlpha(Rgba c, int alpha) { return QColor(c.r, c.g, c.b, alpha); }

// A readable replacement of a palette colour keeps that colour's alpha.
QColor readableKeepingAlpha(Rgba c, std::initializer_list<QColor> backgrounds) {
  QColor r = readableOn(qcolor(c), backgrounds);
  r.setAlpha(c.a);
  return r;
}

// The sizes that appTheme::Size multiplies by its scale. The inline icon is among them so that it
// grows with the text beside it: 16 becomes 24 at a scale of 1.5.
bool isScaledTextSize(std::string_view name) {
  return name == "text" || name == "helperText" || name == "headingText" || name == "subHeadingText" ||
         name == "lineSpacing" || name == "iconInline";
}

// Null until installAppTheme stores a theme. A reader's load takes its own reference, so a theme
// replaced in the meantime lives until that reader lets go.
std::atomic<std::shared_ptr<const appTheme>> installed;

}  // namespace

// --- default theme ----------------------------------------------------------

DefaultTheme::DefaultTheme() : font_(QGuiApplication::font()) {
  // Qt reports a point size of -1 for a font sized in pixels, hence the pixel size as second
  // choice. The 10 below keeps every size derived from the text above zero.
  textSize_ = font_.pointSizeF() > 0 ? static_cast<float>(font_.pointSizeF()) : static_cast<float>(font_.pixelSize());
  if (!(textSize_ > 0)) textSize_ = 10;
}

QColor DefaultTheme::Color(std::string_view name, Variant variant) const {
  for (const BaseColour& c : kBaseColours) {
    // fromRgba keeps the table's alpha; QColor's plain QRgb constructor would drop it and turn
    // "hover", 0x0f000000, into opaque black.
    if (c.name == name) return QColor::fromRgba(variant == Variant::Dark ? c.dark : c.light);
  }
  // An unknown name gives full transparency, so it paints nothing.
  return QColor(0, 0, 0, 0);
}

QFont DefaultTheme::Font(TextStyle style) const {
  QFont f = font_;
  if (style.Monospace) {
    f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed font brings its own size, so the application font's is copied over it. With a
    // pixel-sized application font there is no point size to copy and the fixed font keeps its
    // own.
    if (font_.pointSizeF() > 0) f.setPointSizeF(font_.pointSizeF());
  }
  f.setBold(style.Bold);
  f.setItalic(style.Italic);
  return f;
}

QIcon DefaultTheme::Icon(std::string_view name) const {
  return tintedIcon(name, Color("foreground", Variant::Light), Color("disabled", Variant::Light));
}

float DefaultTheme::Size(std::string_view name) const {
  // Text sizes follow Qt's default font; the rest are Fusion-like metrics.
  const float t = textSize_;
  // The ratios are relative to a text size of 14, where the heading is 24 and the helper text 11;
  // with a text size of 10 they come to about 17.1 and 7.9. A name outside the table gives 0.
  const std::pair<std::string_view, float> sizes[] = {
      {"text", t},
      {"helperText", t * 11 / 14},
      {"captionText", t * 11 / 14},
      {"headingText", t * 24 / 14},
      {"subHeadingText", t * 18 / 14},
      {"lineSpacing", t * 4 / 14},
      {"iconInline", kIconInline},
      {"padding", 4},
      {"innerPadding", 8},
      {"separator", 1},
      {"inputBorder", 1},
      {"inputRadius", 5},
      {"selectionRadius", 3},
      {"scrollBar", kScrollBar},
      {"scrollBarSmall", 3},
      {"scrollBarRadius", 3},
  };
  for (const auto& [n, v] : sizes) {
    if (n == name) return v;
  }
  return 0;
}

// Built on the first call and kept for the process, so the QGuiApplication and its font must be
// set up before then; a later font change is not picked up.
std::shared_ptr<const DefaultTheme> defaultTheme() {
  static const std::shared_ptr<const DefaultTheme> theme = std::make_shared<const DefaultTheme>();
  return theme;
}

// --- application theme ------------------------------------------------------

Rgba mixColor(Rgba a, float wa, Rgba b, float wb) {
  // Each product and the sum are single-precision values, as the golden
  // colours expect (57 with 57 at 0.06/0.94 gives 56).
  auto channel = [&](std::uint8_t x, std::uint8_t y) {
    const float px = static_cast<float>(x) * wa;
    const float py = static_cast<float>(y) * wb;
    const float sum = px + py;
    // The cast truncates instead of rounding: 255 and 0 at 0.06/0.94 give 15.3, stored as 15. The
    // clamp covers weights that add up to more than 1. The inputs' alpha is ignored and the result
    // is opaque.
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(sum), 0, 255));
  };
  return Rgba{channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), 255};
}

appTheme::appTheme(std::shared_ptr<const DefaultTheme> base, bool dark, float fontScale, Schema colors)
    : base_(std::move(base)), dark_(dark), fontScale_(fontScale), colors_(std::move(colors)) {
  const Palette& p = palette();
  const QColor background = qcolor(p.Background), input = qcolor(p.InputBackground), menu = qcolor(p.MenuBackground);
  // The same mix as Color("button") returns; change both together, or the text is checked against
  // a button colour that is not drawn.
  const QColor button = qcolor(mixColor(p.Foreground, 0.06f, p.MenuBackground, 0.94f));
  foreground_ = readableKeepingAlpha(p.Foreground, {background, input, menu, button});
  placeholder_ = readableKeepingAlpha(p.Placeholder, {background, input, menu});
  error_ = readableOn(base_->Color("error", dark_ ? Variant::Dark : Variant::Light), {background, input, menu, button});
  // Primary draws links, selected borders and the progress fill on every
  // surface; the tints below follow it, so a selected row stays visible
  // where the palette's primary equals the menu background.
  primary_ = readableKeepingAlpha(p.Primary, {background, input, menu});
  onPrimary_ = readableOn(QColor(255, 255, 255), {primary_});
  // Must match the tint Color gives for "selection". It is translucent, so the text on it is
  // checked against the tint laid over each surface, and primary_ has to be settled first.
  const QColor tint(primary_.red(), primary_.green(), primary_.blue(), dark_ ? 110 : 46);
  onSelection_ = readableOn(primary_, {over(tint, menu), over(tint, input), over(tint, background)});
}

// The variant argument is ignored: dark_, fixed at construction, decides. Names not handled here,
// such as "success" or "shadow", come from the default theme in that same mode.
QColor appTheme::Color(std::string_view name, Variant) const {
  const Palette& p = palette();
  auto tint = [this](int alpha) { return QColor(primary_.red(), primary_.green(), primary_.blue(), alpha); };
  if (name == "primary" || name == "hyperlink") return primary_;
  if (name == "primaryOnSelection") return onSelection_;
  if (name == "focus" || name == "selection") return tint(dark_ ? 110 : 46);
  if (name == "hover") return tint(dark_ ? 28 : 20);
  if (name == "button") return qcolor(mixColor(p.Foreground, 0.06f, p.MenuBackground, 0.94f));
  if (name == "pressed") return qcolor(mixColor(p.Primary, 0.18f, p.MenuBackground, 0.82f));
  if (name == "disabledButton") return qcolor(mixColor(p.Foreground, 0.02f, p.MenuBackground, 0.98f));
  if (name == "disabled") return withAlpha(p.Foreground, dark_ ? 185 : 155);
  if (name == "background") return qcolor(p.Background);
  if (name == "foreground") return foreground_;
  if (name == "placeholder") return placeholder_;
  if (name == "error") return error_;
  if (name == "separator") return qcolor(p.Separator);
  if (name == "menuBackground" || name == "headerBackground") return qcolor(p.MenuBackground);
  if (name == "inputBackground" || name == "overlayBackground") return qcolor(p.InputBackground);
  if (name == "foregroundOnPrimary") return onPrimary_;
  return base_->Color(name, dark_ ? Variant::Dark : Variant::Light);
}

QFont appTheme::Font(TextStyle style) const { return base_->Font(style); }

QIcon appTheme::Icon(std::string_view name) const {
  // The Light arguments have no effect here, because this class's Color answers both names without
  // looking at the variant; the icons follow the palette in dark mode too.
  return base_->tintedIcon(name, Color("foreground", Variant::Light), Color("disabled", Variant::Light));
}

// Paddings and radii come from the style unscaled, and only the text-related sizes grow with the
// scale: a base text size of 10 becomes 15 at 1.5.
float appTheme::Size(std::string_view name) const {
  const ::tarvo::gui::Style s = style();
  if (name == "padding") return s.Padding;
  if (name == "innerPadding") return s.InnerPadding;
  if (name == "inputRadius" || name == "selectionRadius" || name == "scrollBarRadius") return s.Radius;
  if (name == "separator") return 1;
  if (isScaledTextSize(name)) return base_->Size(name) * scale();
  return base_->Size(name);
}

// An unknown key falls back to the "tarvo" scheme, and to an empty Schema if that is not found
// either, so the caller always gets a value.
Schema colorThemeForKey(std::string_view key) {
  if (auto s = Get(key)) return *std::move(s);
  return Get("tarvo").value_or(Schema{});
}

appTheme themeFor(bool dark, float fontScale, const std::string& colorTheme) {
  return appTheme(defaultTheme(), dark, fontScale, colorThemeForKey(colorTheme));
}

// Null before the first install, unlike currentTheme, so callers must check it.
std::shared_ptr<const appTheme> currentAppTheme() { return installed.load(); }

std::shared_ptr<const ThemeLookup> currentTheme() {
  // One load serves both the test and the result, so a swap between them cannot return null.
  if (auto t = installed.load()) return t;
  return defaultTheme();
}

namespace detail {

// Swaps the pointer and does nothing else: no widget is told to repaint. Storing null brings
// currentTheme back to the default theme.
void installAppTheme(std::shared_ptr<const appTheme> theme) { installed.store(std::move(theme)); }

}  // namespace detail

// --- overrides of the news list ---------------------------------------------

QColor feedListTheme::Color(std::string_view name, Variant variant) const {
  // Transparent under any theme, so a highlight drawn with these two names does not show in the
  // news list.
  if (name == "hover" || name == "selection") return QColor(0, 0, 0, 0);
  return currentTheme()->Color(name, variant);
}
QFont feedListTheme::Font(TextStyle style) const { return currentTheme()->Font(style); }
QIcon feedListTheme::Icon(std::string_view name) const { return currentTheme()->Icon(name); }
float feedListTheme::Size(std::string_view name) const { return currentTheme()->Size(name); }

// Overrides no name. The pointer returned by currentTheme lives until the end of the expression,
// which keeps the theme alive during the lookup even if another is installed.
QColor listControlTheme::Color(std::string_view name, Variant variant) const {
  return currentTheme()->Color(name, variant);
}
QFont listControlTheme::Font(TextStyle style) const { return currentTheme()->Font(style); }
QIcon listControlTheme::Icon(std::string_view name) const { return currentTheme()->Icon(name); }
float listControlTheme::Size(std::string_view name) const { return currentTheme()->Size(name); }

}  // namespace tarvo::gui
