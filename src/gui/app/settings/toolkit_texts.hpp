// The toolkit's own texts in the interface language: the standard buttons
// ("OK", "Yes", "Cancel", ...), the message box, the file chooser and the
// entry context menus. Qt asks its translators for these by context
// ("QPlatformTheme", "QFileDialog", ...) and English source text; no
// Serbian translation of Qt ships with the program, so ours answers them
// from a small table while the language is not "en", and leaves English
// to Qt otherwise.
#pragma once

#include <QString>

namespace tarvo::gui {

// The Serbian text of one of the toolkit's texts, or an empty text when the
// table lacks it. Any thread.
QString toolkitSerbian(const char* context, const char* source);

// Installs the translator into the application object once (again when a
// new application object exists). UI thread; nothing without one.
void installToolkitTexts();

// Tells every widget that the language changed, so the toolkit's own
// widgets (button boxes, message boxes, file choosers) and ours that
// listen re-apply their texts. Call after setLanguage. UI thread.
void announceLanguageChange();

}  // namespace tarvo::gui
