// The status bar's refresh widgets drawn from the progress model; any of
// them may be absent (before the first build, or during a rebuild).
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "gui/app/desktop.hpp"
#include "gui/window/desktop_window.hpp"

namespace tarvo::gui {

void desktopWindow::setStatusLine(const QString& text) {
  if (status) status->setText(text);
}

void desktopWindow::showOutcome(const QString& text) {
  setStatusLine(text);
  d.holdOutcome(text);
}

void desktopWindow::holdStatusLine() {
  if (status) showOutcome(status->text());
}

void desktopWindow::renderRefreshDisplay() {
  const refreshDisplay& m = d.refresh.display;
  if (refreshUI.fetchButton) refreshUI.fetchButton->setEnabled(m.fetchEnabled);
  if (refreshUI.refreshBar) {
    if (m.storeWait) {
      refreshUI.refreshBar->setRange(0, 0);  // busy: no value to show yet
    } else {
      const int maximum = std::max(1, static_cast<int>(std::lround(m.barMaximum)));
      refreshUI.refreshBar->setRange(0, maximum);
      refreshUI.refreshBar->setValue(std::clamp(static_cast<int>(std::lround(m.barValue)), 0, maximum));
    }
    refreshUI.refreshBar->setVisible(m.progressVisible);
  }
  if (refreshUI.refreshCountLabel) {
    refreshUI.refreshCountLabel->setText(m.counterText);
    refreshUI.refreshCountLabel->setVisible(m.progressVisible);
  }
  if (refreshUI.refreshLabel) {
    refreshUI.refreshLabel->setTextFormat(Qt::PlainText);  // a source's name is outside text
    refreshUI.refreshLabel->setText(m.stepText);
    refreshUI.refreshLabel->setVisible(m.progressVisible);
  }
  if (refreshUI.refreshCancelButton) {
    refreshUI.refreshCancelButton->setEnabled(m.cancelEnabled);
    refreshUI.refreshCancelButton->setVisible(m.cancelVisible);
  }
  if (refreshUI.statusVersionLabel) refreshUI.statusVersionLabel->setVisible(m.versionVisible);
}

}  // namespace tarvo::gui
