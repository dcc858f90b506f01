/*
 * Runs one background thread that sleeps until the next season change, then posts a task that
 * re-applies the theme if "season" is still selected, until shutdown ends the wait.
 */
#include "gui/app/settings/season_watch.hpp"

#include <algorithm>
#include <string>

#include "gui/app/desktop.hpp"

namespace tarvo::gui {

std::chrono::system_clock::duration seasonWait(std::chrono::system_clock::time_point now,
                                               std::chrono::system_clock::time_point next) {
  using namespace std::chrono;
  const system_clock::duration lo = seconds(1), hi = hours(1);
  // A boundary ten minutes away gives ten minutes and one three days away an hour. A boundary
  // already past gives one second, which keeps the loop from spinning.
  return std::clamp<system_clock::duration>(next - now, lo, hi);
}

void desktop::watchSeasonTheme() {
  // A second call while the thread exists does nothing.
  if (seasonWatcher_.joinable()) return;
  seasonWatcher_ = std::jthread([this] {
    const Context ctx = shutdownContext();
    for (;;) {
      const auto now = std::chrono::system_clock::now();
      if (ctx.WaitFor(seasonWait(now, view->nextSeasonChange(now)))) return;
      post([this] {
        std::string key;
        {
          std::lock_guard lock(settingsMu);
          // The key is copied under the lock and applied after it is released, so applyTheme does
          // not run with settingsMu held here.
          key = settings.colorTheme;
        }
        if (key == "season") view->applyTheme();
      });
    }
  });
}

}  // namespace tarvo::gui
