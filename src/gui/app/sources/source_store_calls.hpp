// The store calls of the source editor and the source deletion, replaceable
// so tests can make a store step fail. An empty call is the database's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::gui {

struct sourceStoreCalls {
  std::function<Result<int64_t>(const Context&, int64_t feedID)> countFeedItems;
  std::function<Status(const Context&, int64_t feedID)> deleteFeed;
  std::function<Status(const Context&, int64_t feedID, std::string_view name)> renameFeed;
};

}  // namespace tarvo::gui
