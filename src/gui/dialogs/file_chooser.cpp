#include "gui/dialogs/file_chooser.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

namespace tarvo::gui {

namespace {

// Qt's chooser asks its own questions through the static QMessageBox
// helpers, a nested event loop; this one asks them with boxes opened over
// it and finishes Qt's accept only once the answer allows it.
class chooserDialog final : public QFileDialog {
 public:
  explicit chooserDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::DontConfirmOverwrite);  // asked below instead
  }

 protected:
  void accept() override {
    const QStringList files = selectedFiles();
    const QFileInfo info(files.value(0));
    if (files.isEmpty() || info.isDir()) {
      QFileDialog::accept();  // Qt enters the folder (or does nothing)
      return;
    }
    if (acceptMode() == AcceptSave && info.exists()) {
      ask(QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
          QMessageBox::Yes | QMessageBox::No);
      return;
    }
    if (acceptMode() == AcceptOpen && !info.exists()) {
      ask(QFileDialog::tr("%1\nFile not found.\nPlease verify the correct file name was given.").arg(info.fileName()),
          QMessageBox::Ok);
      return;
    }
    QFileDialog::accept();
  }

 private:
  // A warning over the chooser; Yes goes on with Qt's accept.
  void ask(const QString& text, QMessageBox::StandardButtons buttons) {
    auto* box = new QMessageBox(this);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(windowTitle());
    box->setText(text);
    box->setStandardButtons(buttons);
    if (buttons.testFlag(QMessageBox::No)) box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<chooserDialog> self = this;
    connect(box, &QMessageBox::finished, this, [self, box] {
      if (self && box->clickedButton() == box->button(QMessageBox::Yes)) self->QFileDialog::accept();
    });
    box->open();
  }
};

}  // namespace

QFileDialog* openFileChooser(QWidget* parent, const fileChoice& choice, std::function<void(const QString&)> chosen) {
  auto* dialog = new chooserDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(choice.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(choice.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!choice.nameFilters.isEmpty()) dialog->setNameFilters(choice.nameFilters);
  if (!choice.proposedName.isEmpty()) dialog->selectFile(choice.proposedName);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen = std::move(chosen)](const QString& path) {
    if (chosen && !path.isEmpty()) chosen(path);
  });
  dialog->open();
  return dialog;
}

}  // namespace tarvo::gui
