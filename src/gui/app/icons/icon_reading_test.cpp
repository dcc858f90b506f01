/*
 * Exercises the icon caches against real files in a temporary folder, named the way the icon cache
 * names them so that lookups find them. The first tests call the reading functions directly, with
 * the fixture's own state and version counter, and check decoding, deletion of bad files and the
 * version test of a merge. The later ones build a whole desktop with a recording view: one runs
 * the start-up load from worker to UI thread, the other saves settings to a path that fails and
 * then to one that works.
 */
#include "gui/app/icons/icon_reading.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>

#include "gui/app/desktop.hpp"
#include "gui/app/icons/site_icon_loads.hpp"
#include "gui/app/settings/settings_labels.hpp"
#include "gui/app/view_testing.hpp"

#include "gui/testing/files.hpp"
#include "icons/icons.hpp"
#include "imageutil/images_testing.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;

// The cache's file for a site: "domain-v4-", 12 hex digits of the SHA-256
// of the host, the extension.
fs::path iconFile(const std::string& dataDir, const std::string& host, const std::string& ext) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(host.data(), host.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string stem = "domain-v4-";
  // Six bytes give the twelve digits, the high half of a byte first: 0xa3 adds "a" and then "3".
  for (int i = 0; i < 6; ++i) {
    stem += hex[md[i] >> 4];
    stem += hex[md[i] & 15];
  }
  return fs::path(icons::Dir(dataDir)) / (stem + "." + ext);
}

config::Source src(int64_t id, const std::string& url) {
  config::Source s;
  s.ID = id;
  s.Name = "s" + std::to_string(id);
  s.URL = url;
  return s;
}

class IconFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test processes that run at the same time out of each other's folder;
    // the removal below clears what an earlier process with the same ID left behind.
    root = fs::temp_directory_path() / ("tarvo-icon-reading-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(icons::Dir(root.string()));
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path put(const std::string& host, const std::string& ext, std::string_view bytes) {
    fs::path p = iconFile(root.string(), host, ext);
    testing::spit(p, bytes);
    return p;
  }
  fs::path root;
  // GoogleTest builds a new fixture object for each test, so the caches start empty and the
  // version starts at 0.
  iconState state;
  std::atomic<uint64_t> version{0};
};

TEST_F(IconFiles, OneDecodePerSiteAndBadFilesDeleted) {
  put("a.example", "png", imageutil::testing::PNG(32, 32));
  // The signature is that of a PNG, but no valid chunk follows it.
  const fs::path broken = put("b.example", "png", "\x89PNG\r\n\x1a\nnot really");
  // Well-formed SVG whose image points at a file outside the document, so it has to fail the check
  // and not the parsing.
  const fs::path external = put("c.example", "svg",
                                R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                                R"(viewBox="0 0 16 16"><image href="/etc/passwd" width="16" height="16"/></svg>)");
  put("d.example", "svg",
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 16"><rect width="32" height="16" fill="#f00"/></svg>)");
  const fs::path huge = put("e.example", "png", imageutil::testing::PNGHeader(20000, 20000));
  std::string big = imageutil::testing::PNG(16, 16);
  // A valid small image padded with zeros to one byte past the limit: its size is the reason it is
  // refused.
  big.resize(kMaxIconFileBytes + 1, '\0');
  const fs::path tooBig = put("f.example", "png", big);

  const std::vector<config::Source> sources = {
      src(1, "https://a.example/feed"), src(2, "https://www.a.example/other"), src(3, "https://b.example/"),
      src(4, "https://c.example/"),     src(5, "https://d.example/"),          src(6, "https://e.example/"),
      src(7, "https://f.example/"),     src(8, "https://nothing.example/")};
  faviconCaches caches{state, version, root.string()};
  std::map<std::string, int> reads;
  std::vector<int64_t> drawn;
  auto reader = [&](const config::Source& s) {
    // Counted by key and not by source, so a second read for the same site would show as 2.
    ++reads[faviconKey(s)];
    auto img = readFavicon(Context::Background(), root.string(), s);
    if (img) drawn.push_back(s.ID);
    return img;
  };
  auto icons = loadDiskFavicons(caches, sources, reader);
  // Sources 1, 2 and 5 remain: 3, 4, 6 and 7 have files that are refused, and 8 has none.
  ASSERT_EQ(icons.size(), 3u);
  ASSERT_TRUE(icons.count(1) && icons.count(2) && icons.count(5));
  EXPECT_EQ(icons[1].get(), icons[2].get());  // one image for the site
  EXPECT_EQ(reads["a.example"], 1);
  EXPECT_EQ(icons[1]->image.size(), QSize(32, 32));
  // The 32 x 16 view box is scaled by 64 / 32 = 2.
  EXPECT_EQ(icons[5]->image.size(), QSize(64, 32));
  EXPECT_EQ(QColor(icons[5]->image.pixel(10, 10)), QColor(255, 0, 0));
  // Source 2 is absent because its icon came from the disk cache without a call to the reader.
  EXPECT_EQ(drawn, (std::vector<int64_t>{1, 5}));
  for (const fs::path& p : {broken, external, huge, tooBig}) EXPECT_FALSE(fs::exists(p)) << p;

  // A second load decodes nothing again; missing icons are looked for again.
  loadDiskFavicons(caches, sources, reader);
  EXPECT_EQ(reads["a.example"], 1);
  // The failed look left no entry under this key, so the reader runs once per load.
  EXPECT_EQ(reads["nothing.example"], 2);
  invalidateFaviconDiskCache(caches);
  loadDiskFavicons(caches, {sources[0]}, reader);
  // With the cache emptied, the same unchanged file is read a second time.
  EXPECT_EQ(reads["a.example"], 2);
}

TEST_F(IconFiles, SVGOnlyAfterTheCheck) {
  // An SVG named as a raster file is not drawn: the raster decoder refuses it.
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16"/></svg>)";
  EXPECT_FALSE(decodeIconBytes(svg, false));
  EXPECT_TRUE(decodeIconBytes(svg, true));
  // The SVG path also refuses a reference to a file, a document with a stylesheet instruction and
  // a tag that is cut off.
  EXPECT_FALSE(decodeIconBytes(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
                               R"(<use href="file:///etc/passwd#x"/></svg>)",
                               true));
  EXPECT_FALSE(decodeIconBytes("<?xml-stylesheet href=\"http://x/\"?><svg viewBox=\"0 0 1 1\"/>", true));
  EXPECT_FALSE(decodeIconBytes("<svg", true));
}

TEST_F(IconFiles, MergeAfterForgetIsDropped) {
  put("a.example", "png", imageutil::testing::PNG(16, 16));
  faviconCaches caches{state, version, root.string()};
  const std::vector<config::Source> sources = {src(1, "https://a.example/feed"), src(2, "https://a.example/x")};
  // Taken before the load starts, as the real loads do; taken afterwards it could miss a forget
  // that happened during the load.
  const uint64_t captured = version.load();
  auto icons = loadDiskFavicons(caches, sources);
  ASSERT_EQ(icons.size(), 2u);
  // Stored without the version test, so both sources have a shown icon before one is forgotten.
  storeFavicons(caches, icons);
  forgetSourceIcon(caches, 1);
  EXPECT_FALSE(state.faviconCache.count(1));
  EXPECT_TRUE(state.faviconCache.count(2));
  EXPECT_TRUE(state.faviconDiskCache.empty());
  // The load that started before the forget is not merged.
  EXPECT_FALSE(mergeFavicons(caches, captured, icons));
  EXPECT_FALSE(state.faviconCache.count(1));
  // The same map passes with the current version and brings source 1 back: the test compares the
  // number, not what the map holds.
  EXPECT_TRUE(mergeFavicons(caches, version.load(), icons));
  EXPECT_TRUE(state.faviconCache.count(1));
}

// The start-up load on a real record: icons come back through the UI
// thread and the views are told once, a broken file is gone.
TEST_F(IconFiles, PrewarmLoadsThroughTheUIThread) {
  put("a.example", "png", imageutil::testing::PNG(32, 16));
  const fs::path broken = put("b.example", "png", "broken");
  const fs::path stray = put("gone.example", "png", imageutil::testing::PNG(8, 8));  // of no configured site
  desktop d(nullptr, desktopFiles{"", "", "", root.string()}, appconfig::Config{}, nullptr);
  auto owned = std::make_unique<testing::recordingView>();
  // The reference is taken before the desktop takes ownership, since the unique_ptr is empty after
  // the move.
  testing::recordingView& view = *owned;
  d.attach(std::move(owned));
  // The load's worker uses the shutdown context, so it is made before the load starts.
  d.makeShutdownContext();
  writable(d).sourceTree.sources = {src(1, "https://a.example/feed"), src(2, "https://b.example/feed")};
  const uint64_t before = d.faviconVersion.load();
  prewarmSiteIcons(d);
  // The merge is posted to this thread and runs only while events are processed; the limit of 60
  // seconds ends the wait if no icon arrives.
  QElapsedTimer t;
  t.start();
  while (d.icons.faviconCache.empty() && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(d.icons.faviconCache.size(), 1u);
  EXPECT_TRUE(d.icons.faviconCache.count(1));
  // One step for the whole merge, however many icons it brought.
  EXPECT_EQ(d.faviconVersion.load(), before + 1);
  EXPECT_EQ(view.count("siteIconsChanged"), 1);  // the views were told
  EXPECT_FALSE(fs::exists(broken));
  EXPECT_FALSE(fs::exists(stray));  // the folder is tidied on the worker, before the load
  EXPECT_EQ(d.icons.faviconCache.at(1)->image.size(), QSize(32, 16));
  forgetSiteIcon(d, 1);
  EXPECT_TRUE(d.icons.faviconCache.empty());
  EXPECT_EQ(d.faviconVersion.load(), before + 2);  // a load started before is not merged
  // The desktop is shut down while its folder still exists; TearDown removes the folder
  // afterwards.
  d.shutdown();
}

TEST_F(IconFiles, FailedSettingsWriteKeepsTheOldBlock) {
  testing::spit(root / "file", "x");  // a file where the folder should be
  // The configuration path runs through a regular file, so its folder cannot be created and the
  // write fails.
  desktop d(nullptr, desktopFiles{(root / "file" / "config.yaml").string(), "", "", ""},
            appconfig::Config{}, nullptr);
  d.attach(std::make_unique<testing::recordingView>());
  appSettings before;
  normalizeSettings(before);
  appSettings after = before;
  after.fetchTimeout = 90;
  // The stored block starts equal to the old settings, so the check after the failed save shows
  // whether the new timeout of 90 was left behind.
  d.config.Settings = configSettings(before);
  EXPECT_FALSE(saveSettingsOrRestore(d, before, after));
  EXPECT_EQ(settingsFromConfig(d.config.Settings), before);
  // The same desktop with a path that can be written: now the new block stays.
  d.configPath = (root / "config.yaml").string();
  EXPECT_TRUE(saveSettingsOrRestore(d, before, after));
  EXPECT_EQ(settingsFromConfig(d.config.Settings), after);
}

}  // namespace
}  // namespace tarvo::gui
