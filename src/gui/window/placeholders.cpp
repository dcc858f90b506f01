// The sidebar, until it lands.
#include <QWidget>

#include "gui/app/desktop.hpp"
#include "gui/window/news_card.hpp"

namespace tarvo::gui {

QWidget* desktop::navigationSidebar() { return new QWidget; }
void desktop::buildNavigation() {}
// Until the sidebar's rows exist only the news rows need cutting again.
void desktop::refreshTruncatedLabels() { refreshNewsLabels(*this); }

}  // namespace tarvo::gui
