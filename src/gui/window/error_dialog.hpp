// The error dialog of showError: a window-modal message box opened without
// a nested event loop, its text always plain.
#pragma once

#include <QMessageBox>

#include "base/error.hpp"

namespace tarvo::gui {

// `text` with a zero-width break opportunity, inside each URL (a word
// holding "://"), after each run of "/" and before "?", "&" and "#", so that
// a wrapped URL breaks between its parts rather than inside a word. Other
// words stay as they are.
QString withURLBreaks(const QString& text);

// `text` as a message dialog shows it: withURLBreaks, then a break
// opportunity after every kDialogRun characters of a longer run that has
// none (a long path or name), and any word longer than kDialogWord
// characters cut to its start and its end around "…". No line is then
// wider than the dialog, and no word fills the screen.
inline constexpr int kDialogRun = 24;
inline constexpr int kDialogWord = 300;
QString dialogText(const QString& text);

class errorDialog : public QMessageBox {
  Q_OBJECT

 public:
  // Shows the error's text as dialogText gives it.
  errorDialog(QWidget* parent, Error error);
  // The error shown; it wraps the error that was reported.
  const Error& error() const { return error_; }

 private:
  Error error_;
};

}  // namespace tarvo::gui
