// The interface language: Serbian texts are the keys, English the only
// translation.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace tarvo::gui {

// The text in the current language: its English text when the language is
// exactly "en" and the table holds the key, else the key unchanged. Any thread.
QString tr(std::string_view key);

// Stores the current language ("sr" until set).
void setLanguage(std::string_view language);

// The current language; "sr" when nothing usable was stored.
std::string currentLanguage();

}  // namespace tarvo::gui
