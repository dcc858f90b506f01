// The apply step of a news reload, on the UI thread.
#pragma once

#include <vector>

#include "base/error.hpp"
#include "database/database.hpp"

namespace tarvo::gui {

class desktop;

// The first half of a current reload's result: the items, the selection
// kept or dropped, the rows re-bound (scrolled to the top when asked), the
// empty state and the status line.
void applyNewsItems(desktop& d, std::vector<database::FeedItem> items, bool toTop);
// The second half, which ends the reload: the counts when they were read,
// the filter rows, then the queued reload-done callbacks.
void applyNewsCounts(desktop& d, Result<database::NavCountsResult> counts);
// Both halves at once.
void applyNewsResult(desktop& d, std::vector<database::FeedItem> items, Result<database::NavCountsResult> counts,
                     bool toTop);

}  // namespace tarvo::gui
