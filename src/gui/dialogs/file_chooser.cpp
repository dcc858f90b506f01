#include "gui/dialogs/file_chooser.hpp"

#include <QFileDialog>
#include <atomic>

namespace tarvo::gui {

namespace {

std::atomic<bool> widgetChoosers{false};

}  // namespace

void useWidgetFileChoosers(bool on) { widgetChoosers = on; }

QFileDialog* openFileChooser(QWidget* parent, const fileChoice& choice, std::function<void(const QString&)> chosen) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(choice.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(choice.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (widgetChoosers) dialog->setOption(QFileDialog::DontUseNativeDialog);
  if (!choice.nameFilters.isEmpty()) dialog->setNameFilters(choice.nameFilters);
  if (!choice.proposedName.isEmpty()) dialog->selectFile(choice.proposedName);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen = std::move(chosen)](const QString& path) {
    if (chosen && !path.isEmpty()) chosen(path);
  });
  dialog->open();
  return dialog;
}

}  // namespace tarvo::gui
