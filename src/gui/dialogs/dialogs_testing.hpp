// Finding the dialogs a test opened.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace tarvo::gui::testing {

// The visible dialog with that title, message boxes and file choosers aside.
inline QDialog* visibleDialog(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<QDialog*>(w);
    if (d && d->isVisible() && !qobject_cast<QMessageBox*>(w) && !qobject_cast<QFileDialog*>(w) &&
        d->windowTitle() == title) {
      return d;
    }
  }
  return nullptr;
}

// The visible file chooser, as Qt's own widgets draw it.
inline QFileDialog* visibleFileChooser() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible()) return f;
  }
  return nullptr;
}

// Types `path` into the file-name field of a chooser drawn by Qt's own
// widgets, as a user would, and accepts it (QFileDialog::accept through
// its public QDialog face).
inline void acceptChooser(QFileDialog* chooser, const QString& path) {
  if (auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    name->setText(path);
  } else {
    chooser->selectFile(path);
  }
  static_cast<QDialog*>(chooser)->accept();
}

}  // namespace tarvo::gui::testing
