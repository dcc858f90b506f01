#include "gui/window/desktop_window.hpp"

#include <algorithm>
#include <memory>

#include "gui/theme/app_theme.hpp"
#include "gui/theme/theme.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

desktopWindow::desktopWindow(desktop& record) : d(record) {}

void desktopWindow::applyTheme() { gui::applyTheme(d.settings.dark, d.settings.fontScale, d.settings.colorTheme); }

std::chrono::system_clock::time_point desktopWindow::nextSeasonChange(std::chrono::system_clock::time_point now) const {
  return NextSeasonChange(now);
}

bool desktopWindow::windowVisible() const { return window && window->isVisible(); }

void desktopWindow::setCloseIntercept(std::function<void()> intercept) {
  if (window) window->setCloseIntercept(std::move(intercept));
}

void desktopWindow::pruneFilterRows() {
  std::erase_if(navigationUI.filterRowWidgets, [this](const auto& entry) {
    return std::none_of(d.navigation.nav.begin(), d.navigation.nav.end(),
                        [&entry](const navItem& item) { return item.key == entry.first; });
  });
}

desktopWindow& attachWindow(desktop& d) {
  auto w = std::make_unique<desktopWindow>(d);
  desktopWindow& ref = *w;
  d.attach(std::unique_ptr<desktopView>(std::move(w)));
  return ref;
}

}  // namespace tarvo::gui
