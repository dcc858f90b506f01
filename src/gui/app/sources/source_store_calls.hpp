// The store calls of the source editor, the source deletion and the source
// tree's unread counts, replaceable so tests can make a store step fail or
// wait. An empty call is the database's own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::gui {

struct sourceStoreCalls {
  std::function<Result<int64_t>(const Context&, int64_t feedID)> countFeedItems;
  std::function<Status(const Context&, int64_t feedID)> deleteFeed;
  std::function<Status(const Context&, int64_t feedID, std::string_view name)> renameFeed;
  std::function<Result<std::map<int64_t, int64_t>>(const Context&)> countUnreadByFeed;
};

}  // namespace tarvo::gui
