/*
 * Checks how a settings record is repaired, read from the older key-value store, copied to and
 * from the config, and applied to pruning. The table tests start from a known record, change a few
 * fields, run the code and compare the whole record, so a change to an unrelated field fails too.
 * valid() is the base for repairs and pruning, fallbacks() the base for loading. The last tests
 * put a desktop on a temporary sources.yaml with a faked prune call, and one of them changes the
 * settings while a prune is still running on another thread.
 */
#include "gui/app/settings/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSettings>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/version.hpp"
#include "gui/app/desktop.hpp"
#include "gui/testing/files.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A record in which every field is inside its range.
appSettings valid() {
  appSettings s;
  // Equals the number a repair puts in, so the retention 0 and negative cases show their effect in
  // retentionDaysEnabled and not in the day count.
  s.retentionDays = 30;
  // The basis, cap, font scale, theme, language, timeout, feed count, density, scroll speed and
  // user agent differ from their repair values, so a repair made by mistake shows up as a
  // difference.
  s.retentionBasis = "published";
  s.retentionDaysEnabled = true;
  s.maxItemsEnabled = true;
  s.maxItemsPerSource = 50;
  s.dark = true;
  s.fontScale = 1.2f;
  s.loadImages = false;
  s.disableScripts = true;
  s.colorTheme = "nord";
  s.language = "sr";
  s.fetchTimeout = 20;
  s.parallelFeeds = 8;
  s.hideRead = true;
  s.stickySearch = true;
  s.feedDensity = "medium";
  s.scrollSpeed = 2;
  s.userAgent = "agent/1";
  return s;
}

// A row edits one copy of valid() through given and normalises it, then edits a second copy
// through want; the two records must end up equal.
TEST(Settings, Normalize) {
  // Ordered comparisons with NaN are false, so a check written as "below the minimum or above the
  // maximum" would let it through; the NaN rows guard against that.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string name;
    std::function<void(appSettings&)> given;
    std::function<void(appSettings&)> want;  // applied to valid() for the expected record
  };
  // Limits are tried from both sides. Retention is capped: 365000 stays and 365001 becomes 365000.
  // Timeout and feed count return to a default instead: 3600 stays but 3601 gives 15, 32 stays but
  // 33 gives 5. The font limits have to be compared as float: 1.6f is about 1.60000002 and 0.7f
  // about 0.69999999, so against the double values 1.6 and 0.7 both would count as outside and
  // become 1.
  const Case cases[] = {
      {"a valid record stays", [](appSettings&) {}, [](appSettings&) {}},
      {"display flags are never changed",
       [](appSettings& s) { s.dark = false, s.loadImages = true, s.disableScripts = false, s.hideRead = false; },
       [](appSettings& s) { s.dark = false, s.loadImages = true, s.disableScripts = false, s.hideRead = false; }},
      {"retention 0 switches age pruning off", [](appSettings& s) { s.retentionDays = 0; },
       [](appSettings& s) { s.retentionDays = 30, s.retentionDaysEnabled = false; }},
      {"negative retention", [](appSettings& s) { s.retentionDays = -4; },
       [](appSettings& s) { s.retentionDays = 30, s.retentionDaysEnabled = false; }},
      {"retention bounds stay", [](appSettings& s) { s.retentionDays = 365000; },
       [](appSettings& s) { s.retentionDays = 365000; }},
      {"retention above the bound is capped", [](appSettings& s) { s.retentionDays = 365001; },
       [](appSettings& s) { s.retentionDays = 365000; }},
      {"basis fetched stays", [](appSettings& s) { s.retentionBasis = "fetched"; },
       [](appSettings& s) { s.retentionBasis = "fetched"; }},
      {"basis compared exactly", [](appSettings& s) { s.retentionBasis = "Published"; },
       [](appSettings& s) { s.retentionBasis = "fetched"; }},
      {"cap 0 switches the cap off", [](appSettings& s) { s.maxItemsPerSource = 0; },
       [](appSettings& s) { s.maxItemsPerSource = 100, s.maxItemsEnabled = false; }},
      {"cap has no upper bound", [](appSettings& s) { s.maxItemsPerSource = 1'000'000'000'000; },
       [](appSettings& s) { s.maxItemsPerSource = 1'000'000'000'000; }},
      {"font scale 1.6 stays", [](appSettings& s) { s.fontScale = 1.6f; }, [](appSettings& s) { s.fontScale = 1.6f; }},
      {"font scale 0.7 stays", [](appSettings& s) { s.fontScale = 0.7f; }, [](appSettings& s) { s.fontScale = 0.7f; }},
      {"font scale 1.7", [](appSettings& s) { s.fontScale = 1.7f; }, [](appSettings& s) { s.fontScale = 1; }},
      {"font scale NaN", [nan](appSettings& s) { s.fontScale = nan; }, [](appSettings& s) { s.fontScale = 1; }},
      {"font scale infinite", [inf](appSettings& s) { s.fontScale = inf; }, [](appSettings& s) { s.fontScale = 1; }},
      {"season theme stays", [](appSettings& s) { s.colorTheme = "season"; },
       [](appSettings& s) { s.colorTheme = "season"; }},
      {"unknown theme", [](appSettings& s) { s.colorTheme = "no-such-theme"; },
       [](appSettings& s) { s.colorTheme = "tarvo"; }},
      {"theme keys compared exactly", [](appSettings& s) { s.colorTheme = "Nord"; },
       [](appSettings& s) { s.colorTheme = "tarvo"; }},
      {"language EN", [](appSettings& s) { s.language = "EN"; }, [](appSettings& s) { s.language = "en"; }},
      {"language blank", [](appSettings& s) { s.language = ""; }, [](appSettings& s) { s.language = "en"; }},
      {"density large stays", [](appSettings& s) { s.feedDensity = "large"; },
       [](appSettings& s) { s.feedDensity = "large"; }},
      {"density unknown", [](appSettings& s) { s.feedDensity = "Large"; },
       [](appSettings& s) { s.feedDensity = "compact"; }},
      {"scroll 0.5 stays", [](appSettings& s) { s.scrollSpeed = 0.5f; }, [](appSettings& s) { s.scrollSpeed = 0.5f; }},
      {"scroll 4 stays", [](appSettings& s) { s.scrollSpeed = 4; }, [](appSettings& s) { s.scrollSpeed = 4; }},
      {"scroll 0.4", [](appSettings& s) { s.scrollSpeed = 0.4f; }, [](appSettings& s) { s.scrollSpeed = 1; }},
      {"scroll NaN", [nan](appSettings& s) { s.scrollSpeed = nan; }, [](appSettings& s) { s.scrollSpeed = 1; }},
      {"timeout 0", [](appSettings& s) { s.fetchTimeout = 0; }, [](appSettings& s) { s.fetchTimeout = 15; }},
      {"timeout 3601", [](appSettings& s) { s.fetchTimeout = 3601; }, [](appSettings& s) { s.fetchTimeout = 15; }},
      {"timeout 3600 stays", [](appSettings& s) { s.fetchTimeout = 3600; },
       [](appSettings& s) { s.fetchTimeout = 3600; }},
      {"parallel 33", [](appSettings& s) { s.parallelFeeds = 33; }, [](appSettings& s) { s.parallelFeeds = 5; }},
      {"parallel 0", [](appSettings& s) { s.parallelFeeds = 0; }, [](appSettings& s) { s.parallelFeeds = 5; }},
      {"parallel 32 stays", [](appSettings& s) { s.parallelFeeds = 32; }, [](appSettings& s) { s.parallelFeeds = 32; }},
      {"blank user agent", [](appSettings& s) { s.userAgent = " \t "; },
       [](appSettings& s) { s.userAgent = DefaultUserAgent; }},
      {"user agent trimmed", [](appSettings& s) { s.userAgent = "  my agent\t"; },
       [](appSettings& s) { s.userAgent = "my agent"; }},
  };
  for (const auto& c : cases) {
    appSettings got = valid();
    c.given(got);
    normalizeSettings(got);
    // Built from a fresh valid() and not from got, so a field that normalisation changed without
    // being asked cannot slip into the expectation.
    appSettings want = valid();
    c.want(want);
    EXPECT_EQ(got, want) << c.name;
  }
}

// A custom theme from the themes folder survives normalisation once the
// registry's lookup is installed; unknown keys still fall back.
TEST(NormalizeSettings, ColorThemeFollowsTheInstalledRegistry) {
  // The lookup is shared state that normalizeSettings consults, not an argument. This one knows
  // two keys, so the otherwise accepted "nord" becomes unknown while it is installed.
  setColorThemeRegistered([](std::string_view key) { return key == "tarvo" || key == "my-theme"; });
  appSettings s = valid();
  s.colorTheme = "my-theme";
  normalizeSettings(s);
  EXPECT_EQ(s.colorTheme, "my-theme");
  s.colorTheme = "nord";
  normalizeSettings(s);
  EXPECT_EQ(s.colorTheme, "tarvo");
  // Has to be undone before the test ends: valid() uses "nord", so later tests that normalise or
  // load themes would see it replaced by "tarvo". The last check proves that the built-in keys are
  // back.
  setColorThemeRegistered(nullptr);
  s.colorTheme = "nord";
  normalizeSettings(s);
  EXPECT_EQ(s.colorTheme, "nord");
}

using testing::slurp;
using testing::spit;

// Owns a fresh folder for the length of a scope and deletes it with its contents.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string of our own.
    // path_ is set only on success, which keeps the destructor from removing a folder this object
    // did not create.
    std::string tmpl = (fs::temp_directory_path() / "tarvo-gui-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes the text as prefs.conf and loads it. Naming the file and IniFormat explicitly keeps the
// test away from the user's own settings store.
appSettings loadFromIni(const TempDir& dir, std::string_view ini) {
  const fs::path file = dir.path() / "prefs.conf";
  spit(file, ini);
  const QSettings prefs(QString::fromStdString(file.string()), QSettings::IniFormat);
  return loadSettings(prefs);
}

// The fallbacks, normalised.
appSettings fallbacks() {
  // maxItemsEnabled, hideRead and stickySearch are not assigned here and keep what a new
  // appSettings holds.
  appSettings s;
  s.retentionDays = 30;
  s.retentionBasis = "fetched";
  s.retentionDaysEnabled = true;
  s.maxItemsPerSource = 100;
  s.dark = true;
  s.fontScale = 1;
  s.loadImages = true;
  s.disableScripts = true;
  s.colorTheme = "tarvo";
  s.language = "en";
  s.fetchTimeout = 15;
  s.parallelFeeds = 5;
  s.feedDensity = "compact";
  s.scrollSpeed = 1;
  s.userAgent = DefaultUserAgent;
  return s;
}

// Rows give the store's text and the difference from fallbacks(). loadSettings is expected to
// return a record already normalised, so out-of-range values appear here in their repaired form.
TEST(Settings, LoadFromTheLegacyStore) {
  struct Case {
    std::string name;
    // QSettings reads the [General] section as keys without a group, which is why the rows put
    // plain key names under it.
    std::string ini;
    std::function<void(appSettings&)> want;  // applied to fallbacks()
  };
  // Type and range are separate steps. 2147483647 still fits an int, so as retention it is read
  // and then capped to 365000, while the item cap, having no upper limit, keeps it. 2147483648 is
  // one too many and counts as unreadable: retention becomes the fallback 30, not 365000. An
  // unquoted comma makes QSettings return a list, so "a, b" is not a text; the quoted agent keeps
  // its blanks until normalisation trims them.
  const Case cases[] = {
      {"an empty store gives the fallbacks", "", [](appSettings&) {}},
      {"retention 0 without its switch: 30 days, switched off", "[General]\nretention_days=0\n",
       [](appSettings& s) { s.retentionDaysEnabled = false; }},
      {"retention 0 with its switch on: still off", "[General]\nretention_days=0\nretention_days_enabled=true\n",
       [](appSettings& s) { s.retentionDaysEnabled = false; }},
      {"a positive retention switches age pruning on by default", "[General]\nretention_days=90\n",
       [](appSettings& s) { s.retentionDays = 90; }},
      {"theme light", "[General]\ntheme=light\n", [](appSettings& s) { s.dark = false; }},
      {"theme compared exactly", "[General]\ntheme=Dark\n", [](appSettings& s) { s.dark = false; }},
      {"every key read",
       "[General]\nretention_days=7\nretention_basis=published\nretention_days_enabled=false\n"
       "max_items_enabled=true\nmax_items_per_source=250\ntheme=light\nfont_scale=1.5\nload_images=false\n"
       "disable_scripts=false\ncolor_theme=season\nlanguage=sr\nfetch_timeout_seconds=60\nparallel_feeds=9\n"
       "hide_read=true\nsticky_search=true\nfeed_density=large\nscroll_speed=2.5\nuser_agent=\"  agent/2 \"\n",
       [](appSettings& s) {
         // Every value that fallbacks() assigns is changed by this row, so a key that is skipped
         // or misspelled in the loader leaves a visible difference.
         s.retentionDays = 7, s.retentionBasis = "published", s.retentionDaysEnabled = false;
         s.maxItemsEnabled = true, s.maxItemsPerSource = 250, s.dark = false, s.fontScale = 1.5f;
         s.loadImages = false, s.disableScripts = false, s.colorTheme = "season", s.language = "sr";
         s.fetchTimeout = 60, s.parallelFeeds = 9, s.hideRead = true, s.stickySearch = true;
         s.feedDensity = "large", s.scrollSpeed = 2.5f, s.userAgent = "agent/2";
       }},
      {"values of the wrong type take their fallbacks",
       "[General]\nretention_days=soon\nmax_items_enabled=yes\nfont_scale=big\nload_images=1\n"
       "fetch_timeout_seconds=12.5\nuser_agent=a, b\n",
       [](appSettings&) {}},
      {"integers outside int take their fallbacks",
       "[General]\nretention_days=2147483648\nmax_items_per_source=-2147483649\nparallel_feeds=99999999999\n",
       [](appSettings&) {}},
      {"int bounds are integers", "[General]\nretention_days=2147483647\nmax_items_per_source=2147483647\n",
       [](appSettings& s) { s.retentionDays = 365000, s.maxItemsPerSource = 2147483647; }},
      {"out-of-range values are repaired", "[General]\nfont_scale=1.7\nscroll_speed=0.4\nparallel_feeds=33\n",
       [](appSettings&) {}},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so neither the file nor anything QSettings keeps for that file
    // name carries over from the row before.
    TempDir dir;
    appSettings want = fallbacks();
    c.want(want);
    EXPECT_EQ(loadFromIni(dir, c.ini), want) << c.name;
  }
}

// Loading must leave the older store untouched: same bytes, same modification time and no
// additional file beside it.
TEST(Settings, LoadNeverWritesTheStore) {
  TempDir dir;
  const fs::path file = dir.path() / "tarvo.conf";
  const std::string fixture = slurp(fs::path(TARVO_TESTDATA) / "legacy_prefs.ini");
  // An empty fixture would make the byte comparison below pass without proving much.
  ASSERT_FALSE(fixture.empty());
  spit(file, fixture);
  // The owner keeps write permission, so an unchanged file shows that nothing was written and not
  // that a write was refused.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  const auto mtime = fs::last_write_time(file);
  {
    // Not const, so sync() can be called. The inner scope matters as well: QSettings writes
    // pending changes in its destructor, and the checks have to come after that.
    QSettings prefs(QString::fromStdString(file.string()), QSettings::IniFormat);
    appSettings s = loadSettings(prefs);
    // Shows that the fixture's values were really read; a load that found no file would leave the
    // bytes unchanged too.
    EXPECT_EQ(s.parallelFeeds, 7);
    EXPECT_FALSE(s.retentionDaysEnabled);
    prefs.sync();
  }
  EXPECT_EQ(slurp(file), fixture);
  EXPECT_EQ(fs::last_write_time(file), mtime);
  // Compares the whole folder listing, so a lock file or temporary file left behind by a write
  // would be noticed.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"tarvo.conf"});
}

// A valid record must survive the trip to the config form and back. The working cap is 64 bits
// wide and the config's is an int, so 1'000'000'000'000 is limited to 2147483647 instead of
// wrapping round.
TEST(Settings, CopiesBetweenConfigAndWorkingSettings) {
  const appSettings s = valid();
  EXPECT_EQ(settingsFromConfig(configSettings(s)), s);
  appSettings huge = s;
  huge.maxItemsPerSource = 1'000'000'000'000;
  EXPECT_EQ(configSettings(huge).MaxItemsPerSource, std::numeric_limits<int>::max());
}

// Fake store calls that record what they were asked.
struct fakeStore {
  std::vector<std::string> calls;
  Result<int64_t> age = 0;
  Result<int64_t> cap = 0;
  // The returned functions hold a pointer to this object, so the fakeStore has to stay in place
  // and alive for as long as they are used.
  pruneCalls calls_() {
    return {[this](const Context&, int64_t days, std::string_view basis) {
              calls.push_back("age " + std::to_string(days) + " " + std::string(basis));
              return age;
            },
            [this](const Context&, int64_t perFeed) {
              calls.push_back("cap " + std::to_string(perFeed));
              return cap;
            }};
  }
};

// Age pruning runs before the cap, and the calls are compared as a list, so the order counts as
// well as the arguments. "30 published" and "50" come from valid().
TEST(Settings, PruneOldItems) {
  struct Case {
    std::string name;
    bool age, cap;
    Result<int64_t> ageResult, capResult;
    std::vector<std::string> wantCalls;
    int64_t wantRemoved;
    std::string wantErr;
  };
  // An error stops what follows but keeps what was already removed: if age fails, the cap is not
  // asked for and the count is 0; if the cap fails after age removed 12, the result carries both
  // 12 and the error. With both succeeding, 7 and 4 give 11.
  const Case cases[] = {
      {"both off: no store call", false, false, 5, 5, {}, 0, ""},
      {"age only", true, false, 7, 5, {"age 30 published"}, 7, ""},
      {"cap only", false, true, 7, 4, {"cap 50"}, 4, ""},
      {"both add up", true, true, 7, 4, {"age 30 published", "cap 50"}, 11, ""},
      {"age fails: no cap, nothing counted", true, true, Fail("age broke"), 4, {"age 30 published"}, 0,
       "age broke"},
      {"cap fails after the age prune", true, true, 12, Fail("cap broke"), {"age 30 published", "cap 50"}, 12,
       "cap broke"},
  };
  for (const auto& c : cases) {
    fakeStore store;
    store.age = c.ageResult;
    store.cap = c.capResult;
    appSettings s = valid();
    s.retentionDaysEnabled = c.age;
    s.maxItemsEnabled = c.cap;
    pruneResult got = pruneOldItems(Context::Background(), store.calls_(), s);
    EXPECT_EQ(store.calls, c.wantCalls) << c.name;
    EXPECT_EQ(got.removed, c.wantRemoved) << c.name;
    // messageOrNil gives "<nil>" for no error, so an empty wantErr is mapped to that text.
    EXPECT_EQ(messageOrNil(got.err), c.wantErr.empty() ? "<nil>" : c.wantErr) << c.name;
  }
}

constexpr std::string_view kOneSource = "sources:\n  - {id: 1, name: A, url: 'https://a.example/feed'}\nnext_id: 2\n";

// A desktop on its own sources.yaml, with age pruning on and the cap off. dir is declared before
// d, so the desktop is destroyed first and the folder is removed after it.
struct pruneFixture {
  TempDir dir;
  std::unique_ptr<desktop> d;
  std::atomic<int> calls{0};
  std::vector<int64_t> daysSeen;  // written by the prune's thread, read after it
  explicit pruneFixture(std::string_view sources) {
    // An empty text means that no file is created, which is a different case from a file with an
    // empty list.
    if (!sources.empty()) spit(dir.path() / "sources.yaml", sources);
    d = std::make_unique<desktop>(nullptr, desktopFiles{"", "", (dir.path() / "sources.yaml").string(), ""},
                                  appconfig::Config{}, nullptr);
    d->settings = valid();
    // Tests replace only the age call, so the cap is switched off to keep a prune from reaching
    // the other one.
    d->settings.maxItemsEnabled = false;
  }
};

// With the file missing or its list empty, the prune does nothing and reports no error; the store
// is asked only when a source is configured.
TEST(Settings, PruneWithCurrentSettingsNeedsConfiguredSources) {
  for (std::string_view sources : {std::string_view(), std::string_view("sources: []\n"), kOneSource}) {
    pruneFixture f(sources);
    f.d->prune.pruneOldBy = [&f](const Context&, int64_t, std::string_view) -> Result<int64_t> {
      ++f.calls;
      return 3;
    };
    pruneResult got = f.d->pruneWithCurrentSettings(Context::Background());
    const bool configured = sources == kOneSource;
    EXPECT_EQ(f.calls.load(), configured ? 1 : 0) << sources;
    EXPECT_EQ(got.removed, configured ? 3 : 0) << sources;
    EXPECT_FALSE(got.err) << sources;
  }
}

TEST(Settings, ARetentionChangeStopsARunningPrune) {
  pruneFixture f(kOneSource);
  std::atomic<bool> running{false};
  // The first call blocks until its context ends; a later one returns 2 straight away. The days
  // are recorded on entry, so daysSeen shows which settings each prune worked with.
  f.d->prune.pruneOldBy = [&](const Context& ctx, int64_t days, std::string_view) -> Result<int64_t> {
    f.daysSeen.push_back(days);
    if (f.calls++ > 0) return 2;  // the later prune ends at once
    running = true;
    // The 10 second limit keeps a missed cancellation from hanging the test: the call would return
    // 1, and the check for 0 removed would fail.
    if (!ctx.WaitFor(10s)) return 1;
    return Fail(*ctx.Err());
  };

  // A change outside the retention policy leaves the prune running.
  pruneResult first;
  std::thread prune([&] { first = f.d->pruneWithCurrentSettings(Context::Background()); });
  while (!running.load()) std::this_thread::sleep_for(1ms);
  // Starts from the current settings, so the dark flag is the one difference and the retention
  // policy stays equal.
  appSettings s = f.d->settings;
  s.dark = !s.dark;
  f.d->setSettings(s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.calls.load(), 1);
  // The days are part of the retention policy, so this setSettings ends the context of the running
  // prune, and join() can return without waiting out the 10 seconds.
  s.retentionDays = 90;
  f.d->setSettings(s);
  prune.join();
  // The store call returned an error, yet the result has none: being stopped by a policy change is
  // not reported as a failure.
  EXPECT_EQ(first.removed, 0);
  EXPECT_FALSE(first.err);

  // A prune started afterwards works with the new value, hence 30 followed by 90.
  pruneResult second = f.d->pruneWithCurrentSettings(Context::Background());
  EXPECT_EQ(second.removed, 2);
  EXPECT_EQ(f.daysSeen, (std::vector<int64_t>{30, 90}));
}

// The counterpart of the test above: here the caller's own context ends, not the policy, so the
// error has to reach the caller.
TEST(Settings, APruneEndedByItsContextReportsTheError) {
  pruneFixture f(kOneSource);
  f.d->prune.pruneOldBy = [](const Context& ctx, int64_t, std::string_view) -> Result<int64_t> {
    ctx.Wait();
    return Fail(*ctx.Err());
  };
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancels from a second thread because pruneWithCurrentSettings blocks this one until the store
  // call returns. The thread must be joined before it is destroyed, or the program terminates.
  std::thread stopper([cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  pruneResult got = f.d->pruneWithCurrentSettings(ctx);
  stopper.join();
  EXPECT_EQ(messageOrNil(got.err), "context canceled");
}

}  // namespace
}  // namespace tarvo::gui
