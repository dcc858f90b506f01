// Taps, double taps, arrow keys and the read state of the news list.
#include "gui/window/news_selection.hpp"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/window/news_card.hpp"
#include "gui/window/preview_text.hpp"

namespace tarvo::gui {
namespace {

using namespace std::chrono_literals;

// The cast yields nullptr for a list that is absent or of another class, so each caller here tests
// the result before using it.
recycledList* newsListWidget(desktop& d) { return qobject_cast<recycledList*>(d.news.newsList.data()); }

// The card bound to the item now, or nullptr.
newsCard* visibleCard(desktop& d, int64_t id) {
  // An entry in the map is not enough: its card may be gone, or may have been bound to another
  // item since, so the card's own itemID has to agree as well.
  auto it = d.news.visibleCards.find(id);
  if (it == d.news.visibleCards.end() || !it->second || it->second->itemID != id) return nullptr;
  return it->second.data();
}

// Gives -1 for an item that is not listed; moveNewsSelection must test for it before adding its
// step.
int newsIndexOf(const desktop& d, int64_t id) {
  const auto& items = d.news.newsItems;
  auto it = std::ranges::find_if(items, [id](const database::FeedItem& i) { return i.ID == id; });
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

// The pointer leads into newsItems itself, so it holds only until that vector changes. Work that
// finishes later carries the ID and looks the item up again.
database::FeedItem* newsItemByID(desktop& d, int64_t id) {
  for (auto& item : d.news.newsItems) {
    if (item.ID == id) return &item;
  }
  return nullptr;
}

std::chrono::steady_clock::time_point tapNow(const desktop& d) {
  return d.news.tapClock ? d.news.tapClock() : std::chrono::steady_clock::now();
}

// A missing key is not created and a count at 0 stays there, so no count turns negative.
void lowerCount(std::map<std::string, int64_t>& counts, const std::string& key) {
  if (auto it = counts.find(key); it != counts.end() && it->second > 0) --it->second;
}

}  // namespace

// A double tap is two taps on the same item no further apart than kDoubleTapGap, the gap itself
// included. The pair clears the state, so three quick taps on item 7 give false, true, false: the
// third starts a new pair instead of opening the link again.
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

// True means the key is used up and goes no further. Up and Down count as used even when the
// selection cannot move.
bool newsListKey(desktop& d, QKeyEvent* key) {
  switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      d.handleNewsKey(key);
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
      return true;  // the scroll area would scroll sideways
    default:
      return false;
  }
}

bool newsKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && newsListKey(d_, static_cast<QKeyEvent*>(event))) return true;
  return QObject::eventFilter(watched, event);
}

void installNewsKeyFilter(desktop& d, QAbstractScrollArea* list) {
  if (auto* recycled = qobject_cast<recycledList*>(list)) {
    // The callback holds the desktop by reference, so the desktop must outlive the list's use of
    // it.
    recycled->onKey = [&d](QKeyEvent* key) { return newsListKey(d, key); };
  }
  auto* filter = new newsKeyFilter(d, list);
  list->installEventFilter(filter);
  // The viewport is a widget of its own with its own events, so a filter on the list alone would
  // miss keys delivered there.
  list->viewport()->installEventFilter(filter);
}

void desktop::handleNewsTap(int64_t id, newsCard* card) {
  // The first tap selects at once, without waiting to see whether a second follows; a double tap
  // therefore acts on an item that its first tap has already selected.
  if (!newsTapCounter(news).tap(id, tapNow(*this))) {
    selectNewsItem(id, card);
    return;
  }
  // A double tap opens the link and does not select.
  if (const database::FeedItem* item = newsItemByID(*this, id)) {
    openItemLink(*item);
    return;
  }
  // The item may have left the list between the two taps, so its link is then read from the
  // database by ID, off the UI thread, and opened back on it.
  if (db == nullptr) return;
  background([this, id] {
    auto item = database::GetItem(shutdownContext(), *db, id);
    runUI([this, item = std::move(item)] {
      if (!item) {
        showError(gui::tr("Greška pri čitanju vesti"), item.error());
        return;
      }
      openItemLink(*item);
    });
  });
}

void desktop::openItemLink(const database::FeedItem& item) {
  // A link that externalHTTPURL does not accept is dropped without a message; only a failed
  // opening of an accepted one is reported.
  const externalLink link = externalHTTPURL(item.Link);
  if (!link.accepted) return;
  if (!openExternalURL(link.qurl)) {
    showError(gui::tr("Greška pri otvaranju linka"), Error("the system browser did not open " + link.parsed.String()));
  }
}

// The list changes first and the database follows in the background; a failed write is undone by
// recounting and reloading. The card may be nullptr when the item has no bound row, and the
// selection still moves.
void desktop::selectNewsItem(int64_t id, newsCard* card) {
  database::FeedItem* item = newsItemByID(*this, id);
  if (item == nullptr) return;
  const bool unreadView = unreadFilterActive();
  const int64_t previousKeep = news.keepReadID;

  // Noted before Read is set, because the choice of keepReadID below depends on whether this very
  // tap marked the item.
  const bool markedRead = !item->Read;
  if (markedRead) {
    item->Read = true;
    if (card != nullptr) card->setReadIcon(true);
    auto& unread = sourceTree.unreadByFeed;
    if (auto it = unread.find(item->FeedID); it != unread.end() && it->second > 0) --it->second;
    rebuildSourceRows();
    nextGeneration(unreadGeneration);
    nextGeneration(readGeneration);
    if (db != nullptr) {
      background([this, id] {
        Status written = database::SetItemRead(shutdownContext(), *db, id, true);
        runUI([this, id, written = std::move(written)] {
          if (!written) {
            showError(gui::tr("Greška pri označavanju vesti kao pročitane"), written.error());
            refreshUnreadCounts();
            rebuildSourceRows();
            reloadItemsWithScroll(false);  // brings back the stored state
            return;
          }
          nextGeneration(readGeneration);
          // The list may have been replaced while the write ran, so the item is found anew by ID,
          // and Read is set again in case a reload brought in the older value.
          if (database::FeedItem* listed = newsItemByID(*this, id)) {
            listed->Read = true;
            if (recycledList* list = newsListWidget(*this)) list->refreshItem(newsIndexOf(*this, id));
            if (newsCard* shown = visibleCard(*this, id)) shown->setReadIcon(true);
          }
          refreshNavCounts();
          refreshUnreadCounts();
        });
      });
    }
  }

  const int64_t previous = news.selectedItemID;
  news.selectedItemID = id;
  if (newsCard* old = visibleCard(*this, previous); old != nullptr && old != card) setNewsCardSelected(old, false);
  if (card != nullptr) setNewsCardSelected(card, true);

  loadPreview(id);

  // In the unread view an item just read stays until another is selected. Tapping unread 7 sets
  // keepReadID to 7; tapping unread 8 then sets it to 8 and schedules the removal of 7, which by
  // then is no longer protected.
  if (unreadView) {
    if (previousKeep != 0 && previousKeep != id) {
      // The removal runs from the event loop after this call has returned, and uiObject() as
      // context cancels it if that object is destroyed first.
      QTimer::singleShot(20ms, uiObject(), [this, previousKeep] {
        if (!isShuttingDown()) removeNewsItem(previousKeep);
      });
    }
    news.keepReadID = markedRead ? id : 0;
  } else {
    news.keepReadID = 0;
  }
  focusNewsCard(card);
  clearNewsListHighlight();
}

void desktop::handleNewsKey(QKeyEvent* event) {
  if (event == nullptr) return;
  const int key = event->key();
  if (key != Qt::Key_Up && key != Qt::Key_Down) return;  // left for others
  // Accepted even without a selection: the list must not scroll on it.
  event->accept();
  if (news.selectedItemID == 0) return;
  moveNewsSelection(key == Qt::Key_Up ? -1 : 1);
}

void desktop::moveNewsSelection(int delta) {
  const int i = newsIndexOf(*this, news.selectedItemID);
  // Without this test a selected item missing from the list would give -1 + 1 = 0, and Down would
  // jump to the first row.
  if (i < 0) return;
  const int index = i + delta;
  // The selection stops at both ends: in a list of three, Down from index 2 gives 3 and changes
  // nothing.
  if (index < 0 || index >= static_cast<int>(news.newsItems.size())) return;
  // Scrolling comes before the card lookup, so that the target row has a chance to be bound.
  if (recycledList* list = newsListWidget(*this)) list->scrollTo(index);
  const int64_t next = news.newsItems[static_cast<std::size_t>(index)].ID;
  selectNewsItem(next, visibleCard(*this, next));
}

void desktop::focusNewsCard(newsCard* card) {
  if (card != nullptr) {
    card->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (recycledList* list = newsListWidget(*this); list != nullptr && list->hasFocus()) list->clearFocus();
}

void desktop::clearNewsListHighlight() {
  // The list's own selection is never shown; only the card's border is.
  recycledList* list = newsListWidget(*this);
  if (list == nullptr) return;
  list->unselectAll();
  if (list->hasFocus()) list->clearFocus();
}

void desktop::removeNewsItem(int64_t id) {
  // Checked when the timer fires, since the filter or the kept item may have changed after the
  // removal was scheduled.
  if (id == 0 || id == news.keepReadID || !unreadFilterActive()) return;
  auto& items = news.newsItems;
  auto it = std::ranges::find_if(items, [id](const database::FeedItem& i) { return i.ID == id; });
  if (it == items.end()) return;
  // Copied now because the erase invalidates the iterator, and the flag is needed for the counts
  // below.
  const bool flagged = it->Flagged;
  items.erase(it);
  news.visibleCards.erase(id);

  if (news.selectedItemID == id) {
    news.selectedItemID = 0;
    news.keepReadID = 0;
    nextGeneration(previewGeneration);
    showPreviewPlaceholder();
  }
  if (news.hoveredItemID == id) clearHoveredLink(id);

  auto& counts = navigation.navCounts;
  if (!counts.empty()) {
    lowerCount(counts, "");
    const std::string& active = navigation.active;
    // The saved filter is left out here because the flagged test below lowers its count; otherwise
    // a flagged item would be subtracted twice.
    if (!active.empty() && active != "__saved__") {
      lowerCount(counts, active);
      if (ruleSet) {
        // With a filter inside a group, both the filter's count and the group's go down. If the
        // active key is the group's own, it has just been lowered and is skipped.
        if (auto ref = ruleSet->ResolveFilterKey(active); ref && ref->group.Key != active) {
          lowerCount(counts, ref->group.Key);
        }
      }
    }
    if (flagged) lowerCount(counts, "__saved__");
  }

  if (recycledList* list = newsListWidget(*this)) list->refresh();
  clearNewsListHighlight();
  if (news.emptyBox) news.emptyBox->setVisible(items.empty());
  ++navigation.groupRowVersion;
  refreshNavCounts();
  setNewsStatus(static_cast<int64_t>(items.size()));
}

}  // namespace tarvo::gui
