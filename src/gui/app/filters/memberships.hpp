// Pieces of the filter-membership rebuild that tests reach directly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "database/database.hpp"
#include "rules/rules.hpp"

namespace tarvo::gui {

// Items read per chunk of a pass: each chunk is its own read, so other
// store calls interleave with a long pass.
inline constexpr int64_t kMembershipChunkItems = 2000;

// IDs whose candidates one filter's pass asks the store for in one read.
inline constexpr int64_t kCandidateRangeIDs = 100000;

// Item IDs per membership key (a group's key and its subfilter keys),
// ascending, only keys with a match.
using keyItems = std::map<std::string, std::vector<int64_t>>;

// The matches of one pass over the items, one entry per group given, in
// their order.
struct membershipPass {
  std::vector<keyItems> groups;
  bool stopped = false;  // `current` turned false before the end
  int64_t itemsRead = 0;  // items whose texts the pass read
};

// One pass over the stored items up to upToID in ID order, in chunks that
// are each a read of their own marked as background work, so that other
// store calls go between them; only the text columns are read, and the next
// chunk is read while a few threads match the current one. Each item is
// evaluated once against all the groups, prepared as one indexed rule set:
// a group matches as its Match says, its subfilters only on the items it
// matched. The pass stops at the first item for which `current` answers
// false; `current` is asked for every item before its chunk is matched and
// again, from the matching threads at once, while it is.
Result<membershipPass> matchItemsUpTo(const Context& ctx, database::DB& db, const std::vector<rules::Group>& groups,
                                      int64_t upToID, const std::function<bool()>& current);

// matchItemsUpTo for one group, reading only the items that can match it:
// those the store offers for the group's required words (the full-text
// index, and every row it does not fully cover), or every item when the
// group gives no such words or the offer holds more than a third of the
// IDs. The same memberships as the pass over every item.
Result<membershipPass> matchGroupUpTo(const Context& ctx, database::DB& db, const rules::Group& group, int64_t upToID,
                                      const std::function<bool()>& current);

// Test hook: called with each item's ID as a rebuild's pass reaches it,
// before the pass checks the context and the filter generation.
std::function<void(int64_t)>& membershipPassHookForTesting();

// Holds the store's membership write lock for its lifetime.
class membershipWriteLock {
 public:
  membershipWriteLock();
  ~membershipWriteLock();
  membershipWriteLock(const membershipWriteLock&) = delete;
  membershipWriteLock& operator=(const membershipWriteLock&) = delete;
};

}  // namespace tarvo::gui
