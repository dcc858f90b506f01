// The main window and the news list on a large store, in this process
// (offscreen), printing per figure its median (and p50/p95 for queries):
//   - build of the window, and a rebuild after a theme and density change;
//   - Search + NavCounts per sort, unread-only and a filter key;
//   - start-up: from the start-up step to the list's first paint with its items;
//   - a view switch: a click on a filter row or a source row of the real
//     sidebar, the unread-only box or the sort select, until the reload is
//     applied and until the list's first paint with the new rows (p50/p95
//     over rounds of a table of targets);
//   - the apply step of a 500-item reload;
//   - a wheel scroll from top to bottom, worst step (event + repaint) and the repaint alone;
//   - binding a row to an item with a 1 MB title;
//   - a sidebar drag at 200 moves a second: relayouts per second, worst
//     relayout, and the event loop's worst latency (1 ms timer) over it.
//
//   news_list_bench [--n=N] [--runs=R] [--dir=PATH] [--no-queries]
//   news_list_bench --seed=DIR   (a small store for screenshots: DIR/data/morvask.db, DIR/sources.yaml)
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "appconfig/config.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"
#include "bench_support.hpp"
#include "generator.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/news/news_query.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/widgets/sidebar_split.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/main_window.hpp"
#include "gui/window/news/news_card.hpp"
#include "gui/window/sidebar_rows.hpp"
#include "gui/app/record_access.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using bench::Clock;
using bench::cpuMs;
using bench::median;
using bench::percentile;
using bench::die;
using bench::ms;

// Runs queued events until `done` or 30 s.
void spin(const std::function<bool()>& done) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (!done() && Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Times a view change: from `start` until the new list is applied (its item
// vector replaced), until the window's first paint after that (a paint is
// the window's update request, handled here in full; when the new rows look
// like the old ones nothing asks for one, and a later change paints) and
// until the reload has ended (its reload-done callbacks ran).
class paintAfterApply : public QObject {
 public:
  paintAfterApply(QWidget* window, gui::desktop& d) : window_(window), d_(d) { window->installEventFilter(this); }
  ~paintAfterApply() override { window_->removeEventFilter(this); }

  struct timing {
    double applied = -1, painted = -1, done = -1;
  };
  timing run(const std::function<void()>& start) {
    auto done = std::make_shared<std::optional<Clock::time_point>>();
    painted_.reset();
    before_ = d_.news.newsItems.data();
    armed_ = true;
    d_.addReloadDone([done] { *done = Clock::now(); });
    t0_ = Clock::now();
    start();
    std::optional<Clock::time_point> applied;
    spin([&] {
      if (!applied && d_.news.newsItems.data() != before_) applied = Clock::now();
      return painted_.has_value() && done->has_value();
    });
    armed_ = false;
    timing t;
    if (applied) t.applied = ms(*applied - t0_);
    if (painted_) t.painted = ms(*painted_ - t0_);
    if (*done) t.done = ms(**done - t0_);
    return t;
  }

 protected:
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (obj != window_ || ev->type() != QEvent::UpdateRequest || !armed_ || painted_) return false;
    if (d_.news.newsItems.data() == before_) return false;
    static_cast<QObject*>(window_)->event(ev);  // the paint itself, before the clock is read
    painted_ = Clock::now();
    return true;
  }

 private:
  QWidget* window_;
  gui::desktop& d_;
  Clock::time_point t0_;
  const void* before_ = nullptr;
  bool armed_ = false;
  std::optional<Clock::time_point> painted_;
};

// A left click in the middle of a sidebar row.
void clickRow(QWidget* row) {
  const QPointF at(row->width() / 2.0, row->height() / 2.0);
  const QPointF global = row->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(row, &press);
  QCoreApplication::sendEvent(row, &release);
}

// The screenshot store: Latin and Cyrillic titles, read and read-later
// items, one 400-character title, three sources in two folders.
int seed(const fs::path& dir) {
  fs::create_directories(dir / "data");
  auto db = database::OpenContext(Context::Background(), (dir / "data" / "morvask.db").string());
  if (!db) die(db.error(), "open");
  struct row {
    int feed;
    std::string title;
    bool flagged, read;
  };
  std::string longTitle = "Dugačak naslov koji se ne završava: ";
  while (longTitle.size() < 400) longTitle += "reč po reč, sve dalje i dalje, ";
  longTitle.resize(400);
  const std::vector<row> rows = {
      {1, "Vlada usvojila budžet za narednu godinu", false, false},
      {1, "Влада усвојила нови закон о медијима", true, false},
      {2, "Kiša i sneg u Beogradu tokom vikenda", false, true},
      {2, "Снег на Копаонику: почела скијашка сезона", true, true},
      {3, longTitle, false, false},
      {3, "Nova verzija programa objavljena", false, true},
      {1, "Ђоковић освојио турнир у Паризу", false, false},
      {2, "Izložba fotografija u Novom Sadu", true, false},
  };
  const char* feeds[] = {"", "Politika", "N1 Info", "Tehnologija danas"};
  std::vector<database::FeedItemWithGroups> items;
  int n = 0;
  for (const row& r : rows) {
    database::FeedItemWithGroups it;
    it.Item.FeedID = r.feed;
    it.Item.FeedTitle = feeds[r.feed];
    it.Item.GUID = fmt::format("seed-{}", n);
    it.Item.Title = r.title;
    it.Item.Link = n % 3 == 0 ? fmt::format("http://example.rs/{}", n) : fmt::format("https://example.rs/{}", n);
    it.Item.PublishedAt = fmt::format("2026-12-{:02d}T{:02d}:15:00Z", 14 - n / 3, 8 + n);
    it.Item.FetchedAt = "2026-12-15T09:00:00Z";
    items.push_back(std::move(it));
    ++n;
  }
  if (auto r = database::InsertItemsWithGroupsWithRules(Context::Background(), *db, items, nullptr); !r) die(r.error(), "insert");
  database::SearchQuery all;
  all.Limit = -1;
  auto stored = database::Search(Context::Background(), *db, all);
  if (!stored) die(stored.error(), "search");
  for (const auto& it : *stored) {
    const int i = std::stoi(it.GUID.substr(5));
    if (rows[static_cast<size_t>(i)].flagged) (void)database::SetItemFlagged(Context::Background(), *db, it.ID, true);
    if (rows[static_cast<size_t>(i)].read) (void)database::SetItemRead(Context::Background(), *db, it.ID, true);
  }
  config::Document doc;
  doc.Sources = {{.ID = 1, .Name = "Politika", .URL = "https://politika.example/rss", .Type = "rss", .Folder = "Vesti", .Enabled = {}},
                 {.ID = 2, .Name = "N1 Info", .URL = "https://n1.example/rss", .Type = "rss", .Folder = "Vesti/Domaće", .Enabled = {}},
                 {.ID = 3, .Name = "Tehnologija danas", .URL = "https://tech.example/rss", .Type = "rss", .Folder = "", .Enabled = {}}};
  if (auto st = doc.Save((dir / "sources.yaml").string()); !st) die(st.error(), "sources");
  if (auto c = db->Close(); !c) die(c.error(), "close");
  fmt::print("seeded {} items in {}\n", rows.size(), dir.string());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t n = 200000;
  int runs = 5;
  std::string dirArg;
  bool queries = true;
  std::optional<std::string> seedDir;
  const bench::Flag seedFlag{"--seed=", [&seedDir](std::string_view v) { seedDir = std::string(v); }, true};
  if (!bench::parseFlags(argc, argv,
                         {seedFlag, bench::int64Flag("--n=", n), bench::intFlag("--runs=", runs),
                          bench::textFlag("--dir=", dirArg), bench::switchFlag("--no-queries", queries, false)})) {
    return 2;
  }
  if (seedDir) return seed(*seedDir);
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path root = bench::desktopBenchRoot(dirArg, "tarvo-newslist-bench");

  bench::StoreShape shape;
  shape.items = n;
  const fs::path dbPath = root / fmt::format("store-{}.db", n);
  bench::ensureStore(dbPath, shape, "store");
  auto db = database::OpenContext(Context::Background(), dbPath.string());
  if (!db) die(db.error(), "open");

  QApplication app(argc, argv);
  bench::ItemGenerator names(shape);
  config::Document doc;
  for (int id = 1; id <= shape.feeds; ++id) {
    doc.Sources.push_back({.ID = id, .Name = names.feedTitle(id), .URL = fmt::format("https://feed{}.example.rs/rss", id),
                           .Type = "rss", .Folder = id % 4 == 0 ? "Vesti" : "", .Enabled = {}});
  }
  // Listed in "sources.yaml" too, so the start-up's reload of the sources
  // and its feed reconciliation keep them and every item.
  if (auto st = doc.Save((root / "sources.yaml").string()); !st) die(st.error(), "sources");
  const auto rulesSet = std::make_shared<const rules::Rules>(bench::benchRules());
  gui::desktop d(&*db, gui::desktopFiles{(root / "config.yaml").string(), "", (root / "sources.yaml").string(), root.string()},
                 appconfig::Config{}, rulesSet);
  gui::desktopWindow& w = attachRooms(d).window;
  d.settings.feedDensity = "medium";
  d.settings.scrollSpeed = 1;
  d.settings.colorTheme = "tarvo";
  d.settings.dark = true;
  d.settings.fontScale = 1;
  writable(d).sourceTree.sources = doc.Sources;
  d.makeShutdownContext();
  w.applyTheme();
  gui::mainWindow window;
  window.resize(1220, 840);
  w.window = &window;
  d.settings.retentionDaysEnabled = false;  // the start-up's preparation must keep every item
  d.settings.maxItemsEnabled = false;
  window.show();
  QCoreApplication::processEvents();

  // Start-up: the step that builds the window and starts the first reload,
  // beside the preparation and the membership check it starts, until the
  // list is painted with its items.
  double startupDone = -1, startupPainted = -1, startupApplied = -1;
  {
    paintAfterApply watch(&window, d);
    const paintAfterApply::timing t = watch.run([&] { d.startup(); });
    startupDone = t.done;
    startupApplied = t.applied;
    startupPainted = t.painted;
    spin([&] { return d.runningWorkers() == 0 && !d.navigation.navCountRunning; });
  }

  // Build, and rebuild after a theme and density change (what the settings dialog does).
  std::vector<double> build, rebuild;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    w.build();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.repaint();
    build.push_back(ms(Clock::now() - t0));
    spin([&] { return d.runningWorkers() == 0; });
    QCoreApplication::processEvents();
    d.settings.dark = !d.settings.dark;
    d.settings.colorTheme = r % 2 == 0 ? "windows-98" : "tarvo";
    d.settings.feedDensity = r % 2 == 0 ? "large" : "medium";
    t0 = Clock::now();
    w.applyTheme();
    w.build();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.repaint();
    rebuild.push_back(ms(Clock::now() - t0));
    spin([&] { return d.runningWorkers() == 0; });
    QCoreApplication::processEvents();
  }

  // Search + NavCounts, as the reload's worker runs them.
  struct view {
    std::string name, sort, active;
    bool unread;
  };
  const std::string filterKey = bench::benchRules().Groups.front().Key;
  const view views[] = {{"date_desc", "date_desc", "", false}, {"date_asc", "date_asc", "", false},
                        {"title_asc", "title_asc", "", false}, {"source_asc", "source_asc", "", false},
                        {"unread only", "date_desc", "", true}, {"filter " + filterKey, "date_desc", filterKey, false},
                        {"read later", "date_desc", "__saved__", false}};
  fmt::print("\nSearch + NavCounts over {} items ({} rounds each):\n", n, std::max(10, runs * 4));
  for (const view& v : views) {
    if (!queries) break;
    gui::newsView nv;
    nv.sortOrder = v.sort;
    nv.active = v.active;
    nv.unreadOnly = v.unread;
    nv.sources = &doc.Sources;
    const database::SearchQuery q = gui::searchQueryFor(nv);
    std::vector<double> search, counts, both;
    for (int r = 0; r < std::max(10, runs * 4); ++r) {
      const auto t0 = Clock::now();
      auto items = database::Search(Context::Background(), *db, q);
      if (!items) die(items.error(), "search");
      const auto t1 = Clock::now();
      auto c = database::NavCounts(Context::Background(), *db, v.unread);
      if (!c) die(c.error(), "counts");
      const auto t2 = Clock::now();
      search.push_back(ms(t1 - t0));
      counts.push_back(ms(t2 - t1));
      both.push_back(ms(t2 - t0));
    }
    fmt::print("  {:<22} Search p50 {:7.2f} p95 {:7.2f}   NavCounts p50 {:7.2f} p95 {:7.2f}   both p50 {:7.2f} p95 {:7.2f} ms\n",
               v.name, percentile(search, .5), percentile(search, .95), percentile(counts, .5), percentile(counts, .95), percentile(both, .5), percentile(both, .95));
  }

  // View switches on the real widgets: each target is clicked from the
  // view the previous one left, once the window is idle again.
  struct switchTarget {
    std::string name;
    std::function<void()> click;
    std::vector<double> applied, painted, done;
  };
  const auto filterRowFor = [&w](const std::string& key) -> QWidget* {
    auto it = w.filters.ui.filterRowWidgets.find(key);
    if (it == w.filters.ui.filterRowWidgets.end() || !it->second) die(Error("no filter row " + key), "switch");
    return it->second.data();
  };
  const auto sourceRowFor = [&w](const std::string& uid) -> QWidget* {
    auto it = w.sources.ui.sourceRowWidgets.find(uid);
    if (it == w.sources.ui.sourceRowWidgets.end() || !it->second) die(Error("no source row " + uid), "switch");
    return it->second.data();
  };
  const auto sortTo = [&w](const char* key) {
    QComboBox* sort = w.news.ui.sortSelect;
    sort->setCurrentIndex(sort->findText(gui::sortLabelForKey(key)));
  };
  // The first source row on the screen: a big one (the generator spreads
  // items evenly over the feeds).
  std::string bigSource;
  for (const auto& entry : d.sourceTree.sourceEntries) {
    if (entry.uid.starts_with("feed:") && w.sources.ui.sourceRowWidgets.contains(entry.uid)) {
      bigSource = entry.uid;
      break;
    }
  }
  std::vector<switchTarget> targets;
  targets.push_back({"filter " + filterKey, [&] { clickRow(filterRowFor(filterKey)); }, {}, {}, {}});
  targets.push_back({"all news (filter row)", [&] { clickRow(filterRowFor("")); }, {}, {}, {}});
  targets.push_back({"source " + bigSource, [&] { clickRow(sourceRowFor(bigSource)); }, {}, {}, {}});
  targets.push_back({"folder Vesti", [&] { clickRow(sourceRowFor("folder:Vesti")); }, {}, {}, {}});
  targets.push_back({"all sources (row)", [&] { clickRow(sourceRowFor("all")); }, {}, {}, {}});
  targets.push_back({"unread only on", [&] { w.news.ui.unreadOnlyCheck->click(); }, {}, {}, {}});
  targets.push_back({"unread only off", [&] { w.news.ui.unreadOnlyCheck->click(); }, {}, {}, {}});
  targets.push_back({"sort title", [&] { sortTo("title_asc"); }, {}, {}, {}});
  targets.push_back({"sort source", [&] { sortTo("source_asc"); }, {}, {}, {}});
  targets.push_back({"sort date", [&] { sortTo("date_desc"); }, {}, {}, {}});
  const int switchRounds = std::max(10, runs * 2);
  {
    paintAfterApply watch(&window, d);
    for (int r = 0; r < switchRounds; ++r) {
      for (switchTarget& t : targets) {
        spin([&] { return d.runningWorkers() == 0 && !d.navigation.navCountRunning; });
        QCoreApplication::processEvents();
        const paintAfterApply::timing got = watch.run(t.click);
        t.applied.push_back(got.applied);
        t.painted.push_back(got.painted);
        t.done.push_back(got.done);
      }
    }
  }
  fmt::print("\nview switches over {} items ({} rounds each), click to the list applied / painted / the reload's end:\n", n,
             switchRounds);
  std::vector<double> allApplied, allPainted;
  for (const switchTarget& t : targets) {
    allApplied.insert(allApplied.end(), t.applied.begin(), t.applied.end());
    allPainted.insert(allPainted.end(), t.painted.begin(), t.painted.end());
    fmt::print("  {:<24} applied p50 {:7.2f} p95 {:7.2f}  painted p50 {:7.2f} p95 {:7.2f}  ended p50 {:7.2f} p95 {:7.2f} ms\n",
               t.name, percentile(t.applied, .5), percentile(t.applied, .95), percentile(t.painted, .5),
               percentile(t.painted, .95), percentile(t.done, .5), percentile(t.done, .95));
  }
  fmt::print("  {:<24} applied p50 {:7.2f} p95 {:7.2f}  painted p50 {:7.2f} p95 {:7.2f} ms   (limit 150 p95)\n",
             "every switch", percentile(allApplied, .5), percentile(allApplied, .95), percentile(allPainted, .5),
             percentile(allPainted, .95));
  fmt::print("  start-up step to the list applied {:.1f} ms, painted {:.1f} ms (limit 1000), the reload's end {:.1f} ms\n",
             startupApplied, startupPainted, startupDone);

  // The apply step of a 500-item reload (rows re-bound and painted).
  gui::newsView all;
  all.sources = &doc.Sources;
  auto items = database::Search(Context::Background(), *db, gui::searchQueryFor(all));
  auto counts = database::NavCounts(Context::Background(), *db, false);
  if (!items || !counts) die(Error("query"), "apply input");
  std::vector<double> apply, applyCPU;
  for (int r = -1; r < runs * 4; ++r) {  // the first round warms up and is not counted
    auto copy = *items;
    const double c0 = cpuMs();
    const auto t0 = Clock::now();
    writable(d).news.newsItems = std::move(copy);
    d.view->itemsChanged(true);
    d.setNewsCounts(*counts);
    d.flushReloadDone();
    window.repaint();
    if (r >= 0) apply.push_back(ms(Clock::now() - t0));
    if (r >= 0) applyCPU.push_back(cpuMs() - c0);
  }
  size_t bytes = 0;
  for (const auto& it : d.news.newsItems) {
    bytes += sizeof it + it.FeedTitle.capacity() + it.GUID.capacity() + it.Title.capacity() + it.Link.capacity() +
             it.PublishedAt.capacity() + it.FetchedAt.capacity() + it.ImageURL.capacity();
  }
  const double perThousandKB = static_cast<double>(bytes) / static_cast<double>(std::max<size_t>(1, d.news.newsItems.size())) * 1000 / 1024 +
                               static_cast<double>(w.news.ui.visibleCards.size()) * 0;  // cards are the pool's, not per item

  // A wheel scroll from the top to the bottom, one notch at a time.
  gui::recycledList* list = w.news.ui.newsList;
  list->scrollToTop();
  std::vector<double> wheel, wheelCPU, wheelPaint;
  for (int step = 0; step < 2000 && list->scrollOffset() < list->verticalScrollBar()->maximum(); ++step) {
    const QPointF at(list->viewport()->width() / 2.0, list->viewport()->height() / 2.0);
    QWheelEvent e(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    const double c0 = cpuMs();
    const auto t0 = Clock::now();
    QCoreApplication::sendEvent(list->viewport(), &e);
    const auto t1 = Clock::now();
    QCoreApplication::processEvents();  // the paint the step asked for, as the event loop would run it
    wheel.push_back(ms(Clock::now() - t0));
    wheelPaint.push_back(ms(Clock::now() - t1));
    wheelCPU.push_back(cpuMs() - c0);
  }

  // Binding a row to an item whose title is 1 MB.
  std::vector<double> bigBind, bigBindCPU;
  {
    database::FeedItem big = items->front();
    big.Title.assign(1 << 20, 'a');
    for (size_t i = 0; i < big.Title.size(); i += 7) big.Title[i] = ' ';
    std::unique_ptr<gui::newsCard> card(w.news.newNewsCard());
    card->resize(900, 40);
    for (int r = -1; r < runs * 2; ++r) {  // the first round warms up and is not counted
      big.ID = 900000001 + r;  // a new item each time: the label cuts again
      big.Title[1] = static_cast<char>('a' + r % 20);
      const double c0 = cpuMs();
      const auto t0 = Clock::now();
      w.news.updateNewsCard(card.get(), big);
      if (r >= 0) bigBind.push_back(ms(Clock::now() - t0));
      if (r >= 0) bigBindCPU.push_back(cpuMs() - c0);
    }
  }

  // A sidebar drag: 200 moves a second for 2 s, with the latency probe.
  gui::sidebarSplit* split = w.mainSplit;
  Clock::duration worstGap{};
  auto last = Clock::now();
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    worstGap = std::max(worstGap, now - last);
    last = now;
  });
  probe.start(1);
  const uint64_t layoutsBefore = split->layoutCount();
  std::vector<double> moveCost, moveCPU;
  int moves = 0;
  QTimer mover;
  mover.setTimerType(Qt::PreciseTimer);
  float dir = 1;
  QObject::connect(&mover, &QTimer::timeout, [&] {
    if (moves % 100 == 0) dir = -dir;
    const double c0 = cpuMs();
    const auto t0 = Clock::now();
    const uint64_t before = split->layoutCount();
    split->dragMoved(dir * 2);
    // A move that lays out at once: its relayout, and the paint that follows.
    if (split->layoutCount() != before) {
      window.repaint();
      moveCost.push_back(ms(Clock::now() - t0));
      moveCPU.push_back(cpuMs() - c0);
    }
    ++moves;
  });
  const auto dragStart = Clock::now();
  last = dragStart;
  mover.start(5);
  spin([&] { return Clock::now() - dragStart > std::chrono::seconds(2); });
  mover.stop();
  split->dragEnded();
  const double dragSeconds = ms(Clock::now() - dragStart) / 1000;
  probe.stop();
  const double layoutsPerSecond = static_cast<double>(split->layoutCount() - layoutsBefore) / dragSeconds;

  fmt::print("\nmedians over {} runs ({} items):\n", runs, n);
  fmt::print("  build (with its first paint)             {:8.2f} ms   (limit 40)\n", median(build));
  fmt::print("  rebuild for theme + density              {:8.2f} ms   (limit 60)\n", median(rebuild));
  fmt::print("  apply of {} items (with paint)          {:8.2f} ms   worst {:6.2f}   (limit 8)\n", items->size(),
             median(apply), percentile(apply, 1));
  fmt::print("  wheel scroll top to bottom: {} steps, median {:6.3f} ms, worst step {:6.2f} ms   (limit 8)\n",
             wheel.size(), median(wheel), percentile(wheel, 1));
  fmt::print("    of which the repaint median {:6.3f} ms, p95 {:6.3f}, worst {:6.2f}\n", median(wheelPaint),
             percentile(wheelPaint, .95), percentile(wheelPaint, 1));
  fmt::print("  bind of a row to a 1 MB title            {:8.3f} ms   worst {:6.3f}   (limit 2)\n", median(bigBind),
             percentile(bigBind, 1));
  fmt::print("  sidebar drag: {} moves in {:.2f} s, {:.1f} relayouts/s (limit 62), relayout+paint median {:.2f} worst {:.2f} ms\n",
             moves, dragSeconds, layoutsPerSecond, median(moveCost), percentile(moveCost, 1));
  fmt::print("  UI-thread CPU time: apply median {:.2f} worst {:.2f}; wheel step median {:.3f} p95 {:.2f} worst {:.2f}; "
             "relayout+paint median {:.2f} worst {:.2f}; 1 MB title bind median {:.3f} worst {:.3f} ms\n",
             median(applyCPU), percentile(applyCPU, 1), median(wheelCPU), percentile(wheelCPU, .95), percentile(wheelCPU, 1), median(moveCPU), percentile(moveCPU, 1),
             median(bigBindCPU), percentile(bigBindCPU, 1));
  fmt::print("  worst event-loop latency over the drag   {:8.2f} ms   (limit 16)\n", ms(worstGap));
  fmt::print("  listed items' memory                     {:8.1f} KB per 1,000 items (beyond the row pool of {})\n",
             perThousandKB, list->poolSize());
  d.shutdown();
  d.joinThreads();
  if (dirArg.empty()) fs::remove_all(root);
  return 0;
}
