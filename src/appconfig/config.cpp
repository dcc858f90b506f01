/*
 * Loads, repairs, creates and saves the YAML settings file. A load decodes strictly on top of the
 * built-in defaults, so keys left out keep their default values, then repairs bad values and picks
 * out the usable legacy filter entries. Ensuring tries that load first and goes on to build and
 * save a new file only when the load failed because nothing was there. Saving uses the same file
 * shape but leaves the filter list empty, which keeps that key out of the output.
 */
#include "appconfig/config.hpp"

#include "atomicfile/atomicfile.hpp"
#include "base/fileio.hpp"
#include "base/filepath.hpp"
#include "base/syserror.hpp"
#include "base/version.hpp"
#include "text/text.hpp"

namespace tarvo::appconfig {

// The shape of the file. Outside the anonymous namespace so that decoding
// errors name it plainly.
struct fileConfig {
  appconfig::Settings Settings;
  std::vector<yamlutil::Node> Filters;  // legacy entries, taken raw

  template <class V>
  void yamlFields(V& v) {
    v("settings", Settings);
    v("filters", Filters, yamlutil::OmitEmpty);
  }
};

namespace {

constexpr std::string_view kHeader =
    "# tarvo application configuration.\n"
    "# Edit settings here, or use the desktop Settings.\n"
    "# Filters are stored as separate YAML files in the filters/ directory.\n";

// Written so that a value that is not a number fails the test.
bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

// The bounds are inclusive: a FontScale of 1.6 stays, 1.7 becomes 1. The retention values,
// ColorTheme and UserAgent pass unchecked, and a text that is not blank keeps its surrounding
// spaces.
void repair(Settings& s) {
  if (text::IsBlank(s.Language)) s.Language = "en";
  if (text::IsBlank(s.FeedDensity)) s.FeedDensity = "compact";
  if (!within(s.FontScale, 0.7f, 1.6f)) s.FontScale = 1;
  if (!within(s.ScrollSpeed, 0.5f, 4.0f)) s.ScrollSpeed = 1;
  if (s.FetchTimeout < 1 || s.FetchTimeout > 3600) s.FetchTimeout = 15;
  if (s.ParallelFeeds < 1 || s.ParallelFeeds > 32) s.ParallelFeeds = 5;
}

// A legacy entry is kept as decoded when it decodes leniently and
// validates on its own.
std::vector<rules::Group> legacyFilters(const std::vector<yamlutil::Node>& nodes) {
  std::vector<rules::Group> out;
  for (const yamlutil::Node& n : nodes) {
    rules::Group g;
    if (!yamlutil::DecodeNode(n, g)) continue;
    // Called only for its verdict; what is kept is the decoded group, and entries are not compared
    // with one another.
    if (!rules::New({g})) continue;
    out.push_back(std::move(g));
  }
  return out;
}

// Every text set and every number that has no usable zero set (a float
// that is not a number counts as set).
bool settingsComplete(const Settings& s) {
  return !s.RetentionBasis.empty() && !s.ColorTheme.empty() && !s.Language.empty() && !s.FeedDensity.empty() &&
         !s.UserAgent.empty() && s.FontScale != 0 && s.FetchTimeout != 0 && s.ParallelFeeds != 0 &&
         s.ScrollSpeed != 0;
}

}  // namespace

// These values lie inside the ranges repair accepts, and repair falls back to the same ones, so
// change both together.
Settings DefaultSettings() {
  Settings s;
  s.RetentionDays = 30;
  s.RetentionBasis = "fetched";
  s.RetentionDaysEnabled = true;
  s.MaxItemsEnabled = false;
  s.MaxItemsPerSource = 100;
  s.Dark = true;
  s.FontScale = 1;
  s.LoadImages = true;
  s.DisableScripts = true;
  s.ColorTheme = "tarvo";
  s.Language = "en";
  s.FetchTimeout = 15;
  s.ParallelFeeds = 5;
  s.HideRead = false;
  s.StickySearch = false;
  s.FeedDensity = "compact";
  s.ScrollSpeed = 1;
  s.UserAgent = DefaultUserAgent;
  return s;
}

Result<Config> LoadContext(const Context& ctx, const std::string& path) {
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  auto data = ReadFile(path, yamlutil::kMaxDocumentBytes);
  if (!data) return Fail(data.error());
  fileConfig file;
  file.Settings = DefaultSettings();
  if (auto st = yamlutil::DecodeStrict(*data, file); !st) return Fail(Wrap("parse " + path, st.error()));
  repair(file.Settings);
  Config cfg;
  cfg.Settings = std::move(file.Settings);
  cfg.LegacyFilters = legacyFilters(file.Filters);
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  return cfg;
}

Result<Config> Load(const std::string& path) { return LoadContext(Context::Background(), path); }

Result<Ensured> EnsureContext(const Context& ctx, const std::string& path, const Settings& seed) {
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  auto loaded = LoadContext(ctx, path);
  if (loaded) {
    if (auto st = ctx.Check(); !st) return Fail(st.error());
    return Ensured{std::move(*loaded), false};
  }
  // Only a missing file or folder is created; anything else is left alone.
  if (!IsNotExist(loaded.error())) return Fail(loaded.error());

  Settings s;
  // Only a seed with no field set selects the defaults. One with just RetentionDays = 5 is not
  // zero, so it goes on to the completeness test and is refused.
  if (seed == Settings{}) {
    s = DefaultSettings();
  } else if (!settingsComplete(seed)) {
    return Fail("incomplete settings: provide a complete Settings value");
  } else {
    s = seed;
  }
  // Set after the seed is chosen so that they override a complete seed too. Its other values are
  // written as given: ParallelFeeds 99 goes to disk and becomes 5 at the next load.
  s.ColorTheme = "tarvo";
  s.Dark = true;
  s.Language = "en";
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  Config cfg;
  cfg.Settings = std::move(s);
  if (auto st = cfg.SaveContext(ctx, path); !st) return Fail(st.error());
  return Ensured{std::move(cfg), true};
}

Status Config::SaveContext(const Context& ctx, const std::string& path) const {
  if (auto st = ctx.Check(); !st) return st;
  fileConfig file;
  file.Settings = Settings;
  auto yaml = yamlutil::Encode(file);
  if (!yaml) return Fail(Wrap("encode config", yaml.error()));
  std::string data(kHeader);
  data += *yaml;
  // The last chance to stop before the disk is touched.
  if (auto st = ctx.Check(); !st) return st;
  if (auto st = atomicfile::WriteWithin(path, data, 0600, filepath::Dir(path)); !st) {
    return Fail(Wrap("write config", st.error()));
  }
  return {};
}

Status Config::Save(const std::string& path) const { return SaveContext(Context::Background(), path); }

}  // namespace tarvo::appconfig
