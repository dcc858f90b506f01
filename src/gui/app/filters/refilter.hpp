// The recomputation of one filter's memberships: the item pass on its own
// (for the worker and the benchmark); the one path of a change of the rule
// set (the filter editor's save, the deletions).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "database/database.hpp"
#include "rules/rules.hpp"

namespace tarvo::gui {

class desktop;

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

// A failed step of a rule-set change and the title it is shown under.
struct ruleChangeFailure {
  const char* title;  // a key for gui::tr, translated once filterMu is released
  Error err;
  // When set, makes the error shown instead of `err`, once filterMu is
  // released (a message that needs translating).
  std::function<Error()> describe;
};

// What a rule-set change installed: whether memberships were ready, and
// the new set's fingerprint.
struct installedRules {
  bool ready = false;
  std::string signature;
};

// Under filterMu: `change` edits a clone of the rule set and writes the
// filter file; the clone then replaces the set and the filter generation
// rises. A failure is shown once filterMu is released, and nothing is
// installed. UI thread.
std::optional<installedRules> installRuleChange(
    desktop& d, const std::function<std::optional<ruleChangeFailure>(rules::Rules&)>& change);

}  // namespace tarvo::gui
