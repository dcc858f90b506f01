// The error dialog of showError: a window-modal message box opened without
// a nested event loop, its text always plain.
#pragma once

#include <QMessageBox>

#include "base/error.hpp"

namespace tarvo::gui {

class errorDialog : public QMessageBox {
  Q_OBJECT

 public:
  // Shows the error's text as it is (setBoxText: a long URL or name wraps
  // inside the box, and a copy of it is the text as reported).
  errorDialog(QWidget* parent, Error error);
  // The error shown; it wraps the error that was reported.
  const Error& error() const { return error_; }

 private:
  Error error_;
};

}  // namespace tarvo::gui
