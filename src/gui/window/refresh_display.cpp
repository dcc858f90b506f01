// The status bar's refresh widgets drawn from the progress model; any of
// them may be absent (before the first build, or during a rebuild).
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "gui/app/desktop.hpp"

namespace tarvo::gui {

void desktop::setStatusLine(const QString& text) {
  if (status) status->setText(text);
}

void desktop::showOutcome(const QString& text) {
  setStatusLine(text);
  outcome.text = text;
  if (!outcome.inputWatch) outcome.inputWatch = watchUserInput([this] { outcome.text.clear(); });
}

void desktop::holdStatusLine() {
  if (status) showOutcome(status->text());
}

void desktop::renderRefreshDisplay() {
  const refreshDisplay& m = refresh.display;
  if (refresh.fetchButton) refresh.fetchButton->setEnabled(m.fetchEnabled);
  if (refresh.refreshBar) {
    const int maximum = std::max(1, static_cast<int>(std::lround(m.barMaximum)));
    refresh.refreshBar->setRange(0, maximum);
    refresh.refreshBar->setValue(std::clamp(static_cast<int>(std::lround(m.barValue)), 0, maximum));
    refresh.refreshBar->setVisible(m.progressVisible);
  }
  if (refresh.refreshCountLabel) {
    refresh.refreshCountLabel->setText(m.counterText);
    refresh.refreshCountLabel->setVisible(m.progressVisible);
  }
  if (refresh.refreshLabel) {
    refresh.refreshLabel->setTextFormat(Qt::PlainText);  // a source's name is outside text
    refresh.refreshLabel->setText(m.stepText);
    refresh.refreshLabel->setVisible(m.progressVisible);
  }
  if (refresh.refreshCancelButton) {
    refresh.refreshCancelButton->setEnabled(m.cancelEnabled);
    refresh.refreshCancelButton->setVisible(m.cancelVisible);
  }
  if (refresh.statusVersionLabel) refresh.statusVersionLabel->setVisible(m.versionVisible);
}

}  // namespace tarvo::gui
