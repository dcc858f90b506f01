// Handlers that the window binds now and later parts fill: each does
// nothing (or shows nothing) until its part replaces it here.
#include <QIcon>
#include <QWidget>

#include "gui/app/desktop.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/window/news_card.hpp"

namespace tarvo::gui {

QWidget* desktop::navigationSidebar() { return new QWidget; }
void desktop::buildNavigation() {}
void desktop::refreshSubfilterSelector() {}
void desktop::onSubfilterSelected(const QString&) {}
void desktop::rebuildGroupRows() {}
void desktop::setItemFlagged(int64_t, bool) {}
void desktop::fetchFeeds() {}
void desktop::refreshCurrentView() {}
void desktop::cancelRefresh() {}
void desktop::reloadAll() {}
void desktop::showSettings() {}
QMenu* desktop::newsMenu(int64_t) { return nullptr; }
void desktop::showContextMenu(QMenu*, const QPoint&) {}
// Until the sidebar's rows exist only the news rows need cutting again.
void desktop::refreshTruncatedLabels() { refreshNewsLabels(*this); }
QIcon desktop::faviconFallback(int64_t) { return currentTheme()->Icon("document"); }

}  // namespace tarvo::gui
