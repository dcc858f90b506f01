/*
 * Builds the row of widgets that reports a refresh and shows the link being hovered, and keeps the
 * link part current. buildStatusBar stores its widgets in d.refresh, and showHoveredLink and
 * clearHoveredLink reach them there later, testing each pointer before use. A refresh has
 * priority: while refreshCancel is set, no new link is shown.
 */
#include "gui/window/status_bar.hpp"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include "base/version.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/status_bar.hpp"
#include "url/url.hpp"

namespace tarvo::gui {

namespace {

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A one-line label in the subdued text style whose text never widens it.
QLabel* lowLabel(QWidget* parent) {
  auto* label = new ellipsisLabel(QString(), parent);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

}  // namespace

QColor hoverLinkColor(std::string_view link) {
  // Green needs both a successful parse and the https scheme. An http link, or text that does not
  // parse, gives red.
  auto u = url::Parse(trimmed(link));
  if (u && u->Scheme == "https") return QColor(46, 125, 50);
  return QColor(198, 40, 40);
}

statusDot::statusDot(QWidget* parent) : QWidget(parent), color_(hoverLinkColor("")) {
  setFixedSize(10, 10);
}

void statusDot::setColor(const QColor& c) {
  // An unchanged colour returns early, so moving between links of the same colour causes no
  // repaint.
  if (c == color_) return;
  color_ = c;
  update();
}

void statusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  // The shorter side is the diameter and the rest is split evenly: 12 by 10 pixels would give a
  // circle of 10 starting at x = 1.
  const qreal side = std::min(width(), height());
  p.drawEllipse(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
}

QWidget* buildStatusBar(desktop& d) {
  auto* bar = new QWidget;
  auto* layout = new statusBarLayout(bar);
  const auto theme = currentTheme();

  auto* cancel = new QPushButton(literalMnemonic(gui::tr("Otkaži")), bar);
  cancel->setIcon(theme->Icon("cancel"));
  cancel->setEnabled(false);
  // With `bar` as the context object the connection ends when the bar is destroyed. The lambda
  // holds `d` by reference, so `d` has to outlive the bar.
  QObject::connect(cancel, &QPushButton::clicked, bar, [&d] { d.cancelRefresh(); });

  QLabel* counter = lowLabel(bar);
  auto* progress = new QProgressBar(bar);
  // Value 0 in the range 0 to 1 draws an empty bar. A range of 0 to 0 would make Qt show its busy
  // animation.
  progress->setRange(0, 1);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress->setMinimumWidth(0);
  QLabel* label = lowLabel(bar);

  // The layout manages the box, and hiding the box hides the dot with it. The box has no layout of
  // its own, so the dot is placed by hand.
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

  for (QWidget* w : {static_cast<QWidget*>(cancel), static_cast<QWidget*>(counter), static_cast<QWidget*>(progress),
                     static_cast<QWidget*>(label), dotBox, static_cast<QWidget*>(hover), static_cast<QWidget*>(version)}) {
    layout->addWidget(w);
  }

  // These are set before renderRefreshDisplay is called below, so that it finds this bar's
  // widgets.
  d.refresh.refreshCancelButton = cancel;
  d.refresh.refreshCountLabel = counter;
  d.refresh.refreshBar = progress;
  d.refresh.refreshLabel = label;
  d.refresh.statusHoverIconBox = dotBox;
  d.refresh.statusHoverIcon = dot;
  d.refresh.statusHoverLabel = hover;
  d.refresh.statusVersionLabel = version;

  // A running refresh or filter reload shows again from its model.
  d.renderRefreshDisplay();
  return bar;
}

// --- The hovered link ---

void desktop::showHoveredLink(int64_t itemID, const std::string& link) {
  const std::string_view trimmedLink = trimmed(link);
  // A blank link leaves the earlier hover state as it was; it does not clear it.
  if (trimmedLink.empty() || refresh.refreshCancel) return;
  news.hoveredItemID = itemID;
  news.hoveredLink = std::string(trimmedLink);
  if (auto* dot = qobject_cast<statusDot*>(refresh.statusHoverIcon.data())) dot->setColor(hoverLinkColor(trimmedLink));
  // isHidden() asks whether the box itself was hidden, so the answer holds even while the window
  // is not on screen.
  if (refresh.statusHoverIconBox && refresh.statusHoverIconBox->isHidden()) refresh.statusHoverIconBox->show();
  if (refresh.statusHoverLabel) {
    refresh.statusHoverLabel->setText(QString::fromStdString(news.hoveredLink));
    refresh.statusHoverLabel->show();
  }
}

void desktop::clearHoveredLink(int64_t itemID) {
  // Zero clears whatever is shown; another ID clears only its own link. If item 7 is entered
  // before item 5 reports being left, the late call for 5 must not erase the link of 7.
  if (itemID != 0 && itemID != news.hoveredItemID) return;
  news.hoveredItemID = 0;
  news.hoveredLink.clear();
  if (refresh.statusHoverIconBox && !refresh.statusHoverIconBox->isHidden()) refresh.statusHoverIconBox->hide();
  if (refresh.statusHoverLabel) {
    refresh.statusHoverLabel->clear();
    refresh.statusHoverLabel->hide();
  }
}

}  // namespace tarvo::gui
