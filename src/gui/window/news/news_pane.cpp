// The news pane: the list and its empty state, the preview card, the
// reload's hand-over to the record and its apply step, the status line's
// count and the search reset of a change of view.
#include "gui/window/news/news_pane.hpp"

#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"
#include "gui/app/news/news_query.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/icon_image.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/widgets/wrappers.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/layout.hpp"
#include "gui/window/news/news_card.hpp"
#include "gui/window/sources/site_icons.hpp"

namespace tarvo::gui {

void newsPane::reloadItemsWithCallback(bool toTop) {
  // Both resets come before the reload is asked for, so it starts without a kept item or a hovered
  // link. The rows themselves change in itemsChanged(), once the new items are in d.news.
  state.keepReadID = 0;
  w.refresh.clearHoveredLink(0);
  d.reloadNews(toTop);
}

void newsPane::itemsChanged(bool toTop) {
  // Settled first, so the rows are bound again with a selection that exists among the new items.
  reconcileNewsSelection(d.news.newsItems);
  if (ui.newsList) {
    // Emptied before the rows are bound again: the old entries lead from an item's ID to a card
    // that may now show another item.
    ui.visibleCards.clear();
    rebindNewsRows(w, toTop);
    clearNewsListHighlight();
  }
  // The panel shows exactly when there are no items; the status line below is updated even if the
  // list has not been built.
  if (ui.emptyBox) ui.emptyBox->setHidden(!d.news.newsItems.empty());
  setNewsStatus(static_cast<int64_t>(d.news.newsItems.size()));
}

// Keeps the selection if its ID is still among the items, wherever it moved. With 7 selected and
// items 3 and 9 coming in, the selection and the kept ID go back to 0 and the preview gives way to
// the placeholder. A selection of 0 means none and leaves the preview alone.
void newsPane::reconcileNewsSelection(const std::vector<database::FeedItem>& items) {
  if (state.selectedItemID == 0) return;
  for (const database::FeedItem& it : items) {
    if (it.ID == state.selectedItemID) return;
  }
  state.selectedItemID = 0;
  state.keepReadID = 0;
  d.dropPreview();
  showPreviewPlaceholder();
}

// Falls back step by step: a subfilter "B" under a group "A" gives "A / B", one whose group has no
// row gives "B", and a key without a row gives the key itself.
QString newsPane::activeLabel() const {
  // The first filter row of the key; a subfilter named with its group's row.
  const std::vector<navItem>& nav = d.navigation.nav;
  for (const navItem& item : nav) {
    if (item.key != d.navigation.active) continue;
    if (!item.isSub) return QString::fromStdString(item.label);
    for (const navItem& parent : nav) {
      if (parent.key == item.parent) return QString::fromStdString(parent.label + " / " + item.label);
    }
    return QString::fromStdString(item.label);
  }
  return QString::fromStdString(d.navigation.active);
}

void newsPane::setNewsStatus(int64_t n) {
  if (!w.status) return;
  const std::string source =
      sourceFilterLabel(d.sourceTree.sources, d.sourceTree.activeFeed, d.sourceTree.activeFolder);
  // With no key, or with "__saved__", no label is looked up and an empty one is passed on.
  const bool keyed = !d.navigation.active.empty() && d.navigation.active != "__saved__";
  // A refresh's or reload's outcome stays before the count line until the user acts.
  w.status->setText(
      statusWithOutcome(d.outcome.text, newsStatusText(d.navigation.active, n, keyed ? activeLabel() : QString(), source)));
}

void newsPane::redrawNewsRow(int64_t itemID) {
  auto card = ui.visibleCards.find(itemID);
  // A row that is not on screen has no entry, and the card of an entry may be gone; neither needs
  // drawing.
  if (card == ui.visibleCards.end() || !card->second) return;
  for (const database::FeedItem& item : d.news.newsItems) {
    if (item.ID == itemID) return updateNewsCard(card->second.data(), item);
  }
}

void newsPane::resetSearchForNavigation() {
  // A ticked box keeps the search text across a change of view. Otherwise the text is cleared,
  // except when it is only blanks, which count as no search and stay untouched.
  if (ui.stickySearch && ui.stickySearch->isChecked()) return;
  if (ui.search && !ui.search->text().trimmed().isEmpty()) ui.search->setText(QString());
}

QWidget* newsPane::emptyState() {
  auto* box = new QWidget;
  auto* column = vbox(box);
  // This stretch and the one at the end share the spare height, which keeps the group in the
  // middle.
  column->addStretch(1);
  auto* icon = new iconImage(currentTheme()->Icon("search"), 48);
  column->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = new QLabel(gui::tr("Nema rezultata za izabrani filter"));
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  column->addWidget(title);
  auto* hint = new QLabel(gui::tr("Promeni pojam, izaberi drugi filter ili osveži feedove."));
  hint->setTextFormat(Qt::PlainText);
  hint->setAlignment(Qt::AlignCenter);
  hint->setForegroundRole(QPalette::PlaceholderText);
  QFont italic = hint->font();
  italic.setItalic(true);
  hint->setFont(italic);
  column->addWidget(hint);
  QPushButton* refreshButton = iconButton("Osveži feedove", "viewRefresh");
  // The box is the connection's context, so the connection ends with it.
  QObject::connect(refreshButton, &QPushButton::clicked, box, [this] { d.refreshCurrentView(); });
  column->addWidget(refreshButton, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

// The news list in its theme, with its wheel speed, under the empty-state
// panel; no row is bound yet.
QWidget* newsPane::buildNewsList() {
  QWidget* empty = emptyState();
  // Hidden at first: until itemsChanged() runs, an empty list does not mean that the filter found
  // nothing.
  empty->hide();
  ui.emptyBox = empty;
  ui.visibleCards.clear();

  // The list holds no items of its own: it asks for the length and binds rows by index, and both
  // read d.news.newsItems at the time of the call.
  recycledListModel model;
  model.length = [this] { return static_cast<int>(d.news.newsItems.size()); };
  model.createItem = [this]() -> QWidget* { return newNewsCard(); };
  model.updateItem = [this](QWidget* row, int index) {
    // An index outside the current items leaves the row as it is.
    if (index < 0 || static_cast<size_t>(index) >= d.news.newsItems.size()) return;
    updateNewsCard(qobject_cast<newsCard*>(row), d.news.newsItems[static_cast<size_t>(index)]);
  };
  auto* list = new recycledList(std::move(model));
  list->onSelected = [this](int index) {
    // An index outside the items, a negative one included, stands for no selection.
    if (index < 0 || static_cast<size_t>(index) >= d.news.newsItems.size()) {
      clearNewsListHighlight();
      return;
    }
    const int64_t id = d.news.newsItems[static_cast<size_t>(index)].ID;
    auto bound = ui.visibleCards.find(id);
    // The selected item may have no card at the moment; it is then selected by its ID alone, with
    // a null card.
    selectNewsItem(id, bound != ui.visibleCards.end() ? bound->second.data() : nullptr);
  };
  list->onKey = [this](QKeyEvent* e) {
    // Cleared first, so the returned value tells whether handleNewsKey() took the key.
    e->ignore();
    handleNewsKey(e);
    return e->isAccepted();
  };
  ui.newsList = list;

  useFeedListTheme(list);
  // The window's own background lies behind the list.
  list->setOpaqueBackground([list] { return list->palette().color(QPalette::Window); });
  // Its first fill comes from a worker after the window is up.
  list->prepareRows();
  // Passed as a function, so the setting can be read when it is needed and not just once here.
  installScrollSpeed(list, [this] { return d.settings.scrollSpeed; });
  auto* listStack = new stackBox;
  listStack->add(list);
  listStack->add(empty);
  listStack->setContextMenuPolicy(Qt::NoContextMenu);
  return listStack;
}

// The preview card: "open article" over the scrolled preview, showing the
// placeholder.
QWidget* newsPane::buildPreviewCard() {
  const int pad = themePadding();
  auto* previewBox = new QWidget;
  auto* previewColumn = new QVBoxLayout(previewBox);
  previewColumn->setContentsMargins(pad, pad, pad, pad);
  previewColumn->setSpacing(pad);
  auto* previewScroll = new QScrollArea;
  previewScroll->setFrameShape(QFrame::NoFrame);
  previewScroll->setWidgetResizable(true);
  previewScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  previewScroll->setWidget(previewBox);
  previewScroll->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget(), which switches the automatic background of its widget on.
  previewBox->setAutoFillBackground(false);
  installScrollSpeed(previewScroll, [this] { return d.settings.scrollSpeed; });
  auto* open = new hoverButton(currentTheme()->Icon("arrowForward"), literalMnemonic(gui::tr("Otvori članak")));
  open->setAutoDefault(false);
  // The link is read when the pointer enters, so the one button serves whichever article is
  // previewed. Showing and clearing use the same -1.
  open->onHover = [this] { w.refresh.showHoveredLink(-1, state.previewLink); };
  open->onHoverOut = [this] { w.refresh.clearHoveredLink(-1); };
  QObject::connect(open, &QPushButton::clicked, open, [this] { openPreviewLink(); });
  // Starts hidden, as the placeholder has no article to open.
  open->hide();
  // The ui fields are filled before showPreviewPlaceholder(), which is handed no widgets.
  ui.previewBox = previewBox;
  ui.previewScroll = previewScroll;
  ui.previewOpen = open;
  showPreviewPlaceholder();

  auto* previewTop = new QWidget;
  auto* previewTopRow = hbox(previewTop);
  previewTopRow->addStretch(1);
  previewTopRow->addWidget(open);
  auto* previewBody = new QWidget;
  auto* previewBodyColumn = vbox(previewBody, pad);
  previewBodyColumn->addWidget(previewTop);
  // The scroll area takes all the height left over, and the button's row above it stays in place
  // while the preview scrolls.
  previewBodyColumn->addWidget(previewScroll, 1);
  // Inside this loop w is the widget at hand and hides the member w used above.
  for (QWidget* w : {previewBody, previewTop, static_cast<QWidget*>(previewScroll), previewBox}) {
    w->setContextMenuPolicy(Qt::NoContextMenu);
  }
  return new cachedMinSize(modernCard(previewBody));
}

// The gui:: is needed: without it the name finds this one-argument member and the call does not
// compile.
QIcon newsPane::faviconFallback(int64_t feedID) { return gui::faviconFallback(d, feedID); }

void newsPane::siteIconsChanged() {
  // Copied first: a row's new icon never changes the map, but stay safe.
  std::vector<std::pair<QPointer<newsCard>, int64_t>> cards;
  for (const auto& [id, card] : ui.visibleCards) {
    // The feed is noted together with the card, so the second loop does not depend on the map.
    if (card) cards.emplace_back(card, card->feedID);
  }
  for (auto& [card, feedID] : cards) {
    // Checked again, since a card may have gone while an earlier one got its icon.
    if (card) setNewsCardIcon(card, feedID);
  }
}

}  // namespace tarvo::gui
