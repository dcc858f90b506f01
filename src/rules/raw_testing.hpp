// The steps of matching that benchmarks time on their own: the term-key
// form of a text and the plain rule-by-rule evaluation. Defined in
// tarvo_rules itself so that an optimised benchmark build without the test
// framework links it; the program never calls it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rules/rules.hpp"

namespace tarvo::rules::raw {

// The term-key form of a text under the two switches, as rules compare it.
std::string TermKeys(std::string_view s, bool caseSensitive, bool distinguishScripts);

// Rules::Evaluate rule by rule, without the term index.
std::vector<Match> EvaluatePlain(const std::vector<Group>& groups, const Item& item);

}  // namespace tarvo::rules::raw
