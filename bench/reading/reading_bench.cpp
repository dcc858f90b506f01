// Reading in the main window (offscreen, in this process) on a generated
// store of N items, printing p50 and p95 of each figure:
//   - read mark (after the previews): a tap on an unread card until the source row's unread
//     badge of its feed is painted with the lowered count, and until the
//     counts from the store (the write, the unread recount and the filter
//     counts, all on workers) are applied and painted; in the list of all
//     items and again in the unread-only list, where the filter counts are
//     unread counts;
//   - preview: 20 Down presses 30 ms apart; for each selection, the time
//     until the preview's title of that item is painted (a selection whose
//     preview was superseded by the next one before it arrived has none),
//     and until the preview of it or of a later selection is painted;
//   - a 4 ms event-loop probe over all of it: worst gap and gaps > 16 ms.
//
//   reading_bench [--n=N] [--marks=M] [--dir=PATH]
// The store is kept in PATH (a fresh temporary folder without it) as
// store-N.db, so a large one is generated once; each run first sets the
// newest 1,000 items unread, as generated, undoing earlier runs' marks.
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "appconfig/config.hpp"
#include "bench_support.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"
#include "generator.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/news/news_query.hpp"
#include "gui/app/sources/source_tree_model.hpp"
#include "gui/widgets/recycled_list.hpp"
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
using bench::die;
using bench::ms;
using bench::percentile;

// Runs the event loop until `done` or `limit`; false on the limit. The
// loop sleeps between events; the probe timer keeps waking it.
bool spin(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void waitReload(gui::desktop& d, const std::function<void()>& start) {
  auto done = std::make_shared<bool>(false);
  d.addReloadDone([done] { *done = true; });
  start();
  if (!spin([done] { return *done; })) die(Error("no reload within 60 s"), "reload");
}

bool within(const QObject* o, const QObject* ancestor) {
  for (; o != nullptr; o = o->parent()) {
    if (o == ancestor) return true;
  }
  return false;
}

// Sees every paint of the application: the first paint of the watched
// feed's unread badge with the watched count, and the first paint of a
// preview title for each pending selection.
class paintWatch : public QObject {
 public:
  explicit paintWatch(gui::desktopWindow& w) : w_(w) {}

  int64_t badgeFeed = 0;
  int64_t badgeCount = -1;
  std::optional<Clock::time_point> badgePainted;

  struct selection {
    QString title;
    Clock::time_point at;
    std::optional<Clock::time_point> shown;
  };
  std::vector<selection> selections;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    if (auto* badge = qobject_cast<gui::unreadBadge*>(watched); badge && !badgePainted && badgeFeed != 0) {
      for (QObject* o = badge->parent(); o != nullptr; o = o->parent()) {
        if (auto* row = qobject_cast<gui::sourceRow*>(o)) {
          if (!row->isFolder && row->feedID == badgeFeed && badge->count() == badgeCount) badgePainted = Clock::now();
          break;
        }
      }
    } else if (auto* label = qobject_cast<QLabel*>(watched); label && !selections.empty() && within(label, w_.news.ui.previewBox)) {
      const auto now = Clock::now();
      const QString text = label->text();
      for (selection& s : selections) {
        if (!s.shown && s.at <= now && s.title == text) s.shown = now;
      }
    }
    return false;
  }

 private:
  gui::desktopWindow& w_;
};

// The 4 ms latency probe: every gap between two of its ticks, and the UI
// thread's CPU time within it (a long gap with little CPU time is a wait:
// for a core on a loaded machine, or for a lock).
struct probe {
  std::vector<double> gaps, gapCPU;
  Clock::time_point last;
  double lastCPU = 0;
  QTimer timer;
  probe() {
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const double cpu = cpuMs();
      gaps.push_back(ms(now - last));
      gapCPU.push_back(cpu - lastCPU);
      last = now;
      lastCPU = cpu;
    });
  }
  void start() {
    last = Clock::now();
    lastCPU = cpuMs();
    timer.start(4);
  }
  struct summary {
    double worst = 0;
    int over = 0;     // gaps over 16 ms
    int overCPU = 0;  // of them, with over 16 ms of UI-thread CPU time
  };
  // The gaps since `from` (an index into gaps).
  summary since(size_t from) const {
    summary out;
    for (size_t i = from; i < gaps.size(); ++i) {
      out.worst = std::max(out.worst, gaps[i]);
      out.over += gaps[i] > 16 ? 1 : 0;
      out.overCPU += gaps[i] > 16 && gapCPU[i] > 16 ? 1 : 0;
    }
    return out;
  }
};

// Scrolls the source list to the feed's row; false when the tree lists none.
bool showFeedRow(gui::desktopWindow& w, int64_t feedID) {
  gui::desktop& d = w.d;
  gui::recycledList* list = w.sources.ui.sourceList;
  if (list == nullptr) return false;
  const std::string uid = gui::feedNodeID(feedID);
  const auto& entries = d.sourceTree.sourceEntries;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].uid == uid) {
      list->scrollTo(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

struct markFigures {
  std::vector<double> badge, stored, tapCall;
  int missed = 0;  // taps whose badge paint was not seen
};

// `marks` taps, each on the next unread listed item (its feed's source row
// scrolled into view first), each waited for until its stored counts are
// applied.
markFigures readMarks(gui::desktopWindow& w, paintWatch& watch, int marks) {
  gui::desktop& d = w.d;
  markFigures out;
  std::set<int64_t> tapped;
  for (int m = 0; m < marks; ++m) {
    int index = -1;
    for (size_t i = 0; i < d.news.newsItems.size(); ++i) {
      const database::FeedItem& it = d.news.newsItems[i];
      const auto unread = d.sourceTree.unreadByFeed.find(it.FeedID);
      if (!it.Read && !tapped.contains(it.ID) && unread != d.sourceTree.unreadByFeed.end() && unread->second > 1) {
        index = static_cast<int>(i);
        break;
      }
    }
    if (index < 0) {
      fmt::print(stderr, "no unread listed item left after {} marks\n", m);
      break;
    }
    const database::FeedItem item = d.news.newsItems[static_cast<size_t>(index)];
    tapped.insert(item.ID);
    if (!showFeedRow(w, item.FeedID)) die(Error(fmt::format("no source row of feed {}", item.FeedID)), "tap");
    w.news.ui.newsList->scrollTo(index);
    QCoreApplication::processEvents();
    gui::newsCard* card = nullptr;
    if (auto it = w.news.ui.visibleCards.find(item.ID); it != w.news.ui.visibleCards.end()) card = it->second.data();
    if (card == nullptr || card->itemID != item.ID) die(Error("the tapped item has no card"), "tap");

    watch.badgeFeed = item.FeedID;
    watch.badgeCount = writable(d).sourceTree.unreadByFeed[item.FeedID] - 1;
    watch.badgePainted.reset();
    const uint64_t readBefore = d.readGeneration.load();
    bool written = false;
    const auto t0 = Clock::now();
    w.news.handleNewsTap(item.ID, card);
    out.tapCall.push_back(ms(Clock::now() - t0));
    // Stored: the write's completion ran (the second raise of readGeneration,
    // which starts the unread recount and the filter counts in the same
    // pass), then neither count runs or waits; the paint of the rows they
    // updated is one more pass of the loop.
    const bool settled = spin([&] {
      written = written || d.readGeneration.load() >= readBefore + 2;
      return written && !d.sourceTree.unreadCountRunning && !d.sourceTree.unreadCountQueued &&
             !d.navigation.navCountRunning && !d.navigation.navCountQueued;
    });
    QCoreApplication::processEvents();
    const auto t1 = Clock::now();
    spin([&] { return watch.badgePainted.has_value(); }, std::chrono::seconds(1));
    if (!settled) fmt::print(stderr, "mark {}: counts not settled within 60 s\n", m);
    if (watch.badgePainted) {
      out.badge.push_back(ms(*watch.badgePainted - t0));
    } else {
      ++out.missed;
    }
    out.stored.push_back(ms(t1 - t0));
    watch.badgeFeed = 0;
    spin([] { return false; }, std::chrono::milliseconds(60));  // a pause between marks
  }
  return out;
}

void printMarks(const char* view, const markFigures& f) {
  fmt::print("  read mark, {} ({} marks):\n", view, f.stored.size());
  fmt::print("    tap call (UI thread)              p50 {:8.2f}  p95 {:8.2f} ms\n", percentile(f.tapCall, .5),
             percentile(f.tapCall, .95));
  fmt::print("    source badge painted              p50 {:8.2f}  p95 {:8.2f} ms{}\n", percentile(f.badge, .5),
             percentile(f.badge, .95), f.missed ? fmt::format("   ({} not seen)", f.missed) : "");
  fmt::print("    stored counts applied and painted p50 {:8.2f}  p95 {:8.2f} ms\n", percentile(f.stored, .5),
             percentile(f.stored, .95));
}

struct previewFigures {
  std::vector<double> pressCall, shown, caughtUp;
  size_t selections = 0;
  double last = -1;
  probe::summary loop;
};

// Quick selections: a tap on the top card, then Down every 30 ms.
previewFigures quickSelections(gui::desktopWindow& w, paintWatch& watch, probe& loop) {
  gui::desktop& d = w.d;
  previewFigures out;
  w.news.ui.newsList->scrollToTop();
  QCoreApplication::processEvents();
  const database::FeedItem first = d.news.newsItems.front();
  watch.selections.push_back({QString::fromStdString(first.Title), Clock::now(), {}});
  w.news.handleNewsTap(first.ID, w.news.ui.visibleCards[first.ID].data());
  spin([&] { return watch.selections.back().shown.has_value(); }, std::chrono::seconds(10));
  spin([] { return false; }, std::chrono::milliseconds(300));
  watch.selections.clear();
  const size_t from = loop.gaps.size();
  const int presses = 20;
  int pressed = 0;
  QTimer presser;
  presser.setTimerType(Qt::PreciseTimer);
  QObject::connect(&presser, &QTimer::timeout, [&] {
    if (pressed == presses) return presser.stop();
    const size_t next = [&] {
      for (size_t i = 0; i < d.news.newsItems.size(); ++i) {
        if (d.news.newsItems[i].ID == w.news.state.selectedItemID) return i + 1;
      }
      return size_t{0};
    }();
    if (next == 0 || next >= d.news.newsItems.size()) return presser.stop();
    const database::FeedItem& item = d.news.newsItems[next];
    watch.selections.push_back({QString::fromStdString(item.Title), Clock::now(), {}});
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(w.news.ui.newsList, &down);
    out.pressCall.push_back(ms(Clock::now() - watch.selections.back().at));
    ++pressed;
  });
  presser.start(30);
  spin([&] { return !presser.isActive() && (watch.selections.empty() || watch.selections.back().shown); },
       std::chrono::seconds(30));
  out.loop = loop.since(from);
  // Per selection: until its own preview was painted (superseded ones have
  // none), and until its own or a later selection's preview was painted.
  const auto& sel = watch.selections;
  for (size_t i = 0; i < sel.size(); ++i) {
    if (sel[i].shown) out.shown.push_back(ms(*sel[i].shown - sel[i].at));
    std::optional<Clock::time_point> shownFirst;
    for (size_t j = i; j < sel.size(); ++j) {
      if (sel[j].shown && (!shownFirst || *sel[j].shown < *shownFirst)) shownFirst = sel[j].shown;
    }
    if (shownFirst) out.caughtUp.push_back(ms(*shownFirst - sel[i].at));
  }
  out.selections = sel.size();
  if (!sel.empty() && sel.back().shown) out.last = ms(*sel.back().shown - sel.back().at);
  watch.selections.clear();
  // The read marks' writes and recounts end before the next step.
  spin([&] { return !d.navigation.navCountRunning; });
  spin([] { return false; }, std::chrono::milliseconds(300));
  return out;
}

void printPreview(const char* view, const previewFigures& f) {
  fmt::print("  preview, {}: {} Down presses 30 ms apart\n", view, f.selections);
  fmt::print("    key press call (UI thread)        p50 {:8.2f}  p95 {:8.2f}\n", percentile(f.pressCall, .5),
             percentile(f.pressCall, .95));
  fmt::print("    selection to its preview painted  p50 {:8.2f}  p95 {:8.2f}   ({} of {} shown; the last {:.2f})\n",
             percentile(f.shown, .5), percentile(f.shown, .95), f.shown.size(), f.selections, f.last);
  fmt::print("    to a preview of it or a later one p50 {:8.2f}  p95 {:8.2f}\n", percentile(f.caughtUp, .5),
             percentile(f.caughtUp, .95));
}

}  // namespace

int main(int argc, char** argv) {
  int64_t n = 200000;
  int marks = 20;
  std::string dirArg;
  if (!bench::parseFlags(argc, argv, {bench::int64Flag("--n=", n), bench::intFlag("--marks=", marks),
                                      bench::textFlag("--dir=", dirArg)})) {
    return 2;
  }
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path root = bench::desktopBenchRoot(dirArg, "tarvo-reading-bench");

  bench::StoreShape shape;
  shape.items = n;
  const fs::path dbPath = root / fmt::format("store-{}.db", n);
  bench::ensureStore(dbPath, shape, "store");
  fmt::print("store: {} items, {:.1f} MB\n", n, static_cast<double>(fs::file_size(dbPath)) / 1e6);
  auto db = database::OpenContext(Context::Background(), dbPath.string());
  if (!db) die(db.error(), "open");

  // The generator never stores the newest 5% of the items as read, and
  // every item this bench marks read is among the newest 1,000: setting
  // those unread gives every run on a kept store the same read state.
  {
    database::SearchQuery newest = gui::searchQueryFor(gui::newsView{});
    newest.Limit = 1000;
    auto items = database::Search(Context::Background(), *db, newest);
    if (!items) die(items.error(), "search");
    int reset = 0;
    for (const auto& it : *items) {
      if (!it.Read) continue;
      if (auto st = database::SetItemRead(Context::Background(), *db, it.ID, false); !st) die(st.error(), "reset");
      ++reset;
    }
    if (reset > 0) fmt::print("set {} of the newest {} items unread again\n", reset, items->size());
  }

  // The store calls a read mark and a preview start, each alone (the
  // window runs them on workers, one at a time on the store's connection).
  std::vector<double> setRead, unreadByFeed, countsAll, countsUnread, getItem;
  {
    database::SearchQuery top;
    top.Limit = 5;
    auto items = database::Search(Context::Background(), *db, top);
    if (!items || items->empty()) die(Error("no items"), "search");
    const database::FeedItem probeItem = items->front();
    const auto timed = [](std::vector<double>& into, const auto& call) {
      const auto t0 = Clock::now();
      call();
      into.push_back(ms(Clock::now() - t0));
    };
    for (int r = 0; r < 5; ++r) {
      timed(setRead, [&] { (void)database::SetItemRead(Context::Background(), *db, probeItem.ID, !probeItem.Read); });
      (void)database::SetItemRead(Context::Background(), *db, probeItem.ID, probeItem.Read);
      timed(unreadByFeed, [&] { (void)database::CountUnreadByFeed(Context::Background(), *db); });
      timed(countsAll, [&] { (void)database::NavCounts(Context::Background(), *db, false); });
      timed(countsUnread, [&] { (void)database::NavCounts(Context::Background(), *db, true); });
      timed(getItem, [&] { (void)database::GetItem(Context::Background(), *db, items->at(static_cast<size_t>(r)).ID); });
    }
  }

  QApplication app(argc, argv);
  // Every generated feed listed with one fixed address, so the window's
  // feed reconciliation keeps every item.
  bench::ItemGenerator names(shape);
  config::Document doc;
  for (int id = 1; id <= shape.feeds; ++id) {
    doc.Sources.push_back({.ID = id, .Name = names.feedTitle(id), .URL = fmt::format("https://feed{}.example.rs/rss", id),
                           .Type = "rss", .Folder = id % 4 == 0 ? "Vesti" : "", .Enabled = {}});
  }
  const fs::path sourcesPath = root / fmt::format("sources-{}.yaml", n);
  if (auto st = doc.Save(sourcesPath.string()); !st) die(st.error(), "sources");
  gui::desktop d(&*db, gui::desktopFiles{(root / "config.yaml").string(), "", sourcesPath.string(), root.string()},
                 appconfig::Config{}, std::make_shared<const rules::Rules>(bench::benchRules()));
  gui::desktopWindow& w = attachRooms(d).window;
  d.settings.feedDensity = "medium";
  d.settings.colorTheme = "tarvo";
  d.settings.fontScale = 1;
  writable(d).sourceTree.sources = doc.Sources;
  d.makeShutdownContext();
  w.applyTheme();
  gui::mainWindow window;
  window.resize(1220, 840);
  w.window = &window;
  window.show();

  probe loop;
  loop.start();
  waitReload(d, [&] { w.build(); });
  // The start-up's workers (reconciliation, counts, feed errors) end first.
  spin([&] { return d.runningWorkers() == 0 && !d.navigation.navCountRunning; });
  fmt::print("listed: {} items; {} source rows\n", d.news.newsItems.size(), d.sourceTree.sourceEntries.size());

  paintWatch watch(w);
  app.installEventFilter(&watch);

  // The quick selections first, over the top of each list as generated;
  // the read marks then tap the next unread items.
  const previewFigures allPreview = quickSelections(w, watch, loop);
  waitReload(d, [&] { w.news.ui.unreadOnlyCheck->setChecked(true); });
  spin([&] { return !d.navigation.navCountRunning; });
  const previewFigures unreadPreview = quickSelections(w, watch, loop);

  size_t from = loop.gaps.size();
  const markFigures unreadView = readMarks(w, watch, marks);
  const auto unreadLoop = loop.since(from);

  waitReload(d, [&] { w.news.ui.unreadOnlyCheck->setChecked(false); });
  spin([&] { return !d.navigation.navCountRunning; });
  from = loop.gaps.size();
  const markFigures allView = readMarks(w, watch, marks);
  const auto allLoop = loop.since(from);
  loop.timer.stop();
  const auto whole = loop.since(0);

  fmt::print("\n{} items, figures in ms:\n", n);
  fmt::print("  store calls alone (medians of 5): SetItemRead {:.2f}, CountUnreadByFeed {:.2f}, NavCounts all {:.2f}, "
             "NavCounts unread {:.2f}, GetItem {:.2f}\n",
             bench::median(setRead), bench::median(unreadByFeed), bench::median(countsAll), bench::median(countsUnread),
             bench::median(getItem));
  printMarks("all items", allView);
  printMarks("unread only", unreadView);
  printPreview("all items", allPreview);
  printPreview("unread only (each selection marks read)", unreadPreview);
  fmt::print("  event loop (4 ms probe): worst gap / gaps > 16 ms (of them with > 16 ms of UI-thread CPU)\n");
  const auto line = [](const char* what, const probe::summary& g) {
    fmt::print("    {:<34}{:8.2f} / {} ({})\n", what, g.worst, g.over, g.overCPU);
  };
  line("read marks, all items", allLoop);
  line("read marks, unread only", unreadLoop);
  line("quick selections, all items", allPreview.loop);
  line("quick selections, unread only", unreadPreview.loop);
  line("whole run (with loads)", whole);
  fmt::print("    over {} ticks\n", loop.gaps.size());
  app.removeEventFilter(&watch);
  d.shutdown();
  d.joinThreads();
  if (dirArg.empty()) fs::remove_all(root);
  return 0;
}
