/*
 * Turns a news row's mouse, key and hover events into callbacks and holds the helpers that work on
 * the list's rows as a whole. Presses, moves and releases feed one gesture object, and only a
 * release it judges a tap reaches onTap. The callbacks are optional members, so a card without
 * them swallows clicks and passes keys on. The rest builds the column header on the five-column
 * layout and re-cuts or re-binds rows through the list.
 */
#include "gui/window/news/news_card.hpp"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/news/news_query.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/layout.hpp"

namespace tarvo::gui {

QWidget* centred(QWidget* w) {
  // The cell has no parent yet; the layout makes it the parent of the given widget, so whoever
  // places the cell takes over both.
  auto* cell = new QWidget;
  auto* layout = new QHBoxLayout(cell);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(w, 0, Qt::AlignCenter);
  return cell;
}

newsCard::newsCard(QWidget* parent) : QWidget(parent) {}

void newsCard::setReadIcon(bool read) {
  if (readIcon == nullptr) return;
  readIcon->setHidden(!read);
  readIcon->update();
}

// Qt delivers a quick second press as a double click, which QWidget passes
// to mousePressEvent: every tap reaches the tap counter.
void newsCard::mousePressEvent(QMouseEvent* event) {
  gesture_.press(event);
  event->accept();
}

void newsCard::mouseMoveEvent(QMouseEvent* event) {
  gesture_.move(event);
  event->accept();
}

void newsCard::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = gesture_.release(this, event) == pointerGesture::ending::tap;
  event->accept();
  // Called last, so nothing here touches the card after the callback has run.
  if (tap && onTap) onTap();
}

void newsCard::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  if (onSecondary) onSecondary(secondaryEventOf(this, event));
}

void newsCard::enterEvent(QEnterEvent*) {
  if (onHover) onHover();
}

void newsCard::leaveEvent(QEvent*) {
  if (onHoverOut) onHoverOut();
}

void newsCard::keyPressEvent(QKeyEvent* event) {
  if (onKey) {
    // Key events arrive accepted. Clearing that first lets the handler claim a key by accepting
    // it; an unclaimed one goes on to QWidget, which leaves it to the parent.
    event->ignore();
    onKey(event);
    if (event->isAccepted()) return;
  }
  QWidget::keyPressEvent(event);
}

void newsCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The background is fitted to the whole card by hand; it is null until the card has been given
  // one.
  if (background != nullptr) background->setGeometry(rect());
}

// --- Building and binding ---

QWidget* newsTableHeader(const std::string& density) {
  const feedDensityMetrics m = feedMetricsFor(density);
  const auto theme = currentTheme();
  const int side = static_cast<int>(m.iconSize) - 2;
  auto* header = new QWidget;
  auto* row = new QWidget;
  // This layout places nothing with fewer than five cells: the two icons and the three labels
  // below make up the number.
  auto* cells = new newsTableLayout(density, row);
  cells->addWidget(centred(new iconImage(theme->Icon("documentSave"), side)));
  cells->addWidget(centred(new iconImage(theme->Icon("confirm"), side)));
  for (const char* key : {"Naslov", "Izvor", "Datum"}) {
    auto* label = new ellipsisLabel(gui::tr(key));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    cells->addWidget(label);
  }
  auto* outer = new QVBoxLayout(header);
  const int pad = static_cast<int>(m.cardPadding);
  outer->setContentsMargins(pad, pad, pad, pad);
  outer->setSpacing(0);
  outer->addWidget(row);
  return header;
}

void recutNewsLabels(desktopWindow& w) {
  if (!w.news.ui.newsList) return;
  for (QWidget* row : w.news.ui.newsList->pool()) {
    // Rows of another type are skipped.
    if (auto* card = qobject_cast<newsCard*>(row)) {
      for (sourceLabel* l : {card->title, card->source, card->date}) l->recut();
    }
  }
}

void rebindNewsRows(desktopWindow& w, bool toTop) {
  recycledList* list = w.news.ui.newsList;
  if (list == nullptr) return;
  // Bound before scrolling, so the jump to the top works on the new items.
  list->rebind();
  if (toTop) list->scrollToTop();
}

}  // namespace tarvo::gui
