// State of the news list, its query and the preview pane. UI thread only,
// except where a field names its mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "database/database.hpp"

namespace tarvo::gui {

// The two store calls of a news reload, replaceable in tests; empty means
// the store's own Search and NavCounts.
struct newsCalls {
  std::function<Result<std::vector<database::FeedItem>>(const Context&, database::DB&, const database::SearchQuery&)>
      search;
  std::function<Result<database::NavCountsResult>(const Context&, database::DB&, bool unreadOnly)> navCounts;
};

struct newsListState {
  std::string sortOrder = "date_desc";
  database::SearchOptions searchOptions;
  bool unreadOnly = false;  // the unread-only check box
  std::string searchText;   // the search entry's text

  std::vector<database::FeedItem> newsItems;  // the listed items, in list order

  int64_t previewImageToken = 0;  // preview images made so far

  std::mutex reloadDoneMu;                       // guards reloadDone
  std::vector<std::function<void()>> reloadDone;  // run once after the next applied reload
  newsCalls calls;                                // read by the reload's workers; set before any reload
};

}  // namespace tarvo::gui
