// The application theme built from the settings and installed into Qt.
#pragma once

#include <string>

namespace tarvo::gui {

// Builds the theme for these settings and installs it as the application's
// theme (palette, style, font). UI thread, after the QApplication exists.
void applyTheme(bool dark, double fontScale, const std::string& colorTheme);

}  // namespace tarvo::gui
