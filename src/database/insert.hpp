// Storing the items of one fetched feed.
#pragma once

#include <cstdint>
#include <vector>

#include "database/database.hpp"
#include "rules/rules.hpp"

namespace tarvo::database {

// In one transaction under the membership write lock: inserts the items the
// store does not hold yet, with their GroupKeys as memberships, and merges
// the others (same feed ID and GUID) into their stored rows. With a rule
// set, a merged item's memberships are those the rules give its merged
// text; without one, its GroupKeys replace them when the item carries its
// full text. A repeated feed ID and GUID within the list is passed over.
// Returns how many items were new; on error nothing of the call is stored.
Result<int64_t> InsertItemsWithGroupsWithRules(const Context& ctx, DB& db, const std::vector<FeedItemWithGroups>& items,
                                               const rules::Rules* rules);

}  // namespace tarvo::database
