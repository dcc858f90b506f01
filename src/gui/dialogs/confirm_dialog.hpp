// The confirm dialog every dialog of this room is built on: a content
// widget above two buttons, over the main window, shown with open(). Either
// button hides the dialog before its action runs; the dialog deletes
// itself afterwards.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QBoxLayout;
class QDialogButtonBox;
class QLabel;

namespace tarvo::gui {

// The confirm and dismiss buttons of a dialog ("Sačuvaj" and "Otkaži" in
// the editors), added last to `layout`: they accept and reject `dialog`.
QDialogButtonBox* addConfirmButtons(QDialog* dialog, QBoxLayout* layout, const QString& confirmText,
                                    const QString& dismissText);

QDialog* openConfirmDialog(QWidget* parent, const QString& title, QWidget* content, const QString& confirmText,
                           const QString& dismissText, QSize size, std::function<void()> onConfirm,
                           std::function<void()> onDismiss = {});

// A confirm dialog whose confirm button saves while it stays open: `save`
// gets `settled`, to be called once (at once or from a later hand-off) with
// whether the save succeeded. Only success closes the dialog; until the
// outcome is known the content and the confirm button are disabled, so a
// save is never sent twice, and a refusal leaves everything as typed.
using saveSettled = std::function<void(bool saved)>;
QDialog* openSavingDialog(QWidget* parent, const QString& title, QWidget* content, const QString& confirmText,
                          const QString& dismissText, QSize size, std::function<void(saveSettled)> save);

// A plain-text Yes/No question over `parent`, opened without a nested event
// loop; `yes` runs after it has closed with Yes, `no` after any other close.
// The text is the box's as it is (setBoxText), and a long name or URL in it
// wraps inside the box.
void askYesNo(QWidget* parent, const QString& title, const QString& text, std::function<void()> yes,
              std::function<void()> no = {});

// A word-wrapped plain-text hint of low importance (a wrapLabel: a long
// name or URL in it breaks at its edge).
QLabel* hintText(const QString& text, QWidget* parent = nullptr);

}  // namespace tarvo::gui
