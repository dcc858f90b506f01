// The filter editor without its widgets: the term lists of an entry, the
// cards read back into rules, subfilters and a group, the cards a group
// opens with, and the selection kept across a save. Pure functions; the
// Save itself is desktop::saveGroup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "rules/rules.hpp"

namespace tarvo::gui {

// The terms of one entry: split at every LF, CR, "," and ";", each piece
// trimmed, empty pieces dropped; order and duplicates kept.
std::vector<std::string> parseTerms(std::string_view text);

// One rule card as typed.
struct ruleCardInput {
  bool title = true;
  bool description = true;
  bool content = true;
  std::string include;  // entry texts
  std::string exclude;
};

// One subfilter card as typed.
struct subfilterCardInput {
  std::string key;
  std::string label;
  std::string description;
  bool requireAll = false;
  bool caseSensitive = false;
  bool distinguishScripts = false;
  std::vector<ruleCardInput> rules;
};

// The whole editor as typed: the main card has a subfilter card's fields.
struct groupEditorInput : subfilterCardInput {
  std::vector<subfilterCardInput> subfilters;
};

// The cards as rules, in card order: Fields "title", "description",
// "content" as ticked (in that order). A card with no field ticked fails
// with "svako pravilo mora da ima bar jedno polje" (translated). No cards
// give no rules.
Result<std::vector<rules::Rule>> rulesFromCards(const std::vector<ruleCardInput>& cards);

// The group the editor describes, before the rule set normalises it:
// errors "dodajte bar jedno pravilo" for a main editor or a subfilter card
// without rules, and "Podfilter: <error>" for a card error inside a
// subfilter (all translated). Entry texts are taken as typed.
Result<rules::Group> groupFromEditor(const groupEditorInput& input);

// The card a rule opens as: an empty Fields list ticks all three.
ruleCardInput cardFromRule(const rules::Rule& rule);
// The rules a group opens with: its rules, else one rule of its legacy
// terms when it has legacy include terms, else none.
std::vector<rules::Rule> editorRules(const rules::Group& group);
// The editor filled from a group (an absent group: one empty rule card).
groupEditorInput editorInputFromGroup(const rules::Group* group);

// The active key after a save: the stored group's key, or its subfilter
// key when the remembered active key named a subfilter of the old key that
// the stored group still has.
std::string activeKeyAfterSave(std::string_view rememberedActive, std::string_view oldKey,
                               const rules::Group& stored);

}  // namespace tarvo::gui
