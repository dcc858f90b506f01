/*
 * Shows dialogs without a nested event loop: each opener allocates its dialog, marks it to delete
 * itself on close, calls open() and returns while it is still on screen. The outcome arrives later
 * through the callbacks. The plain and the saving dialog share one button row wired to
 * QDialog::accept and reject; accept is virtual, so the saving dialog takes it over and holds the
 * closing back until the save has reported.
 */
#include "gui/dialogs/confirm_dialog.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/widgets/box_text.hpp"
#include "gui/widgets/wrap_label.hpp"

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
  // An empty callback is left unconnected, since calling an empty std::function throws.
  if (onDismiss) QObject::connect(dialog, &QDialog::rejected, dialog, std::move(onDismiss));
  dialog->resize(size);
  dialog->open();
  return dialog;
}

namespace {

class savingDialog final : public QDialog {
 public:
  savingDialog(QWidget* parent, QWidget* content, std::function<void(saveSettled)> save)
      : QDialog(parent), content_(content), save_(std::move(save)) {}

  void build(const QString& confirmText, const QString& dismissText) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(content_, 1);
    buttons_ = addConfirmButtons(this, layout, confirmText, dismissText);
  }

  void accept() override {
    // Disabling the button does not stop a direct call of accept(), so the flag drops a second one
    // while a save is under way.
    if (saving_) return;
    // This comes before save_, which may settle at once; set afterwards, the dialog would stay
    // disabled after its outcome.
    setSaving(true);
    // The dismiss button stays enabled during a save, so the dialog may be gone when the outcome
    // comes; the QPointer is null then and the outcome is ignored.
    QPointer<savingDialog> alive(this);
    save_([alive](bool saved) {
      if (!alive) return;
      alive->setSaving(false);
      // The qualified call goes past the override above, which would start a second save because
      // saving_ is already false here.
      if (saved) alive->QDialog::accept();
    });
  }

 private:
  void setSaving(bool saving) {
    saving_ = saving;
    content_->setEnabled(!saving);
    for (QAbstractButton* b : buttons_->buttons()) {
      if (buttons_->buttonRole(b) == QDialogButtonBox::AcceptRole) b->setEnabled(!saving);
    }
  }

  QWidget* content_;
  std::function<void(saveSettled)> save_;
  QDialogButtonBox* buttons_ = nullptr;
  bool saving_ = false;
};

}  // namespace

QDialog* openSavingDialog(QWidget* parent, const QString& title, QWidget* content, const QString& confirmText,
                          const QString& dismissText, QSize size, std::function<void(saveSettled)> save) {
  auto* dialog = new savingDialog(parent, content, std::move(save));
  dialog->setWindowTitle(title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->build(confirmText, dismissText);
  dialog->resize(size);
  dialog->open();
  return dialog;
}

void askYesNo(QWidget* parent, const QString& title, const QString& text, std::function<void()> yes,
              std::function<void()> no) {
  auto* box = new QMessageBox(parent);
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle(title);
  box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  setBoxText(box, text);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box, [box, yes = std::move(yes), no = std::move(no)](int) {
    // Asks which button was clicked, so a box closed in some other way than Yes counts as a no.
    // Unlike `no`, `yes` is called unchecked and must not be empty.
    if (box->clickedButton() == box->button(QMessageBox::Yes)) {
      yes();
    } else if (no) {
      no();
    }
  });
  box->open();
}

QLabel* hintText(const QString& text, QWidget* parent) {
  auto* label = new wrapLabel(text, parent);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}


}  // namespace tarvo::gui
