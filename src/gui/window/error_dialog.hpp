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

class errorDialog : public QMessageBox {
  Q_OBJECT

 public:
  // Shows the error's text with URL break opportunities (withURLBreaks).
  errorDialog(QWidget* parent, Error error);
  // The error shown; it wraps the error that was reported.
  const Error& error() const { return error_; }

 private:
  Error error_;
};

}  // namespace tarvo::gui
