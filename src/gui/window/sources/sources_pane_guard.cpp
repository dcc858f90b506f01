// The notices of the source-change guard: window-modal information boxes
// opened without a nested event loop.
#include <QMessageBox>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

namespace {

// The box is created on the heap because open() returns at once while the notice is still on
// screen. WA_DeleteOnClose then frees it when the user closes it.
void showNotice(QWidget* parent, const QString& title, const QString& text) {
  auto* box = new QMessageBox(parent);
  box->setIcon(QMessageBox::Information);
  box->setWindowTitle(title);
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setStandardButtons(QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace

// Returns true when a change must wait, after telling the user why, so a caller only has to stop.
bool sourcesPane::sourceMutationBlocked() {
  if (!d.sourceMutationInFlight()) return false;
  showNotice(w.window, gui::tr("Izmena izvora u toku"), gui::tr("Sačekajte da se izmena izvora završi."));
  return true;
}

bool sourcesPane::sourcesMutable() {
  // A running refresh is reported first and ends the check, so one call opens at most one notice.
  if (d.refresh.refreshCancel) {
    showNotice(w.window, gui::tr("Osvežavanje u toku"), gui::tr("Sačekajte da se osvežavanje završi pre izmene izvora."));
    return false;
  }
  return !sourceMutationBlocked();
}

}  // namespace tarvo::gui
