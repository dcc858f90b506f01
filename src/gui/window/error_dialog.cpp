/*
 * Builds a critical message box that shows an error's message and keeps the whole error for
 * callers.
 */
#include "gui/window/error_dialog.hpp"

#include "gui/app/settings/language.hpp"
#include "gui/widgets/box_text.hpp"

namespace tarvo::gui {

errorDialog::errorDialog(QWidget* parent, Error error) : QMessageBox(parent), error_(std::move(error)) {
  setIcon(QMessageBox::Critical);
  setWindowTitle(gui::tr("Greška"));
  setStandardButtons(QMessageBox::Ok);
  // Reads the member, because the parameter `error` has been moved from.
  setBoxText(this, QString::fromStdString(error_.message()));
  // Closing deletes the dialog, so it must be created with new.
  setAttribute(Qt::WA_DeleteOnClose);
}

}  // namespace tarvo::gui
