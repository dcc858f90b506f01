// The window's feed refresh and preview images, offscreen in this process.
//
//   gui_refresh_bench [--n=N] [--feeds=F] [--items=M] [--parallel=P] [--runs=R] [--store=PATH]
// (--store: a generated store of N items to copy instead of building one,
// such as news_list_bench's store-N.db)
//
// Refresh: a store of N generated items (200000) and F loopback feeds
// (500) of M items each (20). Each run copies the store and fetches all
// feeds twice, alternately: "bare" calls FetchAllParallelWithProgress on a
// worker while the event loop only idles; "window" runs the desktop's
// fetchFeeds with the status bar's widgets shown, every progress event
// handed to the UI thread. Printed per run and as medians: wall times, the
// ratio window/bare, and the event loop's worst gap (a 4 ms timer) and
// gaps above 16 ms during the window run.
//
// Images: an 8000 x 4000 JPEG decoded and fitted on a worker (renderPreviewImage)
// and the UI thread's part (QPixmap::fromImage of the fitted image); the
// memory of 32 cached fitted images.
//
//   gui_refresh_bench --shot=PNG [--lang=sr|en] [--light] [--after]
// (under a real X server: the window on a seeded store, dark "tarvo" theme,
// a refresh running with its progress in the status bar, held by one feed
// that does not answer, beside a previewed item showing its image; feeds
// and image come from a loopback server through the desktop's client
// factory; the screen saved as PNG; --light: the light palette; --after:
// the held feed answers, and the screen is saved once the refresh and the
// news reload it starts have ended, showing its outcome)

#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QBuffer>
#include <QPainter>
#include <QLinearGradient>
#include <QPixmap>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"
#include "generator.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/news/preview_images.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/news/news_card.hpp"
#include "httpx/httpx.hpp"
#include "httpx/loopback_testing.hpp"
#include "ingest/ingest.hpp"
#include "rules/rules.hpp"
#include "shot.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using bench::Clock;
using bench::median;
using bench::ms;

struct latency {
  Clock::duration worst{};
  int64_t over16 = 0;
  Clock::time_point last = Clock::now();
  void reset() {
    worst = {};
    over16 = 0;
    last = Clock::now();
  }
};

std::string feedDocument(int feed, int items) {
  std::string out = fmt::format("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed {}</title>", feed);
  for (int i = 0; i < items; ++i) {
    out += fmt::format(
        "<item><guid>f{}-{}</guid><title>Vest {} iz izvora {}</title><link>https://x.example/{}/{}</link>"
        "<description>Kratak opis vesti {} o ekonomiji i sportu.</description></item>",
        feed, i, i, feed, feed, i, i);
  }
  return out + "</channel></rss>";
}

// Runs the event loop until `done`.
void spin(QApplication& app, const std::function<bool()>& done) {
  while (!done()) {
    app.processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
}


// A landscape drawn as a JPEG: the previewed item's image.
std::string landscapeJPEG() {
  // Small enough to be shown whole (never enlarged) with the text under it.
  QImage image(560, 315, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 200);
  sky.setColorAt(0, QColor(38, 84, 160));
  sky.setColorAt(1, QColor(250, 180, 110));
  p.fillRect(image.rect(), sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 226, 150));
  p.drawEllipse(QPointF(400, 140), 34, 34);
  p.setBrush(QColor(58, 98, 64));
  QPolygonF hills;
  hills << QPointF(0, 315) << QPointF(0, 200) << QPointF(120, 155) << QPointF(245, 195) << QPointF(365, 165)
        << QPointF(560, 205) << QPointF(560, 315);
  p.drawPolygon(hills);
  p.setBrush(QColor(36, 66, 44));
  p.drawRect(0, 252, 560, 63);
  p.setBrush(QColor(70, 70, 78));
  p.drawRect(0, 275, 560, 10);
  p.setBrush(QColor(190, 40, 40));
  p.drawRoundedRect(QRectF(150, 258, 150, 18), 4, 4);
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 88);
  return bytes.toStdString();
}

int shot(const std::string& out, const std::string& lang, bool light, bool after, int argc, char** argv) {
  namespace shot = bench::shot;
  const fs::path root = shot::privateRuntime("refresh");
  QApplication app(argc, argv);
  const std::string jpeg = landscapeJPEG();

  // Feeds answer at once except "Radio Beograd", held until released, and
  // "Tehnologija danas", which keeps failing.
  httpx::testing::LoopbackServer server;
  std::mutex holdMu;
  std::condition_variable holdCv;
  bool released = false;
  server.Server().Get(R"(/feed/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const int id = std::stoi(req.matches[1]);
    if (id == 3) {
      std::unique_lock lock(holdMu);
      holdCv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    }
    if (id == 6) {
      res.status = 503;
      return;
    }
    res.set_content(feedDocument(id, 6), "application/rss+xml");
  });
  server.Server().Get("/img/pruga.jpg", [&jpeg](const httplib::Request&, httplib::Response& res) {
    res.set_content(jpeg, "image/jpeg");
  });
  server.Start();
  const auto release = [&] {
    std::lock_guard lock(holdMu);
    released = true;
    holdCv.notify_all();
  };

  // The seeded store with its sources on the loopback server, and one item with an image.
  shot::seedStore(root / "store",
                  [&server](int64_t id) { return server.URL(fmt::format("/feed/{}", id), "feeds.test"); });
  const fs::path sourcesPath = root / "store" / "sources.yaml";
  auto db = database::OpenContext(Context::Background(), (root / "store" / "data" / "morvask.db").string());
  if (!db) shot::die(db.error(), "open");
  database::FeedItemWithGroups pictured;
  pictured.Item.FeedID = 1;
  pictured.Item.FeedTitle = "Politika";
  pictured.Item.GUID = "seed-pictured";
  pictured.Item.Title = "Nova pruga kroz Šumadiju: prvi putnički voz u proleće";
  pictured.Item.Link = "https://example.rs/1/pruga";
  pictured.Item.Description =
      "<p>Radovi na deonici kroz Šumadiju ulaze u završnu fazu. Prema planu, prvi putnički voz krenuće "
      "u proleće, a putovanje do Beograda trajaće upola kraće nego danas.</p>"
      "<p>Na trasi se grade tri nove stanice i dva tunela.</p>";
  pictured.Item.ImageURL = server.URL("/img/pruga.jpg", "images.test");
  pictured.Item.PublishedAt = "2026-12-15T18:30:00Z";
  pictured.Item.FetchedAt = "2026-12-15T18:31:00Z";
  if (auto r = database::InsertItemsWithGroupsWithRules(Context::Background(), *db, {pictured}, nullptr); !r) {
    shot::die(r.error(), "insert");
  }
  auto loaded = rules::Load((root / "store" / "rules" / "groups.yaml").string());
  if (!loaded) shot::die(loaded.error(), "rules");

  int rc = 0;
  {
    gui::desktop d(&*db, gui::desktopFiles{(root / "config.yaml").string(), "", sourcesPath.string(), root.string()},
                   appconfig::Config{}, std::make_shared<const rules::Rules>(std::move(*loaded)));
    gui::desktopWindow& w = attachRooms(d).window;
    d.testDialer = std::make_shared<httpx::testing::LoopbackDialer>();
    gui::appSettings s = shot::shotSettings(lang);
    if (light) s.dark = false;
    s.loadImages = true;
    s.fetchTimeout = 60;
    w.news.state.contentSplitOffset = 0.4;  // a taller preview, as after a drag of the split
    auto window = shot::openWindow(w, app, s);

    // The pictured item selected and previewed, its image loaded.
    int64_t picturedID = 0;
    database::SearchQuery all;
    all.Limit = -1;
    if (auto stored = database::Search(Context::Background(), *db, all)) {
      for (const auto& it : *stored) {
        if (it.GUID == "seed-pictured") picturedID = it.ID;
      }
    }
    if (picturedID == 0) shot::die(Error("the pictured item is not stored"), "shot");
    const auto card = w.news.ui.visibleCards.find(picturedID);
    w.news.selectNewsItem(picturedID, card != w.news.ui.visibleCards.end() ? card->second.data() : nullptr);
    shot::spin([&] { return server.Requests() > 0; });
    shot::settle(d);
    shot::pause(std::chrono::milliseconds(300));

    // The refresh: every enabled feed but the held one answers.
    const int before = server.Requests();
    d.fetchFeeds();
    shot::spin([&] { return server.Requests() - before >= 6; });
    shot::pause(std::chrono::milliseconds(1200));
    if (!d.refresh.refreshCancel.has_value()) {
      fmt::print(stderr, "the refresh ended before the screenshot\n");
      rc = 1;
    }
    if (after) {
      release();
      shot::spin([&] { return !d.refresh.refreshCancel.has_value(); });
      shot::settle(d);
      shot::pause(std::chrono::milliseconds(1500));
    }
    shot::saveScreen(out);
    release();
    d.cancelRefresh();
    d.shutdown();
    d.joinThreads();
  }
  release();
  fs::remove_all(root);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t n = 200000;
  int feeds = 500, items = 20, parallel = 5, runs = 3;
  std::string storeArg, shotOut, lang = "sr";
  bool light = false, after = false;
  if (!bench::parseFlags(argc, argv,
                         {bench::int64Flag("--n=", n), bench::intFlag("--feeds=", feeds), bench::intFlag("--items=", items),
                          bench::intFlag("--parallel=", parallel), bench::intFlag("--runs=", runs),
                          bench::textFlag("--store=", storeArg), bench::textFlag("--shot=", shotOut),
                          bench::textFlag("--lang=", lang), bench::switchFlag("--light", light, true),
                          bench::switchFlag("--after", after, true)})) {
    return 2;
  }
  if (!shotOut.empty()) return shot(shotOut, lang, light, after, argc, argv);
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  const fs::path dir = bench::tempFolder("tarvo-refresh-bench");
  const fs::path templ = dir / "template.db";
  if (!storeArg.empty()) {
    fs::copy_file(storeArg, templ);
  } else {
    auto db = database::OpenContext(Context::Background(), templ.string());
    if (!db) return fmt::print(stderr, "open: {}\n", db.error().message()), 1;
    bench::StoreShape shape;
    shape.items = n;
    auto built = bench::buildStore(Context::Background(), *db, shape, bench::benchRules());
    if (!built) return fmt::print(stderr, "build: {}\n", built.error().message()), 1;
  }

  httpx::testing::LoopbackServer server;
  std::vector<std::string> bodies;
  for (int f = 0; f < feeds; ++f) bodies.push_back(feedDocument(f, items));
  server.Server().Get(R"(/feed/(\d+))", [&bodies](const httplib::Request& req, httplib::Response& res) {
    res.set_content(bodies.at(std::stoul(req.matches[1])), "application/rss+xml");
  });
  server.Start();
  auto dialer = std::make_shared<httpx::testing::LoopbackDialer>();
  std::string yaml = "sources:\n";
  std::vector<config::Source> sources;
  // The generated store's own feeds, disabled: the reconciliation keeps their items.
  for (int id = 1; id <= bench::StoreShape{}.feeds; ++id) {
    config::Source s;
    s.ID = id;
    s.Name = fmt::format("Stored {}", id);
    s.URL = fmt::format("https://feed{}.example.rs/rss", id);
    s.Enabled = false;
    yaml += fmt::format("  - {{id: {}, name: '{}', url: '{}', enabled: false}}\n", s.ID, s.Name, s.URL);
    sources.push_back(s);
  }
  for (int f = 0; f < feeds; ++f) {
    config::Source s;
    s.ID = 100000 + f;  // feeds of their own beside the generated ones
    s.Name = fmt::format("Feed {}", f);
    s.URL = server.URL(fmt::format("/feed/{}", f), "feeds.test");
    yaml += fmt::format("  - {{id: {}, name: '{}', url: '{}'}}\n", s.ID, s.Name, s.URL);
    sources.push_back(s);
  }
  const auto rules = std::make_shared<const rules::Rules>(bench::benchRules());

  latency lat;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(4);
  QObject::connect(&probe, &QTimer::timeout, [&lat] {
    const auto now = Clock::now();
    const auto gap = now - lat.last;
    lat.worst = std::max(lat.worst, gap);
    if (gap > std::chrono::milliseconds(16)) ++lat.over16;
    lat.last = now;
  });
  probe.start();

  std::vector<double> bare, window, ratio, worst, over, bareWorst;
  for (int r = 0; r < runs; ++r) {
    // Bare: the fetch run alone on a worker.
    const fs::path bareDB = dir / fmt::format("bare{}.db", r);
    fs::copy_file(templ, bareDB);
    {
      auto db = database::OpenContext(Context::Background(), bareDB.string());
      const httpx::Client client = httpx::SafeClient(std::chrono::seconds(20), "").WithDialer(dialer);
      std::atomic<bool> done{false};
      lat.reset();
      const auto start = Clock::now();
      std::jthread worker([&] {
        ingest::FetchAllParallelWithProgress(Context::Background(), *db, sources, &client, rules, parallel,
                                             [](const ingest::FetchProgress&) {});
        done = true;
      });
      spin(app, [&] { return done.load(); });
      bare.push_back(ms(Clock::now() - start));
      bareWorst.push_back(ms(lat.worst));
    }
    // Window: the desktop's refresh with its status bar shown.
    const fs::path runDir = dir / fmt::format("win{}", r);
    fs::create_directories(runDir);
    fs::copy_file(templ, runDir / "tarvo.db");
    {
      FILE* f = std::fopen((runDir / "sources.yaml").c_str(), "wb");
      std::fwrite(yaml.data(), 1, yaml.size(), f);
      std::fclose(f);
    }
    {
      auto db = database::OpenContext(Context::Background(), (runDir / "tarvo.db").string());
      auto d = std::make_unique<gui::desktop>(&*db, gui::desktopFiles{"", "", (runDir / "sources.yaml").string(),
                                                                      runDir.string()},
                                              appconfig::Config{}, rules);
      gui::desktopWindow& w = attachRooms(*d).window;
      d->makeShutdownContext();
      d->settings.fetchTimeout = 20;
      d->settings.parallelFeeds = parallel;
      d->testDialer = dialer;
      QWidget bar;
      auto* layout = new QVBoxLayout(&bar);
      auto* status = new QLabel(&bar);
      auto* progress = new QProgressBar(&bar);
      auto* counter = new QLabel(&bar);
      auto* step = new QLabel(&bar);
      auto* cancel = new QPushButton(QStringLiteral("Otkaži"), &bar);
      auto* version = new QLabel(QStringLiteral("v0.1.0"), &bar);
      for (QWidget* widget : {static_cast<QWidget*>(status), static_cast<QWidget*>(progress), static_cast<QWidget*>(counter),
                         static_cast<QWidget*>(step), static_cast<QWidget*>(cancel), static_cast<QWidget*>(version)}) {
        layout->addWidget(widget);
      }
      w.status = status;
      w.refresh.ui.refreshBar = progress;
      w.refresh.ui.refreshCountLabel = counter;
      w.refresh.ui.refreshLabel = step;
      w.refresh.ui.refreshCancelButton = cancel;
      w.refresh.ui.statusVersionLabel = version;
      bar.resize(600, 200);
      bar.show();
      app.processEvents();
      lat.reset();
      const auto start = Clock::now();
      d->fetchFeeds();
      spin(app, [&] { return !d->refresh.refreshCancel.has_value(); });
      window.push_back(ms(Clock::now() - start));
      worst.push_back(ms(lat.worst));
      over.push_back(static_cast<double>(lat.over16));
      fmt::print("run {}: bare {:.0f} ms (worst idle gap {:.1f} ms), window {:.0f} ms, ratio {:.3f}, "
                 "worst UI gap {:.1f} ms, gaps >16 ms {}; {}\n",
                 r + 1, bare.back(), bareWorst.back(), window.back(), window.back() / bare.back(), worst.back(),
                 lat.over16, status->text().toStdString());
      std::fflush(stdout);
      ratio.push_back(window.back() / bare.back());
      d->shutdown();
      d->joinThreads();
    }
    fs::remove(bareDB);
    fs::remove_all(runDir);
  }
  fmt::print("refresh medians: bare {:.0f} ms (worst idle gap {:.1f} ms), window {:.0f} ms, ratio {:.3f}, "
             "worst UI gap {:.1f} ms, gaps >16 ms {:.0f}\n",
             median(bare), median(bareWorst), median(window), median(ratio), median(worst), median(over));
  std::fflush(stdout);

  // Images.
  QImage big(8000, 4000, QImage::Format_RGB32);
  for (int y = 0; y < big.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(big.scanLine(y));
    for (int x = 0; x < big.width(); ++x) line[x] = qRgb(x % 256, y % 256, (x + y) % 256);
  }
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  big.save(&buffer, "JPEG", 85);
  const gui::imageResource res{"feed-image.jpg", jpeg.toStdString()};
  std::vector<double> worker, ui;
  qsizetype fittedBytes = 0;
  for (int r = 0; r < 5; ++r) {
    auto start = Clock::now();
    auto fitted = gui::renderPreviewImage(res, QSize(1200, 900), 10);
    worker.push_back(ms(Clock::now() - start));
    if (!fitted) return fmt::print(stderr, "image: {}\n", fitted.error().message()), 1;
    fittedBytes = fitted->sizeInBytes();
    start = Clock::now();
    QPixmap pm = QPixmap::fromImage(*fitted);
    ui.push_back(ms(Clock::now() - start));
  }
  fmt::print("8000x4000 JPEG ({} bytes): worker decode+fit median {:.0f} ms, UI pixmap median {:.2f} ms; "
             "32 cached fitted images (1200x900 box): {:.1f} MiB\n",
             jpeg.size(), median(worker), median(ui), 32.0 * static_cast<double>(fittedBytes) / (1 << 20));
  fs::remove_all(dir);
  return 0;
}
