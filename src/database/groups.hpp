// Filter memberships: sidebar counts, the full item walk of a rebuild, the
// replacement and deletion of a filter's memberships, the clean-up of stale
// keys, and the process-wide membership write lock that orders all writers
// of memberships.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.hpp"
#include "database/search.hpp"

namespace tarvo::database {

// The membership write lock: one for the whole process, not re-entrant. The
// item insert and the three deletes below take it themselves; a holder must
// not call them.
void LockMembershipWrites();
void UnlockMembershipWrites();

// The sidebar counts: memberships per filter key (only keys with at least
// one counted item), read-later items and all items; with unreadOnly each
// counts unread items only.
struct NavCountsResult {
  std::map<std::string, int64_t> Groups;
  int64_t Saved = 0;
  int64_t Total = 0;
};
Result<NavCountsResult> NavCounts(const Context& ctx, DB& db, bool unreadOnly);

// Every item, all columns, in ascending ID order.
Status EachItem(const Context& ctx, DB& db, const ItemVisitor& visit);

// At most `limit` items with an ID above afterID and at most upToID, all
// columns, in ascending ID order: a walk in chunks, each its own read, so
// that other calls get the connection between them.
Status EachItemAfter(const Context& ctx, DB& db, int64_t afterID, int64_t upToID, int64_t limit,
                     const ItemVisitor& visit);

// The highest item ID, 0 for an empty store.
Result<int64_t> MaxItemID(const Context& ctx, DB& db);

// Replaces the memberships of filterKey and of the keys below it for items
// up to maxItemID with those of the map (key -> item IDs). The caller holds
// the membership write lock.
Status ReplaceFilterMembershipsUpToLocked(const Context& ctx, DB& db, std::string_view filterKey,
                                          const std::map<std::string, std::vector<int64_t>>& memberships,
                                          int64_t maxItemID);

// The memberships of the key and of every key below it ("key/...").
Status DeleteFilterMemberships(const Context& ctx, DB& db, std::string_view filterKey);
// The memberships of exactly this key.
Status DeleteGroupMembership(const Context& ctx, DB& db, std::string_view filterKey);
// Deletes the memberships of every stored key not mapped to true.
Status CleanupStaleGroupMemberships(const Context& ctx, DB& db, const std::map<std::string, bool>& validKeys);

}  // namespace tarvo::database
