// The settings dialog's main apply step over a window listing 500 items
// (offscreen, in this process), printing the median of each figure:
//   - colours changed (dark and colour theme): theme, rebuild, reload, preview;
//   - language changed: language, rebuild, reload, preview;
//   - font size only: theme and a refresh of the list (no reload).
// "step" is the UI-thread time of the step itself (old widgets deleted and
// the window repainted); "listed" adds the wait until the reload is applied.
// The fixed delays (25 ms, 160 ms) are not part of either.
//
//   settings_dialog_bench [--runs=R] [--dir=PATH]
#include <stdlib.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "appconfig/config.hpp"
#include "config/sources.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/dialogs/settings/settings_dialog.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/main_window.hpp"
#include "bench_support.hpp"
#include "generator.hpp"
#include "gui/app/record_access.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using bench::Clock;
using bench::die;
using bench::median;
using bench::ms;

void spin(const std::function<bool()>& done) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (!done() && Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct figures {
  std::vector<double> step, listed;
};

// One main apply step from the installed settings to `after`.
void measure(gui::windowDialogs& dialogs, gui::mainWindow& window, const gui::appSettings& after, bool reloads,
             figures& out) {
  gui::desktop& d = dialogs.d;
  const gui::appSettings before = d.settings;
  d.setSettings(after);
  auto done = std::make_shared<bool>(false);
  dialogs.d.addReloadDone([done] { *done = true; });
  const auto t0 = Clock::now();
  dialogs.mainApplyStep(before, after);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  window.repaint();
  out.step.push_back(ms(Clock::now() - t0));
  if (reloads) spin([done] { return *done; });
  out.listed.push_back(ms(Clock::now() - t0));
  spin([&] { return d.runningWorkers() == 0; });
  QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  std::string dirArg;
  if (!bench::parseFlags(argc, argv, {bench::intFlag("--runs=", runs), bench::textFlag("--dir=", dirArg)})) return 2;
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path root = bench::desktopBenchRoot(dirArg, "tarvo-settings-bench");

  bench::StoreShape shape;
  shape.items = 2000;
  shape.feeds = 40;
  const fs::path dbPath = root / "store.db";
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
  gui::desktop d(&*db, gui::desktopFiles{(root / "config.yaml").string(), "", (root / "sources.yaml").string(), root.string()},
                 appconfig::Config{}, std::make_shared<const rules::Rules>(bench::benchRules()));
  const gui::desktopRooms rooms = attachRooms(d);
  gui::desktopWindow& w = rooms.window;
  d.settings = gui::settingsFromConfig(appconfig::DefaultSettings());
  gui::normalizeSettings(d.settings);
  d.settings.feedDensity = "medium";
  d.settings.colorTheme = "tarvo";
  writable(d).sourceTree.sources = doc.Sources;
  d.makeShutdownContext();
  gui::setLanguage(d.settings.language);
  w.applyTheme();
  gui::mainWindow window;
  window.resize(1220, 840);
  w.window = &window;
  window.show();
  {
    auto done = std::make_shared<bool>(false);
    d.addReloadDone([done] { *done = true; });
    w.build();
    spin([done] { return *done; });
  }
  fmt::print("listed: {} items\n", d.news.newsItems.size());

  figures colours, language, font;
  for (int r = 0; r < runs; ++r) {
    gui::appSettings s = d.settings;
    s.dark = !s.dark;
    s.colorTheme = s.colorTheme == "tarvo" ? "windows-98" : "tarvo";
    measure(rooms.dialogs, window, s, true, colours);
    s = d.settings;
    s.language = s.language == "en" ? "sr" : "en";
    measure(rooms.dialogs, window, s, true, language);
    s = d.settings;
    s.fontScale = s.fontScale == 1.0f ? 1.15f : 1.0f;
    measure(rooms.dialogs, window, s, false, font);
  }
  fmt::print("main apply step, {} runs, median ms (UI-thread step / until the list is applied)\n", runs);
  fmt::print("  colours changed   {:8.2f} / {:8.2f}   (limit 60)\n", median(colours.step), median(colours.listed));
  fmt::print("  language changed  {:8.2f} / {:8.2f}   (limit 60)\n", median(language.step), median(language.listed));
  fmt::print("  font size only    {:8.2f}   (no reload)\n", median(font.step));
  d.shutdown();
  d.joinThreads();
  return 0;
}
