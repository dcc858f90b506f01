// The sidebar's source tree: unread counts and read marking.
#include <QLabel>

#include "database/search.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/language.hpp"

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

void desktop::reloadSources() {
  // The window has no source tree yet.
}

void desktop::refreshUnreadCounts() {
  if (db == nullptr) return;
  const uint64_t generation = nextGeneration(unreadGeneration);
  background([this, generation] {
    auto counts = database::CountUnreadByFeed(shutdownContext(), *db);
    if (!counts) return;
    runUI([this, counts = std::move(*counts), generation]() mutable {
      if (!isCurrent(unreadGeneration, generation)) return;
      sourceTree.unreadByFeed = std::move(counts);
      rebuildSourceRows();
    });
  });
}

void desktop::markFeedsRead(const std::vector<int64_t>& ids) {
  if (ids.empty() || db == nullptr) return;
  // An unread count already under way would bring the old numbers back.
  nextGeneration(unreadGeneration);
  background([this, ids] {
    auto changed = database::SetFeedsRead(shutdownContext(), *db, ids, true);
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
