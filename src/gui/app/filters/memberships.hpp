// Pieces of the filter-membership rebuild that tests reach directly.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.hpp"

namespace tarvo::gui {

// Groups matched in one pass over the stored items, from the item count:
// 50,000 item and group pairs per pass where that allows at least one
// group, never more than 8; an unreadable or empty count gives 8.
int membershipGroupsPerPass(const Result<int64_t>& itemCount);

// Items read per chunk of a pass: each chunk is its own read, so other
// store calls interleave with a long pass.
inline constexpr int64_t kMembershipChunkItems = 2000;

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
