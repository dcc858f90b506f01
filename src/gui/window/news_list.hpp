// The apply step of a news reload, on the UI thread.
#pragma once

#include <vector>

#include "base/error.hpp"
#include "database/database.hpp"

namespace tarvo::gui {

class desktop;

// Installs a current reload's result: the counts when they were read, the
// items, the selection kept or dropped, the rows re-bound (scrolled to the
// top when asked), the empty state, the filter rows, the status line, then
// the queued reload-done callbacks.
void applyNewsResult(desktop& d, std::vector<database::FeedItem> items, Result<database::NavCountsResult> counts,
                     bool toTop);

}  // namespace tarvo::gui
