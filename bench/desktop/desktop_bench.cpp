// Desktop start-up and shutdown on a large store: the desktop runs in this
// process (offscreen) on a copy of a generated store of N items with a
// "sources.yaml" of its feeds and a retention of half the items' age, and
// prints, per run and as medians:
//   - loading screen painted, after RunContext's entry (the first paint of
//     the window; the application object is created inside, as in tarvo);
//   - startup done, after the entry (it includes the 150 ms delayed start);
//   - the event loop's worst latency (a 1 ms timer) while the start-up
//     preparation prunes about half of the items, and how long that ran;
//   - the event loop's worst latency from the window's show until 500 ms
//     after startup (the start-up's own stall on the UI thread);
//   - a close of the window while that prune runs: how long the close call
//     keeps the window on the screen, and until RunContext returns.
//
//   desktop_bench [--n=N] [--runs=R] [--dir=PATH] [--keep]
//
// N defaults to 200000, R to 3. The template store is built once per
// invocation in a temporary folder (or --dir) and copied for every run.

#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/sources.hpp"
#include "database/database.hpp"
#include "bench_support.hpp"
#include "generator.hpp"
#include "gui/app/desktop.hpp"
#include "gui/run.hpp"
#include "gui/window/main_window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using bench::Clock;
using bench::die;
using bench::median;
using bench::ms;

struct Options {
  int64_t n = 200000;
  int runs = 3;
  std::string dir;
  bool keep = false;
};

Options parse(int argc, char** argv) {
  Options o;
  if (!bench::parseFlags(argc, argv,
                         {bench::int64Flag("--n=", o.n), bench::intFlag("--runs=", o.runs),
                          bench::textFlag("--dir=", o.dir), bench::switchFlag("--keep", o.keep, true)})) {
    std::exit(2);
  }
  return o;
}

void writeFile(const fs::path& p, std::string_view text) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr) die(Error(p.string()), "write");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Notes the first paint of the main window. Lives with the window.
class paintWatch : public QObject {
 public:
  paintWatch(QObject* parent, std::optional<Clock::time_point>* firstPaint) : QObject(parent), first_(firstPaint) {}

 protected:
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (!*first_ && ev->type() == QEvent::Paint && obj->isWidgetType()) {
      if (qobject_cast<gui::mainWindow*>(static_cast<QWidget*>(obj)->window()) != nullptr) *first_ = Clock::now();
    }
    return false;
  }

 private:
  std::optional<Clock::time_point>* first_;
};

// The event loop's latency: the largest gap between two ticks of a 1 ms timer.
struct latency {
  Clock::duration worst{};
  int64_t ticks = 0;
  int64_t over16 = 0;  // gaps above 16 ms
  bool running = false;
};

QTimer* startProbe(QObject* parent, latency* out) {
  auto* timer = new QTimer(parent);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(1);
  auto last = std::make_shared<Clock::time_point>(Clock::now());
  QObject::connect(timer, &QTimer::timeout, parent, [out, last] {
    if (!out->running) return;
    const auto now = Clock::now();
    out->worst = std::max(out->worst, now - *last);
    if (now - *last > std::chrono::milliseconds(16)) ++out->over16;
    *last = now;
    ++out->ticks;
  });
  out->running = true;
  timer->start();
  return timer;
}

struct runFigures {
  double paintMs = -1, startupMs = -1;
  double worstLatencyMs = -1, prepareMs = -1;
  int64_t ticks = 0, over16 = 0;
  double closeMs = -1, closeCallMs = -1, startStallMs = -1;
  bool closedDuringPrune = false;
  int64_t before = 0, after = 0;
};

struct files {
  fs::path dir;
  std::string db() const { return (dir / "data" / "morvask.db").string(); }
  std::string config() const { return (dir / "config.yaml").string(); }
  std::string sources() const { return (dir / "sources.yaml").string(); }
  std::string rules() const { return (dir / "rules" / "groups.yaml").string(); }
};

files copyTemplate(const fs::path& templateDB, const fs::path& runDir, int days, bool pruning) {
  fs::remove_all(runDir);
  fs::create_directories(runDir / "data");
  files f{runDir};
  fs::copy_file(templateDB, f.db());
  fs::copy_file(templateDB.parent_path() / "sources.yaml", f.sources());
  writeFile(f.config(), fmt::format("settings:\n    retention_days: {}\n    retention_basis: fetched\n"
                                    "    retention_days_enabled: {}\n    language: en\n",
                                    days, pruning));
  return f;
}

int64_t countItems(const std::string& path) {
  auto db = database::OpenContext(Context::Background(), path);
  if (!db) die(db.error(), "open");
  auto n = database::CountItems(Context::Background(), *db);
  if (!n) die(n.error(), "count");
  return *n;
}

// What a run measures: the preparation's prune, a close during it, or (the
// baseline, without pruning) the idle event loop for 3 s after start-up.
enum class mode { prepare, closeDuringPrune, idle };

// The run's main window: its one top-level mainWindow.
gui::mainWindow* runWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<gui::mainWindow*>(w)) return window;
  }
  die(Error("no main window"), "run");
}

// One desktop run: the window closes once the preparation has run, 30 ms
// after start-up (while the preparation prunes), or 3 s after start-up.
runFigures runOnce(const files& f, mode m) {
  const bool closeDuringPrune = m == mode::closeDuringPrune;
  runFigures out;
  out.before = countItems(f.db());
  auto db = database::OpenContext(Context::Background(), f.db());
  if (!db) die(db.error(), "open");

  std::optional<Clock::time_point> firstPaint;
  latency probe, startProbeFigures;
  std::atomic<bool> prepared{false};
  std::atomic<int64_t> preparedAtNs{0};
  Clock::time_point startupAt{}, closeAt{};
  gui::runObserver observer;
  observer.windowShown = [&firstPaint, &startProbeFigures](gui::desktop&) {
    qApp->installEventFilter(new paintWatch(runWindow(), &firstPaint));
    startProbe(runWindow(), &startProbeFigures);
  };
  observer.startupDone = [&](gui::desktop&) {
    startupAt = Clock::now();
    QTimer::singleShot(500, runWindow(), [&startProbeFigures] { startProbeFigures.running = false; });
    startProbe(runWindow(), &probe);
    if (closeDuringPrune) {
      QTimer::singleShot(30, runWindow(), [&closeAt, &out, &prepared] {
        out.closedDuringPrune = !prepared.load();
        closeAt = Clock::now();
        runWindow()->close();
        out.closeCallMs = ms(Clock::now() - closeAt);
      });
      return;
    }
    if (m == mode::idle) {
      QTimer::singleShot(3000, runWindow(), [&probe] {
        probe.running = false;
        runWindow()->close();
      });
      return;
    }
    auto* poll = new QTimer(runWindow());
    QObject::connect(poll, &QTimer::timeout, runWindow(), [&prepared, &probe, poll] {
      if (!prepared.load()) return;
      probe.running = false;
      poll->stop();
      runWindow()->close();
    });
    poll->start(2);
  };
  observer.preparationDone = [&](gui::desktop&) {
    preparedAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    prepared = true;
  };

  const auto entry = Clock::now();
  Status st = gui::runDesktop(Context::Background(), *db, f.config(), f.rules(), f.sources(),
                              (f.dir / "data").string(), &observer);
  const auto returned = Clock::now();
  if (!st) die(st.error(), "desktop");
  if (firstPaint) out.paintMs = ms(*firstPaint - entry);
  out.startupMs = ms(startupAt - entry);
  out.startStallMs = ms(startProbeFigures.worst);
  if (closeDuringPrune) {
    out.closeMs = ms(returned - closeAt);
  } else {
    out.worstLatencyMs = ms(probe.worst);
    out.ticks = probe.ticks;
    out.over16 = probe.over16;
    out.prepareMs = ms(Clock::time_point(std::chrono::nanoseconds(preparedAtNs.load())) - startupAt);
  }
  if (auto c = db->Close(); !c) die(c.error(), "close");
  out.after = countItems(f.db());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  const fs::path root = bench::desktopBenchRoot(o.dir, "tarvo-desktop-bench");

  // The template: N items of the generator's feeds and a "sources.yaml" of them.
  bench::StoreShape shape;
  shape.items = o.n;
  const fs::path templateDir = root / "template";
  const fs::path templateDB = templateDir / "morvask.db";
  if (!fs::exists(templateDB)) {
    fs::create_directories(templateDir);
    bench::ensureStore(templateDB, shape, "template store");
    bench::ItemGenerator names(shape);
    config::Document doc;
    for (int id = 1; id <= shape.feeds; ++id) {
      doc.Sources.push_back({.ID = id,
                             .Name = names.feedTitle(id),
                             .URL = fmt::format("https://feed{}.example.rs/rss", id),
                             .Type = "rss",
                             .Folder = "",
                             .Enabled = std::nullopt});
    }
    if (auto st = doc.Save((templateDir / "sources.yaml").string()); !st) die(st.error(), "sources");
  }
  const int days = shape.daysSpan / 2;  // items' fetch times spread evenly over daysSpan

  std::vector<double> paint, startup, latency, idle, prepare, closing, closeCall, startStall;
  for (int run = 0; run < o.runs; ++run) {
    for (mode m : {mode::idle, mode::prepare, mode::closeDuringPrune}) {
      const files f = copyTemplate(templateDB, root / "run", days, m != mode::idle);
      runFigures r = runOnce(f, m);
      paint.push_back(r.paintMs);
      startup.push_back(r.startupMs);
      switch (m) {
        case mode::idle:
          idle.push_back(r.worstLatencyMs);
          startStall.push_back(r.startStallMs);
          fmt::print("run {} idle:    paint {:7.1f} ms  startup {:7.1f} ms  worst loop latency {:6.2f} ms over {} ticks"
                     " ({} gaps > 16 ms) without pruning; start-up stall {:6.2f} ms\n",
                     run + 1, r.paintMs, r.startupMs, r.worstLatencyMs, r.ticks, r.over16, r.startStallMs);
          break;
        case mode::prepare:
          latency.push_back(r.worstLatencyMs);
          prepare.push_back(r.prepareMs);
          fmt::print("run {} prepare: paint {:7.1f} ms  startup {:7.1f} ms  worst loop latency {:6.2f} ms over {} ticks"
                     " ({} gaps > 16 ms)  preparation {:7.1f} ms  (items {} -> {})\n",
                     run + 1, r.paintMs, r.startupMs, r.worstLatencyMs, r.ticks, r.over16, r.prepareMs, r.before,
                     r.after);
          break;
        case mode::closeDuringPrune:
          closing.push_back(r.closeMs);
          closeCall.push_back(r.closeCallMs);
          fmt::print("run {} close:   paint {:7.1f} ms  startup {:7.1f} ms  close call {:7.1f} ms  close during prune"
                     " -> return {:7.1f} ms  (prune still running at close: {}; items {} -> {})\n",
                     run + 1, r.paintMs, r.startupMs, r.closeCallMs, r.closeMs, r.closedDuringPrune ? "yes" : "no",
                     r.before, r.after);
          break;
      }
    }
  }
  fmt::print("\nmedians over {} runs ({} items):\n", o.runs, o.n);
  fmt::print("  loading screen painted after entry   {:8.1f} ms   (limit 300)\n", median(paint));
  fmt::print("  startup done after entry             {:8.1f} ms   (limit 500)\n", median(startup));
  fmt::print("  worst event-loop latency in prune    {:8.2f} ms   (limit 16)\n", median(latency));
  fmt::print("  worst event-loop latency, idle       {:8.2f} ms   (baseline, no prune)\n", median(idle));
  fmt::print("  start-up preparation (prune)         {:8.1f} ms\n", median(prepare));
  fmt::print("  worst event-loop latency, start-up    {:8.2f} ms   (limit 50)\n", median(startStall));
  fmt::print("  close call (window still shown)      {:8.1f} ms\n", median(closeCall));
  fmt::print("  close during prune until return      {:8.1f} ms   (limit 200)\n", median(closing));
  if (!o.keep && o.dir.empty()) fs::remove_all(root);
  return 0;
}
