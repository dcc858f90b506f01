/*
 * Runs the window's life from first paint to close. A close request reaches closeEvent(), which
 * asks the intercept and then either refuses or accepts and emits closed(); forceClose() takes the
 * same route with a flag that skips the intercept. The content is a single widget in a layout
 * without margins, swapped by setContent(), and loadingContent() builds a standalone page that can
 * serve as it.
 */
#include "gui/window/main_window.hpp"

#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include "gui/app/settings/language.hpp"

namespace tarvo::gui {

mainWindow::mainWindow(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void mainWindow::setContent(QWidget* content) {
  if (content_ != nullptr) {
    layout()->removeWidget(content_);
    // Deleted only once control is back in the event loop, so a handler running inside the old
    // content can replace it. A null new content leaves the window empty.
    content_->deleteLater();
  }
  content_ = content;
  if (content_ != nullptr) layout()->addWidget(content_);
}

void mainWindow::setCloseIntercept(std::function<void()> intercept) { intercept_ = std::move(intercept); }

void mainWindow::forceClose() {
  // Nothing resets the flag: later closes of this window skip the intercept too.
  force_ = true;
  close();
}

void mainWindow::centreOnScreen(QSize size) {
  resize(size);
  if (QScreen* s = screen()) {
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

void mainWindow::closeEvent(QCloseEvent* event) {
  if (!force_ && intercept_) {
    auto intercept = intercept_;  // it may replace or remove itself
    intercept();
    // Tested again after the call: an intercept that put another in its place still refuses this
    // request.
    if (intercept_) {
      event->ignore();
      return;
    }
  }
  event->accept();
  emit closed();
}

void mainWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (painted_) return;
  // Set before the signal, so a receiver that causes another paint does not get it twice.
  painted_ = true;
  emit firstPainted();
}

QWidget* loadingContent(const QPixmap& icon) {
  auto* page = new QWidget;
  auto* centre = new QGridLayout(page);
  auto* box = new QWidget(page);
  auto* column = new QVBoxLayout(box);  // the style's margins and spacing: the theme's padding

  auto* image = new QLabel(box);
  // Holds the icon's place even when there is no picture.
  image->setMinimumSize(72, 72);
  image->setAlignment(Qt::AlignCenter);
  if (!icon.isNull()) {
    // Scaled in device pixels to stay sharp: at a ratio of 2 a 256 x 128 icon becomes 144 x 72
    // pixels, shown as 72 x 36.
    const qreal ratio = page->devicePixelRatioF();
    QPixmap scaled = icon.scaled(QSize(72, 72) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    image->setPixmap(scaled);
  }
  column->addWidget(image, 0, Qt::AlignHCenter);

  auto* name = new QLabel(box);
  name->setTextFormat(Qt::PlainText);
  name->setText(QStringLiteral("tarvo"));
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  name->setAlignment(Qt::AlignCenter);
  column->addWidget(name);

  auto* loading = new QLabel(box);
  loading->setTextFormat(Qt::PlainText);
  loading->setText(gui::tr("Učitavanje aplikacije..."));
  loading->setAlignment(Qt::AlignCenter);
  loading->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(loading);

  auto* bar = new QProgressBar(box);
  // An empty range makes Qt draw a busy bar with no progress value.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMinimumWidth(220);
  column->addWidget(bar);

  centre->addWidget(box, 0, 0, Qt::AlignCenter);
  return page;
}

}  // namespace tarvo::gui
