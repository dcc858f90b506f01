#include "gui/dialogs/confirm_dialog.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvo::gui {

QDialogButtonBox* addConfirmButtons(QDialog* dialog, QBoxLayout* layout, const QString& confirmText,
                                    const QString& dismissText) {
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(confirmText, QDialogButtonBox::AcceptRole);
  buttons->addButton(dismissText, QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

QDialog* openConfirmDialog(QWidget* parent, const QString& title, QWidget* content, const QString& confirmText,
                           const QString& dismissText, QSize size, std::function<void()> onConfirm,
                           std::function<void()> onDismiss) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(content, 1);
  addConfirmButtons(dialog, layout, confirmText, dismissText);
  // QDialog::done hides the dialog before these signals.
  if (onConfirm) QObject::connect(dialog, &QDialog::accepted, dialog, std::move(onConfirm));
  if (onDismiss) QObject::connect(dialog, &QDialog::rejected, dialog, std::move(onDismiss));
  dialog->resize(size);
  dialog->open();
  return dialog;
}

void askYesNo(QWidget* parent, const QString& title, const QString& text, std::function<void()> yes) {
  auto* box = new QMessageBox(parent);
  box->setIcon(QMessageBox::Question);
  box->setTextFormat(Qt::PlainText);
  box->setWindowTitle(title);
  box->setText(text);
  box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box, [box, yes = std::move(yes)](int) {
    if (box->clickedButton() == box->button(QMessageBox::Yes)) yes();
  });
  box->open();
}

QLabel* hintText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}


}  // namespace tarvo::gui
