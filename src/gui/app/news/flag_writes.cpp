// Read-later writes: the toggle on the UI thread, one serialised store write
// per toggle on a worker, and the outcome of the latest toggle only.
#include <optional>
#include <set>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_reload.hpp"

namespace tarvo::gui {

uint64_t readLaterState::toggle(int64_t id) {
  std::lock_guard lock(flagMu);
  flagActive[id] += 1;
  return ++flagSeq[id];
}

bool readLaterState::claimWrite(int64_t id, uint64_t seq) {
  std::lock_guard lock(flagMu);
  uint64_t& written = flagWritten[id];
  if (seq < written) return false;
  written = seq;
  return true;
}

bool readLaterState::isLatest(int64_t id, uint64_t seq) {
  std::lock_guard lock(flagMu);
  auto it = flagSeq.find(id);
  return it != flagSeq.end() && it->second == seq;
}

void readLaterState::finish(int64_t id) {
  std::lock_guard lock(flagMu);
  auto it = flagActive.find(id);
  if (it == flagActive.end() || it->second < 2) {
    flagSeq.erase(id);
    flagWritten.erase(id);
    flagActive.erase(id);
    return;
  }
  it->second -= 1;
}

std::size_t readLaterState::trackedItems() {
  std::lock_guard lock(flagMu);
  std::set<int64_t> ids;
  for (const auto& [id, _] : flagSeq) ids.insert(id);
  for (const auto& [id, _] : flagWritten) ids.insert(id);
  for (const auto& [id, _] : flagActive) ids.insert(id);
  return ids.size();
}

namespace {

// Sets the listed item's mark; true when it is listed.
bool markListed(std::vector<database::FeedItem>& items, int64_t id, bool flagged) {
  for (auto& item : items) {
    if (item.ID == id) {
      item.Flagged = flagged;
      return true;
    }
  }
  return false;
}


constexpr std::string_view kSavedKey = "__saved__";

}  // namespace

void desktop::setItemFlagged(int64_t id, bool flagged) {
  const uint64_t seq = readLater_.toggle(id);
  nextGeneration(flagGeneration);
  if (navigation_.active != kSavedKey && markListed(news_.newsItems, id, flagged)) view->redrawNewsRow(id);
  const bool unreadView = unreadFilterActive();
  // Each write holds flagWriteMu throughout: queued one after the other they
  // hold one worker, not one each.
  background([this, seq, id, flagged, unreadView] {
    const Context ctx = shutdownContext();
    std::lock_guard write(readLater_.flagWriteMu);
    if (!readLater_.claimWrite(id, seq)) {
      finishFlagWrite(id);  // a later toggle's write has started: it decides
      return;
    }
    std::optional<Error> writeErr;
    std::optional<Result<int64_t>> count;
    if (db == nullptr) {
      writeErr = Error("no database");
    } else if (auto st = database::SetItemFlagged(ctx, *db, id, flagged); !st) {
      writeErr = st.error();
    } else {
      count = database::CountFlaggedScoped(ctx, *db, unreadView);
    }
    const bool latest = readLater_.isLatest(id, seq);
    runUI([this, id, flagged, unreadView, latest, writeErr = std::move(writeErr), count = std::move(count)] {
      if (latest && writeErr) {
        view->showError(gui::tr("Greška pri čuvanju"), *writeErr);
        refreshUnreadCounts(*this);
        view->sourcesChanged();
        view->reloadItemsWithScroll(false);
      } else if (latest) {
        nextGeneration(flagGeneration);
        if (navigation_.active != kSavedKey && markListed(news_.newsItems, id, flagged)) view->redrawNewsRow(id);
        // A count taken in the other view mode is not shown.
        if (count && *count && !navigation.navCounts.empty() && unreadFilterActive() == unreadView) {
          navigation_.navCounts[std::string(kSavedKey)] = **count;
          navigation_.groupRowVersion += 1;
          view->countsChanged();
        }
        if (navigation.active == kSavedKey) view->reloadItemsWithScroll(false);
      }
      finishFlagWrite(id);
    });
  }, &readLater.flagWriteMu);
}

void desktop::finishFlagWrite(int64_t id) { readLater_.finish(id); }

}  // namespace tarvo::gui
