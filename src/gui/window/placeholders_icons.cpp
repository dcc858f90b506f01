// The site-icon fallback, until the icon views land.
#include <QIcon>

#include "gui/app/desktop.hpp"
#include "gui/theme/app_theme.hpp"

namespace tarvo::gui {

QIcon desktop::faviconFallback(int64_t) { return currentTheme()->Icon("document"); }

}  // namespace tarvo::gui
