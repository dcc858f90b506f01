/*
 * Passes both calls straight to the internal functions with their arguments unchanged, adding no
 * checks or state of its own.
 */
#include "rules/raw_testing.hpp"

#include "rules/internal.hpp"

namespace tarvo::rules::raw {

std::string TermKeys(std::string_view s, bool caseSensitive, bool distinguishScripts) {
  return normalizeWords(s, caseSensitive, distinguishScripts);
}

std::vector<Match> EvaluatePlain(const std::vector<Group>& groups, const Item& item) {
  return evaluatePlain(groups, item);
}

}  // namespace tarvo::rules::raw
