// The news list's reload: the query of the current view, the worker that
// runs it and the hand-over of its items, then its counts, to the UI thread.
#include <utility>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/filters/nav_model.hpp"
#include "gui/app/log.hpp"
#include "gui/app/news/news_query.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/app/worker_guard.hpp"

namespace tarvo::gui {

namespace {

// What a reload's worker hands to the UI thread.
struct reloadResult {
  uint64_t generation = 0;
  uint64_t flagGeneration = 0;
  uint64_t readGeneration = 0;
  bool toTop = false;
  Result<database::NavCountsResult> counts;
};

}  // namespace

bool desktop::unreadFilterActive() const { return settings.hideRead || news.unreadOnly; }

void desktop::setUnreadOnly(bool on) { news_.unreadOnly = on; }

void desktop::setSearchCaseSensitive(bool on) { news_.searchOptions.CaseSensitive = on; }

void desktop::setSearchDistinguishScripts(bool on) { news_.searchOptions.DistinguishScripts = on; }

void desktop::setSortOrder(std::string key) { news_.sortOrder = std::move(key); }

void desktop::chooseDefaultSortOrder() {
  if (news_.sortOrder.empty()) news_.sortOrder = "date_desc";
}

void desktop::setSearchText(std::string text) { news_.searchText = std::move(text); }

database::SearchQuery desktop::searchQuery() const {
  newsView v;
  v.text = news.searchText;
  v.active = navigation.active;
  v.activeFeed = sourceTree.activeFeed;
  v.activeFolder = sourceTree.activeFolder;
  v.sources = &sourceTree.sources;
  v.unreadOnly = unreadFilterActive();
  v.options = news.searchOptions;
  v.sortOrder = news.sortOrder;
  return searchQueryFor(v);
}

void desktop::addReloadDone(std::function<void()> fn) {
  std::lock_guard lock(news_.reloadDoneMu);
  news_.reloadDone.push_back(std::move(fn));
}

void desktop::flushReloadDone() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(news_.reloadDoneMu);
    taken.swap(news_.reloadDone);
  }
  for (auto& fn : taken) {
    if (fn) fn();
  }
}

void desktop::endNewsReload(const QString& error) {
  view->setStatusLine(gui::tr("Greška: ") + error);
  flushReloadDone();
}

void desktop::setNewsCounts(Result<database::NavCountsResult> counts) {
  if (!counts) return;
  std::map<std::string, int64_t> next = navCountsByKey(std::move(*counts));
  // A view switch on an unchanged store counts the same numbers: the
  // sidebar is not laid out and painted again for them.
  if (next == navigation.navCounts) return;
  navigation_.navCounts = std::move(next);
  view->countsChanged();
}

void desktop::reloadNews(bool toTop) {
  const Context ctx = shutdownContext();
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
    workerEndGuard guard(*this, "News reload", [this, generation = base.generation] {
      if (isCurrent(reloadGeneration, generation)) endNewsReload(QStringLiteral("news reload stopped unexpectedly"));
    });
    Result<std::vector<database::FeedItem>> items =
        calls.search ? calls.search(ctx, *db, query)
        : db != nullptr ? database::Search(ctx, *db, query)
                        : Result<std::vector<database::FeedItem>>(std::unexpected(Error("no database")));
    if (!items) {
      guard.ended();
      if (ctx.Done() || isShuttingDown()) return;
      post([this, generation = base.generation, err = items.error()] {
        if (isCurrent(reloadGeneration, generation)) endNewsReload(QString::fromStdString(err.message()));
      });
      return;
    }
    // Overtaken: the newer reload counts for itself.
    if (!isCurrent(reloadGeneration, base.generation)) return guard.ended();
    // The list is shown first; the counts, which take longer on a big
    // store, follow in a second hand-off that ends the reload.
    post([this, generation = base.generation, flagGen = base.flagGeneration, readGen = base.readGeneration,
          toTop = base.toTop, items = std::move(*items)]() mutable {
      if (!isCurrent(reloadGeneration, generation)) return;
      if (!isCurrent(flagGeneration, flagGen) || !isCurrent(readGeneration, readGen)) {
        // A read or read-later state changed meanwhile: the list would show it wrong.
        if (!isShuttingDown()) view->reloadItemsWithScroll(toTop);
        return;
      }
      showReadMarks(*this, items);  // read before a mark as read that is still being written
      news_.newsItems = std::move(items);
      view->itemsChanged(toTop);
    });
    {
      // The list's counts wait, in short steps, for a preview asked meanwhile.
      database::BackgroundCalls background;
      base.counts = calls.navCounts ? calls.navCounts(ctx, *db, unread)
                    : db != nullptr ? database::NavCounts(ctx, *db, unread)
                                    : Result<database::NavCountsResult>(std::unexpected(Error("no database")));
    }
    guard.ended();
    post([this, r = std::move(base)]() mutable {
      // A newer reload, or one started again for a read or read-later
      // change, brings its own counts and ends itself.
      if (!isCurrent(reloadGeneration, r.generation)) return;
      // Counts read across such a change may miss it; the change's own recount follows.
      const bool unchanged = isCurrent(flagGeneration, r.flagGeneration) && isCurrent(readGeneration, r.readGeneration);
      setNewsCounts(unchanged ? std::move(r.counts) : Result<database::NavCountsResult>(std::unexpected(Error("stale"))));
      flushReloadDone();
    });
  });
  // Not started (shutdown began, or no thread could be made): nothing will
  // apply this reload, so its waiting callbacks run now unless shutting down.
  if (!started && !isShuttingDown() && isCurrent(reloadGeneration, generation)) {
    logError("News reload could not start", Error("no worker"));
    endNewsReload(QStringLiteral("could not start the news reload"));
  }
}

}  // namespace tarvo::gui
