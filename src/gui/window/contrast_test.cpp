// Readability of the real window in every colour theme, light and dark: the
// window is built under each theme and its text, control outlines and
// progress fill are measured against what they are drawn on, from the Qt
// palette the theme installed and from pixels of the rendered window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QLineEdit>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/testing/window_testing.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/theme/contrast.hpp"
#include "gui/theme/theme.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/news/news_card.hpp"
#include "gui/window/sidebar_rows.hpp"

namespace tarvo::gui {
namespace {

TEST(Contrast, RatiosAndReadableColours) {
  // Black and white give the largest ratio, (1 + 0.05) / (0 + 0.05) = 21; equal colours give the
  // smallest, 1.
  EXPECT_NEAR(contrastRatio(QColor("#000000"), QColor("#ffffff")), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(QColor("#777777"), QColor("#777777")), 1.0, 1e-9);
  EXPECT_NEAR(contrastRatio(QColor("#e0e6ed"), QColor("#ffffff")), 1.25, 0.01);
  // A translucent navy laid over opaque navy has to come out as the same navy, whatever its alpha.
  EXPECT_EQ(over(QColor(0, 0, 128, 110), QColor(0, 0, 128)).name(), "#000080");

  struct Case {
    const char* fg;
    QColor bg, bg2;  // bg2 invalid: one background
  };
  const Case cases[] = {
      {"#000080", QColor("#000080"), {}},                // navy on navy
      {"#000080", QColor("#000000"), QColor("#000080")},  // and on black
      {"#ffffff", QColor("#7aa2c8"), {}},                // white on a light primary
      {"#808080", QColor("#c0c0c0"), {}},                // grey on silver
      {"#1f2937", QColor("#e9edf2"), {}},                // already readable: unchanged
  };
  for (const Case& c : cases) {
    const QColor fg(c.fg);
    const QColor got = c.bg2.isValid() ? readableOn(fg, {c.bg, c.bg2}) : readableOn(fg, {c.bg});
    std::vector<QColor> backgrounds{c.bg};
    if (c.bg2.isValid()) backgrounds.push_back(c.bg2);
    // Starts at the largest possible ratio, so the minimum ends up as that of the least readable
    // background.
    double worstBefore = 21;
    for (const QColor& bg : backgrounds) {
      EXPECT_GE(contrastRatio(got, bg), kMinContrast) << c.fg << " -> " << got.name().toStdString();
      worstBefore = std::min(worstBefore, contrastRatio(fg, bg));
    }
    // A colour that already reaches the ratio on each background must come back untouched, so
    // there is no step to examine.
    if (worstBefore >= kMinContrast) {
      EXPECT_EQ(got, fg) << c.fg;
      continue;
    }
    // The hue stays; one lightness step less would not reach the ratio.
    if (fg.hslHue() >= 0) {
      EXPECT_NEAR(got.hslHue(), fg.hslHue(), 2) << c.fg;
    }
    float h, s, l, gh, gs, gl;
    fg.getHslF(&h, &s, &l);
    got.getHslF(&gh, &gs, &gl);
    // Steps back towards the original lightness. Navy has a lightness of about 0.25; if the result
    // is lighter than that, 2/255 is taken off, otherwise it is added. The colour this gives must
    // miss the ratio on at least one background, which shows that readableOn went no further than
    // needed.
    const float back = gl > l ? gl - 2.0f / 255 : gl + 2.0f / 255;
    // A grey's hue of -1 is replaced by hue 0 with saturation 0, which keeps it grey.
    const QColor nearer = QColor::fromHslF(h < 0 ? 0 : h, h < 0 ? 0 : s, back).toRgb();
    double worstNearer = 21;
    for (const QColor& bg : backgrounds) worstNearer = std::min(worstNearer, contrastRatio(nearer, bg));
    EXPECT_LT(worstNearer, kMinContrast) << c.fg << " -> " << got.name().toStdString();
  }
}

// Feed 1 lies in folder a and feed 2 outside it. SetUp and the row keys used below, such as feed:2
// and folder:a, rely on these ids.
constexpr const char* kSources = R"(folders:
  - a
sources:
  - {id: 1, name: Politika, url: 'https://politika.example/rss', folder: a}
  - {id: 2, name: Koren, url: 'https://koren.example/rss'}
next_id: 3
)";

struct ThemeCase {
  std::string key;
  bool dark;
};

// Includes the alpha, so a translucent colour can be told from an opaque one in a failure message:
// opaque black reads #ff000000.
std::string describe(const QColor& c) { return c.name(QColor::HexArgb).toStdString(); }

// Measures a real window over a small test database. SetUp fills the database and makes the
// window, and buildUnder rebuilds the content for one theme and takes the screenshot. at() and
// pairs() read that screenshot and the live widgets, so they are valid only after buildUnder has
// succeeded.
class ThemeContrast : public testing::windowFixture {
 protected:
  void SetUp() override {
    setLanguage("en");
    // An ASSERT inside openFolder returns only from openFolder; this macro makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(openFolder("tarvo-contrast", kSources));
    std::vector<database::FeedItemWithGroups> rows;
    // One item for each feed, with its own GUID and link, so both feeds have an unread count for
    // buildUnder to wait for.
    for (int feed = 1; feed <= 2; ++feed) {
      database::FeedItemWithGroups row;
      row.Item.FeedID = feed;
      row.Item.FeedTitle = "f";
      row.Item.GUID = "g" + std::to_string(feed);
      row.Item.Title = "t" + std::to_string(feed);
      row.Item.Link = "https://example.org/" + std::to_string(feed);
      row.Item.PublishedAt = "2024-03-05T10:00:00Z";
      row.Item.FetchedAt = "2024-03-06T00:00:00Z";
      rows.push_back(std::move(row));
    }
    ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(ctx_, *db_, rows, nullptr));
    // A failed fetch recorded for feed 2 gives its row the error look that pairs() measures.
    ASSERT_TRUE(database::RecordFetch(ctx_, *db_, 2, "Koren", "https://koren.example/rss", "timeout"));
    d_ = std::make_unique<desktop>(&*db_, files(), appconfig::Config{}, std::make_shared<rules::Rules>());
    // The window object belongs to *d_, so w_ is usable only as long as d_ lives.
    w_ = &attachWindow(*d_);
    normalizeSettings(d_->settings);
    makeWindow(QSize(1220, 840));
  }

  void TearDown() override {
    windowFixture::TearDown();
    // The theme stays in force after the fixture is gone, so later tests get the light tarvo theme
    // back.
    applyTheme(false, 1, "tarvo");
  }

  // Registers the callback before calling start, so a reload that finishes at once is not missed.
  // The flag is shared and captured by value because the callback may still run after this
  // function has given up and returned. qWaitFor keeps handling events meanwhile and yields false
  // after 20 seconds.
  bool reloadAndWait(const std::function<void()>& start) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    d_->addReloadDone([done] { *done = true; });
    start();
    return QTest::qWaitFor([&] { return done->load(); }, 20000);
  }

  // The window built under the theme, with a selected card, a drop target,
  // the refresh bar half full, every row bound and painted.
  void buildUnder(const ThemeCase& t) {
    // The settings come first because applyTheme reads them, and the build comes after applyTheme
    // because a theme rect takes its bevel when it is created.
    d_->settings.colorTheme = t.key;
    d_->settings.dark = t.dark;
    w_->applyTheme();
    ASSERT_TRUE(reloadAndWait([this] { w_->build(); }));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // Unread counts and feed errors are awaited separately from the reload. A screenshot taken
    // before them could lack the badge or the error colour.
    ASSERT_TRUE(QTest::qWaitFor([this] { return d_->sourceTree.unreadByFeed.size() == 2; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([this] { return d_->sourceTree.feedErrors.size() == 1; }, 20000));
    QCoreApplication::processEvents();
    ASSERT_FALSE(w_->news.ui.visibleCards.empty());
    card_ = w_->news.ui.visibleCards.begin()->second;
    ASSERT_TRUE(card_);
    // Selection and drop highlight are set by hand, so that their borders are in the screenshot
    // without any mouse input.
    w_->news.setNewsCardSelected(card_, true);
    ASSERT_TRUE(w_->sources.ui.sourceRowWidgets.contains("folder:a"));
    w_->sources.ui.sourceRowWidgets.at("folder:a")->setDropHighlight(true);
    QProgressBar* bar = w_->refresh.ui.refreshBar;
    ASSERT_NE(bar, nullptr);
    bar->setRange(0, 100);
    // Half full, so a point at a quarter of the width lies on the fill and one at three quarters
    // on the bare groove; pairs() samples both.
    bar->setValue(50);
    bar->show();
    QCoreApplication::processEvents();
    // Taken last, once the pending events have applied the states set above; a later change of a
    // widget does not reach this image.
    shot_ = window_->grab().toImage();
  }

  // The rendered colour at a point of a widget.
  QColor at(const QWidget* w, QPoint p) const { return shot_.pixelColor(w->mapTo(window_.get(), p)); }

  // Two colours to compare, with a name that tells in a failure message which part of the window
  // they came from.
  struct Pair {
    std::string what;
    QColor fg, bg;
  };

  // Every pair that must be readable in the window just built.
  std::vector<Pair> pairs() const {
    std::vector<Pair> out;
    const QPalette pal = QApplication::palette();
    auto role = [&](QPalette::ColorRole r) { return pal.color(QPalette::Active, r); };
    out.push_back({"window text", role(QPalette::WindowText), role(QPalette::Window)});
    out.push_back({"text", role(QPalette::Text), role(QPalette::Base)});
    out.push_back({"button text", role(QPalette::ButtonText), role(QPalette::Button)});
    out.push_back({"placeholder on base", role(QPalette::PlaceholderText), role(QPalette::Base)});
    out.push_back({"placeholder on window", role(QPalette::PlaceholderText), role(QPalette::Window)});
    // The highlight may be translucent, so it is laid over the base first: the ratio has to use
    // the colour that is really seen.
    out.push_back({"highlighted text", role(QPalette::HighlightedText), over(role(QPalette::Highlight), role(QPalette::Base))});
    out.push_back({"link on base", role(QPalette::Link), role(QPalette::Base)});
    out.push_back({"link on window", role(QPalette::Link), role(QPalette::Window)});
    out.push_back({"tooltip", role(QPalette::ToolTipText), role(QPalette::ToolTipBase)});

    // Row labels in the colour they paint with, on the rendered row beside the text.
    auto label = [&](const std::string& what, const sourceLabel* l) {
      // The text colour is looked up and not sampled, since antialiased glyph pixels are blends of
      // text and background. The background is read 2 pixels from the label's right end, at mid
      // height.
      out.push_back({what, themeColor(l, l->colorName()), at(l, QPoint(l->width() - 2, l->height() / 2))});
    };
    const filterRow* all = w_->filters.ui.filterRowWidgets.at("");
    const filterRow* saved = w_->filters.ui.filterRowWidgets.at("__saved__");
    const sourceRow* allSources = w_->sources.ui.sourceRowWidgets.at("all");
    const sourceRow* failing = w_->sources.ui.sourceRowWidgets.at("feed:2");
    const sourceRow* inFolder = w_->sources.ui.sourceRowWidgets.at("feed:1");
    label("selected filter row", all->label);
    label("filter row", saved->label);
    label("selected source row", allSources->label);
    label("source row with an error", failing->label);
    const auto* badge = inFolder->trailing->findChild<unreadBadge*>();
    if (badge != nullptr) {
      out.push_back({"unread badge", themeColor(badge, "foregroundOnPrimary"), at(badge, QPoint(3, badge->height() / 2))});
    } else {
      // ASSERT macros need a void function and this one returns a vector. ADD_FAILURE records the
      // missing badge and lets the remaining pairs be measured.
      ADD_FAILURE() << "no unread badge";
    }

    // A line drawn on a widget's edge against both of its sides.
    auto edge = [&](const std::string& what, const QWidget* w, QPoint line, QPoint inside, QPoint outside) {
      // Each edge gives two pairs, because an outline has to stand out from the control's inside
      // as well as from what surrounds it.
      out.push_back({what + " (inside)", at(w, line), at(w, inside)});
      out.push_back({what + " (outside)", at(w, line), at(w, outside)});
    };
    const QLineEdit* search = w_->news.ui.search;
    const int sx = search->width() / 2;
    // The inside point is near the right end, away from text that starts on the left. The outside
    // point has y = -2, which at() maps to the window just above the field.
    edge("search field outline", search, {sx, 0}, {search->width() - 6, search->height() / 2}, {sx, -2});
    auto checkBox = [&](const std::string& what, const QCheckBox* box) {
      QStyleOptionButton opt;
      opt.initFrom(box);
      // The style decides where the indicator lies, so it is asked for the rectangle. The inside
      // point is 2 pixels from the indicator's top left corner, the outside one 2 pixels to its
      // left.
      const QRect ind = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
      const int y = ind.center().y();
      edge(what, box, {ind.left(), y}, {ind.left() + 2, ind.top() + 2}, {ind.left() - 2, y});
    };
    for (const QCheckBox* box : {w_->news.ui.stickySearch.data(), w_->news.ui.unreadOnlyCheck.data()}) {
      if (!box->isChecked()) checkBox("toolbar check box outline", box);
    }
    if (!card_->flag->isChecked()) checkBox("card check box outline", card_->flag);
    // A stroke lies inside a bevel's two lines.
    const themeRect* cardBack = card_->background;
    // A bevel's lines take rows 0 and 1, so the stroke is sampled at row 2; without a bevel it
    // starts at row 0.
    const int cx = cardBack->width() / 2, cy = cardBack->bevel ? 2 : 0;
    // The outside point is row 2 - 1 = 1 with a bevel, which is the bevel's inner line, and row 0
    // - 1 - 2 = -3 without one, which lies above the card.
    edge("selected card border", cardBack, {cx, cy}, {cx, cy + 5}, {cx, cy - 1 - (cardBack->bevel ? 0 : 2)});
    const themeRect* drop = w_->sources.ui.sourceRowWidgets.at("folder:a")->dropBackground;
    const int dy = drop->bevel ? 2 : 0;
    // Measured only against its own fill, taken at the middle of the row.
    out.push_back({"drop target outline", at(drop, {drop->width() / 2, dy}), at(drop, {drop->width() / 2, drop->height() / 2})});
    const QProgressBar* bar = w_->refresh.ui.refreshBar;
    out.push_back({"progress fill on its groove", at(bar, {bar->width() / 4, bar->height() / 2}),
                   at(bar, {bar->width() * 3 / 4, bar->height() / 2})});
    return out;
  }

  // A QPointer, because the next build may delete the card; it then reads as null and does not
  // dangle.
  QPointer<newsCard> card_;
  QImage shot_;
};

// The four seasonal palettes under keys of their own, so each goes through
// the same applyTheme as the window's chosen theme.
std::vector<ThemeCase> themeCases() {
  // A static initialised by a lambda runs once per process. Both theme tests call this function,
  // and the test keys are still registered a single time.
  static const bool registered = [] {
    const int months[] = {4, 7, 10, 1};
    const char* names[] = {"spring", "summer", "autumn", "winter"};
    for (int i = 0; i < 4; ++i) {
      std::tm tm{};
      // tm_year counts from 1900, so 124 is 2024, and tm_mon counts from 0, hence the - 1 below.
      // mktime reads the fields as local time; noon on the 15th is far enough from either end of
      // the month for an hour's shift not to matter.
      tm.tm_year = 124;
      tm.tm_mon = months[i] - 1;
      tm.tm_mday = 15;
      tm.tm_hour = 12;
      auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
      auto season = GetAt("season", when);
      if (!season) return false;
      season->Key = std::string("test-") + names[i];
      season->Label = std::string("Test ") + names[i];
      if (!Register(*season)) return false;
    }
    return true;
  }();
  // Checked on each call and not inside the initialiser, so each test that uses the list reports a
  // failed registration.
  EXPECT_TRUE(registered);
  std::vector<ThemeCase> out;
  // 13 keys, each light and dark, make 26 cases. The season theme depends on the date, so the four
  // test keys cover the seasons on whatever day the tests run.
  for (const char* key : {"tarvo", "windows-xp", "windows-98", "macos", "dracula", "nord", "gruvbox", "solarized",
                          "season", "test-spring", "test-summer", "test-autumn", "test-winter"}) {
    out.push_back({key, false});
    out.push_back({key, true});
  }
  return out;
}

TEST_F(ThemeContrast, EveryThemeIsReadableLightAndDark) {
  for (const ThemeCase& t : themeCases()) {
    const std::string when = t.key + (t.dark ? " dark" : " light");
    SCOPED_TRACE(when);
    // Stops the test when buildUnder hit a fatal failure; pairs() would otherwise read a missing
    // card or an old screenshot.
    ASSERT_NO_FATAL_FAILURE(buildUnder(t));
    for (const Pair& p : pairs()) {
      EXPECT_GE(contrastRatio(p.fg, p.bg), kMinContrast)
          << when << ": " << p.what << " " << describe(p.fg) << " on " << describe(p.bg);
    }
  }
}


// A control drawn enabled and disabled side by side: the disabled one's fill
// must move visibly off the enabled fill and its text must dim well below
// the enabled text, while staying legible.
TEST(DisabledLook, EveryThemeShowsDisabledControlsAsDisabled) {
  // One kind of control and where to sample it. Positions are functions of the widget because they
  // depend on its final size and, for the indicators, on the current style.
  struct Control {
    const char* what;
    // Called twice per theme, for the enabled and the disabled copy, so it has to return a new
    // widget each time.
    std::function<QWidget*()> make;
    // Where the fill shows, and the rectangle holding the text, in the
    // control's own coordinates; the text is measured against the fill
    // unless it lies beside it, on the window.
    std::function<QPoint(const QWidget*)> fillAt;
    std::function<QRect(const QWidget*)> textIn;
    bool textOnWindow = false;
  };
  // Finds the check mark or radio circle in the widget's coordinates. The two have different style
  // sub-elements, so the widget's type picks which one to ask for.
  auto indicator = [](const QWidget* w) {
    QStyleOptionButton opt;
    opt.initFrom(w);
    const bool radio = qobject_cast<const QRadioButton*>(w) != nullptr;
    return w->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &opt, w);
  };
  // The area beside the indicator, up to the widget's last column. With an indicator ending at x =
  // 15 in a 180 wide widget it starts at 19 and is 161 wide, so it ends at 179.
  auto rightOf = [](const QRect& r, const QWidget* w) { return QRect(r.right() + 4, 0, w->width() - r.right() - 4, w->height()); };
  // Fill points avoid the text: a button's text is centred, so its fill is read 10 pixels from the
  // left, while an entry's text starts on the left and its fill is read 8 pixels from the right.
  const Control controls[] = {
      {"button", [] { return new QPushButton(QStringLiteral("Sačuvaj")); },
       [](const QWidget* w) { return QPoint(10, w->height() / 2); },
       [](const QWidget* w) { return QRect(w->width() / 4, 4, w->width() / 2, w->height() - 8); }},
      {"drop-down",
       [] {
         auto* box = new QComboBox;
         box->addItems({QStringLiteral("30 dana"), QStringLiteral("60 dana")});
         return box;
       },
       [](const QWidget* w) { return QPoint(w->width() / 2, w->height() / 2); },
       [](const QWidget* w) { return QRect(4, 4, w->width() / 3, w->height() - 8); }},
      {"entry", [] { return new QLineEdit(QStringLiteral("Mozilla/5.0 tarvo")); },
       [](const QWidget* w) { return QPoint(w->width() - 8, w->height() / 2); },
       [](const QWidget* w) { return QRect(4, 4, w->width() / 2, w->height() - 8); }},
      {"check box", [] { return new QCheckBox(QStringLiteral("Zadrži najviše")); },
       [indicator](const QWidget* w) { return indicator(w).center(); },
       [indicator, rightOf](const QWidget* w) { return rightOf(indicator(w), w); }, true},
      {"radio button", [] { return new QRadioButton(QStringLiteral("Datum dodavanja")); },
       [indicator](const QWidget* w) { return indicator(w).center(); },
       [indicator, rightOf](const QWidget* w) { return rightOf(indicator(w), w); }, true},
  };
  // The pixel of the text rectangle that stands out most from the fill.
  auto textColour = [](const QImage& shot, QRect r, const QColor& fill) {
    // Starting from the fill means a ratio of 1, so text that cannot be seen yields the fill
    // itself and fails the minimum below. Among antialiased pixels, the one with the highest
    // contrast is the closest to the true text colour.
    QColor best = fill;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (contrastRatio(c, fill) > contrastRatio(best, fill)) best = c;
      }
    }
    return best;
  };
  for (const ThemeCase& t : themeCases()) {
    const std::string when = t.key + (t.dark ? " dark" : " light");
    SCOPED_TRACE(when);
    applyTheme(t.dark, 1, t.key);
    for (const Control& c : controls) {
      // Created anew for each control; the layout makes both copies its children, so they are
      // deleted with it at the end of the pass.
      QWidget host;
      auto* row = new QHBoxLayout(&host);
      QWidget* on = c.make();
      QWidget* off = c.make();
      off->setEnabled(false);
      for (QWidget* w : {on, off}) {
        // Equal sizes put the sample points of both copies at the same coordinates.
        w->setFixedSize(180, 34);
        row->addWidget(w);
      }
      host.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
      const QImage shotOn = on->grab().toImage(), shotOff = off->grab().toImage();
      const QColor fillOn = shotOn.pixelColor(c.fillAt(on)), fillOff = shotOff.pixelColor(c.fillAt(off));
      // The window shows at the control's right end, past its text.
      auto textBack = [&](const QImage& shot, const QWidget* w, const QColor& fill) {
        // Column 178 of 180 lies on the window for check boxes and radio buttons; the other
        // controls have their text on the fill.
        return c.textOnWindow ? shot.pixelColor(w->width() - 2, w->height() / 2) : fill;
      };
      const QColor backOn = textBack(shotOn, on, fillOn), backOff = textBack(shotOff, off, fillOff);
      const QColor textOn = textColour(shotOn, c.textIn(on), backOn);
      const QColor textOff = textColour(shotOff, c.textIn(off), backOff);
      const double ratioOn = contrastRatio(textOn, backOn), ratioOff = contrastRatio(textOff, backOff);
      EXPECT_GE(colorDistance(fillOn, fillOff), kDisabledFillDistance - 2)
          << when << ": " << c.what << " fill " << describe(fillOn) << " enabled, " << describe(fillOff) << " disabled";
      EXPECT_GE(ratioOn, kMinContrast) << when << ": " << c.what << " text " << describe(textOn) << " on " << describe(backOn);
      // With an enabled ratio of 10, the disabled text may reach at most 6. The check after it
      // sets the lower bound, so text dimmed until it cannot be read fails too.
      EXPECT_LE(ratioOff, 0.6 * ratioOn) << when << ": " << c.what << " disabled text " << describe(textOff) << " on "
                                         << describe(backOff) << " against " << ratioOn << " enabled";
      EXPECT_GE(ratioOff, kDisabledTextContrast - 0.5) << when << ": " << c.what << " disabled text " << describe(textOff)
                                                       << " on " << describe(backOff);
      // With TARVO_SHOT_DIR set, each pair is saved there.
      if (const char* shots = getenv("TARVO_SHOT_DIR")) {
        // The check box under nord dark becomes disabled-nord-dark-check-box.png. The directory
        // must already exist, as save does not create it and its false result fails the test.
        const QString name = QString::fromStdString(when + " " + c.what).replace(' ', '-');
        EXPECT_TRUE(host.grab().save(QString::fromUtf8(shots) + "/disabled-" + name + ".png"));
      }
    }
  }
  applyTheme(false, 1, "tarvo");
}

}  // namespace
}  // namespace tarvo::gui
