/*
 * Runs the settings file through real files in a temporary folder and compares exact bytes, error
 * texts, inodes and permission bits. The fixture supplies one config path per test, and helpers
 * write raw YAML to it or read it back. The tests cover creation from a seed, repairs on load,
 * strict decoding failures, legacy filters, ended contexts and how a save treats an existing file
 * or link. Several also check what must not happen, namely that a load, a refusal or a failure
 * leaves the disk as it was.
 */
#include "appconfig/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/syserror.hpp"
#include "base/version.hpp"
#include "testing/files_testing.hpp"

namespace tarvo::appconfig {
namespace {

namespace fs = std::filesystem;

// A separate copy of the header text, so a change to the one the module writes shows up as a
// mismatch here.
const std::string kHeader =
    "# tarvo application configuration.\n"
    "# Edit settings here, or use the desktop Settings.\n"
    "# Filters are stored as separate YAML files in the filters/ directory.\n";

// The exact bytes expected for a new file: keys in the order Settings::yamlFields visits them,
// indented by four spaces, with no "filters" key. Adding a setting means adding its line here.
const std::string kDefaultFile = kHeader +
                                 "settings:\n"
                                 "    retention_days: 30\n"
                                 "    retention_basis: fetched\n"
                                 "    retention_days_enabled: true\n"
                                 "    max_items_enabled: false\n"
                                 "    max_items_per_source: 100\n"
                                 "    dark: true\n"
                                 "    font_scale: 1\n"
                                 "    load_images: true\n"
                                 "    disable_scripts: true\n"
                                 "    color_theme: tarvo\n"
                                 "    language: en\n"
                                 "    fetch_timeout_seconds: 15\n"
                                 "    parallel_feeds: 5\n"
                                 "    hide_read: false\n"
                                 "    sticky_search: false\n"
                                 "    feed_density: compact\n"
                                 "    scroll_speed: 1\n"
                                 "    user_agent: " +
                                 std::string(DefaultUserAgent) + "\n";

class AppConfig : public ::testing::Test {
 protected:
  // Runs once the members are constructed, so tmp_ is ready here even though dir_ is declared
  // before it.
  void SetUp() override {
    dir_ = tmp_.path();
    path_ = (dir_ / "config.yaml").string();
  }

  // A missing file reads as empty text too, so tests that care whether the file exists ask
  // fs::exists instead.
  static std::string read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Replaces the whole content. The temporary stream closes at the end of the statement, so the
  // text is in the file before the next call reads it.
  void put(const std::string& s) { std::ofstream(path_, std::ios::binary) << s; }
  // The file's identity: a crash-safe write always replaces the inode.
  ino_t inode() const {
    struct stat st {};
    ::stat(path_.c_str(), &st);
    return st.st_ino;
  }

  fs::path dir_;
  tarvo::testing::TempDir tmp_;
  std::string path_;
};

TEST_F(AppConfig, EnsureWritesDefaultsOnceFromAZeroSeed) {
  // The three header lines are 35, 51 and 71 bytes long, newlines included, which makes 157.
  EXPECT_EQ(kHeader.size(), 157u);
  auto first = EnsureContext(Context::Background(), path_, Settings{});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->Created);
  EXPECT_EQ(first->Config.Settings, DefaultSettings());
  EXPECT_EQ(read(path_), kDefaultFile);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The content would be the same after a needless rewrite, so only the inode can show that the
  // second call left the file alone.
  const ino_t before = inode();
  auto second = EnsureContext(Context::Background(), path_, Settings{});
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->Created);
  EXPECT_EQ(inode(), before) << "an existing file was rewritten";
  EXPECT_EQ(second->Config.Settings, DefaultSettings());
}

TEST_F(AppConfig, EnsureCreatesTheMissingFolder) {
  // Two folder levels are missing, so the load fails with a not-found error for the folder rather
  // than the file, and the save has to make both.
  path_ = (dir_ / "new" / "deeper" / "config.yaml").string();
  auto got = EnsureContext(Context::Background(), path_, Settings{});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->Created);
  EXPECT_EQ(read(path_), kDefaultFile);
}

TEST_F(AppConfig, EnsureForcesThemeDarkAndLanguageOnASeed) {
  Settings seed = DefaultSettings();
  seed.Dark = false;
  seed.ColorTheme = "solar";
  seed.Language = "sr";
  // 99 is above the limit of 32 but not zero, so the seed still counts as complete.
  seed.ParallelFeeds = 99;  // written as given; repaired only on the next load
  seed.RetentionDays = 7;
  auto got = EnsureContext(Context::Background(), path_, seed);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->Created);
  const Settings& s = got->Config.Settings;
  EXPECT_EQ(s.ColorTheme, "tarvo");
  EXPECT_TRUE(s.Dark);
  EXPECT_EQ(s.Language, "en");
  EXPECT_EQ(s.ParallelFeeds, 99);
  EXPECT_EQ(s.RetentionDays, 7);
  // Reading the file back shows the repair at work: ParallelFeeds drops to 5, while RetentionDays,
  // which has no range, stays 7.
  auto loaded = Load(path_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Settings.ColorTheme, "tarvo");
  EXPECT_EQ(loaded->Settings.ParallelFeeds, 5);
  EXPECT_EQ(loaded->Settings.RetentionDays, 7);
}

TEST_F(AppConfig, EnsureRefusesAnIncompleteSeed) {
  // Differs from the defaults only in ways the completeness test lets through, so it must be
  // accepted at the end.
  Settings complete = DefaultSettings();
  complete.FontScale = NAN;  // not a number still counts as set
  complete.RetentionDays = 0;  // neither the retention numbers nor the switches are examined
  complete.MaxItemsPerSource = 0;
  complete.Dark = false;
  std::vector<Settings> incomplete;
  {
    // One number set and the rest zero: no longer the all-zero seed that selects the defaults, yet
    // far from complete.
    Settings s;
    s.RetentionDays = 5;
    incomplete.push_back(s);
  }
  // Member pointers blank one field at a time in otherwise complete settings, so each refusal can
  // be traced to that single field.
  for (auto blank : {&Settings::RetentionBasis, &Settings::ColorTheme, &Settings::Language, &Settings::FeedDensity,
                     &Settings::UserAgent}) {
    Settings s = DefaultSettings();
    s.*blank = "";
    incomplete.push_back(s);
  }
  for (auto zero : {&Settings::FontScale, &Settings::ScrollSpeed}) {
    Settings s = DefaultSettings();
    s.*zero = 0;
    incomplete.push_back(s);
  }
  for (auto zero : {&Settings::FetchTimeout, &Settings::ParallelFeeds}) {
    Settings s = DefaultSettings();
    s.*zero = 0;
    incomplete.push_back(s);
  }
  for (const Settings& seed : incomplete) {
    auto got = EnsureContext(Context::Background(), path_, seed);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "incomplete settings: provide a complete Settings value");
    // Also needed by the next round: if a file were left behind, the following call would load it
    // and never look at its seed.
    EXPECT_FALSE(fs::exists(path_));
  }
  auto ok = EnsureContext(Context::Background(), path_, complete);
  ASSERT_TRUE(ok) << ok.error().message();
  // Tested with isnan because a value that is not a number is unequal even to itself. It survives
  // since the result holds the seed as written, not a repaired reload.
  EXPECT_TRUE(std::isnan(ok->Config.Settings.FontScale));
}

TEST_F(AppConfig, EmptyFileLoadsDefaultsAndIsNotRewritten) {
  // An empty document is valid and sets no key, so it counts as an existing file with nothing but
  // defaults, not as a missing one.
  put("");
  const ino_t before = inode();
  auto got = EnsureContext(Context::Background(), path_, Settings{});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(got->Created);
  EXPECT_EQ(got->Config.Settings, DefaultSettings());
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(read(path_), "");
}

TEST_F(AppConfig, LoadRepairsRangesAndBlankTexts) {
  // Each case sets one key and checks one outcome. Limits are tested on both sides: 3600 stays and
  // 3601 falls back to 15, 32 stays and 33 falls back to 5. The blank user agent and the negative
  // retention days come through untouched because repair does not look at them.
  struct Case {
    const char* yaml;  // under "settings"
    void (*check)(const Settings&);
  } cases[] = {
      {"font_scale: 1.6", [](const Settings& s) { EXPECT_FLOAT_EQ(s.FontScale, 1.6f); }},
      {"font_scale: 0.7", [](const Settings& s) { EXPECT_FLOAT_EQ(s.FontScale, 0.7f); }},
      {"font_scale: 1.7", [](const Settings& s) { EXPECT_EQ(s.FontScale, 1.0f); }},
      {"font_scale: .nan", [](const Settings& s) { EXPECT_EQ(s.FontScale, 1.0f); }},
      {"scroll_speed: 0.5", [](const Settings& s) { EXPECT_EQ(s.ScrollSpeed, 0.5f); }},
      {"scroll_speed: 4", [](const Settings& s) { EXPECT_EQ(s.ScrollSpeed, 4.0f); }},
      {"scroll_speed: 4.01", [](const Settings& s) { EXPECT_EQ(s.ScrollSpeed, 1.0f); }},
      {"scroll_speed: -.inf", [](const Settings& s) { EXPECT_EQ(s.ScrollSpeed, 1.0f); }},
      {"fetch_timeout_seconds: 3600", [](const Settings& s) { EXPECT_EQ(s.FetchTimeout, 3600); }},
      {"fetch_timeout_seconds: 3601", [](const Settings& s) { EXPECT_EQ(s.FetchTimeout, 15); }},
      {"fetch_timeout_seconds: 0", [](const Settings& s) { EXPECT_EQ(s.FetchTimeout, 15); }},
      {"parallel_feeds: 32", [](const Settings& s) { EXPECT_EQ(s.ParallelFeeds, 32); }},
      {"parallel_feeds: 33", [](const Settings& s) { EXPECT_EQ(s.ParallelFeeds, 5); }},
      {"parallel_feeds: 0", [](const Settings& s) { EXPECT_EQ(s.ParallelFeeds, 5); }},
      {"language: '   '", [](const Settings& s) { EXPECT_EQ(s.Language, "en"); }},
      {"language: ' sr '", [](const Settings& s) { EXPECT_EQ(s.Language, " sr "); }},
      {"feed_density: ''", [](const Settings& s) { EXPECT_EQ(s.FeedDensity, "compact"); }},
      {"feed_density: ' roomy'", [](const Settings& s) { EXPECT_EQ(s.FeedDensity, " roomy"); }},
      {"user_agent: ''", [](const Settings& s) { EXPECT_EQ(s.UserAgent, ""); }},
      {"retention_days: -4", [](const Settings& s) { EXPECT_EQ(s.RetentionDays, -4); }},
      {"dark: false", [](const Settings& s) {
         EXPECT_FALSE(s.Dark);
         EXPECT_EQ(s.RetentionDays, 30);  // keys left out keep their defaults
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const std::string file = std::string("settings:\n  ") + c.yaml + "\n";
    put(file);
    auto got = Load(path_);
    ASSERT_TRUE(got) << got.error().message();
    c.check(got->Settings);
    // Repairs live only in memory, so the bad value must still be in the file after the load.
    EXPECT_EQ(read(path_), file) << "a load wrote the file";
  }
}

TEST_F(AppConfig, StrictDecodingFailuresNameThePath) {
  // The second member is the full cause expected after the path prefix; a null one means that only
  // the prefix is checked.
  const std::pair<const char*, const char*> cases[] = {
      {"settings:\n  colour: red\n",
       "yaml: unmarshal errors:\n  line 2: field colour not found in type appconfig::Settings"},
      {"theme: dark\n", "yaml: unmarshal errors:\n  line 1: field theme not found in type appconfig::fileConfig"},
      {"settings:\n  parallel_feeds: many\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `many` into int"},
      {"settings: [1]\n", nullptr},
      {"settings: {\n", nullptr},
  };
  for (auto [yaml, cause] : cases) {
    SCOPED_TRACE(yaml);
    put(yaml);
    auto got = Load(path_);
    ASSERT_FALSE(got);
    const std::string prefix = "parse " + path_ + ": ";
    EXPECT_TRUE(got.error().message().starts_with(prefix)) << got.error().message();
    if (cause) {
      EXPECT_EQ(got.error().message(), prefix + cause);
    }
    // A broken file is never replaced.
    auto ensured = EnsureContext(Context::Background(), path_, Settings{});
    ASSERT_FALSE(ensured);
    // The same text as from Load shows that the decoding error passes through unwrapped and is not
    // taken for a missing file.
    EXPECT_EQ(ensured.error().message(), got.error().message());
    EXPECT_EQ(read(path_), yaml);
  }
}

TEST_F(AppConfig, ReadErrorsAreReturnedUnchanged) {
  auto missing = Load(path_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().message(), "open " + path_ + ": no such file or directory");

  // A folder at the path fails on reading, not on opening, so the error is not a not-found one and
  // nothing may be created in its place.
  fs::create_directories(path_);  // a folder where the file should be
  auto ensured = EnsureContext(Context::Background(), path_, Settings{});
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().message(), "read " + path_ + ": is a directory");
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(AppConfig, LegacyFiltersAreReadLenientlyAndNeverWritten) {
  put(
      "settings:\n"
      "  hide_read: true\n"
      "filters:\n"
      "  - key: ' Sport '\n"
      "    label: Sport\n"
      "    include: [tenis, fudbal]\n"
      "    colour: red\n"  // unknown keys inside an entry are passed over
      "  - key: shape\n"
      "    rules: not-a-list\n"
      "  - key: empty\n"
      "    label: Empty\n");
  auto got = Load(path_);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->Settings.HideRead);
  // Of three entries only the first survives. "shape" fails to decode because its rules are not a
  // list, and "empty" decodes but has nothing to match with, so validation rejects it.
  ASSERT_EQ(got->LegacyFilters.size(), 1u);
  const rules::Group& g = got->LegacyFilters[0];
  // As decoded, not normalised.
  EXPECT_EQ(g.Key, " Sport ");
  EXPECT_EQ(g.Include, (std::vector<std::string>{"tenis", "fudbal"}));
  EXPECT_TRUE(g.Rules.empty());

  // Saving over the file it was loaded from removes the old list for good, so a caller has to move
  // LegacyFilters elsewhere before this step.
  ASSERT_TRUE(got->Save(path_));
  const std::string saved = read(path_);
  EXPECT_EQ(saved.find("filters:"), std::string::npos) << saved;
  EXPECT_NE(saved.find("    hide_read: true\n"), std::string::npos);
  auto again = Load(path_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->LegacyFilters.empty());
}

TEST_F(AppConfig, EndedContextStopsEveryOperation) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before any call, so the first context check in each operation must stop it.
  cancel();
  Config cfg;
  cfg.Settings = DefaultSettings();
  auto saved = cfg.SaveContext(ctx, path_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "context canceled");
  EXPECT_FALSE(fs::exists(path_));
  auto ensured = EnsureContext(ctx, path_, Settings{});
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().message(), "context canceled");
  EXPECT_FALSE(fs::exists(path_));
  // Gives the load a file it could read, so that the cancelled context is the only reason left for
  // it to fail.
  put("");
  auto loaded = LoadContext(ctx, path_);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(Is(loaded.error(), ErrCanceled()));
}

TEST_F(AppConfig, SaveKeepsPermissionBitsAndRefusesALink) {
  Config cfg;
  cfg.Settings = DefaultSettings();
  ASSERT_TRUE(cfg.Save(path_));
  ::chmod(path_.c_str(), 0640);
  cfg.Settings.HideRead = true;
  ASSERT_TRUE(cfg.Save(path_));
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const std::string real = (dir_ / "real.yaml").string();
  std::ofstream(real) << "keep";
  // The link can be created only once the regular file has made way for it.
  fs::remove(path_);
  fs::create_symlink(real, path_);
  auto saved = cfg.Save(path_);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("write config: refuse to write through symlink: "))
      << saved.error().message();
  // The refusal has to come before any write, so the file behind the link keeps its text.
  EXPECT_EQ(read(real), "keep");
}

}  // namespace
}  // namespace tarvo::appconfig
