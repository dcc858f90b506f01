// The source list's reload from "sources.yaml", unread counts, feed errors
// and read marking.
#include "gui/app/sources/source_reload.hpp"

#include <map>
#include <optional>
#include <set>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/record_access.hpp"
#include "gui/app/log.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_tree_model.hpp"

namespace tarvo::gui {

namespace {

// The IDs of the sources in a folder and its subfolders; none for the root.
std::vector<int64_t> sourceIDsUnder(const std::vector<config::Source>& sources, const std::string& folder) {
  const std::string path = config::NormalizeFolder(folder);
  std::vector<int64_t> out;
  if (path.empty()) return out;
  for (const config::Source& s : sources) {
    const std::string f = config::NormalizeFolder(s.Folder);
    if (f == path || (f.size() > path.size() && f.starts_with(path) && f[path.size()] == '/')) out.push_back(s.ID);
  }
  return out;
}

// The sources whose counts differ between two unread maps (a missing
// entry counts 0).
std::vector<int64_t> changedCounts(const std::map<int64_t, int64_t>& before, const std::map<int64_t, int64_t>& after) {
  std::vector<int64_t> out;
  auto a = before.begin();
  auto b = after.begin();
  while (a != before.end() || b != after.end()) {
    if (b == after.end() || (a != before.end() && a->first < b->first)) {
      if (a->second != 0) out.push_back(a->first);
      ++a;
    } else if (a == before.end() || b->first < a->first) {
      if (b->second != 0) out.push_back(b->first);
      ++b;
    } else {
      if (a->second != b->second) out.push_back(a->first);
      ++a;
      ++b;
    }
  }
  return out;
}

// The mark as read of these sources on the screen: their listed items and
// their badges (and their folders').
void showFeedsRead(desktop& d, const std::vector<int64_t>& ids) {
  const std::set<int64_t> feeds(ids.begin(), ids.end());
  for (database::FeedItem& item : writable(d).news.newsItems) {
    if (item.Read || !feeds.contains(item.FeedID)) continue;
    item.Read = true;
    d.view->redrawNewsRow(item.ID);
  }
  std::vector<int64_t> zeroed;
  for (int64_t id : feeds) {
    int64_t& n = writable(d).sourceTree.unreadByFeed[id];
    if (n == 0) continue;
    n = 0;
    zeroed.push_back(id);
  }
  if (!zeroed.empty()) d.view->unreadCountsChanged(zeroed);
}

void endReadMarks(desktop& d, const std::vector<int64_t>& ids) {
  std::map<int64_t, int>& pending = writable(d).sourceTree.readMarksPending;
  for (int64_t id : ids) {
    auto it = pending.find(id);
    if (it != pending.end() && --it->second <= 0) pending.erase(it);
  }
}

}  // namespace

void reloadSources(desktop& d, std::function<void()> then) {
  reloadFeedErrors(d);
  sourceTreeState& tree = writable(d).sourceTree;
  if (then) tree.sourcesReloadDone.push_back(std::move(then));
  // The read and its decoding on the sources-document worker. Only the
  // newest read is applied; the continuations of older ones wait for it.
  ++tree.sourceReadsInFlight;
  d.loadSourceDocumentAsync([&d](std::optional<Result<config::Document>> doc) {
    --writable(d).sourceTree.sourceReadsInFlight;
    if (doc) applySourceRead(d, std::move(*doc));
  });
}

Status reloadSourcesChecked(desktop& d) { return applySourceReadChecked(d, d.loadSourceDocument()); }

Status applySourceReadChecked(desktop& d, Result<config::Document> doc) {
  reloadFeedErrors(d);
  nextGeneration(d.sourceGeneration);  // a read still on the worker must not replace this one
  Status out;
  if (!doc) out = std::unexpected(doc.error());
  applySourceRead(d, std::move(doc));
  return out;
}

void changeSourceDocument(desktop& d, std::function<Status(config::Document&)> change,
                          std::function<void(const Status&)> done, std::function<void()> saved) {
  reloadFeedErrors(d);
  d.updateSourceDocumentAsync(std::move(change), [&d, done = std::move(done),
                                                  saved = std::move(saved)](sourceChangeOutcome out) {
    if (!out.saved) {
      if (done) done(out.saved);
      return;
    }
    if (saved) saved();
    if (done) writable(d).sourceTree.sourcesReloadDone.push_back([done] { done(Status{}); });
    // Reads still on the worker were started after this change (results come
    // back in order): they read the saved file, and the newest is applied.
    if (d.sourceTree.sourceReadsInFlight == 0) applySourceRead(d, std::move(out.read));
  });
}

void applySourceRead(desktop& d, Result<config::Document> doc) {
  sourceTreeState& tree = writable(d).sourceTree;
  if (!doc) {
    // Kept before the count line of the news reload that usually follows.
    logError("Failed to reload sources", doc.error());
    d.view->showOutcome(gui::tr("Greška u izvorima: ") + QString::fromStdString(doc.error().message()));
  } else {
    d.reconcileDocumentFeedsAsync(*doc);
    tree.sources = std::move(doc->Sources);
    tree.folders = std::move(doc->Folders);
    tree.sourceNodes = buildSourceNodes(tree.sources, tree.folders, true);
    std::erase_if(tree.collapsedFolder, [&tree](const std::string& id) { return !tree.sourceNodes.contains(id); });
    if (tree.activeFeed != 0 && !tree.sourceNodes.contains(feedNodeID(tree.activeFeed))) tree.activeFeed = 0;
    if (!tree.activeFolder.empty() && !tree.sourceNodes.contains("folder:" + tree.activeFolder)) {
      tree.activeFolder.clear();
    }
  }
  d.view->sourcesChanged();
  // A continuation may start another reload, which queues anew.
  std::vector<std::function<void()>> done = std::move(tree.sourcesReloadDone);
  tree.sourcesReloadDone.clear();
  for (auto& fn : done) fn();
}

void reloadFeedErrors(desktop& d) {
  if (d.db == nullptr) return;
  const uint64_t generation = nextGeneration(d.errorGeneration);
  d.background([&d, generation] {
    auto states = database::FetchStates(d.shutdownContext(), *d.db);
    std::optional<std::map<int64_t, std::string>> errors;
    if (!states) {
      logError("Failed to load feed errors", states.error());
    } else {
      errors.emplace();
      for (const auto& [id, st] : *states) {
        if (!st.LastError.empty()) (*errors)[id] = st.LastError;
      }
    }
    d.runUI([&d, generation, errors = std::move(errors)]() mutable {
      if (!isCurrent(d.errorGeneration, generation)) return;
      if (errors) {
        writable(d).sourceTree.feedErrors = std::move(*errors);
        d.view->sourcesChanged();
      }
      d.view->feedErrorsLoaded();
    });
  });
}

void refreshUnreadCounts(desktop& d) {
  if (d.db == nullptr) return;
  sourceTreeState& tree = writable(d).sourceTree;
  // Raised even when a count runs: its older numbers are not shown.
  const uint64_t generation = nextGeneration(d.unreadGeneration);
  if (tree.unreadCountRunning) {
    tree.unreadCountQueued = true;
    return;
  }
  tree.unreadCountRunning = true;
  d.background([&d, generation] {
    auto counts = d.sourceStore.countUnreadByFeed ? d.sourceStore.countUnreadByFeed(d.shutdownContext())
                                                  : database::CountUnreadByFeed(d.shutdownContext(), *d.db);
    d.runUI([&d, counts = std::move(counts), generation]() mutable {
      sourceTreeState& t = writable(d).sourceTree;
      t.unreadCountRunning = false;
      if (counts && isCurrent(d.unreadGeneration, generation)) {
        // A mark as read still being written was counted before it.
        for (const auto& [feed, writes] : t.readMarksPending) (*counts)[feed] = 0;
        // Usually the read marks shown already: then nothing changes.
        const std::vector<int64_t> changed = changedCounts(t.unreadByFeed, *counts);
        t.unreadByFeed = std::move(*counts);
        if (!changed.empty()) d.view->unreadCountsChanged(changed);
      }
      if (t.unreadCountQueued) {
        t.unreadCountQueued = false;
        refreshUnreadCounts(d);
      }
    });
  });
  // A refused worker (shutdown began) leaves nothing running.
  if (d.isShuttingDown()) tree.unreadCountRunning = false;
}

void markFeedsRead(desktop& d, const std::vector<int64_t>& ids) {
  if (ids.empty() || d.db == nullptr) return;
  // An unread count or a news reload already under way would bring the old
  // state back: the count is dropped, the reload runs again.
  nextGeneration(d.unreadGeneration);
  nextGeneration(d.readGeneration);
  // Shown at once: on a big store the write takes seconds.
  for (int64_t id : ids) ++writable(d).sourceTree.readMarksPending[id];
  showFeedsRead(d, ids);
  const bool started = d.background([&d, ids] {
    auto changed = database::SetFeedsRead(d.shutdownContext(), *d.db, ids, true);
    // A reload that read the items before this write is run again too.
    if (changed) nextGeneration(d.readGeneration);
    d.runUI([&d, ids, changed = std::move(changed)] {
      endReadMarks(d, ids);
      if (!changed) {
        d.view->showError(gui::tr("Greška pri označavanju vesti kao pročitane"), changed.error());
        // The marks shown come back from the store.
        refreshUnreadCounts(d);
        d.view->reloadItemsWithScroll(false);
        return;
      }
      for (int64_t id : ids) writable(d).sourceTree.unreadByFeed[id] = 0;
      d.view->unreadCountsChanged(ids);
      d.view->reloadItemsWithScroll(false);
      refreshUnreadCounts(d);
      // Kept before the count line of that reload until the user acts.
      if (*changed > 0) d.view->showOutcome(gui::trf("Označeno %d vesti kao pročitano", *changed));
    });
  });
  if (!started) endReadMarks(d, ids);
}

void showReadMarks(desktop& d, std::vector<database::FeedItem>& items) {
  const std::map<int64_t, int>& pending = d.sourceTree.readMarksPending;
  if (pending.empty()) return;
  for (database::FeedItem& item : items) {
    if (pending.contains(item.FeedID)) item.Read = true;
  }
}

void markFolderRead(desktop& d, const std::string& folder) { markFeedsRead(d, sourceIDsUnder(d.sourceTree.sources, folder)); }

}  // namespace tarvo::gui
