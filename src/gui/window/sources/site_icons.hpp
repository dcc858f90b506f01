// Site icons as the views show them: one pixmap per decoded site icon, made
// on the UI thread the first time a view asks for it.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <cstdint>

namespace tarvo::gui {

class desktop;
class desktopWindow;

// The shown icon of a source: its site's icon when loaded, else the
// theme's "document" icon. UI thread.
QIcon faviconFallback(desktop& d, int64_t sourceID);

inline constexpr int kSourceIconSide = 16;

// faviconFallback as a pixmap scaled to fit 16 x 16 with its aspect ratio
// kept, drawn for `devicePixelRatio` (sharp on HiDPI screens). Made once
// per site and ratio. UI thread.
QPixmap sourceIcon(desktop& d, int64_t sourceID, qreal devicePixelRatio = 1.0);

// The icon drawn into a side x side pixmap at the ratio's pixel density.
QPixmap iconPixmap(const QIcon& icon, int side, qreal devicePixelRatio);

// The theme's "folder" icon.
QIcon folderIcon();

}  // namespace tarvo::gui
