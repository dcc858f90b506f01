/*
 * Builds a row of a sidebar list and turns raw mouse input into taps, drags and secondary taps.
 * The constructor stacks hidden background rectangles behind a content box, and resizeEvent
 * stretches them because no layout manages them. Press, move and release all go through one
 * gesture object, whose verdict on release selects either the drag hook or the tap callback.
 */
#include "gui/widgets/sidebar_row.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>

#include "gui/theme/app_theme.hpp"
#include "gui/widgets/icon_image.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/theme_rect.hpp"

namespace tarvo::gui {

namespace {

// The expander: the icon with 2 px around it, answering its own taps.
secondaryItem* newExpander(iconImage*& icon) {
  // The icon goes out through the reference so that the row can reach it later; the returned item
  // wraps it.
  icon = new iconImage(QIcon(), kSidebarIconSide);
  auto* expander = new secondaryItem(padded(icon, 2), nullptr, nullptr);
  expander->hide();
  return expander;
}

}  // namespace

iconImage* newSidebarMark(const char* name) {
  auto* mark = new iconImage(currentTheme()->Icon(name), kSidebarIconSide);
  mark->hide();
  return mark;
}

sidebarRow::sidebarRow(QWidget* parent) : QWidget(parent) {
  selectedBackground = addBackground("selection");
  content = new QWidget;
  box_ = new QHBoxLayout(content);
  box_->setContentsMargins(0, 0, 0, 0);
  box_->setSpacing(4);
  indent = new QWidget;
  indent->setFixedSize(0, 1);
  // Mouse events pass through the indent and the label to the row, while the expander keeps its
  // own.
  indent->setAttribute(Qt::WA_TransparentForMouseEvents);
  expander = newExpander(expanderIcon);
  label = new sourceLabel;
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  box_->addWidget(indent);
  box_->addWidget(expander);
  box_->addWidget(label, 1);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(1, 1, 1, 1);
  outer->addWidget(content);
}

themeRect* sidebarRow::addBackground(const char* colour) {
  themeRect* r = newThemeRect(colour, this);
  r->corner = themeRadius();
  r->hide();
  // Each new background goes to the very bottom, so a later one lies beneath the selection.
  r->lower();
  backgrounds_.push_back(r);
  return r;
}

void sidebarRow::setSelected(bool on) {
  if (selected == on) return;
  selected = on;
  selectedBackground->setVisible(on);
}

void sidebarRow::dragMoved(QMouseEvent*) {}

void sidebarRow::dragEnded() {}

void sidebarRow::mousePressEvent(QMouseEvent* event) {
  event->accept();
  gesture_.press(event);
}

void sidebarRow::mouseMoveEvent(QMouseEvent* event) {
  if (gesture_.move(event)) dragMoved(event);
}

void sidebarRow::mouseReleaseEvent(QMouseEvent* event) {
  const pointerGesture::ending ending = gesture_.release(this, event);
  if (ending == pointerGesture::ending::drop) {
    dragEnded();
  } else if (ending == pointerGesture::ending::tap) {
    // A copy: the tap re-binds the rows, this one's actions included.
    tapFn tap = onTap;
    if (tap) tap();
  }
}

void sidebarRow::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  secondaryFn secondary = onSecondary;  // a copy, as for a tap
  if (secondary) secondary(secondaryEventOf(this, event));
}

void sidebarRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The whole rect, so a background also covers the 1 px margin around the content.
  for (themeRect* r : backgrounds_) r->setGeometry(rect());
}

}  // namespace tarvo::gui
