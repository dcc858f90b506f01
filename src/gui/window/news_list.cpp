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

void desktopWindow::reloadItems() { reloadItemsWithScroll(true); }

void desktopWindow::reloadItemsWithScroll(bool toTop) { reloadItemsWithCallback(toTop); }

bool desktopWindow::unreadFilterActive() const { return d.settings.hideRead || d.news.unreadOnly; }

database::SearchQuery desktopWindow::searchQuery() const {
  newsView view;
  if (newsUI.search) view.text = newsUI.search->text().toStdString();
  view.active = d.navigation.active;
  view.activeFeed = d.sourceTree.activeFeed;
  view.activeFolder = d.sourceTree.activeFolder;
  view.sources = &d.sourceTree.sources;
  view.unreadOnly = unreadFilterActive();
  view.options = d.news.searchOptions;
  view.sortOrder = d.news.sortOrder;
  return searchQueryFor(view);
}

void desktopWindow::reloadItemsWithCallback(bool toTop) {
  const Context ctx = d.shutdownContext();
  d.news.keepReadID = 0;
  clearHoveredLink(0);
  database::SearchQuery query = searchQuery();
  const bool unread = unreadFilterActive();
  reloadResult base;
  base.generation = nextGeneration(d.reloadGeneration);
  base.flagGeneration = d.flagGeneration.load();
  base.readGeneration = d.readGeneration.load();
  base.toTop = toTop;
  const uint64_t generation = base.generation;
  const bool started = d.background([this, ctx, query = std::move(query), unread, calls = d.news.calls,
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
          windowOf(d).setStatusLine(gui::tr("Greška: ") + QStringLiteral("news reload stopped unexpectedly"));
          windowOf(d).flushReloadDone();
        });
      }
    } guard{d, base.generation};
    Result<std::vector<database::FeedItem>> items =
        calls.search ? calls.search(ctx, *d.db, query)
        : d.db != nullptr ? database::Search(ctx, *d.db, query)
                        : Result<std::vector<database::FeedItem>>(std::unexpected(Error("no database")));
    if (!items) {
      guard.ended = true;
      if (ctx.Done() || d.isShuttingDown()) return;
      d.post([this, generation = base.generation, err = items.error()] {
        if (!isCurrent(d.reloadGeneration, generation)) return;
        if (status) status->setText(gui::tr("Greška: ") + QString::fromStdString(err.message()));
        flushReloadDone();
      });
      return;
    }
    // Overtaken: the newer reload counts for itself.
    if (!isCurrent(d.reloadGeneration, base.generation)) {
      guard.ended = true;
      return;
    }
    // The list is shown first; the counts, which take longer on a big
    // store, follow in a second hand-off that ends the reload.
    d.post([this, generation = base.generation, flagGen = base.flagGeneration, readGen = base.readGeneration,
            toTop = base.toTop, items = std::move(*items)]() mutable {
      if (!isCurrent(d.reloadGeneration, generation)) return;
      if (!isCurrent(d.flagGeneration, flagGen) || !isCurrent(d.readGeneration, readGen)) {
        // A read or read-later state changed meanwhile: the list would show it wrong.
        if (!d.isShuttingDown()) reloadItemsWithCallback(toTop);
        return;
      }
      applyNewsItems(d, std::move(items), toTop);
    });
    {
      // The list's counts wait, in short steps, for a preview asked meanwhile.
      database::BackgroundCalls background;
      base.counts = calls.navCounts ? calls.navCounts(ctx, *d.db, unread)
                    : d.db != nullptr ? database::NavCounts(ctx, *d.db, unread)
                                    : Result<database::NavCountsResult>(std::unexpected(Error("no database")));
    }
    guard.ended = true;
    d.post([this, r = std::move(base)]() mutable {
      // A newer reload, or one started again for a read or read-later
      // change, brings its own counts and ends itself.
      if (!isCurrent(d.reloadGeneration, r.generation)) return;
      // Counts read across such a change may miss it; the change's own recount follows.
      const bool unchanged = isCurrent(d.flagGeneration, r.flagGeneration) && isCurrent(d.readGeneration, r.readGeneration);
      applyNewsCounts(d, unchanged ? std::move(r.counts) : Result<database::NavCountsResult>(std::unexpected(Error("stale"))));
    });
  });
  // Not started (shutdown began, or no thread could be made): nothing will
  // apply this reload, so its waiting callbacks run now unless shutting down.
  if (!started && !d.isShuttingDown() && isCurrent(d.reloadGeneration, generation)) {
    logError("News reload could not start", Error("no worker"));
    setStatusLine(gui::tr("Greška: ") + QStringLiteral("could not start the news reload"));
    flushReloadDone();
  }
}

void applyNewsItems(desktop& d, std::vector<database::FeedItem> items, bool toTop) {
  d.news.newsItems = std::move(items);
  windowOf(d).reconcileNewsSelection(d.news.newsItems);
  if (windowOf(d).newsUI.newsList) {
    windowOf(d).newsUI.visibleCards.clear();
    refreshNewsRows(d, toTop);
    windowOf(d).clearNewsListHighlight();
  }
  if (windowOf(d).newsUI.emptyBox) windowOf(d).newsUI.emptyBox->setHidden(!d.news.newsItems.empty());
  windowOf(d).setNewsStatus(static_cast<int64_t>(d.news.newsItems.size()));
}

void applyNewsCounts(desktop& d, Result<database::NavCountsResult> counts) {
  if (counts) {
    std::map<std::string, int64_t> byKey = std::move(counts->Groups);
    byKey["__saved__"] = counts->Saved;
    byKey[""] = counts->Total;
    d.navigation.navCounts = std::move(byKey);
  }
  windowOf(d).rebuildGroupRows();
  windowOf(d).flushReloadDone();
}

void applyNewsResult(desktop& d, std::vector<database::FeedItem> items, Result<database::NavCountsResult> counts,
                     bool toTop) {
  applyNewsItems(d, std::move(items), toTop);
  applyNewsCounts(d, std::move(counts));
}

void desktopWindow::addReloadDone(std::function<void()> fn) {
  std::lock_guard lock(d.news.reloadDoneMu);
  d.news.reloadDone.push_back(std::move(fn));
}

void desktopWindow::flushReloadDone() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(d.news.reloadDoneMu);
    taken.swap(d.news.reloadDone);
  }
  for (auto& fn : taken) {
    if (fn) fn();
  }
}

void desktopWindow::reconcileNewsSelection(const std::vector<database::FeedItem>& items) {
  if (d.news.selectedItemID == 0) return;
  for (const database::FeedItem& it : items) {
    if (it.ID == d.news.selectedItemID) return;
  }
  d.news.selectedItemID = 0;
  d.news.keepReadID = 0;
  nextGeneration(d.previewGeneration);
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

void desktopWindow::refreshNewsRow(int64_t itemID) {
  auto card = newsUI.visibleCards.find(itemID);
  if (card == newsUI.visibleCards.end() || !card->second) return;
  for (const database::FeedItem& item : d.news.newsItems) {
    if (item.ID == itemID) return updateNewsCard(card->second.data(), item);
  }
}

}  // namespace tarvo::gui
