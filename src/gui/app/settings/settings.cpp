/*
 * Loads the preferences, brings them into their allowed ranges, converts them to and from the
 * config form and applies the pruning policy to the database. Loading reads each key on its own,
 * replaces a missing or unreadable value by its default and then normalizes the whole. The pruning
 * code takes its two database operations as callables, so it can run without a real database.
 */
#include "gui/app/settings/settings.hpp"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <optional>

#include "base/version.hpp"
#include "database/database.hpp"
#include "text/text.hpp"

namespace tarvo::gui {

namespace {

// The built-in colour themes, in registration order.
constexpr std::array<std::string_view, 8> kBuiltinThemes = {"tarvo", "windows-xp", "windows-98", "macos",
                                                             "dracula", "nord", "gruvbox", "solarized"};

bool builtinThemeRegistered(std::string_view key) {
  return std::find(kBuiltinThemes.begin(), kBuiltinThemes.end(), key) != kBuiltinThemes.end();
}

// Holds a usable function at all times, which is why normalizeSettings calls it without a null
// check.
std::atomic<bool (*)(std::string_view)> colorThemeRegistered{builtinThemeRegistered};

bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }  // false for NaN

// Typed reads of one preference: nothing when the value is missing or of
// another type. INI files hold text, so numbers and flags are also read
// from their written form.
std::optional<int64_t> intPref(const QSettings& prefs, const char* key) {
  const QVariant v = prefs.value(QString::fromLatin1(key));
  bool ok = false;
  qlonglong n = 0;
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
      n = v.toLongLong(&ok);
      break;
    case QMetaType::ULongLong:
      // Checked while still unsigned, because a huge value could turn negative as a signed one. A
      // larger value leaves ok false and counts as missing.
      if (v.toULongLong() <= static_cast<qulonglong>(INT_MAX)) n = v.toLongLong(&ok);
      break;
    case QMetaType::QString:
      // Surrounding blanks are allowed and the base is fixed at ten: " 30 " reads as 30, while
      // "0x1F" is refused.
      n = v.toString().trimmed().toLongLong(&ok, 10);
      break;
    default:
      break;
  }
  // A number outside the int range counts as missing and is not cut to the limit.
  if (!ok || n < INT_MIN || n > INT_MAX) return std::nullopt;
  return n;
}

std::optional<double> floatPref(const QSettings& prefs, const char* key) {
  const QVariant v = prefs.value(QString::fromLatin1(key));
  bool ok = false;
  double d = 0;
  switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
      d = v.toDouble(&ok);
      break;
    case QMetaType::QString:
      d = v.toString().trimmed().toDouble(&ok);
      break;
    default:
      break;
  }
  if (!ok) return std::nullopt;
  return d;
}

// Text must be true or false in any case; "1" or "yes" gives nothing, so the caller's default
// applies.
std::optional<bool> boolPref(const QSettings& prefs, const char* key) {
  const QVariant v = prefs.value(QString::fromLatin1(key));
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString().trimmed();
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
  }
  return std::nullopt;
}

std::optional<std::string> stringPref(const QSettings& prefs, const char* key) {
  const QVariant v = prefs.value(QString::fromLatin1(key));
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString().toStdString();
}

// Limits instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
int toInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

// Passing null brings back the built-in list.
void setColorThemeRegistered(bool (*registered)(std::string_view key)) {
  colorThemeRegistered.store(registered != nullptr ? registered : builtinThemeRegistered);
}

// Repairs the fields in place and can be run again without further change, as long as the
// registered themes stay the same.
void normalizeSettings(appSettings& s) {
  // A limit below 1 also switches the deletion off, so a damaged value cannot start removing items
  // under a policy nobody chose: 0 with the switch on becomes 30 with it off. A value that is too
  // large is merely capped and the switch stays.
  if (s.retentionDays < 1) {
    s.retentionDays = 30;
    s.retentionDaysEnabled = false;
  } else if (s.retentionDays > 365000) {
    s.retentionDays = 365000;
  }
  if (s.retentionBasis != "published") s.retentionBasis = "fetched";
  if (s.maxItemsPerSource < 1) {
    s.maxItemsPerSource = 100;
    s.maxItemsEnabled = false;
  }
  // Out-of-range scales go back to 1, not to the nearest limit: 2.0 gives 1, not 1.6. NaN fails
  // the range test and ends up there too.
  if (!within(s.fontScale, 0.7f, 1.6f)) s.fontScale = 1;
  // "season" is let through by name, since it is not among the built-in themes.
  if (s.colorTheme != "season" && !colorThemeRegistered.load()(s.colorTheme)) s.colorTheme = "tarvo";
  // Anything but "sr" becomes English, so "de" never gets past this point.
  if (s.language != "sr") s.language = "en";
  if (s.feedDensity != "compact" && s.feedDensity != "medium" && s.feedDensity != "large") s.feedDensity = "compact";
  if (!within(s.scrollSpeed, 0.5f, 4.0f)) s.scrollSpeed = 1;
  if (s.fetchTimeout < 1 || s.fetchTimeout > 3600) s.fetchTimeout = 15;
  if (s.parallelFeeds < 1 || s.parallelFeeds > 32) s.parallelFeeds = 5;
  s.userAgent = std::string(text::TrimSpace(s.userAgent));
  if (s.userAgent.empty()) s.userAgent = DefaultUserAgent;
}

appSettings loadSettings(const QSettings& prefs) {
  appSettings s;
  s.retentionDays = intPref(prefs, "retention_days").value_or(30);
  s.retentionBasis = stringPref(prefs, "retention_basis").value_or("fetched");
  // Needs retentionDays from above: without a stored switch, a stored 0 means off, while two
  // missing values give 30 days and on.
  s.retentionDaysEnabled = boolPref(prefs, "retention_days_enabled").value_or(s.retentionDays > 0);
  s.maxItemsEnabled = boolPref(prefs, "max_items_enabled").value_or(false);
  s.maxItemsPerSource = intPref(prefs, "max_items_per_source").value_or(100);
  s.dark = stringPref(prefs, "theme").value_or("dark") == "dark";
  s.fontScale = static_cast<float>(floatPref(prefs, "font_scale").value_or(1));
  s.loadImages = boolPref(prefs, "load_images").value_or(true);
  s.disableScripts = boolPref(prefs, "disable_scripts").value_or(true);
  s.colorTheme = stringPref(prefs, "color_theme").value_or("tarvo");
  s.language = stringPref(prefs, "language").value_or("en");
  s.fetchTimeout = intPref(prefs, "fetch_timeout_seconds").value_or(15);
  s.parallelFeeds = intPref(prefs, "parallel_feeds").value_or(5);
  s.hideRead = boolPref(prefs, "hide_read").value_or(false);
  s.stickySearch = boolPref(prefs, "sticky_search").value_or(false);
  s.feedDensity = stringPref(prefs, "feed_density").value_or("compact");
  s.scrollSpeed = static_cast<float>(floatPref(prefs, "scroll_speed").value_or(1));
  s.userAgent = stringPref(prefs, "user_agent").value_or(DefaultUserAgent);
  // Has to come last, as the reads above check types but not the allowed ranges.
  normalizeSettings(s);
  return s;
}

// The 64-bit counts are narrowed with toInt. That matters most for maxItemsPerSource, which
// normalizeSettings gives no upper limit.
appconfig::Settings configSettings(const appSettings& s) {
  appconfig::Settings c;
  c.RetentionDays = toInt(s.retentionDays);
  c.RetentionBasis = s.retentionBasis;
  c.RetentionDaysEnabled = s.retentionDaysEnabled;
  c.MaxItemsEnabled = s.maxItemsEnabled;
  c.MaxItemsPerSource = toInt(s.maxItemsPerSource);
  c.Dark = s.dark;
  c.FontScale = s.fontScale;
  c.LoadImages = s.loadImages;
  c.DisableScripts = s.disableScripts;
  c.ColorTheme = s.colorTheme;
  c.Language = s.language;
  c.FetchTimeout = toInt(s.fetchTimeout);
  c.ParallelFeeds = toInt(s.parallelFeeds);
  c.HideRead = s.hideRead;
  c.StickySearch = s.stickySearch;
  c.FeedDensity = s.feedDensity;
  c.ScrollSpeed = s.scrollSpeed;
  c.UserAgent = s.userAgent;
  return c;
}

// Copies the values as they are; it does not normalize them.
appSettings settingsFromConfig(const appconfig::Settings& c) {
  appSettings s;
  s.retentionDays = c.RetentionDays;
  s.retentionBasis = c.RetentionBasis;
  s.retentionDaysEnabled = c.RetentionDaysEnabled;
  s.maxItemsEnabled = c.MaxItemsEnabled;
  s.maxItemsPerSource = c.MaxItemsPerSource;
  s.dark = c.Dark;
  s.fontScale = c.FontScale;
  s.loadImages = c.LoadImages;
  s.disableScripts = c.DisableScripts;
  s.colorTheme = c.ColorTheme;
  s.language = c.Language;
  s.fetchTimeout = c.FetchTimeout;
  s.parallelFeeds = c.ParallelFeeds;
  s.hideRead = c.HideRead;
  s.stickySearch = c.StickySearch;
  s.feedDensity = c.FeedDensity;
  s.scrollSpeed = c.ScrollSpeed;
  s.userAgent = c.UserAgent;
  return s;
}

// Compares exactly the five fields that pruneOldItems reads. A new field used there has to be
// added here too. A changed number counts even while its switch is off.
bool prunePolicyChanged(const appSettings& a, const appSettings& b) {
  return a.retentionDays != b.retentionDays || a.retentionBasis != b.retentionBasis ||
         a.retentionDaysEnabled != b.retentionDaysEnabled || a.maxItemsEnabled != b.maxItemsEnabled ||
         a.maxItemsPerSource != b.maxItemsPerSource;
}

// The callables keep a reference to db, so the database must outlive them.
pruneCalls storePruneCalls(database::DB& db) {
  return {
      [&db](const Context& ctx, int64_t days, std::string_view basis) {
        // Needs its name: an unnamed temporary would be destroyed before the next line runs.
        database::BackgroundCalls background;
        return database::PruneOldBy(ctx, db, days, basis);
      },
      [&db](const Context& ctx, int64_t perFeed) {
        database::BackgroundCalls background;
        return database::PruneExcessPerFeed(ctx, db, perFeed);
      },
  };
}

// Deletes by age first and then by count per source, so the second step sees only what the first
// left. The result adds up both; with both switches off it is zero without an error.
pruneResult pruneOldItems(const Context& ctx, const pruneCalls& calls, const appSettings& s) {
  pruneResult out;
  if (s.retentionDaysEnabled) {
    auto n = calls.pruneOldBy(ctx, s.retentionDays, s.retentionBasis);
    // A failure here ends the run, and the limit per source is not applied.
    if (!n) return {0, n.error()};
    out.removed = *n;
  }
  if (s.maxItemsEnabled) {
    auto n = calls.pruneExcessPerFeed(ctx, s.maxItemsPerSource);
    if (!n) {
      // Keeps the first count next to the error: if 12 old items went and this step failed, the
      // caller gets 12 and the error.
      out.err = n.error();
      return out;
    }
    out.removed += *n;
  }
  return out;
}

pruneResult pruneOldItems(const Context& ctx, database::DB& db, const appSettings& s) {
  return pruneOldItems(ctx, storePruneCalls(db), s);
}

}  // namespace tarvo::gui
