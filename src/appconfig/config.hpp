// "config.yaml": the application settings. Read strictly over built-in
// defaults with a few silent repairs, created on first use, written
// crash-safely. A legacy top-level "filters" list is read so that callers
// can move it into the filter store; it is never written back.
#pragma once

#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "rules/rules.hpp"
#include "yamlutil/yaml.hpp"

namespace tarvo::appconfig {

struct Settings {
  int RetentionDays = 0;
  std::string RetentionBasis;
  bool RetentionDaysEnabled = false;
  bool MaxItemsEnabled = false;
  int MaxItemsPerSource = 0;
  bool Dark = false;
  float FontScale = 0;
  bool LoadImages = false;
  bool DisableScripts = false;
  std::string ColorTheme;
  std::string Language;
  int FetchTimeout = 0;  // seconds
  int ParallelFeeds = 0;
  bool HideRead = false;
  bool StickySearch = false;
  std::string FeedDensity;
  float ScrollSpeed = 0;
  std::string UserAgent;

  friend bool operator==(const Settings&, const Settings&) = default;

  template <class V>
  void yamlFields(V& v) {
    v("retention_days", RetentionDays);
    v("retention_basis", RetentionBasis);
    v("retention_days_enabled", RetentionDaysEnabled);
    v("max_items_enabled", MaxItemsEnabled);
    v("max_items_per_source", MaxItemsPerSource);
    v("dark", Dark);
    v("font_scale", FontScale);
    v("load_images", LoadImages);
    v("disable_scripts", DisableScripts);
    v("color_theme", ColorTheme);
    v("language", Language);
    v("fetch_timeout_seconds", FetchTimeout);
    v("parallel_feeds", ParallelFeeds);
    v("hide_read", HideRead);
    v("sticky_search", StickySearch);
    v("feed_density", FeedDensity);
    v("scroll_speed", ScrollSpeed);
    v("user_agent", UserAgent);
  }
};

// The built-in defaults (the user agent is DefaultUserAgent).
Settings DefaultSettings();

struct Config {
  appconfig::Settings Settings;
  // Usable entries of the legacy "filters" list, as decoded; never written.
  std::vector<rules::Group> LegacyFilters;

  // Writes the settings (only) to `path`: the comment header, then YAML;
  // mode 0600 for a new file, the path's folder as trusted root.
  Status SaveContext(const Context& ctx, const std::string& path) const;
  Status Save(const std::string& path) const;
};

// Reads `path` over the defaults. A read error (a missing file included)
// is returned unchanged; a decoding error is "parse <path>: <cause>".
// Out-of-range numbers and blank texts are repaired silently; unusable
// legacy filter entries are dropped silently. Never writes the file.
Result<Config> LoadContext(const Context& ctx, const std::string& path);
Result<Config> Load(const std::string& path);

struct Ensured {
  appconfig::Config Config;
  bool Created = false;  // the file did not exist and was written
};

// Loads `path`; when the file (or its folder) is missing, writes one made
// from `seed` (the defaults when the seed is all zero; otherwise the seed
// must be complete) with the built-in theme, dark mode and English forced.
// A file that exists but cannot be read or parsed is never overwritten.
Result<Ensured> EnsureContext(const Context& ctx, const std::string& path, const Settings& seed);

}  // namespace tarvo::appconfig
