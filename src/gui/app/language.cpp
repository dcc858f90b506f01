#include "gui/app/language.hpp"

namespace tarvo::gui {

// Placeholder until the translation table lands.
QString tr(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

void setLanguage(std::string_view) {}

std::string currentLanguage() { return "sr"; }

}  // namespace tarvo::gui
