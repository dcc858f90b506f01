// The desktop's dialog work without its dialogs, timed:
//   opml     the OPML import of N feeds (default 5000) probed over loopback
//            with a 20 ms answer delay, against the bound
//            1.3 x ceil(N / 8) x 20 ms; the export of 2000 sources;
//   rss      the RSS export of 10,000 items: time and peak memory;
//   icons    site icons of 2000 sources over 800 files: the worker's
//            decoding and the UI thread's merge.
//
//   dialogs_bench [opml|rss|icons] [--n=N]
// Without a mode every one runs (peak memory is then that of the whole run).

#include <openssl/evp.h>

#include <QBuffer>
#include <QImage>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "config/sources.hpp"
#include "gui/app/icons/icon_reading.hpp"
#include "gui/app/transfer/opml_import.hpp"
#include "gui/app/transfer/rss_export.hpp"
#include "httpx/httpx.hpp"
#include "httpx/loopback_testing.hpp"
#include "icons/icons.hpp"
#include "ingest/ingest.hpp"
#include "bench_support.hpp"

using namespace tarvo;
using namespace tarvo::gui;
namespace fs = std::filesystem;
using bench::Clock;
using bench::ms;

namespace {

// VmHWM is the kernel's high-water mark of the process's resident memory. It doesn't fall when
// memory is freed, so the difference of two readings shows only growth beyond the earlier peak.
long peakKiB() { return bench::procStatusKiB("VmHWM:"); }

// Times the same parsed list twice, first with real HTTP probes and then with a probe that only
// sleeps, and finishes with the export, which needs no server.
void opml(int n) {
  httpx::testing::LoopbackServer server;
  server.Server().Get(R"(/f/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    // With NOPAUSE set to anything, even an empty value, the answer comes at once, and the printed
    // ratio no longer measures against a 20 ms delay.
    if (getenv("NOPAUSE") == nullptr) server.Pause(std::chrono::milliseconds(20));
    res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " + req.matches[1].str() +
                        "</title><item><title>x</title><link>https://x.test/</link></item></channel></rss>",
                    "application/rss+xml");
  });
  // A handler occupies its pool thread for the whole request. The bound counts on 8 probes at a
  // time, so 16 threads keep the server from becoming the limit.
  server.Server().new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Turns off Nagle's algorithm, so that small responses aren't held back and added to the probe
  // times.
  server.Server().set_tcp_nodelay(true);
  server.Start();
  auto dialer = std::make_shared<httpx::testing::LoopbackDialer>();
  const httpx::Client client = httpx::SafeClient(std::chrono::seconds(20), "").WithDialer(dialer);

  config::ParsedOPML parsed;
  for (int i = 0; i < n; ++i) {
    config::Source s;
    s.URL = fmt::format("http://feeds.test:{}/f/{}", server.Port(), i);
    s.Folder = fmt::format("Grupa {}", i % 50);
    parsed.Sources.push_back(std::move(s));
  }
  rebaseOPML(parsed, "Uvoz");
  config::Document doc;
  // These callbacks keep the whole import in memory: the document is the local doc, captured by
  // reference, and UI work runs at once on the calling thread. No file access or event loop enters
  // the timing.
  opmlImportCalls calls;
  calls.loadDocument = [&]() -> Result<config::Document> { return doc; };
  // Atomic, so that probes on several threads can add their times. The sum can therefore exceed
  // the wall time of the import.
  std::atomic<int64_t> probeNanos{0};
  calls.probe = [&](const Context& ctx, const std::string& url) {
    const auto t = Clock::now();
    auto r = ingest::ProbeFeed(ctx, &client, url);
    probeNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
    return r;
  };
  calls.updateDocument = [&](const std::function<Status(config::Document&)>& change) { return change(doc); };
  calls.nameFromURL = [](std::string_view) { return std::string(); };
  calls.toUI = [](std::move_only_function<void()> fn) { fn(); };
  int64_t steps = 0;
  calls.progress = [&](int64_t, int64_t, const QString&, const QString&) { ++steps; };
  const auto start = Clock::now();
  auto out = runOPMLImport(Context::Background(), calls, parsed);
  const double took = ms(Clock::now() - start);
  // For 5000 feeds this is 1.3 x 625 x 20 = 16250 ms. A partly filled last round counts in full: 9
  // feeds give 2 rounds, 52 ms.
  const double bound = 1.3 * std::ceil(n / 8.0) * 20.0;
  fmt::print("opml import: {} feeds, {} added, {} failed, {} progress steps: {:.0f} ms (bound {:.0f} ms, ratio {:.3f}); "
             "mean probe {:.1f} ms, server saw {} requests\n",
             n, out.merge.added.size(), out.merge.failures.size(), steps, took, bound, took / bound,
             probeNanos.load() / 1e6 / std::max(n, 1), server.Requests());

  // The same import with a probe that only waits 20 ms: the pool's own share.
  doc = {};
  // The document was emptied above, so this import starts from the same state as the first.
  // Without HTTP or feed parsing, the time beyond the sleeps is the import's own cost.
  calls.probe = [](const Context&, const std::string&) -> Result<std::string> {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::string("Feed");
  };
  const auto poolStart = Clock::now();
  auto pooled = runOPMLImport(Context::Background(), calls, parsed);
  const double poolTook = ms(Clock::now() - poolStart);
  fmt::print("opml import, 20 ms waiting probe: {} added: {:.0f} ms (bound {:.0f} ms, ratio {:.3f})\n",
             pooled.merge.added.size(), poolTook, bound, poolTook / bound);

  // The folder path depends only on i % 200, since 200 is a multiple of 20: source 205 goes to
  // F5/G5. That gives 200 distinct paths with 10 sources each.
  config::Document two;
  for (int i = 0; i < 2000; ++i) {
    config::Source s;
    s.ID = i + 1;
    s.Name = fmt::format("Izvor {}", i);
    s.URL = fmt::format("https://site{}.example/feed.xml", i);
    s.Folder = fmt::format("F{}/G{}", i % 20, i % 200);
    two.Sources.push_back(std::move(s));
  }
  std::vector<double> runs;
  for (int r = 0; r < 9; ++r) {
    const auto t = Clock::now();
    auto bytes = buildOPMLExport(two);
    runs.push_back(ms(Clock::now() - t));
    if (!bytes) fmt::print("export failed: {}\n", bytes.error().message());
  }
  // Sorting nine times puts the median at index 4 and the extremes at 0 and 8. Changing the number
  // of runs means changing these indexes too.
  std::sort(runs.begin(), runs.end());
  fmt::print("opml export: 2000 sources in 200 folders: median {:.2f} ms (min {:.2f}, max {:.2f})\n", runs[4], runs[0],
             runs[8]);
}

void rss() {
  // One item more than 10,000, so the printed kept count and limited flag show how the export
  // treats the excess.
  std::vector<database::FeedItem> items(10'001);
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& it = items[i];
    it.ID = static_cast<int64_t>(i + 1);
    it.FeedID = 1 + static_cast<int64_t>(i % 40);
    it.FeedTitle = "Izvor";
    it.GUID = fmt::format("https://news.example/{}", i);
    it.Title = fmt::format("Naslov vesti broj {} o ekonomiji i politici", i);
    it.Link = it.GUID;
    it.Description = std::string(600, 'd');
    it.Content = std::string(3000, 'c');
    it.PublishedAt = "2026-01-02T03:04:05Z";
  }
  // Read once the items exist, so their roughly 36 MB of text is already in the baseline. They are
  // then moved into the export, which spares a copy here that would count as growth.
  const long before = peakKiB();
  const auto start = Clock::now();
  auto out = prepareRSSExport(std::move(items));
  const double took = ms(Clock::now() - start);
  const long after = peakKiB();
  if (!out) {
    fmt::print("rss export failed: {}\n", out.error().message());
    return;
  }
  fmt::print("rss export: {} items kept (limited {}), {} bytes: {:.0f} ms, peak {} KiB -> {} KiB (+{} KiB)\n",
             out->items.size(), out->limited, out->bytes.size(), took, before, after, after - before);
}

// Builds the name from the first 6 bytes of the host's SHA-256, as 12 hex digits padded per byte
// (5 becomes "05"). It has to agree with the name the icon loader looks up, or the loads find
// nothing.
std::string iconFile(const std::string& dataDir, const std::string& host) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(host.data(), host.size(), md, &len, EVP_sha256(), nullptr);
  std::string stem = "domain-v4-";
  for (int i = 0; i < 6; ++i) stem += fmt::format("{:02x}", md[i]);
  return (fs::path(icons::Dir(dataDir)) / (stem + ".png")).string();
}

void iconsBench() {
  const fs::path root = bench::tempFolder("tarvo-dialogs-bench");
  fs::create_directories(icons::Dir(root.string()));
  QImage pattern(32, 32, QImage::Format_ARGB32);
  pattern.fill(QColor(20, 120, 200));
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  pattern.save(&buffer, "PNG");
  const std::string png = encoded.toStdString();
  for (int i = 0; i < 800; ++i) {
    // The temporary stream closes at the end of the statement, so each file is completely written
    // before the timed load.
    std::ofstream(iconFile(root.string(), fmt::format("site{}.example", i)), std::ios::binary) << png;
  }
  std::vector<config::Source> sources;
  for (int i = 0; i < 2000; ++i) {
    config::Source s;
    s.ID = i + 1;
    // Hosts repeat after 800 while the feed URLs stay distinct: sources 0, 800 and 1600 share
    // site0. Hosts 0 to 399 get three sources each, the others two.
    s.URL = fmt::format("https://site{}.example/feed{}", i % 800, i);
    sources.push_back(std::move(s));
  }
  iconState state;
  std::atomic<uint64_t> version{0};
  faviconCaches caches{state, version, root.string()};
  const long before = peakKiB();
  auto t = Clock::now();
  auto loaded = loadDiskFavicons(caches, sources);
  const double worker = ms(Clock::now() - t);
  t = Clock::now();
  mergeFavicons(caches, 0, loaded);
  const double merge = ms(Clock::now() - t);
  t = Clock::now();
  // Must come after the first load and the merge, with the same caches, because it times a load
  // that finds them already filled.
  auto again = loadDiskFavicons(caches, sources);
  const double cached = ms(Clock::now() - t);
  fmt::print("icons: {} sources over 800 files, {} loaded, {} cached images: worker {:.0f} ms, "
             "UI merge {:.2f} ms, second load from the cache {:.1f} ms, peak +{} KiB\n",
             sources.size(), loaded.size(), state.faviconDiskCache.size(), worker, merge, cached,
             peakKiB() - before);
  (void)again;
  fs::remove_all(root);
}

}  // namespace

// No Qt application object is created: QImage works without one, whereas QPixmap would not.
int main(int argc, char** argv) {
  std::string mode;
  int n = 5000;
  if (!bench::parseFlags(argc, argv,
                         {bench::intFlag("--n=", n), bench::wordFlag("opml", mode), bench::wordFlag("rss", mode),
                          bench::wordFlag("icons", mode)})) {
    return 2;
  }
  // The order matters for the memory figures: the peak left by rss can hide the growth of the
  // icons run, so run icons alone for its own figure. The import comes last and prints no memory.
  if (mode.empty() || mode == "rss") rss();
  if (mode.empty() || mode == "icons") iconsBench();
  if (mode.empty() || mode == "opml") opml(n);
  return 0;
}
