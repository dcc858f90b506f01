/*
 * Shows a modal busy dialog for the length of a task, and a plain message box. showProgress opens
 * the dialog and hands back a closure that ends it through finish(), which raises finishing_
 * before it closes; closeEvent ignores a close that comes without that flag. Both showProgress and
 * showInfo use open(), so they return at once and the caller's work goes on.
 */
#include "gui/dialogs/progress_dialog.hpp"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "gui/app/desktop.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/widgets/box_text.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

progressDialog::progressDialog(QWidget* parent, const QString& title, const QString& text) : QDialog(parent) {
  setWindowTitle(title);
  setModal(true);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(this);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  layout->addWidget(label);
  auto* bar = new QProgressBar(this);
  // An empty range makes QProgressBar show a busy indicator instead of a percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMinimumWidth(320);
  layout->addWidget(bar);
}

void progressDialog::finish() {
  finishing_ = true;
  close();
}

void progressDialog::closeEvent(QCloseEvent* event) {
  if (finishing_) {
    event->accept();
  } else {
    event->ignore();
  }
}

std::function<void()> windowDialogs::showProgress(const QString& title, const QString& text) {
  QPointer<progressDialog> dialog = new progressDialog(w.window, title, text);
  dialog->open();
  // The dialog can be gone before the task ends, for instance with its parent window. The QPointer
  // is null then, so a late or second call does nothing.
  return [dialog] {
    if (dialog) dialog->finish();
  };
}


void windowDialogs::showInfo(const QString& title, const QString& text) {
  auto* box = new QMessageBox(w.window);
  box->setIcon(QMessageBox::Information);
  box->setWindowTitle(title);
  box->setStandardButtons(QMessageBox::Ok);
  setBoxText(box, text);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace tarvo::gui
