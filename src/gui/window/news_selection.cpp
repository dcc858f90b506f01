// Taps, double taps, arrow keys and the read state of the news list.
#include "gui/window/news_selection.hpp"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "database/search.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/language.hpp"
#include "gui/window/preview_text.hpp"

namespace tarvo::gui {
namespace {

using namespace std::chrono_literals;

// Until the news list's cards land: the card bound to an item, its marks,
// one row's refresh and scrolling a row into view.
QWidget* visibleCard(desktop&, int64_t /*id*/) { return nullptr; }
void setCardReadMark(QWidget* /*card*/) {}
void setCardSelected(QWidget* /*card*/, bool /*selected*/) {}
void refreshNewsRow(desktop&, int64_t /*id*/) {}
void refreshNewsListRows(desktop&) {}
void scrollNewsRowIntoView(desktop&, std::size_t /*index*/) {}
QWidget* newsListWidget(desktop&) { return nullptr; }
void setNewsStatus(desktop&) {}
void clearHoveredLink(desktop& d) {
  d.news.hoveredItemID = 0;
  d.news.hoveredLink.clear();
}
// Until the sidebar lands: its rows and counts.
void rebuildSourceRows(desktop&) {}
void refreshNavCounts(desktop&) {}

bool unreadFilterActive(const desktop& d) { return d.settings.hideRead || d.news.unreadOnly; }

database::FeedItem* newsItemByID(desktop& d, int64_t id) {
  for (auto& item : d.news.newsItems) {
    if (item.ID == id) return &item;
  }
  return nullptr;
}

std::chrono::steady_clock::time_point tapNow(const desktop& d) {
  return d.news.tapClock ? d.news.tapClock() : std::chrono::steady_clock::now();
}

void lowerCount(std::map<std::string, int64_t>& counts, const std::string& key) {
  if (auto it = counts.find(key); it != counts.end() && it->second > 0) --it->second;
}

}  // namespace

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

bool newsKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      d_.handleNewsKey(key);
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
      return true;  // the scroll area would scroll sideways
    default:
      return QObject::eventFilter(watched, event);
  }
}

void installNewsKeyFilter(desktop& d, QAbstractScrollArea* list) {
  auto* filter = new newsKeyFilter(d, list);
  list->installEventFilter(filter);
  list->viewport()->installEventFilter(filter);
}

void desktop::handleNewsTap(int64_t id, QWidget* card) {
  if (!newsTapCounter(news).tap(id, tapNow(*this))) {
    selectNewsItem(id, card);
    return;
  }
  // A double tap opens the link and does not select.
  if (const database::FeedItem* item = newsItemByID(*this, id)) {
    openItemLink(*item);
    return;
  }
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
  const externalLink link = externalHTTPURL(item.Link);
  if (!link.accepted) return;
  if (!openExternalURL(link.qurl)) {
    showError(gui::tr("Greška pri otvaranju linka"), Error("the system browser did not open " + link.parsed.String()));
  }
}

void desktop::selectNewsItem(int64_t id, QWidget* card) {
  database::FeedItem* item = newsItemByID(*this, id);
  if (item == nullptr) return;
  const bool unreadView = unreadFilterActive(*this);
  const int64_t previousKeep = news.keepReadID;

  const bool markedRead = !item->Read;
  if (markedRead) {
    item->Read = true;
    if (card != nullptr) setCardReadMark(card);
    auto& unread = sourceTree.unreadByFeed;
    if (auto it = unread.find(item->FeedID); it != unread.end() && it->second > 0) --it->second;
    rebuildSourceRows(*this);
    nextGeneration(unreadGeneration);
    nextGeneration(readGeneration);
    if (db != nullptr) {
      background([this, id] {
        Status written = database::SetItemRead(shutdownContext(), *db, id, true);
        runUI([this, id, written = std::move(written)] {
          if (!written) {
            showError(gui::tr("Greška pri označavanju vesti kao pročitane"), written.error());
            refreshUnreadCounts();
            rebuildSourceRows(*this);
            reloadItemsWithScroll(false);  // brings back the stored state
            return;
          }
          nextGeneration(readGeneration);
          if (database::FeedItem* listed = newsItemByID(*this, id)) {
            listed->Read = true;
            refreshNewsRow(*this, id);
          }
          if (QWidget* shown = visibleCard(*this, id)) setCardReadMark(shown);
          refreshNavCounts(*this);
          refreshUnreadCounts();
        });
      });
    }
  }

  const int64_t previous = news.selectedItemID;
  news.selectedItemID = id;
  if (QWidget* old = visibleCard(*this, previous); old != nullptr && old != card) setCardSelected(old, false);
  if (card != nullptr) setCardSelected(card, true);

  loadPreview(id);

  if (unreadView) {
    if (previousKeep != 0 && previousKeep != id) {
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

bool desktop::handleNewsKey(const QKeyEvent* event) {
  if (event == nullptr) return false;
  int delta = 0;
  if (event->key() == Qt::Key_Up) delta = -1;
  if (event->key() == Qt::Key_Down) delta = 1;
  if (delta == 0) return false;
  if (news.selectedItemID != 0) moveNewsSelection(delta);
  return true;
}

void desktop::moveNewsSelection(int delta) {
  const auto& items = news.newsItems;
  auto it = std::ranges::find_if(items, [this](const database::FeedItem& i) { return i.ID == news.selectedItemID; });
  if (it == items.end()) return;
  const auto index = static_cast<std::ptrdiff_t>(it - items.begin()) + delta;
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(items.size())) return;
  scrollNewsRowIntoView(*this, static_cast<std::size_t>(index));
  const int64_t next = items[static_cast<std::size_t>(index)].ID;
  selectNewsItem(next, visibleCard(*this, next));
}

void desktop::focusNewsCard(QWidget* card) {
  if (card != nullptr) {
    card->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (QWidget* list = newsListWidget(*this); list != nullptr && list->hasFocus()) list->clearFocus();
}

void desktop::clearNewsListHighlight() {
  // The list's own selection is never shown; only the card's border is.
  if (QWidget* list = newsListWidget(*this); list != nullptr && list->hasFocus()) list->clearFocus();
}

void desktop::removeNewsItem(int64_t id) {
  if (id == 0 || id == news.keepReadID || !unreadFilterActive(*this)) return;
  auto& items = news.newsItems;
  auto it = std::ranges::find_if(items, [id](const database::FeedItem& i) { return i.ID == id; });
  if (it == items.end()) return;
  const bool flagged = it->Flagged;
  items.erase(it);

  if (news.selectedItemID == id) {
    news.selectedItemID = 0;
    news.keepReadID = 0;
    nextGeneration(previewGeneration);
    showPreviewPlaceholder();
  }
  if (news.hoveredItemID == id) clearHoveredLink(*this);

  auto& counts = navigation.navCounts;
  if (!counts.empty()) {
    lowerCount(counts, "");
    const std::string& active = navigation.active;
    if (!active.empty() && active != "__saved__") {
      lowerCount(counts, active);
      if (ruleSet) {
        if (auto ref = ruleSet->ResolveFilterKey(active); ref && ref->group.Key != active) {
          lowerCount(counts, ref->group.Key);
        }
      }
    }
    if (flagged) lowerCount(counts, "__saved__");
  }

  refreshNewsListRows(*this);
  clearNewsListHighlight();
  if (news.emptyBox) news.emptyBox->setVisible(items.empty());
  ++navigation.groupRowVersion;
  refreshNavCounts(*this);
  setNewsStatus(*this);
}

}  // namespace tarvo::gui
