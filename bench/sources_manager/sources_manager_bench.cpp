// The sources manager over 2000 sources in 200 folders, timed on the UI
// thread: opening (rows built, first paint), a rebuild (and its repaint),
// and a drop of a source onto a folder through synthesized mouse events
// (the release, then the reloads and the rebuild once the worker has read,
// changed and saved "sources.yaml").
//
//   sources_manager_bench [--sources=N] [--folders=N] [--rounds=N]
//   sources_manager_bench --shot=DIR [--lang=sr|en]
//   sources_manager_bench --edit-shots=DIR [--lang=sr|en]
// (under a real X server, on a seeded store with site icons in the icon
// folder: DIR/manager-<lang>.png, the window with the sources manager open
// over it, and DIR/settings-sr.png, the window and the settings dialog in
// Serbian; the whole screen each time; --edit-shots: edit_shots.cpp's)

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QPainter>
#include <QListView>
#include <QMouseEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/sources.hpp"
#include "gui/app/desktop.hpp"
#include "gui/dialogs/sources/sources_manager.hpp"
#include "database/database.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/app/icons/site_icon_loads.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "icons/icons.hpp"
#include "icons/internal.hpp"
#include "rules/rules.hpp"
#include "bench_support.hpp"
#include "edit_shots.hpp"
#include "shot.hpp"

using namespace tarvo;
using namespace tarvo::gui;
namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms;

namespace {

// The UI thread's time in the event loop's work until `done` holds: the
// time inside processEvents, not the waits between its calls.
double uiBusyUntil(const std::function<bool()>& done) {
  double busy = 0;
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > until) {
      std::fprintf(stderr, "sources_manager_bench: timed out waiting for the UI step\n");
      std::exit(1);
    }
    const auto t0 = Clock::now();
    QApplication::processEvents();
    busy += ms(Clock::now() - t0);
    if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return busy;
}

void mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}


// A 32 x 32 site icon: a rounded square in the colour with the letter on it.
void writeSiteIcon(const std::string& dataDir, const config::Source& source, QColor colour, QChar letter) {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
  QFont font;
  font.setBold(true);
  font.setPixelSize(20);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QString(letter));
  p.end();
  const fs::path dir = icons::Dir(dataDir);
  fs::create_directories(dir);
  const std::string path = (dir / (icons::iconKey(source) + ".png")).string();
  if (!image.save(QString::fromStdString(path), "PNG")) bench::shot::die(Error("save " + path), "icon");
}

int shot(const fs::path& outDir, const std::string& lang, int argc, char** argv) {
  namespace shot = bench::shot;
  const fs::path root = shot::privateRuntime("manager");
  QApplication app(argc, argv);
  const fs::path store = root / "store";
  shot::seedStore(store);
  fs::create_directories(outDir);

  // Deeper folders than the seed's: "Vesti/Domaće/Lokalno" and "Sport/Tenis".
  const fs::path sourcesPath = store / "sources.yaml";
  auto loadedDoc = config::LoadDocumentWithRepair(sourcesPath.string());
  if (!loadedDoc) shot::die(loadedDoc.error(), "sources");
  config::Document& doc = loadedDoc->Doc;
  for (config::Source& s : doc.Sources) {
    if (s.ID == 3) s.Folder = "Vesti/Domaće/Lokalno";
    if (s.ID == 5) s.Folder = "Sport/Tenis";
  }
  if (auto st = doc.Save(sourcesPath.string()); !st) shot::die(st.error(), "sources");
  // Site icons for all but "Nauka <b>&</b> društvo", which keeps the theme's document icon.
  const QColor colours[] = {QColor(200, 40, 40), QColor(20, 110, 200), QColor(230, 140, 20), QColor(40, 150, 70),
                            QColor(130, 70, 180), QColor(0, 140, 150)};
  const std::string dataDir = root.string();
  for (const config::Source& s : doc.Sources) {
    if (s.ID >= 1 && s.ID <= 6) {
      writeSiteIcon(dataDir, s, colours[s.ID - 1], QString::fromStdString(s.Name).at(0).toUpper());
    }
  }

  auto db = database::OpenContext(Context::Background(), (store / "data" / "morvask.db").string());
  if (!db) shot::die(db.error(), "open");
  auto loaded = rules::Load((store / "rules" / "groups.yaml").string());
  if (!loaded) shot::die(loaded.error(), "rules");
  {
    desktop d(&*db, desktopFiles{(root / "config.yaml").string(), "", sourcesPath.string(), dataDir},
              appconfig::Config{}, std::make_shared<const rules::Rules>(std::move(*loaded)));
    const desktopRooms rooms = attachRooms(d);
    desktopWindow& win = rooms.window;
    auto window = shot::openWindow(win, app, shot::shotSettings(lang));
    // The cached icons, read as at start-up.
    prewarmSiteIcons(win.d);
    shot::settle(d);

    rooms.dialogs.showSourcesManager();
    shot::settle(d);
    shot::pause(std::chrono::milliseconds(500));
    shot::saveScreen((outDir / ("manager-" + lang + ".png")).string());
    if (win.sourcesManagerDialog) {
      if (auto* m = qobject_cast<QDialog*>(win.sourcesManagerDialog.data())) m->reject();
    }
    shot::settle(d);

    // The settings dialog in Serbian over the window rebuilt in Serbian.
    d.settings.language = "sr";
    setLanguage("sr");
    shot::waitReload(d, [&] { win.build(); });
    shot::settle(d);
    rooms.dialogs.showSettings();
    shot::settle(d);
    shot::pause(std::chrono::milliseconds(500));
    shot::saveScreen((outDir / "settings-sr.png").string());
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
    }
    QApplication::processEvents();
    d.shutdown();
    d.joinThreads();
  }
  fs::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string shotDir, editShotDir, lang = "sr";
  int sources = 2000, folders = 200, rounds = 30;
  if (!bench::parseFlags(argc, argv,
                         {bench::textFlag("--shot=", shotDir), bench::textFlag("--edit-shots=", editShotDir),
                          bench::textFlag("--lang=", lang),
                          bench::intFlag("--sources=", sources), bench::intFlag("--folders=", folders),
                          bench::intFlag("--rounds=", rounds)})) {
    return 2;
  }
  if (!shotDir.empty()) return shot(shotDir, lang, argc, argv);
  if (!editShotDir.empty()) return bench::shot::editShots(editShotDir, lang, argc, argv);
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  applyTheme(false, 1, "tarvo");

  const fs::path dir = bench::tempFolder("tarvo-manager-bench");
  config::Document doc;
  // Twenty top-level folders with subfolders under them.
  for (int f = 0; f < folders; ++f) {
    doc.Folders.push_back(f < 20 ? "Top " + std::to_string(f) : "Top " + std::to_string(f % 20) + "/Sub " + std::to_string(f));
  }
  for (int i = 1; i <= sources; ++i) {
    config::Source s;
    s.ID = i;
    s.Name = "Source " + std::to_string(i);
    s.URL = "https://site" + std::to_string(i) + ".example/feed";
    s.Folder = doc.Folders[static_cast<size_t>(i % folders)];
    doc.Sources.push_back(std::move(s));
  }
  if (!doc.Save((dir / "sources.yaml").string())) return 1;

  {
    desktop d(nullptr, desktopFiles{(dir / "config.yaml").string(), (dir / "filters").string(),
                                    (dir / "sources.yaml").string(), dir.string()},
              appconfig::Config{}, nullptr);
    const desktopRooms rooms = attachRooms(d);
    desktopWindow& win = rooms.window;
    d.makeShutdownContext();

    const auto t0 = Clock::now();
    rooms.dialogs.showSourcesManager();
    const auto t1 = Clock::now();
    auto* m = qobject_cast<sourcesManager*>(win.sourcesManagerDialog.data());
    if (m == nullptr) return 1;
    m->list()->viewport()->repaint();
    const auto t2 = Clock::now();
    std::printf("sources manager, %d sources in %d folders (%zu rows)\n", sources, folders, m->model()->rows().size());
    std::printf("  open: %.2f ms (rows and window), %.2f ms with the first paint\n", ms(t1 - t0), ms(t2 - t0));

    std::vector<double> rebuild, repaint;
    for (int i = 0; i < rounds; ++i) {
      const auto a = Clock::now();
      m->rebuild();
      const auto b = Clock::now();
      m->list()->viewport()->repaint();
      const auto c = Clock::now();
      rebuild.push_back(ms(b - a));
      repaint.push_back(ms(c - b));
    }
    std::printf("  rebuild: median %.2f ms, max %.2f ms; repaint after it: median %.2f ms\n", median(rebuild),
                *std::max_element(rebuild.begin(), rebuild.end()), median(repaint));

    std::vector<double> drop, dropCall, dropApply;
    QWidget* vp = m->list()->viewport();
    for (int i = 0; i < rounds; ++i) {
      // The first visible source row onto the first visible folder row that is not its folder.
      const auto& rows = m->model()->rows();
      int from = -1, to = -1;
      for (int r = 0; r < static_cast<int>(rows.size()) && (from < 0 || to < 0); ++r) {
        if (!vp->rect().contains(m->list()->visualRect(m->model()->index(r)).center())) continue;
        if (from < 0 && rows[static_cast<size_t>(r)].kind == managerRowKind::Source) from = r;
      }
      if (from < 0) break;
      for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        if (!vp->rect().contains(m->list()->visualRect(m->model()->index(r)).center())) continue;
        if (rows[static_cast<size_t>(r)].kind == managerRowKind::Folder &&
            rows[static_cast<size_t>(r)].folder != rows[static_cast<size_t>(from)].folder) {
          to = r;
          break;
        }
      }
      if (to < 0) break;
      const QPoint p = m->list()->visualRect(m->model()->index(from)).center();
      const QPoint q = m->list()->visualRect(m->model()->index(to)).center();
      mouse(vp, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
      mouse(vp, QEvent::MouseMove, (p + q) / 2, Qt::NoButton, Qt::LeftButton);
      mouse(vp, QEvent::MouseMove, q, Qt::NoButton, Qt::LeftButton);
      m->state()->selectedID = 0;  // the drop selects the moved source once the window follows
      const auto a = Clock::now();
      mouse(vp, QEvent::MouseButtonRelease, q, Qt::LeftButton, Qt::NoButton);
      const double call = ms(Clock::now() - a);
      const double apply = uiBusyUntil([m] { return m->state()->selectedID != 0; });
      drop.push_back(call + apply);
      dropCall.push_back(call);
      dropApply.push_back(apply);
      (void)uiBusyUntil([&d] { return d.runningWorkers() == 0; });
      QApplication::processEvents();
    }
    if (!drop.empty()) {
      std::printf("  drop, UI thread (the release, and the window following the save): median %.2f ms, max %.2f ms "
                  "over %zu drops\n",
                  median(drop), *std::max_element(drop.begin(), drop.end()), drop.size());
      std::printf("    the release %.2f ms, the window following %.2f ms (max %.2f ms)\n", median(dropCall),
                  median(dropApply), *std::max_element(dropApply.begin(), dropApply.end()));
    }
    std::vector<double> read, update, reload, hit, items;
    for (int i = 0; i < 10; ++i) {
      const auto a = Clock::now();
      (void)d.loadSourceDocument();
      const auto b = Clock::now();
      (void)d.updateSourceDocument([](config::Document&) { return Status{}; });
      const auto c = Clock::now();
      bool applied = false;
      reloadSources(win.d, [&applied] { applied = true; });
      const double reloadBusy = ms(Clock::now() - c) + uiBusyUntil([&applied] { return applied; });
      const auto e = Clock::now();
      (void)m->targets();
      const auto f = Clock::now();
      win.reloadItems();
      const auto g = Clock::now();
      hit.push_back(ms(f - e));
      items.push_back(ms(g - f));
      read.push_back(ms(b - a));
      update.push_back(ms(c - b));
      reload.push_back(reloadBusy);
    }
    std::printf("  of which: read %.2f ms, read and save %.2f ms (both on the worker), "
                "source-list reload %.2f ms (UI thread), drop targets %.2f ms, "
                "news reload %.2f ms (medians)\n",
                median(read), median(update), median(reload), median(hit), median(items));
    m->reject();
    QApplication::processEvents();
    d.shutdown();
    d.joinThreads();
  }
  fs::remove_all(dir);
  return 0;
}
