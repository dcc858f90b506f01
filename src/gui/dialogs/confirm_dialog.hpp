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

// A plain-text Yes/No question over `parent`, opened without a nested event
// loop; `yes` runs after it has closed with Yes.
void askYesNo(QWidget* parent, const QString& title, const QString& text, std::function<void()> yes);

// A word-wrapped plain-text hint of low importance.
QLabel* hintText(const QString& text, QWidget* parent = nullptr);

}  // namespace tarvo::gui
