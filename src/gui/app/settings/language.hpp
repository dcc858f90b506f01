// The interface language: Serbian texts are the keys, English the only
// translation.
//
// Call it as gui::tr (or tarvo::gui::tr) everywhere: inside any QObject
// subclass an unqualified `tr` is QObject::tr, which returns the key.
//
// Placeholders ("%d", "%s", "%q") stand in a key and in its English text in
// the same order. Translate first, then fill the translated text:
//   gui::trf("%d vesti u filteru %q", n, label)
//   gui::formatText(gui::tr("%d vesti u filteru %q"), n, label)
// never a formatted key.
#pragma once

#include <QString>
#include <concepts>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::gui {

// The text in the current language: its English text when the language is
// exactly "en" and the table holds the key, else the key unchanged. Keys
// match exactly (case, blanks and punctuation included). Any thread.
QString tr(std::string_view key);

// "&" doubled, so that a button, check box or menu shows the text literally
// instead of taking the next letter as its shortcut.
QString literalMnemonic(const QString& text);

// Stores the current language ("sr" until set). Any thread.
void setLanguage(std::string_view language);

// The current language; "sr" when nothing (or an empty text) was stored.
std::string currentLanguage();

// One row of the translation table.
struct TranslationPair {
  std::string_view key;  // Serbian
  std::string_view english;
};

// The built-in table in its order (read only).
std::span<const TranslationPair> translationTable();

// One value for formatText: an integer for "%d", a text for "%s" and "%q".
class FormatArg {
 public:
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T n)
      : number_(true), text_(std::to_string(n)) {}         // NOLINT(google-explicit-constructor)
  FormatArg(std::string_view s) : text_(s) {}              // NOLINT(google-explicit-constructor)
  FormatArg(const char* s) : text_(s) {}                   // NOLINT(google-explicit-constructor)
  FormatArg(const std::string& s) : text_(s) {}            // NOLINT(google-explicit-constructor)
  FormatArg(const QString& s) : text_(s.toStdString()) {}  // NOLINT(google-explicit-constructor)

  bool isNumber() const { return number_; }
  // The decimal digits of a number, the UTF-8 text of a text.
  const std::string& text() const { return text_; }

 private:
  bool number_ = false;
  std::string text_;
};

// Fills a translated template: "%d" takes a number, "%s" a text as it is,
// "%q" a text in double quotes with escapes, "%%" is a percent sign. A
// missing, surplus or mismatched value is shown in the text ("%!d(MISSING)",
// "%!d(string=abc)", "%!(EXTRA int=3)") rather than dropped.
QString formatArgs(const QString& format, std::span<const FormatArg> args);

template <class... Args>
QString formatText(const QString& format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
  return formatArgs(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

// tr of the key, then filled with the values.
template <class... Args>
QString trf(std::string_view key, const Args&... args) {
  return formatText(tr(key), args...);
}

}  // namespace tarvo::gui
