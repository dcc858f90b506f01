/*
 * Tests the theme at two levels. The AppTheme cases build themes with themeFor and compare single
 * lookups with tables or with the default theme, while most of the ApplyTheme cases install a
 * theme and read the palette, style and font back from QApplication. Installing changes state of
 * the whole process, so a case that reads the installed theme calls applyTheme first. A
 * QApplication must already exist when the first case runs, because the default theme captures its
 * font from it.
 */
#include "gui/theme/app_theme.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QProxyStyle>
#include <QStyle>
#include <QWidget>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "gui/theme/contrast.hpp"

namespace tarvo::gui {
namespace {

// HexArgb keeps the alpha in the string, so two colours that differ only in opacity compare
// unequal, and a failure prints readable values.
std::string hex(const QColor& c) { return c.name(QColor::HexArgb).toStdString(); }

// "#aarrggbb" of a "#rrggbb" colour with alpha.
std::string argb(const char* rgb, int alpha = 255) {
  // A "#rrggbb" string parses as opaque, so the alpha is set afterwards: "#4f7096" with 46 becomes
  // "#2e4f7096".
  QColor c(rgb);
  c.setAlpha(alpha);
  return hex(c);
}

TEST(AppTheme, ColoursOfTarvo) {
  struct Case {
    const char* name;
    std::string light, dark;
  };
  // The second argument of argb is the alpha. Tints such as "selection" and "hover" share the red,
  // green and blue of "primary" and differ from it only there.
  const Case cases[] = {
      {"primary", argb("#4f7096"), argb("#7aa2c8")},
      {"hyperlink", argb("#4f7096"), argb("#7aa2c8")},
      {"focus", argb("#4f7096", 46), argb("#7aa2c8", 110)},
      {"selection", argb("#4f7096", 46), argb("#7aa2c8", 110)},
      {"hover", argb("#4f7096", 20), argb("#7aa2c8", 28)},
      {"button", argb("#d3d9e1"), argb("#22262c")},
      {"pressed", argb("#c5cfdc"), argb("#28333f")},
      {"disabledButton", argb("#dbe1e8"), argb("#1a1e24")},
      {"disabled", argb("#1f2937", 155), argb("#d6dee8", 185)},
      {"background", argb("#e9edf2"), argb("#1e232b")},
      {"foreground", argb("#1f2937"), argb("#d6dee8")},
      {"placeholder", argb("#616e80"), argb("#96a1b0")},
      {"separator", argb("#c8d1dc"), argb("#333b47")},
      {"menuBackground", argb("#dfe5ec"), argb("#171b21")},
      {"headerBackground", argb("#dfe5ec"), argb("#171b21")},
      {"inputBackground", argb("#ffffff"), argb("#262c36")},
      {"overlayBackground", argb("#ffffff"), argb("#262c36")},
      // White on the dark primary reads at 2.7:1: the nearest grey reaching 3:1.
      {"foregroundOnPrimary", argb("#ffffff"), argb("#505050")},
  };
  const appTheme light = themeFor(false, 1, "tarvo");
  const appTheme dark = themeFor(true, 1, "tarvo");
  for (const Case& c : cases) {
    // The requested variant never matters; the dark flag does.
    for (Variant v : {Variant::Light, Variant::Dark}) {
      // Each theme is asked with both variants and must give the same answer, so a lookup that
      // followed the argument would fail on one of the two passes.
      EXPECT_EQ(hex(light.Color(c.name, v)), c.light) << c.name;
      EXPECT_EQ(hex(dark.Color(c.name, v)), c.dark) << c.name;
    }
  }
}

TEST(AppTheme, OtherNamesFromDefaultThemeInDarkFlagsVariant) {
  const appTheme light = themeFor(false, 1, "nord");
  const appTheme dark = themeFor(true, 1, "nord");
  const auto base = defaultTheme();
  // ("error" is the default theme's red made readable on the palette's surfaces.)
  for (const char* name : {"shadow", "success", "warning", "scrollBar", "inputBorder", "Primary", "nope"}) {
    // The requested variant is deliberately the opposite of the dark flag: the dark theme is asked
    // for Light and must still return the default theme's Dark colour.
    EXPECT_EQ(hex(dark.Color(name, Variant::Light)), hex(base->Color(name, Variant::Dark))) << name;
    EXPECT_EQ(hex(light.Color(name, Variant::Dark)), hex(base->Color(name, Variant::Light))) << name;
  }
  // Shows that the two variants really differ for at least one name; otherwise the loop above
  // could pass with the variant ignored.
  EXPECT_NE(hex(base->Color("shadow", Variant::Dark)), hex(base->Color("shadow", Variant::Light)));
  EXPECT_EQ(base->Color("nope", Variant::Dark).alpha(), 0);
  // Names compare exactly: "Primary" is not "primary".
  EXPECT_NE(hex(dark.Color("Primary", Variant::Dark)), hex(dark.Color("primary", Variant::Dark)));
}

// One channel mixed with every rounding step made explicit: the products
// and the sum rounded to single precision (each exact in double before it).
int referenceMix(int x, float wa, int y, float wb) {
  // The casts to float force the rounding at each step, even where the compiler evaluates float
  // expressions in a wider type. Without them the reference could differ from mixColor by one.
  const double px = static_cast<float>(static_cast<double>(x) * static_cast<double>(wa));
  const double py = static_cast<float>(static_cast<double>(y) * static_cast<double>(wb));
  const double sum = static_cast<float>(px + py);
  // Truncates instead of rounding to nearest, so a sum just below a whole number loses a full
  // step.
  return static_cast<int>(std::trunc(sum));
}

TEST(AppTheme, MixColorEveryChannelPair) {
  // Each pair of weights adds up to about 1, which keeps every mixed channel within 0 to 255.
  const std::pair<float, float> weights[] = {{0.06f, 0.94f}, {0.18f, 0.82f}, {0.02f, 0.98f}};
  int belowDouble = 0;
  for (auto [wa, wb] : weights) {
    // The counters are int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int x = 0; x < 256; ++x) {
      for (int y = 0; y < 256; ++y) {
        const auto ux = static_cast<std::uint8_t>(x);
        const auto uy = static_cast<std::uint8_t>(y);
        // The channels are independent: each pair sits in a different one.
        const Rgba got = mixColor(Rgba{ux, uy, ux, 7}, wa, Rgba{uy, ux, 0, 9}, wb);
        const int want = referenceMix(x, wa, y, wb);
        // ASSERT stops at the first wrong pair; EXPECT could print a failure for each of the 65536
        // pairs per weight.
        ASSERT_EQ(got.r, want) << x << " " << y << " " << wa;
        ASSERT_EQ(got.g, referenceMix(y, wa, x, wb));
        ASSERT_EQ(got.b, referenceMix(x, wa, 0, wb));
        // The inputs carry alpha 7 and 9, so 255 here shows that neither alpha is mixed in or
        // copied.
        ASSERT_EQ(got.a, 255);
        // The double formula is written for the weights 0.06 and 0.94 only, so the other pairs are
        // left out of the count. Comparing floats with == is exact here, since wa comes from the
        // same literal.
        if (want < static_cast<int>(std::trunc(x * 0.06 + y * 0.94)) && wa == 0.06f) ++belowDouble;
      }
    }
  }
  // Single precision gives a lower value than double in places.
  EXPECT_EQ(mixColor(Rgba{57, 57, 57, 255}, 0.06f, Rgba{57, 57, 57, 255}, 0.94f), (Rgba{56, 56, 56, 255}));
  // If no pair differed, the table of pairs could not tell a single precision mix from a double
  // precision one.
  EXPECT_GT(belowDouble, 0);
}

TEST(AppTheme, Sizes) {
  const auto base = defaultTheme();
  // The text size depends on the font of the machine, so the expected sizes are computed from the
  // default theme instead of being written as numbers.
  const float text = base->Size("text");
  // With a text size of 0 the scaled and unscaled rows would be equal and prove nothing.
  ASSERT_GT(text, 0);
  struct Case {
    const char* theme;
    float scale;
    const char* name;
    float want;
  };
  // Scale 1.5 multiplies text, line spacing and inline icons but leaves padding, separator,
  // captionText and scrollBar alone. Scale 0 counts as 1, and the unknown theme "missing" answers
  // with the sizes of "tarvo".
  const Case cases[] = {
      {"windows-98", 1, "padding", 2},
      {"windows-98", 1, "innerPadding", 2},
      {"windows-98", 1, "inputRadius", 0},
      {"windows-98", 1, "selectionRadius", 0},
      {"windows-98", 1, "scrollBarRadius", 0},
      {"dracula", 1, "padding", 3},
      {"dracula", 1, "innerPadding", 4},
      {"dracula", 1, "inputRadius", 8},
      {"dracula", 1, "scrollBarRadius", 8},
      {"tarvo", 1, "padding", 3},
      {"tarvo", 1, "innerPadding", 5},
      {"tarvo", 1, "selectionRadius", 10},
      {"tarvo", 1, "separator", 1},
      {"tarvo", 0, "text", text},
      {"tarvo", 1.5f, "text", text * 1.5f},
      {"tarvo", 1.5f, "padding", 3},
      {"tarvo", 1.5f, "separator", 1},
      {"tarvo", 1.5f, "helperText", base->Size("helperText") * 1.5f},
      {"tarvo", 1.5f, "headingText", base->Size("headingText") * 1.5f},
      {"tarvo", 1.5f, "subHeadingText", base->Size("subHeadingText") * 1.5f},
      {"tarvo", 1.5f, "lineSpacing", base->Size("lineSpacing") * 1.5f},
      {"tarvo", 1.5f, "iconInline", base->Size("iconInline") * 1.5f},
      {"tarvo", 1.5f, "captionText", base->Size("captionText")},
      {"tarvo", 1.5f, "scrollBar", base->Size("scrollBar")},
      {"tarvo", 2, "nope", 0},
      {"season", 1, "innerPadding", 5},
      {"missing", 1, "selectionRadius", 10},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(themeFor(false, c.scale, c.theme).Size(c.name), c.want)
        << c.theme << " " << c.name << " x" << c.scale;
  }
}

TEST(AppTheme, ColourThemeForKey) {
  EXPECT_EQ(colorThemeForKey("missing").Key, "tarvo");
  EXPECT_EQ(colorThemeForKey("").Key, "tarvo");
  EXPECT_EQ(colorThemeForKey("nord").Key, "nord");
  const Schema season = colorThemeForKey("season");
  // The seasonal theme keeps the key "season" instead of taking the key of the palette chosen for
  // the date.
  EXPECT_EQ(season.Key, "season");
  EXPECT_EQ(season.Light, seasonForDate(std::chrono::system_clock::now()).Light);
  const appTheme t = themeFor(true, 1.25f, "gruvbox");
  EXPECT_TRUE(t.dark());
  EXPECT_FLOAT_EQ(t.fontScale(), 1.25f);
  EXPECT_EQ(t.colors().Key, "gruvbox");
  EXPECT_EQ(t.palette(), t.colors().Dark);
  // A theme holds both palettes of its schema, so the light palette can be compared through the
  // dark theme t.
  EXPECT_EQ(themeFor(false, 1, "gruvbox").palette(), t.colors().Light);
}

TEST(ApplyTheme, InstallsPaletteStyleAndFont) {
  // Read before applyTheme, so that later steps can compare the scaled fonts with the unscaled
  // one.
  const QFont base = defaultTheme()->baseFont();
  applyTheme(true, 1.0, "tarvo");
  auto current = currentAppTheme();
  ASSERT_TRUE(current);
  EXPECT_TRUE(current->dark());
  EXPECT_EQ(current->colors().Key, "tarvo");
  const QPalette p = QApplication::palette();
  EXPECT_EQ(hex(p.color(QPalette::Window)), argb("#1e232b"));
  EXPECT_EQ(hex(p.color(QPalette::WindowText)), argb("#d6dee8"));
  EXPECT_EQ(hex(p.color(QPalette::Base)), argb("#262c36"));
  EXPECT_EQ(hex(p.color(QPalette::Button)), argb("#22262c"));
  // Highlight stays a translucent tint in the palette; the style derives an opaque colour from it
  // only when it paints.
  EXPECT_EQ(hex(p.color(QPalette::Highlight)), argb("#7aa2c8", 110));
  EXPECT_EQ(hex(p.color(QPalette::PlaceholderText)), argb("#96a1b0"));
  // Disabled: a fill darker than the enabled one and plainly apart from it
  // (on the window colour itself when that is far enough), text dimmed to a
  // legible ratio on it.
  const QColor offButton = p.color(QPalette::Disabled, QPalette::Button);
  const QColor offBase = p.color(QPalette::Disabled, QPalette::Base);
  // The distance alone would also accept a lighter fill, so the luminance check below fixes the
  // direction as darker.
  EXPECT_GE(colorDistance(offButton, p.color(QPalette::Button)), kDisabledFillDistance);
  EXPECT_LT(relativeLuminance(offButton), relativeLuminance(p.color(QPalette::Button)));
  EXPECT_GE(colorDistance(offBase, p.color(QPalette::Base)), kDisabledFillDistance);
  // Each text role is paired with the disabled fill it is drawn on, since the dimming is computed
  // against that fill.
  for (auto [text, back] : {std::pair{QPalette::ButtonText, offButton}, std::pair{QPalette::Text, offBase},
                            std::pair{QPalette::WindowText, p.color(QPalette::Window)}}) {
    const double ratio = contrastRatio(p.color(QPalette::Disabled, text), back);
    EXPECT_GE(ratio, kDisabledTextContrast) << text;
    // The upper bound matters as much as the lower: text left at full contrast would pass the
    // first check and fail this one.
    EXPECT_LT(ratio, kDisabledTextContrast + 0.1) << text;
  }
  auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
  ASSERT_NE(style, nullptr);
  // QFusionStyle is a private Qt class, so it can only be recognised by its class name.
  EXPECT_STREQ(style->baseStyle()->metaObject()->className(), "QFusionStyle");
  // Both metrics are twice a theme size: padding 3 gives spacing 6, and inner padding 5 gives
  // button margin 10.
  EXPECT_EQ(style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing), 6);
  EXPECT_EQ(style->pixelMetric(QStyle::PM_ButtonMargin), 10);

  // The same metrics keep the installed style.
  applyTheme(false, 1.0, "tarvo");
  // Compares pointers: light and dark "tarvo" have equal metrics, so applyTheme must not build a
  // new style, which would polish every widget again.
  EXPECT_EQ(QApplication::style(), style);
  EXPECT_EQ(hex(QApplication::palette().color(QPalette::Window)), argb("#e9edf2"));
  // Padding and inner padding are both 2 here, so the metrics change and a new style is installed.
  // Qt deletes the old one, so the pointer in style must not be used from here on.
  applyTheme(false, 1.0, "windows-98");
  EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing), 4);
  EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_ButtonMargin), 4);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#c0c0c0"));

  // The font is the default font times the scale, every time anew.
  ASSERT_GT(base.pointSizeF(), 0);
  applyTheme(false, 1.5, "tarvo");
  EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), base.pointSizeF() * 1.5);
  applyTheme(false, 1.5, "tarvo");
  // Scaling the current font instead of the captured one would give 2.25 times the base size on
  // this second call.
  EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), base.pointSizeF() * 1.5);
  EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize), 24);
  // Scale 0 is treated as 1, so the font returns to its base size instead of vanishing.
  applyTheme(false, 0.0, "tarvo");
  EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), base.pointSizeF());
  EXPECT_EQ(defaultTheme()->baseFont(), base);

  // An unknown key gives "tarvo"; "season" today's seasonal palette.
  applyTheme(true, 1.0, "no-such-theme");
  EXPECT_EQ(currentAppTheme()->colors().Key, "tarvo");
  applyTheme(true, 1.0, "season");
  EXPECT_EQ(currentAppTheme()->palette(), seasonForDate(std::chrono::system_clock::now()).Dark);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window),
            QColor(currentAppTheme()->palette().Background.r, currentAppTheme()->palette().Background.g,
                   currentAppTheme()->palette().Background.b));
}

TEST(ApplyTheme, NewsListOverrides) {
  applyTheme(true, 1.0, "tarvo");
  // The nesting is window, list, row, box, with plain beside the list. The row carries no override
  // of its own and must find the one on the list through its parents.
  QWidget window;
  auto* list = new QWidget(&window);
  auto* row = new QLabel(list);
  auto* box = new QCheckBox(row);
  auto* plain = new QLabel(&window);
  useFeedListTheme(list);
  useListControlTheme(box);
  // A window that exists gets the palette change as a posted event.
  window.show();
  QCoreApplication::sendPostedEvents();

  // Reads the installed theme and palette anew on each call, because applyTheme replaces both
  // between the two runs.
  auto check = [&](const char* when) {
    const auto app = currentAppTheme();
    const QPalette appPalette = QApplication::palette();
    // The list and its rows: no highlight, everything else from the theme.
    for (QWidget* w : {static_cast<QWidget*>(list), static_cast<QWidget*>(row)}) {
      EXPECT_EQ(w->palette().color(QPalette::Highlight).alpha(), 0) << when;
      // Only Highlight is set on the list's own palette, so the other roles must still come from
      // the application.
      EXPECT_EQ(w->palette().color(QPalette::Window), appPalette.color(QPalette::Window)) << when;
      EXPECT_EQ(w->palette().color(QPalette::Text), appPalette.color(QPalette::Text)) << when;
      EXPECT_EQ(themeOf(w)->Color("hover", Variant::Dark).alpha(), 0) << when;
      EXPECT_EQ(themeOf(w)->Color("selection", Variant::Dark).alpha(), 0) << when;
      EXPECT_EQ(themeOf(w)->Color("primary", Variant::Dark), app->Color("primary", Variant::Dark)) << when;
      EXPECT_FLOAT_EQ(themeOf(w)->Size("padding"), app->Size("padding")) << when;
    }
    // The check box inside a row shows the application's colours again.
    EXPECT_EQ(box->palette().color(QPalette::Highlight), appPalette.color(QPalette::Highlight)) << when;
    EXPECT_EQ(box->palette().color(QPalette::Window), appPalette.color(QPalette::Window)) << when;
    EXPECT_EQ(themeOf(box)->Color("hover", Variant::Dark), app->Color("hover", Variant::Dark)) << when;
    // Equality alone would also hold if both colours were transparent, so this shows that the box
    // really gets its hover tint back.
    EXPECT_GT(themeOf(box)->Color("hover", Variant::Dark).alpha(), 0) << when;
    EXPECT_EQ(plain->palette().color(QPalette::Highlight), appPalette.color(QPalette::Highlight)) << when;
    // Without an override themeOf returns the installed theme object itself, so the addresses
    // match.
    EXPECT_EQ(themeOf(plain).get(), app.get()) << when;
  };
  check("first theme");
  applyTheme(false, 1.0, "nord");
  QCoreApplication::sendPostedEvents();
  // A fixed colour proves that the new palette arrived; check only compares widgets with the
  // application.
  EXPECT_EQ(list->palette().color(QPalette::Window), QColor("#eceff4"));
  check("after a new theme");
}

TEST(ApplyTheme, IconsInForeground) {
  const appTheme t = themeFor(true, 1, "tarvo");
  EXPECT_TRUE(t.Icon("no-such-icon").isNull());
  const QIcon icon = t.Icon("testSquare");
  ASSERT_FALSE(icon.isNull());
  const QImage normal = icon.pixmap(QSize(16, 16)).toImage();
  // QColor built from a QRgb ignores the alpha, so this compares only the colour of the centre
  // pixel.
  EXPECT_EQ(QColor(normal.pixel(8, 8)), QColor("#d6dee8"));
  const QColor off = QColor::fromRgba(
      icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32).pixel(8, 8));
  // The tolerances allow for premultiplied 8-bit storage: red 214 at alpha 185 is kept as 155 and
  // reads back as about 213.6.
  EXPECT_NEAR(off.alpha(), 185, 1);
  EXPECT_NEAR(off.red(), 0xd6, 2);
  EXPECT_EQ(QColor(themeFor(false, 1, "tarvo").Icon("testSquare").pixmap(QSize(16, 16)).toImage().pixel(8, 8)),
            QColor("#1f2937"));
}

TEST(Resources, ApplicationIcon) {
  QImage icon(":/tarvo.png");
  // Stops here when the resource is absent, since the pixel reads below need a loaded image.
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.size(), QSize(256, 256));
  EXPECT_TRUE(icon.hasAlphaChannel());
  // A transparent corner and an opaque centre show that the alpha channel is really used, which
  // hasAlphaChannel alone does not.
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(icon.pixel(128, 128)), 255);
}

}  // namespace
}  // namespace tarvo::gui
