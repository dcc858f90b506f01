/*
 * Checks the dialog's label tables, the round trip from settings to form and back, the apply steps
 * each change leads to, and how the end of a prune is reported. It works on plain values, with no
 * widgets or database. The interface language is state shared by all the tests: they expect
 * Serbian at the start, some switch to English, and the fixture switches back afterwards.
 */
#include "gui/app/settings/settings_labels.hpp"

#include <gtest/gtest.h>

#include "gui/app/settings/language.hpp"

namespace tarvo::gui {
namespace {

// Converts labels to UTF-8 strings so that whole lists can be compared with plain literals.
std::vector<std::string> utf8(const std::vector<QString>& v) {
  std::vector<std::string> out;
  for (const QString& s : v) out.push_back(s.toStdString());
  return out;
}

class SettingsLabels : public ::testing::Test {
 protected:
  // Without this reset, a test that ends in English would make the Serbian expectations of the
  // next one fail.
  void TearDown() override { setLanguage("sr"); }
};

// A fresh `appSettings` holds zeros and empty strings, which normalisation replaces with the
// fallbacks, so the tests need not repeat those values.
appSettings defaults() {
  appSettings s;
  normalizeSettings(s);
  return s;
}

TEST_F(SettingsLabels, GoldenTables) {
  using V = std::vector<std::string>;
  EXPECT_EQ(utf8(retentionLabels()), (V{"7 dana", "14 dana", "30 dana", "60 dana", "90 dana", "180 dana", "365 dana"}));
  EXPECT_EQ(utf8(maxItemsLabels()), (V{"20 vesti", "50 vesti", "100 vesti", "200 vesti", "500 vesti", "1000 vesti"}));
  EXPECT_EQ(utf8(timeoutLabels()), (V{"5 s", "10 s", "15 s", "20 s", "30 s", "45 s", "60 s", "90 s", "120 s", "300 s"}));
  // This table has no function that lists it alone, so the list comes from the options for 4, a
  // table value that adds no extra label.
  EXPECT_EQ(utf8(parallelFeedsLabelsFor(4).labels), (V{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "12", "16"}));
  EXPECT_EQ(utf8(fontLabels()), (V{"Mali", "Normalan", "Veliki", "Vrlo veliki"}));
  EXPECT_EQ(utf8(scrollSpeedLabels()), (V{"Normalna", "Brza", "Vrlo brza", "Maksimalna"}));
  EXPECT_EQ(utf8(feedDensityLabels()), (V{"Kompaktna", "Srednja", "Velika"}));
  EXPECT_EQ(utf8(languageLabels()), (V{"Srpski", "English"}));
  EXPECT_EQ(utf8(themeLabels()), (V{"Svetla", "Tamna"}));

  // The same functions are called again, since labels are translated at each call. Timeouts and
  // language names are expected to stay the same.
  setLanguage("en");
  EXPECT_EQ(utf8(retentionLabels()), (V{"7 days", "14 days", "30 days", "60 days", "90 days", "180 days", "365 days"}));
  EXPECT_EQ(utf8(maxItemsLabels()).front(), "20 items");
  EXPECT_EQ(utf8(timeoutLabels()).front(), "5 s");
  EXPECT_EQ(utf8(fontLabels()), (V{"Small", "Normal", "Large", "Very large"}));
  EXPECT_EQ(utf8(scrollSpeedLabels()), (V{"Normal", "Fast", "Very fast", "Maximum"}));
  EXPECT_EQ(utf8(feedDensityLabels()), (V{"Compact", "Medium", "Large"}));
  EXPECT_EQ(utf8(languageLabels()), (V{"Srpski", "English"}));
  EXPECT_EQ(retentionBasisLabel("published").toStdString(), "Published date");
  // A basis that is not "published" is shown as the date added.
  EXPECT_EQ(retentionBasisLabel("x").toStdString(), "Date added");
  EXPECT_EQ(retentionBasisKey(QString::fromUtf8("Published date")), "published");
  EXPECT_EQ(retentionBasisKey(QString::fromUtf8("Datum objavljivanja")), "fetched");  // not the shown language
}

TEST_F(SettingsLabels, ValuesOffTheTable) {
  auto days = retentionLabelsFor(45);
  // Seven table entries plus the appended 45; the table value 30 below adds nothing.
  ASSERT_EQ(days.labels.size(), 8u);
  EXPECT_EQ(days.labels.back().toStdString(), "45 dana");
  EXPECT_EQ(days.values.at(days.labels.back()), 45);
  EXPECT_EQ(retentionLabel(45).toStdString(), "45 dana");
  EXPECT_EQ(retentionLabelsFor(30).labels.size(), 7u);

  EXPECT_EQ(fontLabel(1.05f).toStdString(), "105%");
  EXPECT_EQ(fontLabel(1.125f).toStdString(), "112.5%");
  EXPECT_EQ(fontLabel(0.5f).toStdString(), "50%");
  auto font = fontLabelsFor(1.05f);
  EXPECT_EQ(font.labels.back().toStdString(), "105%");
  // The map returns the exact float, not a number parsed back from "105%".
  EXPECT_EQ(font.values.at(font.labels.back()), 1.05f);
  // The named row is found before a percentage is made; otherwise this would read "115%".
  EXPECT_EQ(fontLabel(1.15f).toStdString(), "Veliki");

  EXPECT_EQ(scrollSpeedLabel(1.25f).toStdString(), "1.25×");
  // Guards the float formatting: 1.1f widened to double would print as 1.100000023841858.
  EXPECT_EQ(scrollSpeedLabel(1.1f).toStdString(), "1.1×");
  EXPECT_EQ(scrollSpeedLabel(2.5f).toStdString(), "2.5×");
  EXPECT_EQ(scrollSpeedLabel(3.0f).toStdString(), "Maksimalna");
  EXPECT_EQ(scrollSpeedLabelsFor(1.25f).labels.size(), 5u);

  EXPECT_EQ(timeoutLabelsFor(25).labels.back().toStdString(), "25 s");
  EXPECT_EQ(maxItemsLabelsFor(42).labels.back().toStdString(), "42 vesti");
  EXPECT_EQ(parallelFeedsLabelsFor(11).labels.back().toStdString(), "11");

  // Unknown keys and labels fall back instead of failing: medium for the density, Serbian for the
  // language.
  EXPECT_EQ(feedDensityLabelForKey("weird").toStdString(), "Srednja");
  EXPECT_EQ(feedDensityKeyForLabel("Velika"), "large");
  EXPECT_EQ(feedDensityKeyForLabel("x"), "medium");
  EXPECT_EQ(languageLabelForKey("de").toStdString(), "Srpski");
  EXPECT_EQ(languageKeyForLabel("English"), "en");
  EXPECT_EQ(languageKeyForLabel("Srpski"), "sr");
}

TEST_F(SettingsLabels, SaveRewritesOnlyChangedDropDowns) {
  appSettings installed = defaults();
  // With values no table holds, the test shows that saving neither drops them nor snaps them to a
  // table entry.
  installed.retentionDays = 45;    // off the table
  installed.fontScale = 1.05f;     // off the table
  installed.stickySearch = true;
  // Options and form are built from the same settings and in the same language, as
  // `settingsFromForm` requires to find the labels.
  const auto options = settingsOptionsFor(installed);
  const settingsForm opened = settingsFormFor(installed);

  // Nothing touched: the same settings.
  EXPECT_EQ(settingsFromForm(installed, options, opened, opened), installed);

  settingsForm now = opened;
  // A changed label is looked up in the options map, so it must be the exact text of an entry.
  now.timeout = "60 s";
  now.scrollSpeed = "Brza";
  now.userAgent = "  agent/1  ";
  now.theme = "Svetla";
  now.language = "English";
  auto got = settingsFromForm(installed, options, opened, now);
  // This label and the font label equal those in `opened`, so the installed values are kept.
  EXPECT_EQ(got.retentionDays, 45);
  EXPECT_EQ(got.fontScale, 1.05f);
  EXPECT_EQ(got.fetchTimeout, 60);
  EXPECT_EQ(got.scrollSpeed, 1.5f);
  EXPECT_EQ(got.userAgent, "agent/1");
  EXPECT_FALSE(got.dark);
  EXPECT_EQ(got.language, "en");
  // The form has no such field; the value comes from the copy of the installed settings.
  EXPECT_TRUE(got.stickySearch);

  // A cleared agent falls back to the default after normalisation; no
  // radio selection is "fetched".
  now = opened;
  now.userAgent = "   ";
  // An empty label equals neither basis text, which selects the fallback.
  now.retentionBasis.clear();
  got = settingsFromForm(installed, options, opened, now);
  EXPECT_EQ(got.userAgent, defaults().userAgent);
  EXPECT_EQ(got.retentionBasis, "fetched");
}

TEST_F(SettingsLabels, ApplySequence) {
  using A = applyAction;
  const appSettings base = defaults();
  // Applies one edit to a copy of the base settings and returns the resulting steps, so each case
  // below shows the effect of that edit alone.
  auto actions = [&](auto edit) {
    appSettings after = base;
    edit(after);
    return mainApplyActions(compareSettings(base, after));
  };
  EXPECT_EQ(actions([](appSettings& s) { s.fontScale = 1.3f; }), (std::vector<A>{A::ApplyTheme, A::RebindNewsList}));
  // Checks the flag itself: a new font scale must not count as a colour change, or it would force
  // a rebuild.
  EXPECT_FALSE(compareSettings(base, [&] { auto s = base; s.fontScale = 1.3f; return s; }()).colours);
  EXPECT_EQ(actions([](appSettings& s) { s.dark = !s.dark; }), (std::vector<A>{A::ApplyTheme, A::Rebuild}));
  EXPECT_TRUE(compareSettings(base, [&] { auto s = base; s.colorTheme = "season"; return s; }()).colours);
  // Flips the language relative to the base, so the case is a real change whichever language is
  // the default.
  EXPECT_EQ(actions([](appSettings& s) { s.language = s.language == "en" ? "sr" : "en"; }),
            (std::vector<A>{A::SetLanguage, A::Rebuild}));
  EXPECT_EQ(actions([](appSettings& s) { s.feedDensity = "large"; }), (std::vector<A>{A::Rebuild}));
  EXPECT_EQ(actions([](appSettings& s) { s.hideRead = !s.hideRead; }), (std::vector<A>{A::ToggleUnreadOnly}));
  EXPECT_EQ(actions([](appSettings& s) { s.loadImages = !s.loadImages; }), (std::vector<A>{A::RefreshPreview}));
  EXPECT_EQ(actions([](appSettings& s) { s.userAgent = "x"; }), (std::vector<A>{A::NewImageClient}));
  // Flipping the switch is enough to prune, although the number of days is unchanged.
  EXPECT_EQ(actions([](appSettings& s) { s.retentionDaysEnabled = !s.retentionDaysEnabled; }),
            (std::vector<A>{A::Prune}));
  // A rebuild replaces the partial refreshes.
  EXPECT_EQ(actions([](appSettings& s) {
              // Alone, the font scale would add `RebindNewsList` and the read filter
              // `ToggleUnreadOnly`; the language change puts a single `Rebuild` in their place.
              s.language = s.language == "en" ? "sr" : "en";
              s.fontScale = 1.3f;
              s.hideRead = !s.hideRead;
            }),
            (std::vector<A>{A::ApplyTheme, A::SetLanguage, A::Rebuild}));
  // Equal settings set no flag, so there is nothing to apply.
  EXPECT_TRUE(actions([](appSettings&) {}).empty());
}

TEST_F(SettingsLabels, PruneEndedByShutdownIsDropped) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  pruneResult canceled{0, Error("context canceled")};
  // The same result is reported while the context is live and dropped once it is cancelled, so the
  // context decides, not the error text.
  EXPECT_EQ(reportPrune(canceled, ctx).kind, pruneReport::Kind::Error);
  cancel();
  EXPECT_EQ(reportPrune(canceled, ctx).kind, pruneReport::Kind::Nothing);
  EXPECT_EQ(reportPrune({5, std::nullopt}, Context::Background()).kind, pruneReport::Kind::Reload);
  // A successful prune that removed nothing needs no reload.
  EXPECT_EQ(reportPrune({0, std::nullopt}, Context::Background()).kind, pruneReport::Kind::Nothing);
  setLanguage("en");
  EXPECT_EQ(prunedStatusText("Ready", 3).toStdString(), "Ready · removed 3 old news items");
}

}  // namespace
}  // namespace tarvo::gui
