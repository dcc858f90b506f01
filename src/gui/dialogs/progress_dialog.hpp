// A progress dialog without cancel: an indeterminate bar under a text,
// deaf to Escape and to close requests; only its owner hides it.
#pragma once

#include <QDialog>

class QCloseEvent;

namespace tarvo::gui {

class progressDialog : public QDialog {
  Q_OBJECT

 public:
  progressDialog(QWidget* parent, const QString& title, const QString& text);

  // Hides and deletes the dialog.
  void finish();

  void reject() override {}  // Escape

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool finishing_ = false;
};

}  // namespace tarvo::gui
