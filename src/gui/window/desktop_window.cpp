/*
 * Joins the window's news, sources, filters and refresh parts to the desktop record they share,
 * and passes navigation, icon and theme changes on. attachWindow creates the object and gives it
 * to the record, which then owns it.
 */
#include "gui/window/desktop_window.hpp"

#include <algorithm>
#include <memory>

#include "gui/theme/app_theme.hpp"
#include "gui/theme/theme.hpp"
#include "gui/window/error_dialog.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

desktopWindow::desktopWindow(desktop& record)
    : d(record), news(*this, record), sources(*this, record), filters(*this, record), refresh(*this, record) {}

Error desktopWindow::showError(const QString& title, const Error& err) {
  const QString text = title + QStringLiteral(": ") + QString::fromStdString(err.message());
  Error shown(text.toStdString(), err);
  refresh.showOutcome(text);  // kept before the count lines that follow, until the user acts
  // On the heap with window as its parent, because open() returns at once and the dialog outlives
  // this call.
  auto* dialog = new errorDialog(window, shown);
  dialog->open();
  return shown;
}

void desktopWindow::applyTheme() { gui::applyTheme(d.settings.dark, d.settings.fontScale, d.settings.colorTheme); }

std::chrono::system_clock::time_point desktopWindow::nextSeasonChange(std::chrono::system_clock::time_point now) const {
  return NextSeasonChange(now);
}

bool desktopWindow::windowVisible() const { return window && window->isVisible(); }

void desktopWindow::setCloseIntercept(std::function<void()> intercept) {
  if (window) window->setCloseIntercept(std::move(intercept));
}

void desktopWindow::navigationChanged(bool sourceSelection) {
  filters.navigationChanged();
  if (sourceSelection) sources.rebuildSourceRows();
}

void desktopWindow::siteIconsChanged() {
  news.siteIconsChanged();
  sources.siteIconsChanged();
}

desktopWindow& attachWindow(desktop& d) {
  auto w = std::make_unique<desktopWindow>(d);
  // Taken before the move; only the owning pointer moves, so the reference stays valid as long as
  // the record keeps the window.
  desktopWindow& ref = *w;
  d.attach(std::unique_ptr<desktopView>(std::move(w)));
  return ref;
}

}  // namespace tarvo::gui
