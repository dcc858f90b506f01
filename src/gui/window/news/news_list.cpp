// Loading of the news list: the query of the current view, the worker that
// runs it, the apply step on the UI thread and the status line.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"
#include "gui/app/news/news_query.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/news/news_card.hpp"

namespace tarvo::gui {

void desktopWindow::reloadItems() { reloadItemsWithScroll(true); }

void desktopWindow::reloadItemsWithScroll(bool toTop) { reloadItemsWithCallback(toTop); }

void desktopWindow::reloadItemsWithCallback(bool toTop) {
  newsState.keepReadID = 0;
  clearHoveredLink(0);
  d.reloadNews(toTop);
}

void desktopWindow::itemsChanged(bool toTop) {
  reconcileNewsSelection(d.news.newsItems);
  if (newsUI.newsList) {
    newsUI.visibleCards.clear();
    rebindNewsRows(*this, toTop);
    clearNewsListHighlight();
  }
  if (newsUI.emptyBox) newsUI.emptyBox->setHidden(!d.news.newsItems.empty());
  setNewsStatus(static_cast<int64_t>(d.news.newsItems.size()));
}

void desktopWindow::countsChanged() { rebuildGroupRows(); }

void desktopWindow::navigationChanged(bool sourceSelection) {
  pruneFilterRows();
  updateGroupButtons();
  rebuildGroupRows();
  if (sourceSelection) rebuildSourceRows();
  refreshSubfilterSelector();
}

void desktopWindow::reconcileNewsSelection(const std::vector<database::FeedItem>& items) {
  if (newsState.selectedItemID == 0) return;
  for (const database::FeedItem& it : items) {
    if (it.ID == newsState.selectedItemID) return;
  }
  newsState.selectedItemID = 0;
  newsState.keepReadID = 0;
  d.dropPreview();
  showPreviewPlaceholder();
}

QString desktopWindow::activeLabel() const {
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

void desktopWindow::setNewsStatus(int64_t n) {
  if (!status) return;
  const std::string source =
      sourceFilterLabel(d.sourceTree.sources, d.sourceTree.activeFeed, d.sourceTree.activeFolder);
  const bool keyed = !d.navigation.active.empty() && d.navigation.active != "__saved__";
  // A refresh's or reload's outcome stays before the count line until the user acts.
  status->setText(
      statusWithOutcome(d.outcome.text, newsStatusText(d.navigation.active, n, keyed ? activeLabel() : QString(), source)));
}

void desktopWindow::redrawNewsRow(int64_t itemID) {
  auto card = newsUI.visibleCards.find(itemID);
  if (card == newsUI.visibleCards.end() || !card->second) return;
  for (const database::FeedItem& item : d.news.newsItems) {
    if (item.ID == itemID) return updateNewsCard(card->second.data(), item);
  }
}

}  // namespace tarvo::gui
