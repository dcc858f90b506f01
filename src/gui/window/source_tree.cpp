// The sidebar's source tree: the reload from "sources.yaml", unread counts,
// feed errors, the rows' rebuild and read marking.
#include <QLabel>
#include <map>
#include <set>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"
#include "gui/app/sources/source_tree_model.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/sidebar_rows.hpp"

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

// Beyond this many changed sources a re-binding of the shown rows costs
// less than finding each source's folders.
constexpr size_t kBadgeUpdatesInPlace = 32;

}  // namespace

void desktopWindow::reloadSources() { reloadSourcesThen(nullptr); }

void desktopWindow::reloadSourcesThen(std::function<void()> then) {
  reloadFeedErrors();
  if (then) sourcesReloadDone.push_back(std::move(then));
  // The read and its decoding on the sources-document worker. Only the
  // newest read is applied; the continuations of older ones wait for it.
  ++sourceReadsInFlight;
  d.loadSourceDocumentAsync([this](std::optional<Result<config::Document>> doc) {
    --sourceReadsInFlight;
    if (doc) applySourceRead(std::move(*doc));
  });
}

Status desktopWindow::reloadSourcesChecked() { return applySourceReadChecked(d.loadSourceDocument()); }

Status desktopWindow::applySourceReadChecked(Result<config::Document> doc) {
  reloadFeedErrors();
  nextGeneration(d.sourceGeneration);  // a read still on the worker must not replace this one
  Status out;
  if (!doc) out = std::unexpected(doc.error());
  applySourceRead(std::move(doc));
  return out;
}

void desktopWindow::changeSourceDocument(std::function<Status(config::Document&)> change,
                                         std::function<void(const Status&)> done, std::function<void()> saved) {
  reloadFeedErrors();
  d.updateSourceDocumentAsync(std::move(change), [this, done = std::move(done),
                                                  saved = std::move(saved)](sourceChangeOutcome out) {
    if (!out.saved) {
      if (done) done(out.saved);
      return;
    }
    if (saved) saved();
    if (done) sourcesReloadDone.push_back([done] { done(Status{}); });
    // Reads still on the worker were started after this change (results come
    // back in order): they read the saved file, and the newest is applied.
    if (sourceReadsInFlight == 0) applySourceRead(std::move(out.read));
  });
}

void desktopWindow::applySourceRead(Result<config::Document> doc) {
  if (!doc) {
    // Kept before the count line of the news reload that usually follows.
    logError("Failed to reload sources", doc.error());
    showOutcome(gui::tr("Greška u izvorima: ") + QString::fromStdString(doc.error().message()));
  } else {
    d.reconcileDocumentFeedsAsync(*doc);
    d.sourceTree.sources = std::move(doc->Sources);
    d.sourceTree.folders = std::move(doc->Folders);
    d.sourceTree.sourceNodes = buildSourceNodes(d.sourceTree.sources, d.sourceTree.folders, true);
    std::erase_if(d.sourceTree.collapsedFolder,
                  [this](const std::string& id) { return !d.sourceTree.sourceNodes.contains(id); });
    if (d.sourceTree.activeFeed != 0 && !d.sourceTree.sourceNodes.contains(feedNodeID(d.sourceTree.activeFeed))) {
      d.sourceTree.activeFeed = 0;
    }
    if (!d.sourceTree.activeFolder.empty() &&
        !d.sourceTree.sourceNodes.contains("folder:" + d.sourceTree.activeFolder)) {
      d.sourceTree.activeFolder.clear();
    }
  }
  rebuildSourceRows();
  // A continuation may start another reload, which queues anew.
  std::vector<std::function<void()>> done = std::move(sourcesReloadDone);
  sourcesReloadDone.clear();
  for (auto& fn : done) fn();
}

void desktopWindow::rebuildSourceRows() {
  if (sourcesState.sourceDragging) {
    sourcesState.sourceRebuildPending = true;
    return;
  }
  if (d.sourceTree.sourceNodes.empty()) {
    d.sourceTree.sourceNodes = buildSourceNodes(d.sourceTree.sources, d.sourceTree.folders, true);
  }
  ++sourcesState.sourceRowVersion;
  d.sourceTree.sourceEntries = flattenSourceEntries(d.sourceTree.sourceNodes, d.sourceTree.collapsedFolder);
  sourceTreeUI.sourceRowWidgets.clear();
  recycledList* list = sourceTreeUI.sourceList;
  if (list == nullptr) return;
  const int offset = list->scrollOffset();
  list->refresh();
  if (offset > 0) list->setScrollOffset(offset);
}

void desktopWindow::refreshSourceBadges(const std::vector<int64_t>& feeds) {
  if (feeds.empty()) return;
  if (feeds.size() > kBadgeUpdatesInPlace) return rebuildSourceRows();
  const sourceTreeState& tree = d.sourceTree;
  auto& rows = sourceTreeUI.sourceRowWidgets;
  std::set<std::string> folders;
  for (int64_t id : feeds) {
    if (auto row = rows.find(feedNodeID(id)); row != rows.end() && row->second) {
      auto count = tree.unreadByFeed.find(id);
      setSourceRowBadge(row->second, count == tree.unreadByFeed.end() ? 0 : count->second);
    }
    for (const config::Source& s : tree.sources) {
      if (s.ID != id) continue;
      // The folder and each folder above it.
      const std::string path = config::NormalizeFolder(s.Folder);
      for (size_t end = path.find('/'); !path.empty(); end = path.find('/', end + 1)) {
        folders.insert(path.substr(0, end));
        if (end == std::string::npos) break;
      }
      break;
    }
  }
  for (const std::string& folder : folders) {
    if (auto row = rows.find(folderNodeID(folder)); row != rows.end() && row->second) {
      setSourceRowBadge(row->second, folderUnreadCount(tree, folder));
    }
  }
}

void desktopWindow::reloadFeedErrors() { reloadFeedErrorsWithCallback(nullptr); }

void desktopWindow::reloadFeedErrorsWithCallback(std::function<void()> done) {
  if (done) sourcesState.feedErrorsDone = std::move(done);
  if (d.db == nullptr) return;
  const uint64_t generation = nextGeneration(d.errorGeneration);
  d.background([this, generation] {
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
    d.runUI([this, generation, errors = std::move(errors)]() mutable {
      if (!isCurrent(d.errorGeneration, generation)) return;
      if (errors) {
        d.sourceTree.feedErrors = std::move(*errors);
        rebuildSourceRows();
      }
      if (sourcesState.sourcesManagerOpen) {
        if (sourcesState.feedErrorsDone) sourcesState.feedErrorsDone();
      } else {
        sourcesState.feedErrorsDone = nullptr;
      }
    });
  });
}

void desktopWindow::refreshUnreadCounts() {
  if (d.db == nullptr) return;
  // Raised even when a count runs: its older numbers are not shown.
  const uint64_t generation = nextGeneration(d.unreadGeneration);
  if (d.sourceTree.unreadCountRunning) {
    d.sourceTree.unreadCountQueued = true;
    return;
  }
  d.sourceTree.unreadCountRunning = true;
  d.background([this, generation] {
    auto counts = database::CountUnreadByFeed(d.shutdownContext(), *d.db);
    d.runUI([this, counts = std::move(counts), generation]() mutable {
      d.sourceTree.unreadCountRunning = false;
      if (counts && isCurrent(d.unreadGeneration, generation)) {
        // Usually the read marks shown already: then nothing changes.
        const std::vector<int64_t> changed = changedCounts(d.sourceTree.unreadByFeed, *counts);
        d.sourceTree.unreadByFeed = std::move(*counts);
        refreshSourceBadges(changed);
      }
      if (d.sourceTree.unreadCountQueued) {
        d.sourceTree.unreadCountQueued = false;
        refreshUnreadCounts();
      }
    });
  });
  // A refused worker (shutdown began) leaves nothing running.
  if (d.isShuttingDown()) d.sourceTree.unreadCountRunning = false;
}

void desktopWindow::markFeedsRead(const std::vector<int64_t>& ids) {
  if (ids.empty() || d.db == nullptr) return;
  // An unread count or a news reload already under way would bring the old
  // state back: the count is dropped, the reload runs again.
  nextGeneration(d.unreadGeneration);
  nextGeneration(d.readGeneration);
  d.background([this, ids] {
    auto changed = database::SetFeedsRead(d.shutdownContext(), *d.db, ids, true);
    // A reload that read the items before this write is run again too.
    if (changed) nextGeneration(d.readGeneration);
    d.runUI([this, ids, changed = std::move(changed)] {
      if (!changed) {
        showError(gui::tr("Greška pri označavanju vesti kao pročitane"), changed.error());
        return;
      }
      for (int64_t id : ids) d.sourceTree.unreadByFeed[id] = 0;
      refreshSourceBadges(ids);
      reloadItemsWithScroll(false);
      refreshUnreadCounts();
      if (*changed > 0 && status) status->setText(gui::trf("Označeno %d vesti kao pročitano", *changed));
    });
  });
}

void desktopWindow::markSourceRead(const config::Source& source) { markFeedsRead({source.ID}); }

void desktopWindow::markFolderRead(const std::string& folder) { markFeedsRead(sourceIDsUnder(d.sourceTree.sources, folder)); }

}  // namespace tarvo::gui
