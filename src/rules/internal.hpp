// Building blocks of normalisation and matching, shared by the module's
// sources and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "rules/rules.hpp"

namespace tarvo::rules {

// The term key of a text: Normalize under the two switches, letters and
// decimal digits kept, "+" and "#" as the words "plus" and "sharp", every
// other code point a word break; single spaces between words.
std::string normalizeWords(std::string_view s, bool caseSensitive, bool distinguishScripts);

// Normalises one group in place (trimming, keys, legacy terms, field and
// term clean-up, subfilters) and prepares it. On failure the group is left
// partly normalised.
Status normalizeGroup(Group& g);

// Normalises every group in place and refuses duplicate group keys.
Status validate(Rules& r);

// Rules made from a legacy group's own include, exclude and field lists.
std::vector<Rule> legacyRules(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                              const std::vector<std::string>& fields, bool requireAll, bool caseSensitive,
                              bool distinguishScripts);

// Refuses a field name other than title, description or content.
Status validateRuleFields(const std::vector<std::string>& fields);
// Trimmed, lower-cased known names, each once, in first-given order.
std::vector<std::string> cleanFields(const std::vector<std::string>& fields);
// Trimmed terms without blanks, empty term keys or repeated term keys.
std::vector<std::string> cleanTermList(const std::vector<std::string>& terms, bool caseSensitive,
                                       bool distinguishScripts);

// Whether a term occurs in a text, both in term-key form: a phrase (a term
// with a space) as consecutive whole words, a term of fewer than 4 code
// points as a whole word, a longer one as the beginning of a word. This is
// the plain definition; EvalContext answers the same question from an index.
bool matchTerm(std::string_view text, std::string_view term);

// The prepared rules matched in order; with requireAll every rule must match.
MatchResult matchRules(const std::vector<Rule>& rules, bool requireAll, EvalContext& ctx);

// 32-bit FNV-1a.
std::uint32_t fnv1a32(std::string_view bytes);

}  // namespace tarvo::rules
