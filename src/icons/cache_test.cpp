/*
 * Tests the icon folder from naming to clean-up. The first tests call Domain, iconKey, Lookup and
 * PruneCache on files they write themselves. The IconsEnsure tests run Ensure and EnsureAll
 * against the scripted sites of Sites, each with its own temporary folder, and judge the outcome
 * by the files left behind and by the request counts. The counts matter as much as the files,
 * since they show when a cached file or another caller's download was used instead of the network.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "icons/icons.hpp"
#include "icons/internal.hpp"
#include "icons/sites_testing.hpp"
#include "imageutil/images_testing.hpp"
#include "testing/files_testing.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::icons {
namespace {

namespace fs = std::filesystem;
using testing::Sites;
using namespace std::chrono_literals;

// The name matters only to EnsureAll, which puts it in front of each error; when left out it
// becomes "source 5" for ID 5.
config::Source source(std::int64_t id, std::string url, std::string name = "") {
  config::Source s;
  s.ID = id;
  s.URL = std::move(url);
  s.Name = name.empty() ? "source " + std::to_string(id) : std::move(name);
  return s;
}

using tarvo::testing::readFile;
using tarvo::testing::TempDir;
using tarvo::testing::writeFile;

void setModTime(const std::string& path, std::int64_t seconds, long nanos = 0) {
  // The first entry is the access time and the second the modification time; Lookup and the
  // validation cache look only at the second.
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A missing folder gives the same empty set as an empty one, so a test can check that nothing was
// stored without knowing whether the folder was made.
std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(IconsKeys, SitesShareOneStem) {
  struct Case {
    std::string url, domain;
  };
  // Port, path, user part, letter case, a final dot and surrounding blanks must not change the
  // site. A file URL parses but has no host, so it ends in the same empty domain as a text that is
  // no URL.
  const Case cases[] = {
      {"https://www.Example.org/feed.xml", "example.org"},
      {" http://example.org:8080/other/path?x=1 ", "example.org"},
      {"https://user:pw@EXAMPLE.org./rss", "example.org"},
      {"https://www.www.example.org/", "www.example.org"},
      {"http://[2001:db8::1]:81/feed", "2001:db8::1"},
      {"http://bücher.example/feed", "xn--bcher-kva.example"},
      {"not a url", ""},
      {"file:///home/u/feed.xml", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Domain(source(1, c.url)), c.domain) << c.url;

  const std::string stem = iconKey(source(1, "https://www.example.org/feed.xml"));
  EXPECT_TRUE(std::regex_match(stem, std::regex("domain-v4-[0-9a-f]{12}"))) << stem;
  EXPECT_EQ(iconKey(source(2, "http://example.org:8080/other")), stem);
  EXPECT_NE(iconKey(source(1, "https://example.com/")), stem);
  // Without a host, each source has a stem of its own.
  EXPECT_EQ(iconKey(source(7, "not a url")), iconKey(source(7, "also not a url")));
  EXPECT_NE(iconKey(source(7, "not a url")), iconKey(source(8, "not a url")));
  EXPECT_EQ(iconKey(source(7, "not a url")), "domain-v4-4a81437dc865");  // SHA-256 of "source-7"
}

TEST(IconsLookup, PicksTheNewestFile) {
  TempDir tmp;
  const auto src = source(1, "https://example.org/feed");
  const std::string dir = Dir(tmp.path()), stem = iconKey(src);
  const Context bg = Context::Background();
  EXPECT_EQ(Lookup(bg, tmp.path(), src), std::nullopt);  // no folder

  writeFile(dir + "/" + stem + ".png", "p");
  writeFile(dir + "/" + stem + ".svg", "s");
  writeFile(dir + "/" + stem + ".txt", "t");
  writeFile(dir + "/" + stem + "x.png", "other stem");
  // A folder whose name would fit must be passed over.
  fs::create_directories(dir + "/" + stem + ".webp");
  setModTime(dir + "/" + stem + ".png", 1000);
  setModTime(dir + "/" + stem + ".svg", 1000, 1);
  // The two files that must not match get the latest times, so they would win if the extension or
  // the dot after the stem were not checked.
  setModTime(dir + "/" + stem + ".txt", 5000);
  setModTime(dir + "/" + stem + "x.png", 5000);
  // The .svg is later by a single nanosecond, which is enough.
  EXPECT_EQ(Lookup(bg, tmp.path(), src), dir + "/" + stem + ".svg");
  setModTime(dir + "/" + stem + ".svg", 1000);
  EXPECT_EQ(Lookup(bg, tmp.path(), src), dir + "/" + stem + ".png");  // first in name order
  writeFile(dir + "/" + stem + ".JPEG", "j");
  // Extensions are compared without regard to case, but the path comes back as the file is
  // spelled.
  setModTime(dir + "/" + stem + ".JPEG", 2000);
  EXPECT_EQ(Lookup(bg, tmp.path(), src), dir + "/" + stem + ".JPEG");

  auto [ended, cancel] = WithCancel(bg);
  cancel();
  // The folder still holds a match, so the empty result comes from the ended context.
  EXPECT_EQ(Lookup(ended, tmp.path(), src), std::nullopt);
}

TEST(IconsPrune, RemovesOnlyStaleIconFiles) {
  TempDir tmp;
  const std::string dir = Dir(tmp.path());
  const auto kept = source(3, "https://kept.example/feed");
  const std::string keptStem = iconKey(kept), goneStem = iconKey(source(4, "https://gone.example/"));
  // One name for each rule: two files of the kept site, one of a removed site, an older version, a
  // name with no version number after "domain-v", and four names that do not start with "domain-v"
  // and so must stay.
  for (const std::string& n : {keptStem + ".png", keptStem + ".svg", goneStem + ".png",
                               std::string("domain-v3-0123456789ab.png"), std::string("domain-vx"), std::string("3.png"),
                               std::string("12-old.ico"), std::string(".icon-abc123"), std::string("notes.txt")}) {
    writeFile(dir + "/" + n, "x");
  }
  // Fits the prefix, but removeMatching skips folders.
  fs::create_directories(dir + "/domain-v2-folder");
  PruneCache(Context::Background(), tmp.path(), {kept});
  EXPECT_EQ(names(dir), (std::set<std::string>{keptStem + ".png", keptStem + ".svg", "3.png", "12-old.ico",
                                               ".icon-abc123", "notes.txt", "domain-v2-folder"}));
  PruneCache(Context::Background(), tmp.path() + "/missing", {kept});  // no folder: nothing happens
}

// Gives each test its own sites and folder. The validation cache and the map of running downloads
// are process-wide and outlive a test, but their keys contain the folder's path.
class IconsEnsure : public ::testing::Test {
 protected:
  Status ensure(const config::Source& s, const Context& ctx = Context::Background()) {
    return Ensure(ctx, sites.Client(), tmp.path(), s);
  }
  std::string iconPath(const config::Source& s, const std::string& ext) const {
    return Dir(tmp.path()) + "/" + iconKey(s) + "." + ext;
  }
  // A site whose page names one icon link.
  void iconSite(const std::string& host, const std::string& icon, const std::string& type = "image/png") {
    sites.Serve(host, "/", "<link rel=icon href=/i>");
    sites.Serve(host, "/i", icon, type);
  }

  Sites sites;
  TempDir tmp;
};

TEST_F(IconsEnsure, StoresTheFirstValidCandidate) {
  const auto src = source(5, sites.URL("site.test", "/"));
  const std::string png = imageutil::testing::PNG(16, 16);
  // The page names no icon; /favicon.ico is an HTML error page with status 200.
  sites.Serve("site.test", "/", "<p>hello</p>");
  sites.Serve("site.test", "/favicon.ico", "<!DOCTYPE html><p>Not Found</p>");
  sites.Serve("site.test", "/favicon.png", png, "image/png");
  ASSERT_OK(ensure(src));
  EXPECT_EQ(names(Dir(tmp.path())), std::set<std::string>{iconKey(src) + ".png"});
  // The PNG is stored byte for byte; normalising leaves it as it was served.
  EXPECT_EQ(readFile(iconPath(src, "png")), png);
  EXPECT_EQ(Lookup(Context::Background(), tmp.path(), src), iconPath(src, "png"));
  struct stat st;
  ASSERT_EQ(::stat(Dir(tmp.path()).c_str(), &st), 0);
  // Nobody but the owner may enter or list the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The loop ended at /favicon.png, so this later candidate was never requested.
  EXPECT_EQ(sites.Hits("site.test", "/apple-touch-icon.png"), 0);
}

TEST_F(IconsEnsure, ICOIsStoredAsPNG) {
  using namespace imageutil::testing;
  const auto src = source(5, sites.URL("ico.test", "/feed"));
  // Two frames of different size and colour. The stored name ends in .png although the URL ends in
  // .ico, because the extension follows the converted data.
  sites.Serve("ico.test", "/favicon.ico", ICO({DIBFrame(16, 16, 0xFFFF0000), DIBFrame(32, 32, 0xFF00FF00)}),
              "image/x-icon");
  ASSERT_TRUE(ensure(src));
  std::string stored = readFile(iconPath(src, "png"));
  EXPECT_EQ(detectExtension(stored), "png");
  EXPECT_TRUE(stored.find("IHDR") != std::string::npos);
  EXPECT_EQ(names(Dir(tmp.path())).size(), 1u);
}

TEST_F(IconsEnsure, SVGIconsAreCheckedForExternalReferences) {
  const auto src = source(5, sites.URL("svg.test", "/"));
  // The bad icon comes first, so the good one can be stored only if the first was fetched and
  // refused.
  sites.Serve("svg.test", "/", "<link rel=icon href=/bad.svg><link rel=icon href=/good.svg>");
  sites.Serve("svg.test", "/bad.svg",
              "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'><image href='/etc/passwd'/></svg>",
              "image/svg+xml");
  const std::string good = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'><rect width='4'/></svg>";
  sites.Serve("svg.test", "/good.svg", good, "image/svg+xml");
  ASSERT_TRUE(ensure(src));
  EXPECT_EQ(readFile(iconPath(src, "svg")), good);
}

TEST_F(IconsEnsure, SourcesOfOneSiteShareOneFile) {
  const std::string png = imageutil::testing::PNG(8, 8);
  iconSite("www.shared.test", png);
  iconSite("shared.test", png);
  const std::vector<config::Source> sources = {source(1, sites.URL("www.shared.test", "/")),
                                               source(2, sites.URL("shared.test", "/other/feed"))};
  EXPECT_TRUE(EnsureAll(Context::Background(), sites.Client(), tmp.path(), sources).empty());
  EXPECT_EQ(names(Dir(tmp.path())), std::set<std::string>{iconKey(sources[0]) + ".png"});
  // Either host may be the one that was asked, so only the sum is fixed.
  EXPECT_EQ(sites.Hits("www.shared.test", "/i") + sites.Hits("shared.test", "/i"), 1);
  EXPECT_EQ(sites.Hits("shared.test", "/other/feed"), 0);
}

TEST_F(IconsEnsure, InvalidCachedFilesAreReplaced) {
  const auto src = source(5, sites.URL("site.test", "/"));
  const std::string png = imageutil::testing::PNG(8, 8);
  iconSite("site.test", png);
  const std::string path = iconPath(src, "png");
  // The first two fail on their size, before the file is read. The other two are read and fail on
  // their content: one is no image, and the other is a PNG header that claims 9000 by 9000 pixels.
  for (const std::string& bad : {std::string(), std::string(kIconLimit + 1, 'x'), std::string("<html>oops</html>"),
                                 imageutil::testing::PNGHeader(9000, 9000)}) {
    writeFile(path, bad);
    ASSERT_TRUE(ensure(src));
    EXPECT_EQ(readFile(path), png) << bad.size();
  }
  // One download for each bad file; the icon stored in one round is overwritten at the start of
  // the next.
  EXPECT_EQ(sites.Hits("site.test", "/i"), 4);
}

TEST_F(IconsEnsure, UnchangedValidFileIsNotReadAgain) {
  const auto src = source(5, sites.URL("site.test", "/"));
  const std::string png = imageutil::testing::PNG(8, 8);
  iconSite("site.test", png);
  const std::string path = iconPath(src, "png");
  writeFile(path, png);
  // A fixed time that can be set again exactly after the content has changed.
  setModTime(path, 1'700'000'000, 123);
  ASSERT_TRUE(ensure(src));  // read and validated once
  // Same size and time: the file is trusted without reading it.
  writeFile(path, std::string(png.size(), 'x'));
  setModTime(path, 1'700'000'000, 123);
  ASSERT_TRUE(ensure(src));
  // The false content is still there, which shows that the second call did not read the file.
  EXPECT_EQ(readFile(path), std::string(png.size(), 'x'));
  EXPECT_EQ(sites.Requests(), 0);
  // Another time by one nanosecond: read again, refused and replaced.
  setModTime(path, 1'700'000'000, 124);
  ASSERT_TRUE(ensure(src));
  EXPECT_EQ(readFile(path), png);
}

TEST_F(IconsEnsure, ConcurrentCallersShareOneDownload) {
  const std::string png = imageutil::testing::PNG(8, 8);
  sites.Serve("slow.test", "/", "<link rel=icon href=/i>");
  // The delay keeps the download open long enough for the second caller to arrive.
  sites.Serve("slow.test", "/i", Sites::Route{png, 200, "image/png", "", 1500ms});
  // Different pages of one host, so both calls use the same key in the map of running downloads.
  const auto a = source(1, sites.URL("slow.test", "/a")), b = source(2, sites.URL("slow.test", "/b"));
  sites.Serve("slow.test", "/a", "<link rel=icon href=/i>");
  sites.Serve("slow.test", "/b", "<link rel=icon href=/i>");
  // Declared outside the block: the threads join at its end, so the results are complete when they
  // are read below.
  Status ra, rb;
  {
    std::jthread ta([&] { ra = ensure(a); });
    // The second caller comes while the first one's download is under way.
    for (int i = 0; i < 2000 && sites.Hits("slow.test", "/i") == 0; ++i) std::this_thread::sleep_for(5ms);
    std::jthread tb([&] { rb = ensure(b); });
  }
  EXPECT_TRUE(ra);
  EXPECT_TRUE(rb);
  EXPECT_EQ(sites.Hits("slow.test", "/i"), 1);
  // The second caller's own page was not requested, so it took the first one's result.
  EXPECT_EQ(sites.Hits("slow.test", "/b"), 0);
}

TEST_F(IconsEnsure, WaiterWhoseContextEndsLeaves) {
  const std::string png = imageutil::testing::PNG(8, 8);
  sites.Serve("slow.test", "/", Sites::Route{"<link rel=icon href=/i>", 200, "text/html", "", 0ms});
  sites.Serve("slow.test", "/i", Sites::Route{png, 200, "image/png", "", 1500ms});
  const auto src = source(1, sites.URL("slow.test", "/"));
  Status first;
  std::jthread downloader([&] { first = ensure(src); });
  // Gives the other thread time to register its download, which then stays open for about 1.5
  // seconds.
  std::this_thread::sleep_for(200ms);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  auto start = std::chrono::steady_clock::now();
  Status waited = ensure(src, ctx);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "context deadline exceeded");
  // The download still has more than a second to run when the wait begins, so a shorter wait shows
  // that the caller left on its own deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  downloader.join();
  // The waiter's deadline has no effect on the download it was waiting for.
  EXPECT_TRUE(first);
  EXPECT_EQ(readFile(iconPath(src, "png")), png);
}

TEST_F(IconsEnsure, EndedContextTouchesNothing) {
  const auto src = source(1, sites.URL("site.test", "/"));
  iconSite("site.test", imageutil::testing::PNG(8, 8));
  auto [ended, cancel] = WithCancel(Context::Background());
  cancel();
  // EnsureAll reports no error for an ended context, while Ensure, further down, returns the
  // context's error.
  EXPECT_TRUE(EnsureAll(ended, sites.Client(), tmp.path(), {src}).empty());
  EXPECT_EQ(sites.Requests(), 0);
  EXPECT_FALSE(fs::exists(Dir(tmp.path())));
  // A valid cached file is not judged, and so not removed, by a call whose
  // context has ended.
  const std::string path = iconPath(src, "png");
  writeFile(path, imageutil::testing::PNG(8, 8));
  // False here means only that no icon was confirmed; the file must survive the call.
  EXPECT_FALSE(cachedIcon(ended, tmp.path(), src));
  EXPECT_TRUE(fs::exists(path));
  auto st = ensure(src, ended);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context canceled");
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(IconsEnsure, NoUsableIcon) {
  const auto a = source(1, sites.URL("empty.test", "/"), "Empty site");
  // Does not parse, so it fails before any request is made.
  const auto b = source(2, "::not a url::", "Broken");
  sites.Serve("empty.test", "/", "<link rel=icon href=/broken.png>");
  // The size it declares is small, so unlike the 9000 by 9000 header used above it is not refused
  // for its dimensions.
  sites.Serve("empty.test", "/broken.png", imageutil::testing::PNGHeader(16, 16), "image/png");
  auto st = ensure(a);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no usable icon found");
  EXPECT_TRUE(Is(st.error(), ErrNoIcon()));
  // A refused candidate leaves neither an icon nor a temporary file.
  EXPECT_TRUE(names(Dir(tmp.path())).empty());

  auto errs = EnsureAll(Context::Background(), sites.Client(), tmp.path(), {a, b});
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].message(), "Empty site: no usable icon found");
  // The source's name is put in front of the message, yet Is must still recognise the error.
  EXPECT_TRUE(Is(errs[0], ErrNoIcon()));
  EXPECT_TRUE(errs[1].message().starts_with("Broken: parse ")) << errs[1].message();
}

TEST_F(IconsEnsure, StoringCleansUp) {
  const auto src = source(7, sites.URL("site.test", "/"));
  const std::string png = imageutil::testing::PNG(8, 8);
  iconSite("site.test", png);
  const std::string dir = Dir(tmp.path()), stem = iconKey(src);
  const std::string otherSite = iconKey(source(8, "https://other.example/")) + ".png";
  // Each of the first five names is tested against a different removal rule. 70.png must stay
  // because the 7 is followed by another digit, and the other site's icon because its stem
  // differs; removing the icons of dropped sources is left to PruneCache.
  for (const std::string& n : {stem + ".svg", std::string("7.png"), std::string("7-1.ico"), std::string("70.png"),
                               std::string("domain-v3-aaaaaaaaaaaa.png"), otherSite}) {
    writeFile(dir + "/" + n, "stale");
  }
  ASSERT_TRUE(ensure(src));
  EXPECT_EQ(names(dir), (std::set<std::string>{stem + ".png", "70.png", otherSite}));
}

TEST_F(IconsEnsure, EveryClientIsMadeSafe) {
  // inside.test stands for a host on the local network: the plain client
  // given to Ensure would reach it, the safe copy Ensure makes may not.
  auto loopback = netaddr::ParseAddr("127.0.0.1");
  ASSERT_TRUE(loopback);
  sites.Dialer().Map("inside.test", {*loopback});
  sites.Dialer().Route(*loopback);
  sites.Serve("inside.test", "/favicon.png", imageutil::testing::PNG(8, 8), "image/png");
  sites.Serve("site.test", "/", "<link rel=icon href='" + sites.URL("inside.test", "/favicon.png") + "'>");
  httpx::Request req{sites.URL("inside.test", "/favicon.png"), {}};
  ASSERT_TRUE(sites.Client()->Get(Context::Background(), req, 1000));  // reachable without the rule
  // The baseline: this one hit came from the plain client, so any later increase would mean that
  // the safe copy got through.
  ASSERT_EQ(sites.Hits("inside.test", "/favicon.png"), 1);

  auto st = ensure(source(1, sites.URL("site.test", "/")));
  ASSERT_FALSE(st);
  // The link to inside.test fails and site.test serves no icon of its own, so the candidates run
  // out without a result.
  EXPECT_TRUE(Is(st.error(), ErrNoIcon()));
  EXPECT_EQ(sites.Hits("inside.test", "/favicon.png"), 1);
  // Here the source itself is on the local host, so the refusal must cover the site's own
  // addresses and not just a link to another host.
  auto all = EnsureAll(Context::Background(), sites.Client(), tmp.path(), {source(2, sites.URL("inside.test", "/"))});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(sites.Hits("inside.test", "/favicon.png"), 1);
}

}  // namespace
}  // namespace tarvo::icons
