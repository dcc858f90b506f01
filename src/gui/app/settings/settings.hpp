// The desktop's working settings: the same 18 fields as the "settings"
// block of "config.yaml", their ranges and fallbacks, the legacy preference
// store that seeds a new "config.yaml", and retention pruning.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "appconfig/config.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "database/database.hpp"

class QSettings;

namespace tarvo::gui {

struct appSettings {
  int64_t retentionDays = 0;
  std::string retentionBasis;  // "published" or "fetched"
  bool retentionDaysEnabled = false;
  bool maxItemsEnabled = false;
  int64_t maxItemsPerSource = 0;
  bool dark = false;
  float fontScale = 0;
  bool loadImages = false;
  bool disableScripts = false;
  std::string colorTheme;  // a colour-theme key, or "season"
  std::string language;    // "sr" or "en"
  int64_t fetchTimeout = 0;  // seconds
  int64_t parallelFeeds = 0;
  bool hideRead = false;
  bool stickySearch = false;
  std::string feedDensity;  // "compact", "medium" or "large"
  float scrollSpeed = 0;
  std::string userAgent;

  bool operator==(const appSettings&) const = default;
};

// Repairs every field that is out of its range, in place (a NaN scale
// becomes 1). The five display flags are never changed.
void normalizeSettings(appSettings& s);

// The colour-theme check `normalizeSettings` uses; the theme registry
// installs its lookup at start-up (the settings model sits below it). Until
// then only the built-in keys count as registered.
void setColorThemeRegistered(bool (*registered)(std::string_view key));

// The settings of the legacy preference store (18 keys, each with its
// fallback; a value of the wrong type, or an integer outside int, takes the
// fallback), normalised. Only reads the store.
appSettings loadSettings(const QSettings& prefs);

// Field-by-field copies between the two records.
appconfig::Settings configSettings(const appSettings& s);
appSettings settingsFromConfig(const appconfig::Settings& s);

// Whether the retention policy differs (days, basis, the two switches, the cap).
bool prunePolicyChanged(const appSettings& a, const appSettings& b);

// The two store calls a prune makes, replaceable in tests.
struct pruneCalls {
  std::function<Result<int64_t>(const Context&, int64_t days, std::string_view basis)> pruneOldBy;
  std::function<Result<int64_t>(const Context&, int64_t perFeed)> pruneExcessPerFeed;
};
pruneCalls storePruneCalls(database::DB& db);

// What a prune removed, and its error: a prune that failed part-way may
// still have removed items.
struct pruneResult {
  int64_t removed = 0;
  std::optional<Error> err;
};

// Age pruning when enabled, then the per-source cap when enabled. An age
// failure stops before the cap (0 and the error); a cap failure returns the
// count removed so far with its error. Neither enabled: no call at all.
pruneResult pruneOldItems(const Context& ctx, const pruneCalls& calls, const appSettings& s);
pruneResult pruneOldItems(const Context& ctx, database::DB& db, const appSettings& s);

}  // namespace tarvo::gui
