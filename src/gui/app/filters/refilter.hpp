// The recomputation of one filter's memberships: the item pass on its own
// (for the worker and the benchmark).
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

// The matches of one pass: item IDs per key (the group's key and its
// subfilter keys), ascending, only keys with a match.
struct groupPass {
  std::map<std::string, std::vector<int64_t>> memberships;
  bool stopped = false;  // `current` turned false before the end
  int64_t itemsRead = 0;  // items whose texts the pass read
};

// matchGroupUpTo over every stored item.
Result<groupPass> matchGroupItems(const Context& ctx, database::DB& db, const rules::Group& group,
                                  const std::function<bool()>& current);

}  // namespace tarvo::gui
