// Taps, double taps, arrow keys and the read state of the news list.
#include "gui/window/news/news_selection.hpp"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/news/news_card.hpp"
#include "gui/window/news/preview_text.hpp"

namespace tarvo::gui {
namespace {

using namespace std::chrono_literals;

// Null while no list widget exists, so callers test the result before using it.
recycledList* newsListWidget(desktopWindow& w) { return qobject_cast<recycledList*>(w.news.ui.newsList.data()); }

// The card bound to the item now, or nullptr.
newsCard* visibleCard(desktopWindow& w, int64_t id) {
  auto it = w.news.ui.visibleCards.find(id);
  // Three ways to have no card: no entry, a card already destroyed (its QPointer reads null), or a
  // card whose itemID has moved on to another item.
  if (it == w.news.ui.visibleCards.end() || !it->second || it->second->itemID != id) return nullptr;
  return it->second.data();
}

// Linear search by ID. The position doubles as the list's row index, and -1 means the item is not
// listed.
int newsIndexOf(const desktop& d, int64_t id) {
  const auto& items = d.news.newsItems;
  auto it = std::ranges::find_if(items, [id](const database::FeedItem& i) { return i.ID == id; });
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

// The pointer refers into newsItems itself, so it must not be kept across a change to that list.
const database::FeedItem* newsItemByID(const desktop& d, int64_t id) {
  for (const auto& item : d.news.newsItems) {
    if (item.ID == id) return &item;
  }
  return nullptr;
}

std::chrono::steady_clock::time_point tapNow(const desktopWindow& w) {
  return w.news.state.tapClock ? w.news.state.tapClock() : std::chrono::steady_clock::now();
}

}  // namespace

// A completed pair resets the state, so a third quick tap starts over: three fast taps on item 7
// return false, true, false. A tap on another item also starts a new pair, and a gap of exactly
// kDoubleTapGap still counts.
bool newsTapCounter::tap(int64_t id, std::chrono::steady_clock::time_point now) {
  if (id == state_.lastTapItemID && now - state_.lastTapAt <= kDoubleTapGap) {
    state_.lastTapItemID = 0;
    state_.lastTapAt = {};
    return true;
  }
  state_.lastTapItemID = id;
  state_.lastTapAt = now;
  return false;
}

// True means the key is consumed and goes no further; false leaves it to normal handling.
bool newsListKey(desktopWindow& w, QKeyEvent* key) {
  switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      w.news.handleNewsKey(key);
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
      return true;  // the scroll area would scroll sideways
    default:
      return false;
  }
}

bool newsKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && newsListKey(w_, static_cast<QKeyEvent*>(event))) return true;
  return QObject::eventFilter(watched, event);
}

void installNewsKeyFilter(desktopWindow& w, QAbstractScrollArea* list) {
  if (auto* recycled = qobject_cast<recycledList*>(list)) {
    recycled->onKey = [&w](QKeyEvent* key) { return newsListKey(w, key); };
  }
  // Qt filters events per object, so the list and its viewport each need the filter installed.
  auto* filter = new newsKeyFilter(w, list);
  list->installEventFilter(filter);
  list->viewport()->installEventFilter(filter);
}

void newsPane::handleNewsTap(int64_t id, newsCard* card) {
  // The first tap selects at once instead of waiting for a second, so by the time a double tap
  // opens the link the item has already been through selectNewsItem.
  if (!newsTapCounter(state).tap(id, tapNow(w))) {
    selectNewsItem(id, card);
    return;
  }
  // A double tap opens the link and does not select.
  if (const database::FeedItem* item = newsItemByID(d, id)) {
    openItemLink(*item);
    return;
  }
  if (d.db == nullptr) return;
  // The tapped item is no longer listed, so it is read from the database off the UI thread;
  // opening the link or showing the error happens back on it.
  d.background([this, id] {
    auto item = database::GetItem(d.shutdownContext(), *d.db, id);
    d.runUI([this, item = std::move(item)] {
      if (!item) {
        w.showError(gui::tr("Greška pri čitanju vesti"), item.error());
        return;
      }
      openItemLink(*item);
    });
  });
}

void newsPane::openItemLink(const database::FeedItem& item) {
  const externalLink link = externalHTTPURL(item.Link);
  if (!link.accepted) return;
  if (!openExternalURL(link.qurl)) {
    w.showError(gui::tr("Greška pri otvaranju linka"), Error("the system browser did not open " + link.parsed.String()));
  }
}

void newsPane::selectNewsItem(int64_t id, newsCard* card) {
  const database::FeedItem* item = newsItemByID(d, id);
  if (item == nullptr) return;
  const bool unreadView = d.unreadFilterActive();
  const int64_t previousKeep = state.keepReadID;

  // Taken before showItemRead runs, because the choice of keepReadID further down depends on
  // whether this selection did the marking.
  const bool markedRead = !item->Read;
  if (markedRead) {
    const int64_t feedID = item->FeedID;
    // The card shows the item as read before the database write; a failed write is undone by the
    // reload below.
    if (card != nullptr) card->setReadIcon(true);
    // Only the badges of the item's source and its folders change: they are
    // set in place, no row is re-bound.
    if (d.showItemRead(id)) w.sources.redrawSourceBadges({feedID});
    if (d.db != nullptr) {
      d.background([this, id] {
        Status written = database::SetItemRead(d.shutdownContext(), *d.db, id, true);
        d.runUI([this, id, written = std::move(written)] {
          if (!written) {
            w.showError(gui::tr("Greška pri označavanju vesti kao pročitane"), written.error());
            refreshUnreadCounts(d);
            w.sources.rebuildSourceRows();
            w.reloadItemsWithScroll(false);  // brings back the stored state
            return;
          }
          if (d.itemReadStored(id)) {
            if (recycledList* list = newsListWidget(w)) list->rebindItem(newsIndexOf(d, id));
            // Looked up again rather than using the card passed in, which may have been bound to
            // another item while the write ran.
            if (newsCard* shown = visibleCard(w, id)) shown->setReadIcon(true);
          }
          d.refreshNavCounts();
          refreshUnreadCounts(d);
        });
      });
    }
  }

  const int64_t previous = state.selectedItemID;
  // Set before loadPreview, whose result is shown only while selectedItemID still matches. A
  // previous row without a card needs no work: updateNewsCard derives the border from this field
  // at its next binding.
  state.selectedItemID = id;
  if (newsCard* old = visibleCard(w, previous); old != nullptr && old != card) setNewsCardSelected(old, false);
  if (card != nullptr) setNewsCardSelected(card, true);

  loadPreview(id);

  // An unread-only list keeps the item just read until the selection moves on. Selecting unread 5
  // and then unread 8 sets keepReadID to 5, then 8, and 5 is removed by the timer.
  if (unreadView) {
    if (previousKeep != 0 && previousKeep != id) {
      // The removal rebinds the rows, so it waits until this selection has returned to the event
      // loop.
      QTimer::singleShot(20ms, d.uiObject(), [this, previousKeep] {
        if (!d.isShuttingDown()) removeNewsItem(previousKeep);
      });
    }
    state.keepReadID = markedRead ? id : 0;
  } else {
    state.keepReadID = 0;
  }
  // The card takes the focus first; the call after it clears focus only from the list widget
  // itself.
  focusNewsCard(card);
  clearNewsListHighlight();
}

void newsPane::handleNewsKey(QKeyEvent* event) {
  if (event == nullptr) return;
  const int key = event->key();
  if (key != Qt::Key_Up && key != Qt::Key_Down) return;  // left for others
  // Accepted even without a selection: the list must not scroll on it.
  event->accept();
  if (state.selectedItemID == 0) return;
  moveNewsSelection(key == Qt::Key_Up ? -1 : 1);
}

void newsPane::moveNewsSelection(int delta) {
  const int i = newsIndexOf(d, state.selectedItemID);
  if (i < 0) return;
  const int index = i + delta;
  // The selection stops at both ends without wrapping: with 3 items, Down from index 2 gives 3 and
  // does nothing.
  if (index < 0 || index >= static_cast<int>(d.news.newsItems.size())) return;
  if (recycledList* list = newsListWidget(w)) list->scrollTo(index);
  const int64_t next = d.news.newsItems[static_cast<std::size_t>(index)].ID;
  // Looked up after the scroll, since only a bound row has a card. With none, the item is still
  // selected and its border follows when a row binds to it.
  selectNewsItem(next, visibleCard(w, next));
}

void newsPane::focusNewsCard(newsCard* card) {
  if (card != nullptr) {
    card->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (recycledList* list = newsListWidget(w); list != nullptr && list->hasFocus()) list->clearFocus();
}

void newsPane::clearNewsListHighlight() {
  // The list's own selection is never shown; only the card's border is.
  recycledList* list = newsListWidget(w);
  if (list == nullptr) return;
  list->unselectAll();
  if (list->hasFocus()) list->clearFocus();
}

void newsPane::removeNewsItem(int64_t id) {
  // Checked when the timer fires, not when it was set: by then the item may be the kept one again
  // or the unread filter may be off.
  if (id == 0 || id == state.keepReadID || !d.unreadFilterActive()) return;
  // The item leaves the list and the filter counts that counted it.
  if (!d.dropListedItem(id)) return;
  const auto& items = d.news.newsItems;
  ui.visibleCards.erase(id);

  // With the selection at 0, a preview load still running for this item fails its check and cannot
  // replace the placeholder.
  if (state.selectedItemID == id) {
    state.selectedItemID = 0;
    state.keepReadID = 0;
    d.dropPreview();
    showPreviewPlaceholder();
  }
  if (w.refresh.state.hoveredItemID == id) w.refresh.clearHoveredLink(id);

  // Rows below the removed one move up by one, so the whole list binds again, not a single row.
  if (recycledList* list = newsListWidget(w)) list->rebind();
  clearNewsListHighlight();
  if (ui.emptyBox) ui.emptyBox->setVisible(items.empty());
  w.filters.rebuildGroupRows();  // the lowered counts show at once
  d.refreshNavCounts();
  setNewsStatus(static_cast<int64_t>(items.size()));
}

}  // namespace tarvo::gui
