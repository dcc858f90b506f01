// The refresh pane: the status bar's widgets, the refresh display drawn
// from the progress model, the hovered link and the status line's outcome.
// Any widget may be absent (before the first build, or during a rebuild).
#include "gui/window/refresh/refresh_pane.hpp"

#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "base/version.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/status_bar.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/refresh/status_bar.hpp"

namespace tarvo::gui {

namespace {

// A one-line label in the subdued text style whose text never widens it.
QLabel* lowLabel(QWidget* parent) {
  auto* label = new ellipsisLabel(QString(), parent);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

}  // namespace

// Without a status label the text is dropped, not kept for later.
void refreshPane::setStatusLine(const QString& text) {
  if (w.status) w.status->setText(text);
}

void refreshPane::showOutcome(const QString& text) {
  setStatusLine(text);
  d.holdOutcome(text);
}

// Passes the text already on the line through showOutcome, so that holdOutcome receives it too.
void refreshPane::holdStatusLine() {
  if (w.status) showOutcome(w.status->text());
}

// Sets every widget that exists from the model alone and keeps nothing between calls, so it can
// run at any time, also right after the widgets are rebuilt.
void refreshPane::renderRefreshDisplay() {
  const refreshDisplay& m = d.refresh.display;
  if (ui.fetchButton) ui.fetchButton->setEnabled(m.fetchEnabled);
  if (ui.refreshBar) {
    if (m.storeWait) {
      ui.refreshBar->setRange(0, 0);  // busy: no value to show yet
    } else {
      // At least 1, because a range of 0 to 0 would turn the bar into the busy display. A
      // barMaximum of 0.4 rounds to 0 and becomes 1.
      const int maximum = std::max(1, static_cast<int>(std::lround(m.barMaximum)));
      ui.refreshBar->setRange(0, maximum);
      // The range is set first, as QProgressBar ignores a value outside it. The clamp keeps the
      // rounded value inside: 7 with a maximum of 5 shows as 5.
      ui.refreshBar->setValue(std::clamp(static_cast<int>(std::lround(m.barValue)), 0, maximum));
    }
    ui.refreshBar->setVisible(m.progressVisible);
  }
  if (ui.refreshCountLabel) {
    ui.refreshCountLabel->setText(m.counterText);
    ui.refreshCountLabel->setVisible(m.progressVisible);
  }
  if (ui.refreshLabel) {
    ui.refreshLabel->setTextFormat(Qt::PlainText);  // a source's name is outside text
    ui.refreshLabel->setText(m.stepText);
    ui.refreshLabel->setVisible(m.progressVisible);
  }
  if (ui.refreshCancelButton) {
    ui.refreshCancelButton->setEnabled(m.cancelEnabled);
    ui.refreshCancelButton->setVisible(m.cancelVisible);
  }
  if (ui.statusVersionLabel) ui.statusVersionLabel->setVisible(m.versionVisible);
}

void refreshPane::showHoveredLink(int64_t itemID, const std::string& link) {
  const std::string_view shown = trimmedLink(link);
  // A blank link, or any link while refreshCancel is set, leaves the hover state as it was.
  if (shown.empty() || d.refresh.refreshCancel) return;
  state.hoveredItemID = itemID;
  // Stored as a string of its own, since a view does not keep the caller's text alive.
  state.hoveredLink = std::string(shown);
  if (auto* dot = qobject_cast<statusDot*>(ui.statusHoverIcon.data())) dot->setColor(hoverLinkColor(shown));
  if (ui.statusHoverIconBox && ui.statusHoverIconBox->isHidden()) ui.statusHoverIconBox->show();
  if (ui.statusHoverLabel) {
    ui.statusHoverLabel->setText(QString::fromStdString(state.hoveredLink));
    ui.statusHoverLabel->show();
  }
}

void refreshPane::clearHoveredLink(int64_t itemID) {
  // An item can clear only its own link, while 0 clears whatever is shown. If the pointer moves
  // from 7 to 8 and 8 reports first, the late clear for 7 does nothing.
  if (itemID != 0 && itemID != state.hoveredItemID) return;
  state.hoveredItemID = 0;
  state.hoveredLink.clear();
  if (ui.statusHoverIconBox && !ui.statusHoverIconBox->isHidden()) ui.statusHoverIconBox->hide();
  if (ui.statusHoverLabel) {
    ui.statusHoverLabel->clear();
    ui.statusHoverLabel->hide();
  }
}

// The bar is returned without a parent, so the caller has to place it; the parts are its children
// and go with it.
QWidget* refreshPane::buildStatusBar() {
  auto* bar = new QWidget;
  auto* layout = new statusBarLayout(bar);
  const auto theme = currentTheme();

  auto* cancel = new QPushButton(literalMnemonic(gui::tr("Otkaži")), bar);
  cancel->setIcon(theme->Icon("cancel"));
  cancel->setEnabled(false);
  // With bar as context the connection ends when the bar is destroyed; the pane itself must live
  // at least as long.
  QObject::connect(cancel, &QPushButton::clicked, bar, [this] { d.cancelRefresh(); });

  QLabel* counter = lowLabel(bar);
  auto* progress = new QProgressBar(bar);
  // An idle bar starts at 0 to 1, because 0 to 0 would show it as busy.
  progress->setRange(0, 1);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress->setMinimumWidth(0);
  QLabel* label = lowLabel(bar);

  // The dot sits in a box of fixed size, and showing or hiding the box does the same for the dot.
  auto* dotBox = new QWidget(bar);
  dotBox->setFixedSize(10, 10);
  auto* dot = new statusDot(dotBox);
  dot->move(0, 0);
  dotBox->hide();
  QLabel* hover = lowLabel(bar);
  hover->hide();

  auto* version = new QLabel(bar);
  version->setTextFormat(Qt::PlainText);
  version->setForegroundRole(QPalette::PlaceholderText);
  version->setText(QStringLiteral("v") + QString::fromLatin1(Version));
  QFont italic = version->font();
  italic.setItalic(true);
  version->setFont(italic);
  version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  // The order here is the order in which the layout receives the parts.
  for (QWidget* part : {static_cast<QWidget*>(cancel), static_cast<QWidget*>(counter), static_cast<QWidget*>(progress),
                     static_cast<QWidget*>(label), dotBox, static_cast<QWidget*>(hover), static_cast<QWidget*>(version)}) {
    layout->addWidget(part);
  }

  // These have to be set before the display is rendered below, which skips absent widgets and
  // would otherwise leave the new ones at their starting values.
  ui.refreshCancelButton = cancel;
  ui.refreshCountLabel = counter;
  ui.refreshBar = progress;
  ui.refreshLabel = label;
  ui.statusHoverIconBox = dotBox;
  ui.statusHoverIcon = dot;
  ui.statusHoverLabel = hover;
  ui.statusVersionLabel = version;

  // A running refresh or filter reload shows again from its model.
  w.refresh.renderRefreshDisplay();
  return bar;
}

}  // namespace tarvo::gui
