// The listed items' read marks and removals that the window's selection
// asks for, and the preview's generation.
#include <algorithm>
#include <map>
#include <string>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"

namespace tarvo::gui {
namespace {

// The pointer leads into the vector itself, so it holds only until the list is changed or
// replaced.
database::FeedItem* listedItem(std::vector<database::FeedItem>& items, int64_t id) {
  auto it = std::ranges::find_if(items, [id](const database::FeedItem& i) { return i.ID == id; });
  return it == items.end() ? nullptr : &*it;
}

// A missing key is not inserted and a count stops at zero, so a stale count cannot turn negative.
void lowerCount(std::map<std::string, int64_t>& counts, const std::string& key) {
  if (auto it = counts.find(key); it != counts.end() && it->second > 0) --it->second;
}

}  // namespace

// Returns whether a feed's unread count went down, not whether the item was found: a listed item
// whose feed has no positive count is marked read and still gives false.
bool desktop::showItemRead(int64_t id) {
  database::FeedItem* item = listedItem(news_.newsItems, id);
  if (item == nullptr) return false;
  item->Read = true;
  bool lowered = false;
  auto& unread = sourceTree_.unreadByFeed;
  if (auto it = unread.find(item->FeedID); it != unread.end() && it->second > 0) {
    --it->second;
    lowered = true;
  }
  nextGeneration(unreadGeneration);
  nextGeneration(readGeneration);
  return lowered;
}

bool desktop::itemReadStored(int64_t id) {
  // Advanced even for an item that is not listed: a reload that began earlier may have read the
  // old state, and reloadNews drops its list and counts on this change.
  nextGeneration(readGeneration);
  database::FeedItem* listed = listedItem(news_.newsItems, id);
  if (listed == nullptr) return false;
  listed->Read = true;
  return true;
}

bool desktop::dropListedItem(int64_t id) {
  auto& items = news_.newsItems;
  auto it = std::ranges::find_if(items, [id](const database::FeedItem& i) { return i.ID == id; });
  if (it == items.end()) return false;
  // Copied out first, since erase invalidates the iterator.
  const bool flagged = it->Flagged;
  items.erase(it);

  auto& counts = navigation_.navCounts;
  if (counts.empty()) return true;
  lowerCount(counts, "");
  const std::string& active = navigation.active;
  if (!active.empty() && active != "__saved__") {
    lowerCount(counts, active);
    if (ruleSet) {
      // An active subfilter also lowers its group: with "tech/ai" in group "tech" both go down by
      // one. For "tech" itself the keys are equal, so it is not lowered twice.
      if (auto ref = ruleSet->ResolveFilterKey(active); ref && ref->group.Key != active) {
        lowerCount(counts, ref->group.Key);
      }
    }
  }
  if (flagged) lowerCount(counts, "__saved__");
  return true;
}

uint64_t desktop::beginPreview() { return nextGeneration(previewGeneration); }

// Taking a new number is enough to drop a preview: work that holds the older one is no longer
// current.
void desktop::dropPreview() { (void)beginPreview(); }

}  // namespace tarvo::gui
