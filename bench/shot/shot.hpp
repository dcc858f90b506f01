// Screenshots of the real window under an X server (QT_QPA_PLATFORM=xcb,
// e.g. xvfb-run -a -s "-screen 0 1440x960x24"): a seeded store, a private
// runtime folder, the desktop's settings and window as the program makes
// them, and the whole screen saved as PNG so pop-up menus and dialogs
// (top-level windows of their own) are in it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bench_support.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/settings.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {
class desktopWindow;
}

namespace tarvo::bench::shot {

namespace fs = std::filesystem;

using bench::die;

// The seeded sources: folders "Vesti", "Vesti/Domaće", "Sport" and an
// empty "Arhiva"; unread counts of one to four digits; a disabled source and
// two with a recorded fetch error.
struct seedSource {
  int64_t id;
  const char* name;
  const char* folder;
  int unread;
  bool disabled;
  const char* error;
};
extern const seedSource kSeedSources[7];

// Writes DIR/data/morvask.db, DIR/sources.yaml and DIR/rules/groups.yaml.
// Each source's URL is sourceURL(id), else "https://source<id>.example.rs/rss".
void seedStore(const fs::path& dir, const std::function<std::string(int64_t)>& sourceURL = {});

// A fresh folder under the temporary folder holding the XDG configuration
// and runtime folders, which the environment is pointed at. Before the
// QApplication.
fs::path privateRuntime(std::string_view name);

// Runs the event loop until `done` holds, `limit` at most.
void spin(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
// Runs the event loop for `d`.
void pause(std::chrono::milliseconds d);
// Runs `start`, then the event loop until the news reload it caused applied.
void waitReload(gui::desktop& d, const std::function<void()>& start);
// Until no counted worker runs and the hand-offs ran.
void settle(gui::desktop& d);

// The program's default settings in `lang`, dark "tarvo" theme, medium density.
gui::appSettings shotSettings(const std::string& lang);

// Sets the record's language and settings, applies the theme and opens the
// window (1220 x 840, as the program does), built and its first reload applied.
std::unique_ptr<gui::mainWindow> openWindow(gui::desktopWindow& w, QApplication& app, const gui::appSettings& s);

// The whole screen, saved as PNG.
void saveScreen(const std::string& out);

}  // namespace tarvo::bench::shot
