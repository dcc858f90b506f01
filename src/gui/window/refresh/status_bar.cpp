#include "gui/window/refresh/status_bar.hpp"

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
#include "gui/window/desktop_window.hpp"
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
  auto u = url::Parse(trimmed(link));
  if (u && u->Scheme == "https") return QColor(46, 125, 50);
  return QColor(198, 40, 40);
}

statusDot::statusDot(QWidget* parent) : QWidget(parent), color_(hoverLinkColor("")) {
  setFixedSize(10, 10);
}

void statusDot::setColor(const QColor& c) {
  if (c == color_) return;
  color_ = c;
  update();
}

void statusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  const qreal side = std::min(width(), height());
  p.drawEllipse(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
}

QWidget* buildStatusBar(desktopWindow& w) {
  desktop& d = w.d;
  auto* bar = new QWidget;
  auto* layout = new statusBarLayout(bar);
  const auto theme = currentTheme();

  auto* cancel = new QPushButton(literalMnemonic(gui::tr("Otkaži")), bar);
  cancel->setIcon(theme->Icon("cancel"));
  cancel->setEnabled(false);
  QObject::connect(cancel, &QPushButton::clicked, bar, [&d] { d.cancelRefresh(); });

  QLabel* counter = lowLabel(bar);
  auto* progress = new QProgressBar(bar);
  progress->setRange(0, 1);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress->setMinimumWidth(0);
  QLabel* label = lowLabel(bar);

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

  w.refreshUI.refreshCancelButton = cancel;
  w.refreshUI.refreshCountLabel = counter;
  w.refreshUI.refreshBar = progress;
  w.refreshUI.refreshLabel = label;
  w.refreshUI.statusHoverIconBox = dotBox;
  w.refreshUI.statusHoverIcon = dot;
  w.refreshUI.statusHoverLabel = hover;
  w.refreshUI.statusVersionLabel = version;

  // A running refresh or filter reload shows again from its model.
  w.renderRefreshDisplay();
  return bar;
}

// --- The hovered link ---

void desktopWindow::showHoveredLink(int64_t itemID, const std::string& link) {
  const std::string_view trimmedLink = trimmed(link);
  if (trimmedLink.empty() || d.refresh.refreshCancel) return;
  newsState.hoveredItemID = itemID;
  newsState.hoveredLink = std::string(trimmedLink);
  if (auto* dot = qobject_cast<statusDot*>(refreshUI.statusHoverIcon.data())) dot->setColor(hoverLinkColor(trimmedLink));
  if (refreshUI.statusHoverIconBox && refreshUI.statusHoverIconBox->isHidden()) refreshUI.statusHoverIconBox->show();
  if (refreshUI.statusHoverLabel) {
    refreshUI.statusHoverLabel->setText(QString::fromStdString(newsState.hoveredLink));
    refreshUI.statusHoverLabel->show();
  }
}

void desktopWindow::clearHoveredLink(int64_t itemID) {
  if (itemID != 0 && itemID != newsState.hoveredItemID) return;
  newsState.hoveredItemID = 0;
  newsState.hoveredLink.clear();
  if (refreshUI.statusHoverIconBox && !refreshUI.statusHoverIconBox->isHidden()) refreshUI.statusHoverIconBox->hide();
  if (refreshUI.statusHoverLabel) {
    refreshUI.statusHoverLabel->clear();
    refreshUI.statusHoverLabel->hide();
  }
}

}  // namespace tarvo::gui
