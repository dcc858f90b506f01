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

class QUrl;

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

  std::vector<database::FeedItem> newsItems;  // the listed items, in list order
  int64_t selectedItemID = 0;
  int64_t keepReadID = 0;
  int64_t hoveredItemID = 0;  // 0: none; -1: the preview's open-article button
  std::string hoveredLink;
  int64_t lastTapItemID = 0;
  std::chrono::steady_clock::time_point lastTapAt;

  std::string previewLink;
  int64_t previewImageToken = 0;  // preview images made so far
  double contentSplitOffset = 0.58;

  std::mutex reloadDoneMu;                       // guards reloadDone
  std::vector<std::function<void()>> reloadDone;  // run once after the next applied reload
  newsCalls calls;                                // read by the reload's workers; set before any reload

  // Selection and preview: the tap clock and the browser opener (tests set
  // them; unset means the steady clock and QDesktopServices::openUrl).
  std::function<std::chrono::steady_clock::time_point()> tapClock;
  std::function<bool(const QUrl&)> openURL;
};

}  // namespace tarvo::gui
