// The sidebar's source tree as the window shows it: the rows' rebuild, the
// unread badges in place and the sources manager's feed-errors hook.
#include <QLabel>
#include <map>
#include <set>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/app/sources/source_tree_model.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/sidebar_rows.hpp"

namespace tarvo::gui {

namespace {

// Beyond this many changed sources a re-binding of the shown rows costs
// less than finding each source's folders.
constexpr size_t kBadgeUpdatesInPlace = 32;

}  // namespace

void sourcesPane::sourcesChanged() { rebuildSourceRows(); }

void sourcesPane::unreadCountsChanged(const std::vector<int64_t>& feeds) { redrawSourceBadges(feeds); }

void sourcesPane::feedErrorsLoaded() {
  if (state.sourcesManagerOpen) {
    if (state.feedErrorsDone) state.feedErrorsDone();
  } else {
    state.feedErrorsDone = nullptr;
  }
}

void sourcesPane::rebuildSourceRows() {
  if (state.sourceDragging) {
    state.sourceRebuildPending = true;
    return;
  }
  ++state.sourceRowVersion;
  d.flattenSourceTree();
  ui.sourceRowWidgets.clear();
  recycledList* list = ui.sourceList;
  if (list == nullptr) return;
  const int offset = list->scrollOffset();
  list->rebind();
  if (offset > 0) list->setScrollOffset(offset);
}

void sourcesPane::redrawSourceBadges(const std::vector<int64_t>& feeds) {
  if (feeds.empty()) return;
  if (feeds.size() > kBadgeUpdatesInPlace) return rebuildSourceRows();
  const sourceTreeState& tree = d.sourceTree;
  auto& rows = ui.sourceRowWidgets;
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

void sourcesPane::reloadFeedErrorsWithCallback(std::function<void()> done) {
  if (done) state.feedErrorsDone = std::move(done);
  reloadFeedErrors(d);
}

void sourcesPane::collapseAllFolders() {
  if (d.sourceTree.sourceNodes.empty()) return;
  d.foldAllFolders();
  rebuildSourceRows();
}

void sourcesPane::expandAllFolders() {
  d.unfoldAllFolders();
  rebuildSourceRows();
}

void sourcesPane::siteIconsChanged() {
  // The source list re-binds its rows, which read their icons again; while
  // a source is dragged that waits for the drag's end.
  rebuildSourceRows();
  if (state.sourcesManagerOpen && state.feedErrorsDone) {
    auto hook = state.feedErrorsDone;  // the hook may close the manager and clear the field
    hook();
  }
}

}  // namespace tarvo::gui
