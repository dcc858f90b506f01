// The sidebar's source tree: the reload from "sources.yaml", unread counts,
// feed errors, the rows' rebuild and read marking.
#include <QLabel>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"
#include "gui/app/sources/source_tree_model.hpp"
#include "gui/widgets/recycled_list.hpp"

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

}  // namespace

void desktop::reloadSources() { (void)reloadSourcesChecked(); }

Status desktop::reloadSourcesChecked() {
  reloadFeedErrors();
  auto doc = loadSourceDocument();
  if (!doc) {
    // Kept before the count line of the news reload that usually follows.
    logError("Failed to reload sources", doc.error());
    showOutcome(gui::tr("Greška u izvorima: ") + QString::fromStdString(doc.error().message()));
    rebuildSourceRows();
    return std::unexpected(doc.error());
  }
  reconcileDocumentFeedsAsync(*doc);
  sourceTree.sources = std::move(doc->Sources);
  sourceTree.folders = std::move(doc->Folders);
  sourceTree.sourceNodes = buildSourceNodes(sourceTree.sources, sourceTree.folders, true);
  std::erase_if(sourceTree.collapsedFolder,
                [this](const std::string& id) { return !sourceTree.sourceNodes.contains(id); });
  if (sourceTree.activeFeed != 0 && !sourceTree.sourceNodes.contains(feedNodeID(sourceTree.activeFeed))) {
    sourceTree.activeFeed = 0;
  }
  if (!sourceTree.activeFolder.empty() && !sourceTree.sourceNodes.contains("folder:" + sourceTree.activeFolder)) {
    sourceTree.activeFolder.clear();
  }
  rebuildSourceRows();
  return {};
}

void desktop::rebuildSourceRows() {
  if (sourceTree.sourceDragging) {
    sourceTree.sourceRebuildPending = true;
    return;
  }
  if (sourceTree.sourceNodes.empty()) {
    sourceTree.sourceNodes = buildSourceNodes(sourceTree.sources, sourceTree.folders, true);
  }
  ++sourceTree.sourceRowVersion;
  sourceTree.sourceEntries = flattenSourceEntries(sourceTree.sourceNodes, sourceTree.collapsedFolder);
  sourceTree.sourceRowWidgets.clear();
  recycledList* list = sourceTree.sourceList;
  if (list == nullptr) return;
  const int offset = list->scrollOffset();
  list->refresh();
  if (offset > 0) list->setScrollOffset(offset);
}

void desktop::reloadFeedErrors() { reloadFeedErrorsWithCallback(nullptr); }

void desktop::reloadFeedErrorsWithCallback(std::function<void()> done) {
  if (done) sourceTree.feedErrorsDone = std::move(done);
  if (db == nullptr) return;
  const uint64_t generation = nextGeneration(errorGeneration);
  background([this, generation] {
    auto states = database::FetchStates(shutdownContext(), *db);
    std::optional<std::map<int64_t, std::string>> errors;
    if (!states) {
      logError("Failed to load feed errors", states.error());
    } else {
      errors.emplace();
      for (const auto& [id, st] : *states) {
        if (!st.LastError.empty()) (*errors)[id] = st.LastError;
      }
    }
    runUI([this, generation, errors = std::move(errors)]() mutable {
      if (!isCurrent(errorGeneration, generation)) return;
      if (errors) {
        sourceTree.feedErrors = std::move(*errors);
        rebuildSourceRows();
      }
      if (sourceTree.sourcesManagerOpen) {
        if (sourceTree.feedErrorsDone) sourceTree.feedErrorsDone();
      } else {
        sourceTree.feedErrorsDone = nullptr;
      }
    });
  });
}

void desktop::refreshUnreadCounts() {
  if (db == nullptr) return;
  // Raised even when a count runs: its older numbers are not shown.
  const uint64_t generation = nextGeneration(unreadGeneration);
  if (sourceTree.unreadCountRunning) {
    sourceTree.unreadCountQueued = true;
    return;
  }
  sourceTree.unreadCountRunning = true;
  background([this, generation] {
    auto counts = database::CountUnreadByFeed(shutdownContext(), *db);
    runUI([this, counts = std::move(counts), generation]() mutable {
      sourceTree.unreadCountRunning = false;
      if (counts && isCurrent(unreadGeneration, generation)) {
        sourceTree.unreadByFeed = std::move(*counts);
        rebuildSourceRows();
      }
      if (sourceTree.unreadCountQueued) {
        sourceTree.unreadCountQueued = false;
        refreshUnreadCounts();
      }
    });
  });
  // A refused worker (shutdown began) leaves nothing running.
  if (isShuttingDown()) sourceTree.unreadCountRunning = false;
}

void desktop::markFeedsRead(const std::vector<int64_t>& ids) {
  if (ids.empty() || db == nullptr) return;
  // An unread count or a news reload already under way would bring the old
  // state back: the count is dropped, the reload runs again.
  nextGeneration(unreadGeneration);
  nextGeneration(readGeneration);
  background([this, ids] {
    auto changed = database::SetFeedsRead(shutdownContext(), *db, ids, true);
    // A reload that read the items before this write is run again too.
    if (changed) nextGeneration(readGeneration);
    runUI([this, ids, changed = std::move(changed)] {
      if (!changed) {
        showError(gui::tr("Greška pri označavanju vesti kao pročitane"), changed.error());
        return;
      }
      for (int64_t id : ids) sourceTree.unreadByFeed[id] = 0;
      rebuildSourceRows();
      reloadItemsWithScroll(false);
      refreshUnreadCounts();
      if (*changed > 0 && status) status->setText(gui::trf("Označeno %d vesti kao pročitano", *changed));
    });
  });
}

void desktop::markSourceRead(const config::Source& source) { markFeedsRead({source.ID}); }

void desktop::markFolderRead(const std::string& folder) { markFeedsRead(sourceIDsUnder(sourceTree.sources, folder)); }

}  // namespace tarvo::gui
