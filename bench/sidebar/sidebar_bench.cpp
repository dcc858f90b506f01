// The sidebar with 1,000 sources in 100 folders, in this process
// (offscreen), printing per figure its median and worst:
//   - reloadSources' UI-thread time (the call, and the tree and rows when its
//     read comes back from the worker);
//   - rebuildSourceRows (the visible rows re-bound);
//   - a read mark's UI-thread part with the paint it causes;
//   - a paint of the whole sidebar;
//   - one pointer move of a source drag (target lookup and highlights);
//   - the tree's memory per 1,000 rows (rows are a pool of visible + 1).
//
//   sidebar_bench [--runs=R]
//   sidebar_bench --seed=DIR   (a store for screenshots: DIR/data/morvask.db,
//                               DIR/sources.yaml, DIR/rules/groups.yaml)
//   sidebar_bench --shot=DIR --out=PNG [--lang=sr|en] [--menu]
//                              (under a real X server: the window on a seeded
//                               DIR with a collapsed filter, an active
//                               subfilter and a drag's drop highlight, the
//                               screen saved as PNG; --menu: with the
//                               folder menu of "Vesti" open)
//   sidebar_bench --shot=DIR --out=PNG [--lang=sr|en] --outcomes
//                              (four screens, PNG's name with -wait, -marked,
//                               -saved and -deleted before ".png": the folder
//                               "Vesti" marked read and a refresh asked for
//                               while the store is held; the mark written;
//                               a source renamed; a source deleted; each
//                               after a further news reload)
#include <malloc.h>
#include <stdlib.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "appconfig/config.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_tree_model.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/widgets/sidebar_split.hpp"
#include "gui/dialogs/sources/source_editor.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/testing/store_hold.hpp"
#include "gui/window/main_window.hpp"
#include "gui/window/sidebar_rows.hpp"
#include "rules/rules.hpp"
#include "bench_support.hpp"
#include "shot.hpp"
#include "gui/app/record_access.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using bench::Clock;
using bench::die;
using bench::median;
using bench::ms;
using bench::percentile;

// The UI thread's time in the event loop's work until `done` holds: the
// time inside processEvents, not the waits between its calls.
double uiBusyUntil(const std::function<bool()>& done) {
  double busy = 0;
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > until) die(Error("timed out"), "wait for the UI step");
    const auto t0 = Clock::now();
    QCoreApplication::processEvents();
    busy += ms(Clock::now() - t0);
    if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return busy;
}

void spin(const std::function<bool()>& done) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (!done() && Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void waitReload(gui::desktop& d, const std::function<void()>& start) {
  auto done = std::make_shared<bool>(false);
  d.addReloadDone([done] { *done = true; });
  start();
  spin([done] { return *done; });
}

// --- The in-process screenshot ----------------------------------------------

// The seeded store and its filters under a desktop whose own files lie in
// the private runtime folder `root`.
struct seededDesktop {
  std::unique_ptr<database::DB> db;  // on the heap: the desktop keeps its address
  std::unique_ptr<gui::desktop> d;
};

seededDesktop openSeeded(const fs::path& dir, const fs::path& root) {
  auto db = database::OpenContext(Context::Background(), (dir / "data" / "morvask.db").string());
  if (!db) die(db.error(), "open");
  auto loaded = rules::Load((dir / "rules" / "groups.yaml").string());
  if (!loaded) die(loaded.error(), "rules");
  seededDesktop s{std::make_unique<database::DB>(std::move(*db)), nullptr};
  s.d = std::make_unique<gui::desktop>(
      s.db.get(), gui::desktopFiles{(root / "config.yaml").string(), "", (dir / "sources.yaml").string(), root.string()},
      appconfig::Config{}, std::make_shared<const rules::Rules>(std::move(*loaded)));
  return s;
}

// One screenshot's run: the application, the seeded desktop with its rooms
// and the window shown in `lang`; the end shuts the desktop down and removes
// its private folder.
struct shotSession {
  fs::path root;
  QApplication app;
  seededDesktop seeded;
  gui::desktop& d;
  gui::desktopRooms rooms;
  gui::desktopWindow& w;
  std::unique_ptr<gui::mainWindow> window;

  shotSession(const fs::path& dir, const std::string& lang, int& argc, char** argv)
      : root(bench::shot::privateRuntime("sidebar")),
        app(argc, argv),
        seeded(openSeeded(dir, root)),
        d(*seeded.d),
        rooms(attachRooms(d)),
        w(rooms.window),
        window(bench::shot::openWindow(w, app, bench::shot::shotSettings(lang))) {}
  shotSession(const shotSession&) = delete;
  shotSession& operator=(const shotSession&) = delete;
  ~shotSession() {
    d.shutdown();
    d.joinThreads();
    window.reset();
    fs::remove_all(root);
  }
};

int shot(const fs::path& dir, const std::string& out, const std::string& lang, bool withMenu, int argc, char** argv) {
  shotSession session(dir, lang, argc, argv);
  gui::desktop& d = session.d;
  const gui::desktopRooms& rooms = session.rooms;
  gui::desktopWindow& w = session.w;
  QWidget* window = session.window.get();
  // A collapsed filter, an active subfilter.
  d.toggleFilterGroup("politika");
  bench::shot::waitReload(d, [&] {
    d.selectGroup("sport/fudbal");
  });
  bench::shot::settle(d);
  // A drag held over the folder "Sport": its drop highlight.
  auto& rows = w.sources.ui.sourceRowWidgets;
  if (rows.contains("feed:6") && rows.contains("folder:Sport")) {
    gui::sourceRow* row = rows.at("feed:6");
    gui::sourceRow* target = rows.at("folder:Sport");
    const QPoint start(40, row->height() / 2);
    const QPoint at = row->mapFrom(window, target->mapTo(window, QPoint(60, target->height() / 2)));
    auto send = [row](QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
      QMouseEvent e(type, p, row->mapToGlobal(p), b, held, Qt::NoModifier);
      QApplication::sendEvent(row, &e);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(0, 4), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
  }
  // The folder menu of "Vesti" as a secondary click opens it, just right of
  // the sidebar so the row's badges stay visible (built here rather than by
  // the click, which would select the folder and leave the subfilter).
  if (withMenu && rows.contains("folder:Vesti")) {
    gui::sourceRow* row = rows.at("folder:Vesti");
    QMenu* menu = rooms.dialogs.folderTreeMenu("Vesti", [&w] {
      reloadSources(w.d);
      w.reloadItems();
    });
    rooms.dialogs.showContextMenu(menu, row->mapToGlobal(QPoint(row->width() + 12, row->height() / 2)));
  }
  bench::shot::pause(std::chrono::milliseconds(500));
  bench::shot::saveScreen(out);
  return 0;
}

// The status line's outcomes of the user's actions, each on the screen
// after a further news reload.
int outcomesShot(const fs::path& dir, const std::string& out, const std::string& lang, int argc, char** argv) {
  shotSession session(dir, lang, argc, argv);
  gui::desktop& d = session.d;
  const gui::desktopRooms& rooms = session.rooms;
  gui::desktopWindow& w = session.w;
  bench::shot::settle(d);
  const std::string stem = out.ends_with(".png") ? out.substr(0, out.size() - 4) : out;
  auto afterReload = [&](const std::string& name) {
    bench::shot::settle(d);
    bench::shot::waitReload(d, [&w] { w.reloadItemsWithScroll(false); });
    bench::shot::settle(d);
    bench::shot::pause(std::chrono::milliseconds(300));
    bench::shot::saveScreen(stem + "-" + name + ".png");
  };
  {
    gui::testing::storeHold hold(*session.seeded.db);
    gui::markFolderRead(d, "Vesti");
    d.fetchFeeds();
    bench::shot::pause(std::chrono::milliseconds(500));
    bench::shot::saveScreen(stem + "-wait.png");
    d.cancelRefresh();
    bench::shot::spin([&d] { return !d.refresh.refreshCancel.has_value(); });
  }
  afterReload("marked");
  const config::Source first = d.sourceTree.sources.at(0);
  gui::sourceEdit edit;
  edit.opened = first;
  edit.url = QString::fromStdString(first.URL);
  edit.name = QString::fromStdString(first.Name + " (novo)");
  edit.folder = QString::fromStdString(first.Folder);
  edit.type = "auto";
  rooms.dialogs.saveSourceEdit(edit, nullptr);
  afterReload("saved");
  rooms.dialogs.deleteSourceConfirmed(d.sourceTree.sources.back(), nullptr, nullptr);
  afterReload("deleted");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  std::string seedDir, shotDir, out = "sidebar.png", lang = "sr";
  bool withMenu = false, outcomes = false;
  bench::Flag seed = bench::textFlag("--seed=", seedDir);
  seed.last = true;
  if (!bench::parseFlags(argc, argv,
                         {seed, bench::textFlag("--shot=", shotDir), bench::textFlag("--out=", out),
                          bench::textFlag("--lang=", lang), bench::switchFlag("--menu", withMenu, true),
                          bench::switchFlag("--outcomes", outcomes, true),
                          bench::intFlag("--runs=", runs)})) {
    return 2;
  }
  if (!seedDir.empty()) {
    bench::shot::seedStore(seedDir);
    return 0;
  }
  if (!shotDir.empty() && outcomes) return outcomesShot(shotDir, out, lang, argc, argv);
  if (!shotDir.empty()) return shot(shotDir, out, lang, withMenu, argc, argv);
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path root = bench::desktopBenchRoot("", "tarvo-sidebar-bench");

  // 1,000 sources in 100 folders (10 top folders of 9 subfolders each),
  // with unread counts and a few errors.
  config::Document doc;
  for (int f = 0; f < 10; ++f) {
    doc.Folders.push_back(fmt::format("Oblast {}", f));
    for (int s = 0; s < 9; ++s) doc.Folders.push_back(fmt::format("Oblast {}/Tema {}", f, s));
  }
  for (int id = 1; id <= 1000; ++id) {
    config::Source src;
    src.ID = id;
    src.Name = fmt::format("Izvor broj {} — {}", id, id % 3 == 0 ? "вести" : "vesti");
    src.URL = fmt::format("https://feed{}.example.rs/rss", id);
    src.Type = "rss";
    src.Folder = doc.Folders[static_cast<size_t>(id % 100)];
    if (id % 97 == 0) src.Enabled = false;
    doc.Sources.push_back(std::move(src));
  }
  if (auto st = doc.Save((root / "sources.yaml").string()); !st) die(st.error(), "sources");
  auto db = database::OpenContext(Context::Background(), (root / "morvask.db").string());
  if (!db) die(db.error(), "open");

  QApplication app(argc, argv);
  gui::desktop d(&*db, gui::desktopFiles{(root / "config.yaml").string(), "", (root / "sources.yaml").string(), root.string()},
                 appconfig::Config{}, nullptr);
  gui::desktopWindow& w = attachRooms(d).window;
  d.settings.feedDensity = "medium";
  d.settings.scrollSpeed = 1;
  d.settings.colorTheme = "tarvo";
  d.settings.dark = true;
  d.settings.fontScale = 1;
  d.makeShutdownContext();
  w.applyTheme();
  gui::mainWindow window;
  window.resize(1220, 840);
  w.window = &window;
  window.show();
  waitReload(d, [&] { w.build(); });
  spin([&] { return d.runningWorkers() == 0; });
  for (int id = 1; id <= 1000; ++id) writable(d).sourceTree.unreadByFeed[id] = (id * 37) % 1500;
  for (int id = 5; id <= 1000; id += 50) writable(d).sourceTree.feedErrors[id] = "timeout";
  w.sources.rebuildSourceRows();
  QCoreApplication::processEvents();

  // reloadSources: its UI-thread time, the call and then the event-loop
  // time until its read was applied (the read, the feed reconciliation and
  // the error reload run on workers, waited for between rounds).
  std::vector<double> reload, reloadCall, reloadApply;
  for (int r = -1; r < runs; ++r) {
    bool applied = false;
    const auto t0 = Clock::now();
    reloadSources(w.d, [&applied] { applied = true; });
    const double call = ms(Clock::now() - t0);
    const double apply = uiBusyUntil([&applied] { return applied; });
    if (r >= 0) {
      reload.push_back(call + apply);
      reloadCall.push_back(call);
      reloadApply.push_back(apply);
    }
    spin([&] { return d.runningWorkers() == 0; });
    QCoreApplication::processEvents();
  }
  // Its parts: the file read, the tree.
  std::vector<double> readPart, treePart;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    auto read = d.loadSourceDocument();
    if (!read) die(read.error(), "read");
    auto t1 = Clock::now();
    auto tree = gui::buildSourceNodes(read->Sources, read->Folders, true);
    auto t2 = Clock::now();
    readPart.push_back(ms(t1 - t0));
    treePart.push_back(ms(t2 - t1));
  }
  // The error reload found none in the store: the bench's marks again.
  for (int id = 5; id <= 1000; id += 50) writable(d).sourceTree.feedErrors[id] = "timeout";

  std::vector<double> rebuild;
  for (int r = -1; r < runs * 5; ++r) {
    const auto t0 = Clock::now();
    w.sources.rebuildSourceRows();
    if (r >= 0) rebuild.push_back(ms(Clock::now() - t0));
  }

  // A read mark: the selection of an unread item of a shown source, as a
  // tap in the news list makes it, then the event loop's pass that paints
  // what changed. The store is left out (its write and counts run on
  // workers): this is the UI thread's part.
  std::vector<double> mark;
  {
    std::vector<int64_t> shownFeeds;
    for (const auto& [uid, row] : w.sources.ui.sourceRowWidgets) {
      if (row && !row->isFolder && row->feedID != 0 && writable(d).sourceTree.unreadByFeed[row->feedID] > runs * 5) {
        shownFeeds.push_back(row->feedID);
      }
    }
    if (shownFeeds.empty()) die(Error("no shown source with unread items"), "mark");
    database::DB* store = d.db;
    d.db = nullptr;
    QCoreApplication::processEvents();
    for (int r = -1; r < runs * 5; ++r) {
      database::FeedItem item;
      item.ID = 5000000 + r;
      item.FeedID = shownFeeds[static_cast<size_t>(r + 1) % shownFeeds.size()];
      writable(d).news.newsItems = {item};
      const auto t0 = Clock::now();
      w.news.selectNewsItem(item.ID, nullptr);
      QCoreApplication::processEvents();
      if (r >= 0) mark.push_back(ms(Clock::now() - t0));
    }
    writable(d).news.newsItems.clear();
    w.news.state.selectedItemID = 0;
    d.db = store;
  }

  // The sidebar: the leading side of the window's split.
  QWidget* sidebar = w.filters.ui.groupSplit;
  while (sidebar != nullptr && sidebar->parentWidget() != w.mainSplit.data()) sidebar = sidebar->parentWidget();
  if (sidebar == nullptr) die(Error("no sidebar"), "paint");
  std::vector<double> paint;
  for (int r = -1; r < runs * 5; ++r) {
    w.sources.rebuildSourceRows();  // fresh bindings each round, as after a count change
    const auto t0 = Clock::now();
    sidebar->repaint();
    if (r >= 0) paint.push_back(ms(Clock::now() - t0));
  }

  // A drag: press on a source row, then moves over the rows up and down.
  gui::recycledList* list = w.sources.ui.sourceList;
  gui::sourceRow* dragged = nullptr;
  for (auto& [uid, row] : w.sources.ui.sourceRowWidgets) {
    if (uid.starts_with("feed:") && row) {
      dragged = row;
      break;
    }
  }
  if (dragged == nullptr) die(Error("no source row"), "drag");
  auto send = [dragged](QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
    QMouseEvent e(type, p, dragged->mapToGlobal(p), b, held, Qt::NoModifier);
    QApplication::sendEvent(dragged, &e);
  };
  const QPoint start(40, dragged->height() / 2);
  send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  std::vector<double> move;
  const int span = list->viewport()->height();
  const QPoint listTop = dragged->mapFrom(&window, list->viewport()->mapTo(&window, QPoint(40, 0)));
  for (int i = 0; i < runs * 50; ++i) {
    const int y = (i * 7) % std::max(1, span);
    const auto t0 = Clock::now();
    send(QEvent::MouseMove, listTop + QPoint(0, y), Qt::NoButton, Qt::LeftButton);
    move.push_back(ms(Clock::now() - t0));
  }
  std::vector<double> movePaint;
  for (int i = 0; i < runs * 5; ++i) {
    const int y = (i * 13) % std::max(1, span);
    const auto t0 = Clock::now();
    send(QEvent::MouseMove, listTop + QPoint(0, y), Qt::NoButton, Qt::LeftButton);
    sidebar->repaint();
    movePaint.push_back(ms(Clock::now() - t0));
  }
  // Released outside the list: nothing moves.
  send(QEvent::MouseButtonRelease, QPoint(-5000, -5000), Qt::LeftButton, Qt::NoButton);
  const int shownRows = static_cast<int>(d.sourceTree.sourceEntries.size());

  // The tree's memory: the node map and the visible rows, copied.
  const size_t before = mallinfo2().uordblks;
  auto* nodes = new gui::sourceNodeMap(d.sourceTree.sourceNodes);
  auto* entries = new std::vector<gui::sourceListEntry>(d.sourceTree.sourceEntries);
  const size_t after = mallinfo2().uordblks;
  const double perThousandKB = static_cast<double>(after - before) / shownRows * 1000 / 1024;
  delete nodes;
  delete entries;

  fmt::print("sidebar with {} sources in {} folders ({} rows), medians over {} runs:\n", doc.Sources.size(),
             doc.Folders.size(), shownRows, runs);
  fmt::print("  reloadSources, UI thread          {:8.3f} ms   worst {:7.3f}   (limit 16)\n", median(reload), percentile(reload, 1));
  fmt::print("    the call {:7.3f} ms, its apply {:7.3f} ms (worst {:7.3f})\n", median(reloadCall), median(reloadApply),
             percentile(reloadApply, 1));
  fmt::print("    off the UI thread: the file read {:8.3f} ms; on it: the tree {:7.3f} ms\n", median(readPart),
             median(treePart));
  fmt::print("  rebuildSourceRows                 {:8.3f} ms   worst {:7.3f}   (limit 2)\n", median(rebuild), percentile(rebuild, 1));
  fmt::print("  read mark with its paint          {:8.3f} ms   worst {:7.3f}\n", median(mark), percentile(mark, 1));
  fmt::print("  sidebar paint                     {:8.3f} ms   worst {:7.3f}   (limit 4)\n", median(paint), percentile(paint, 1));
  fmt::print("  drag move                         {:8.3f} ms   worst {:7.3f}   (limit 1)\n", median(move), percentile(move, 1));
  fmt::print("  drag move with its repaint        {:8.3f} ms   worst {:7.3f}\n", median(movePaint), percentile(movePaint, 1));
  fmt::print("  tree memory                       {:8.1f} KB per 1,000 rows (row pools: {} source, {} filter rows)\n",
             perThousandKB, list->poolSize(), w.filters.ui.groupList->poolSize());
  d.shutdown();
  d.joinThreads();
  fs::remove_all(root);
  return 0;
}
