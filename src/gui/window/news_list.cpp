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
#include "gui/window/news_card.hpp"
#include "gui/window/news_list.hpp"

namespace tarvo::gui {

namespace {

// What a reload's worker hands to the apply step.
struct reloadResult {
  uint64_t generation = 0;
  uint64_t flagGeneration = 0;
  uint64_t readGeneration = 0;
  bool toTop = false;
  std::vector<database::FeedItem> items;
  Result<database::NavCountsResult> counts;
};

}  // namespace

void desktop::reloadItems() { reloadItemsWithScroll(true); }

void desktop::reloadItemsWithScroll(bool toTop) { reloadItemsWithCallback(toTop); }

bool desktop::unreadFilterActive() const { return settings.hideRead || news.unreadOnly; }

database::SearchQuery desktop::searchQuery() const {
  newsView view;
  if (news.search) view.text = news.search->text().toStdString();
  view.active = navigation.active;
  view.activeFeed = sourceTree.activeFeed;
  view.activeFolder = sourceTree.activeFolder;
  view.sources = &sourceTree.sources;
  view.unreadOnly = unreadFilterActive();
  view.options = news.searchOptions;
  view.sortOrder = news.sortOrder;
  return searchQueryFor(view);
}

void desktop::reloadItemsWithCallback(bool toTop) {
  const Context ctx = shutdownContext();
  news.keepReadID = 0;
  clearHoveredLink(0);
  database::SearchQuery query = searchQuery();
  const bool unread = unreadFilterActive();
  reloadResult base;
  base.generation = nextGeneration(reloadGeneration);
  base.flagGeneration = flagGeneration.load();
  base.readGeneration = readGeneration.load();
  base.toTop = toTop;
  const uint64_t generation = base.generation;
  const bool started = background([this, ctx, query = std::move(query), unread, calls = news.calls,
                                   base = std::move(base)]() mutable {
    // A worker left by an exception still ends its reload, so the callbacks
    // queued for it (the end of a filter reload's progress) run.
    struct endGuard {
      desktop& d;
      uint64_t generation;
      bool ended = false;
      ~endGuard() {
        if (ended) return;
        logError("News reload ended without a result", Error("worker stopped"));
        d.post([&d = d, generation = generation] {
          if (!isCurrent(d.reloadGeneration, generation)) return;
          d.setStatusLine(gui::tr("Greška: ") + QStringLiteral("news reload stopped unexpectedly"));
          d.flushReloadDone();
        });
      }
    } guard{*this, base.generation};
    Result<std::vector<database::FeedItem>> items =
        calls.search ? calls.search(ctx, *db, query)
        : db != nullptr ? database::Search(ctx, *db, query)
                        : Result<std::vector<database::FeedItem>>(std::unexpected(Error("no database")));
    if (!items) {
      guard.ended = true;
      if (ctx.Done() || isShuttingDown()) return;
      post([this, generation = base.generation, err = items.error()] {
        if (!isCurrent(reloadGeneration, generation)) return;
        if (status) status->setText(gui::tr("Greška: ") + QString::fromStdString(err.message()));
        flushReloadDone();
      });
      return;
    }
    // Overtaken: the newer reload counts for itself.
    if (!isCurrent(reloadGeneration, base.generation)) {
      guard.ended = true;
      return;
    }
    base.counts = calls.navCounts ? calls.navCounts(ctx, *db, unread)
                  : db != nullptr ? database::NavCounts(ctx, *db, unread)
                                  : Result<database::NavCountsResult>(std::unexpected(Error("no database")));
    base.items = std::move(*items);
    guard.ended = true;
    post([this, r = std::move(base)]() mutable {
      if (!isCurrent(reloadGeneration, r.generation)) return;
      if (!isCurrent(flagGeneration, r.flagGeneration) || !isCurrent(readGeneration, r.readGeneration)) {
        // A read or read-later state changed meanwhile: the list would show it wrong.
        if (!isShuttingDown()) reloadItemsWithCallback(r.toTop);
        return;
      }
      applyNewsResult(*this, std::move(r.items), std::move(r.counts), r.toTop);
    });
  });
  // Not started (shutdown began, or no thread could be made): nothing will
  // apply this reload, so its waiting callbacks run now unless shutting down.
  if (!started && !isShuttingDown() && isCurrent(reloadGeneration, generation)) {
    logError("News reload could not start", Error("no worker"));
    setStatusLine(gui::tr("Greška: ") + QStringLiteral("could not start the news reload"));
    flushReloadDone();
  }
}

void applyNewsResult(desktop& d, std::vector<database::FeedItem> items, Result<database::NavCountsResult> counts,
                     bool toTop) {
  if (counts) {
    std::map<std::string, int64_t> byKey = std::move(counts->Groups);
    byKey["__saved__"] = counts->Saved;
    byKey[""] = counts->Total;
    d.navigation.navCounts = std::move(byKey);
  }
  d.news.newsItems = std::move(items);
  d.reconcileNewsSelection(d.news.newsItems);
  if (d.news.newsList) {
    d.news.visibleCards.clear();
    refreshNewsRows(d, toTop);
    d.clearNewsListHighlight();
  }
  if (d.news.emptyBox) d.news.emptyBox->setHidden(!d.news.newsItems.empty());
  d.rebuildGroupRows();
  d.setNewsStatus(static_cast<int64_t>(d.news.newsItems.size()));
  d.flushReloadDone();
}

void desktop::addReloadDone(std::function<void()> fn) {
  std::lock_guard lock(news.reloadDoneMu);
  news.reloadDone.push_back(std::move(fn));
}

void desktop::flushReloadDone() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(news.reloadDoneMu);
    taken.swap(news.reloadDone);
  }
  for (auto& fn : taken) {
    if (fn) fn();
  }
}

void desktop::reconcileNewsSelection(const std::vector<database::FeedItem>& items) {
  if (news.selectedItemID == 0) return;
  for (const database::FeedItem& it : items) {
    if (it.ID == news.selectedItemID) return;
  }
  news.selectedItemID = 0;
  news.keepReadID = 0;
  nextGeneration(previewGeneration);
  showPreviewPlaceholder();
}

QString desktop::activeLabel() const {
  // The first filter row of the key; a subfilter named with its group's row.
  const std::vector<navItem>& nav = navigation.nav;
  for (const navItem& item : nav) {
    if (item.key != navigation.active) continue;
    if (!item.isSub) return QString::fromStdString(item.label);
    for (const navItem& parent : nav) {
      if (parent.key == item.parent) return QString::fromStdString(parent.label + " / " + item.label);
    }
    return QString::fromStdString(item.label);
  }
  return QString::fromStdString(navigation.active);
}

void desktop::setNewsStatus(int64_t n) {
  if (!status) return;
  const std::string source =
      sourceFilterLabel(sourceTree.sources, sourceTree.activeFeed, sourceTree.activeFolder);
  const bool keyed = !navigation.active.empty() && navigation.active != "__saved__";
  // A refresh's or reload's outcome stays before the count line until the user acts.
  status->setText(
      statusWithOutcome(outcome.text, newsStatusText(navigation.active, n, keyed ? activeLabel() : QString(), source)));
}

void desktop::refreshNewsRow(int64_t itemID) {
  auto card = news.visibleCards.find(itemID);
  if (card == news.visibleCards.end() || !card->second) return;
  for (const database::FeedItem& item : news.newsItems) {
    if (item.ID == itemID) return updateNewsCard(card->second.data(), item);
  }
}

}  // namespace tarvo::gui
