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

void desktopWindow::sourcesChanged() { rebuildSourceRows(); }

void desktopWindow::unreadCountsChanged(const std::vector<int64_t>& feeds) { redrawSourceBadges(feeds); }

void desktopWindow::feedErrorsLoaded() {
  if (sourcesState.sourcesManagerOpen) {
    if (sourcesState.feedErrorsDone) sourcesState.feedErrorsDone();
  } else {
    sourcesState.feedErrorsDone = nullptr;
  }
}

void desktopWindow::rebuildSourceRows() {
  if (sourcesState.sourceDragging) {
    sourcesState.sourceRebuildPending = true;
    return;
  }
  ++sourcesState.sourceRowVersion;
  d.flattenSourceTree();
  sourceTreeUI.sourceRowWidgets.clear();
  recycledList* list = sourceTreeUI.sourceList;
  if (list == nullptr) return;
  const int offset = list->scrollOffset();
  list->rebind();
  if (offset > 0) list->setScrollOffset(offset);
}

void desktopWindow::redrawSourceBadges(const std::vector<int64_t>& feeds) {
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

void desktopWindow::reloadFeedErrorsWithCallback(std::function<void()> done) {
  if (done) sourcesState.feedErrorsDone = std::move(done);
  reloadFeedErrors(d);
}

}  // namespace tarvo::gui
