#include "gui/window/error_dialog.hpp"

#include <QLabel>

#include "gui/app/desktop.hpp"
#include "gui/app/language.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

errorDialog::errorDialog(QWidget* parent, Error error) : QMessageBox(parent), error_(std::move(error)) {
  setIcon(QMessageBox::Critical);
  setWindowTitle(gui::tr("Greška"));
  setTextFormat(Qt::PlainText);
  setText(QString::fromStdString(error_.message()));
  setStandardButtons(QMessageBox::Ok);
  setAttribute(Qt::WA_DeleteOnClose);
}

Error desktop::showError(const QString& title, const Error& err) {
  const QString text = title + QStringLiteral(": ") + QString::fromStdString(err.message());
  Error shown(text.toStdString(), err);
  if (status) status->setText(text);
  auto* dialog = new errorDialog(window, shown);
  dialog->open();
  return shown;
}

}  // namespace tarvo::gui
