/*
 * Turns settings into the texts the settings dialog shows, reads those texts back, and works out
 * what a save has to re-apply. At opening, `settingsOptionsFor` builds a label-to-value map for
 * each numeric drop-down and `settingsFormFor` makes the label each one shows; both use the same
 * label functions, so the shown text is a key of its map. At save, `settingsFromForm` resolves the
 * labels, and the result of `compareSettings` feeds `mainApplyActions`. Labels made by `tr` follow
 * the current interface language, so a form must be read back in the language it was filled in.
 */
#include "gui/app/settings/settings_labels.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"

namespace tarvo::gui {

namespace {

template <class T>
struct row {
  const char* key;  // translated through tr; nullptr: made by the format
  T value;
};

// The order here is the order in the drop-down. `retentionLabel` also scans this table and passes
// each entry to `tr` as a whole phrase such as "30 dana", so a new entry brings a new phrase to
// translate.
constexpr int64_t kRetentionDays[] = {7, 14, 30, 60, 90, 180, 365};
constexpr int64_t kMaxItems[] = {20, 50, 100, 200, 500, 1000};
constexpr int64_t kTimeouts[] = {5, 10, 15, 20, 30, 45, 60, 90, 120, 300};
constexpr int64_t kParallel[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16};
// Rows are matched with `==` on floats, so a value gets its name only if it is exactly the same
// single-precision number as the literal.
constexpr row<float> kFontSizes[] = {{"Mali", 0.85f}, {"Normalan", 1.0f}, {"Veliki", 1.15f}, {"Vrlo veliki", 1.3f}};
constexpr row<float> kScrollSpeeds[] = {
    {"Normalna", 1.0f}, {"Brza", 1.5f}, {"Vrlo brza", 2.0f}, {"Maksimalna", 3.0f}};

QString q(const std::string& s) { return QString::fromStdString(s); }

template <class T, std::size_t N, class Label>
std::vector<QString> labelsOf(const T (&table)[N], Label label) {
  std::vector<QString> out;
  out.reserve(N);
  for (const T& v : table) out.push_back(label(v));
  return out;
}

// The table's labels, the current value's appended when it is not among
// them, and the value of every label.
template <class T, std::size_t N, class Label>
labelOptions<T> optionsFor(const T (&table)[N], T current, Label label) {
  labelOptions<T> out;
  bool found = false;
  for (const T& v : table) {
    out.labels.push_back(label(v));
    // `emplace` keeps the first value under a label, so two table entries must not share a label.
    out.values.emplace(out.labels.back(), v);
    found = found || v == current;
  }
  // A value off the table goes last, not in numeric order: 45 days gives the seven table labels
  // and then "45 dana".
  if (!found) {
    out.labels.push_back(label(current));
    out.values.emplace(out.labels.back(), current);
  }
  return out;
}

// Counterpart of `optionsFor` for tables whose rows carry a name. `label` is called only for a
// value no row matches, so it yields the numeric form: 1.05 gives the four font names and then
// "105%".
template <std::size_t N>
labelOptions<float> rowOptionsFor(const row<float> (&table)[N], float current, QString (*label)(float)) {
  labelOptions<float> out;
  bool found = false;
  for (const auto& r : table) {
    out.labels.push_back(tr(r.key));
    out.values.emplace(out.labels.back(), r.value);
    found = found || r.value == current;
  }
  if (!found) {
    out.labels.push_back(label(current));
    out.values.emplace(out.labels.back(), current);
  }
  return out;
}

// Resolves one drop-down at save. An untouched label returns `installed` without consulting the
// map, so a value whose label is rounded keeps its full precision; a label the map lacks, such as
// an empty one, also leaves the setting as it was.
template <class T>
T pick(const labelOptions<T>& options, const QString& opened, const QString& now, T installed) {
  if (now == opened) return installed;
  auto it = options.values.find(now);
  return it == options.values.end() ? installed : it->second;
}

}  // namespace

QString retentionLabel(int64_t days) {
  for (int64_t d : kRetentionDays) {
    if (d == days) return tr(std::to_string(d) + " dana");
  }
  // Other day counts share one format phrase with the number filled in, since they cannot each
  // have a translation.
  return trf("%d dana", days);
}
std::vector<QString> retentionLabels() { return labelsOf(kRetentionDays, retentionLabel); }
labelOptions<int64_t> retentionLabelsFor(int64_t days) { return optionsFor(kRetentionDays, days, retentionLabel); }

QString maxItemsLabel(int64_t items) { return trf("%d vesti", items); }
std::vector<QString> maxItemsLabels() { return labelsOf(kMaxItems, maxItemsLabel); }
labelOptions<int64_t> maxItemsLabelsFor(int64_t items) { return optionsFor(kMaxItems, items, maxItemsLabel); }

// Not passed through `tr`: the unit reads the same in both languages.
QString timeoutLabel(int64_t seconds) { return q(std::to_string(seconds) + " s"); }
std::vector<QString> timeoutLabels() { return labelsOf(kTimeouts, timeoutLabel); }
labelOptions<int64_t> timeoutLabelsFor(int64_t seconds) { return optionsFor(kTimeouts, seconds, timeoutLabel); }

QString parallelFeedsLabel(int64_t feeds) { return q(std::to_string(feeds)); }
labelOptions<int64_t> parallelFeedsLabelsFor(int64_t feeds) {
  return optionsFor(kParallel, feeds, parallelFeedsLabel);
}

QString fontLabel(float scale) {
  for (const auto& r : kFontSizes) {
    if (r.value == scale) return tr(r.key);
  }
  const float percent = scale * 100.0f;  // single precision, as stored
  // One decimal is kept, then a bare ".0" is cut: 1.05 becomes "105.0" and shows as "105%", while
  // 1.125 stays "112.5%".
  std::string text = fmt::format("{:.1f}", percent);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return q(text + "%");
}
std::vector<QString> fontLabels() {
  std::vector<QString> out;
  for (const auto& r : kFontSizes) out.push_back(tr(r.key));
  return out;
}
labelOptions<float> fontLabelsFor(float scale) { return rowOptionsFor(kFontSizes, scale, fontLabel); }

QString scrollSpeedLabel(float speed) {
  for (const auto& r : kScrollSpeeds) {
    if (r.value == speed) return tr(r.key);
  }
  // fmt prints a float in the shortest form that reads back as that float.
  return q(fmt::format("{}", speed) + "×");
}
std::vector<QString> scrollSpeedLabels() {
  std::vector<QString> out;
  for (const auto& r : kScrollSpeeds) out.push_back(tr(r.key));
  return out;
}
labelOptions<float> scrollSpeedLabelsFor(float speed) { return rowOptionsFor(kScrollSpeeds, speed, scrollSpeedLabel); }

QString retentionBasisLabel(std::string_view basis) {
  return basis == "published" ? tr("Datum objavljivanja") : tr("Datum dodavanja");
}
// The inverse of `retentionBasisLabel` for the current language only. A label that does not match,
// including an empty one when no radio button is selected, means "fetched".
std::string retentionBasisKey(const QString& label) {
  return label == tr("Datum objavljivanja") ? "published" : "fetched";
}

std::vector<QString> feedDensityLabels() { return {tr("Kompaktna"), tr("Srednja"), tr("Velika")}; }
// An unknown key shows as the medium density, the same fallback `feedDensityKeyForLabel` uses for
// an unknown label.
QString feedDensityLabelForKey(std::string_view key) {
  if (key == "compact") return tr("Kompaktna");
  if (key == "large") return tr("Velika");
  return tr("Srednja");
}
std::string feedDensityKeyForLabel(const QString& label) {
  if (label == tr("Kompaktna")) return "compact";
  if (label == tr("Velika")) return "large";
  return "medium";
}

// The language names are fixed texts, so `languageKeyForLabel` works whichever language is
// current.
std::vector<QString> languageLabels() { return {QStringLiteral("Srpski"), QStringLiteral("English")}; }
QString languageLabelForKey(std::string_view key) {
  return key == "en" ? QStringLiteral("English") : QStringLiteral("Srpski");
}
std::string languageKeyForLabel(const QString& label) { return label == QStringLiteral("English") ? "en" : "sr"; }

std::vector<QString> themeLabels() { return {tr("Svetla"), tr("Tamna")}; }
QString themeLabel(bool dark) { return dark ? tr("Tamna") : tr("Svetla"); }

// Filled by position, so the order must follow the members of `settingsOptions`. Four of them have
// the same type, and swapping two would still compile.
settingsOptions settingsOptionsFor(const appSettings& s) {
  return {retentionLabelsFor(s.retentionDays), maxItemsLabelsFor(s.maxItemsPerSource),
          timeoutLabelsFor(s.fetchTimeout),    parallelFeedsLabelsFor(s.parallelFeeds),
          fontLabelsFor(s.fontScale),          scrollSpeedLabelsFor(s.scrollSpeed)};
}

settingsForm settingsFormFor(const appSettings& s) {
  settingsForm f;
  f.retentionDaysEnabled = s.retentionDaysEnabled;
  f.retentionDays = retentionLabel(s.retentionDays);
  f.retentionBasis = retentionBasisLabel(s.retentionBasis);
  f.maxItemsEnabled = s.maxItemsEnabled;
  f.maxItems = maxItemsLabel(s.maxItemsPerSource);
  f.timeout = timeoutLabel(s.fetchTimeout);
  f.parallelFeeds = parallelFeedsLabel(s.parallelFeeds);
  f.userAgent = q(s.userAgent);
  f.theme = themeLabel(s.dark);
  f.language = languageLabelForKey(s.language);
  f.colorTheme = s.colorTheme;
  f.fontSize = fontLabel(s.fontScale);
  f.feedDensity = feedDensityLabelForKey(s.feedDensity);
  f.scrollSpeed = scrollSpeedLabel(s.scrollSpeed);
  f.loadImages = s.loadImages;
  f.hideRead = s.hideRead;
  f.disableScripts = s.disableScripts;
  return f;
}

appSettings settingsFromForm(const appSettings& installed, const settingsOptions& o, const settingsForm& opened,
                             const settingsForm& now) {
  // Starting from a copy carries over `stickySearch`, which the form does not hold.
  appSettings s = installed;
  s.retentionDays = pick(o.retentionDays, opened.retentionDays, now.retentionDays, installed.retentionDays);
  s.maxItemsPerSource = pick(o.maxItems, opened.maxItems, now.maxItems, installed.maxItemsPerSource);
  s.fetchTimeout = pick(o.timeout, opened.timeout, now.timeout, installed.fetchTimeout);
  s.parallelFeeds = pick(o.parallelFeeds, opened.parallelFeeds, now.parallelFeeds, installed.parallelFeeds);
  s.fontScale = pick(o.fontSize, opened.fontSize, now.fontSize, installed.fontScale);
  s.scrollSpeed = pick(o.scrollSpeed, opened.scrollSpeed, now.scrollSpeed, installed.scrollSpeed);
  // From here on the form's content is taken as it stands, with no comparison to `opened`; a text
  // that matches no label turns into that field's fallback rather than the installed value.
  s.retentionBasis = retentionBasisKey(now.retentionBasis);
  s.retentionDaysEnabled = now.retentionDaysEnabled;
  s.maxItemsEnabled = now.maxItemsEnabled;
  s.userAgent = now.userAgent.trimmed().toStdString();
  s.dark = now.theme == tr("Tamna");
  s.feedDensity = feedDensityKeyForLabel(now.feedDensity);
  s.colorTheme = now.colorTheme;
  s.loadImages = now.loadImages;
  s.disableScripts = now.disableScripts;
  s.hideRead = now.hideRead;
  s.language = languageKeyForLabel(now.language);
  // Has to come last, once all fields are set: a user agent of blanks is trimmed to empty above
  // and gets its default here.
  normalizeSettings(s);
  return s;
}

// Changes to `fetchTimeout`, `parallelFeeds`, `scrollSpeed` and `stickySearch` set no flag, so on
// their own they lead to no apply action.
settingsChange compareSettings(const appSettings& a, const appSettings& b) {
  settingsChange c;
  c.colours = a.dark != b.dark || a.colorTheme != b.colorTheme;
  c.fontScale = a.fontScale != b.fontScale;
  c.theme = c.colours || c.fontScale;
  c.language = a.language != b.language;
  c.density = a.feedDensity != b.feedDensity;
  c.preview = a.loadImages != b.loadImages || a.disableScripts != b.disableScripts;
  c.hideRead = a.hideRead != b.hideRead;
  c.userAgent = a.userAgent != b.userAgent;
  c.retention = prunePolicyChanged(a, b);
  return c;
}

std::vector<applyAction> mainApplyActions(const settingsChange& c) {
  std::vector<applyAction> out;
  if (c.theme) out.push_back(applyAction::ApplyTheme);
  if (c.language) out.push_back(applyAction::SetLanguage);
  // Tests `colours` rather than `theme`, because `theme` is also set by the font scale. A scale
  // going from 1.0 to 1.3 alone must reach the else branch and rebind the list instead of
  // rebuilding.
  if (c.language || c.colours || c.density) {
    out.push_back(applyAction::Rebuild);
  } else {
    if (c.fontScale) out.push_back(applyAction::RebindNewsList);
    if (c.preview) out.push_back(applyAction::RefreshPreview);
    if (c.hideRead) out.push_back(applyAction::ToggleUnreadOnly);
  }
  // The image client and the prune do not depend on which branch ran above; they follow the
  // display steps in either case.
  if (c.userAgent) out.push_back(applyAction::NewImageClient);
  if (c.retention) out.push_back(applyAction::Prune);
  return out;
}

Status saveSettingsOrRestore(desktop& d, const appSettings& before, const appSettings& after) {
  if (auto st = d.saveSettings(after); !st) {
    // Only the `Settings` part of the record is put back, so `before` must be the settings in
    // force ahead of the save.
    d.config.Settings = configSettings(before);
    return st;
  }
  return {};
}

pruneReport reportPrune(const pruneResult& r, const Context& ctx) {
  pruneReport out;
  // Tested before the error, because a prune cut short by shutdown can come back with a
  // cancellation error that should not be shown.
  if (ctx.Done()) return out;  // ended by shutdown: nothing to report
  // An error takes precedence over a count: a result with 5 removed and an error is reported as
  // `Error`, with `removed` left at 0.
  if (r.err) {
    out.kind = pruneReport::Kind::Error;
    out.err = r.err;
    return out;
  }
  if (r.removed > 0) {
    out.kind = pruneReport::Kind::Reload;
    out.removed = r.removed;
  }
  return out;
}

// Appends to the text passed in: "Ready" and 3 give "Ready · removed 3 old news items" in English.
QString prunedStatusText(const QString& current, int64_t removed) {
  return trf("%s · uklonjeno %d starih vesti", current, removed);
}

}  // namespace tarvo::gui
