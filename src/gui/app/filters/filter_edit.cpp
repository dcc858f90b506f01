/*
 * Converts the editor's typed cards into a rules::Group and a group back into cards, taking no
 * locks and touching no widgets. On the way in, groupFromEditor passes the main card and each
 * subfilter through rulesFromCards, which splits the entry texts with parseTerms; the first error
 * ends the conversion. On the way out, editorInputFromGroup turns each rule into a card with
 * cardFromRule, whose line-joined terms parseTerms can split again. Error texts go through
 * gui::tr, so their wording follows the current language.
 */
#include "gui/app/filters/filter_edit.hpp"

#include "gui/app/settings/language.hpp"
#include "text/text.hpp"

namespace tarvo::gui {

std::vector<std::string> parseTerms(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // start may equal the size after a trailing separator: "a," gives "a", then an empty piece at 2,
  // which substr allows and the check below drops.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\n\r,;", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text::TrimSpace(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    // The last piece has end at the size, so start lands one past it and the loop ends.
    start = end + 1;
  }
  return out;
}

Result<std::vector<rules::Rule>> rulesFromCards(const std::vector<ruleCardInput>& cards) {
  std::vector<rules::Rule> out;
  out.reserve(cards.size());
  for (const ruleCardInput& card : cards) {
    rules::Rule r;
    if (card.title) r.Fields.emplace_back("title");
    if (card.description) r.Fields.emplace_back("description");
    if (card.content) r.Fields.emplace_back("content");
    // One card without a field discards the whole list, even rules already built. An empty include
    // list is no error here.
    if (r.Fields.empty()) return Fail(gui::tr("svako pravilo mora da ima bar jedno polje").toStdString());
    r.Include = parseTerms(card.include);
    r.Exclude = parseTerms(card.exclude);
    out.push_back(std::move(r));
  }
  return out;
}

Result<rules::Group> groupFromEditor(const groupEditorInput& input) {
  const std::string noRules = gui::tr("dodajte bar jedno pravilo").toStdString();
  auto mainRules = rulesFromCards(input.rules);
  if (!mainRules) return Fail(mainRules.error());
  // An empty list is a success for rulesFromCards, so a missing rule has to be caught separately.
  if (mainRules->empty()) return Fail(noRules);

  // The group-level Fields, Include and Exclude are not filled, so a legacy group read back from
  // the editor carries its terms in Rules.
  rules::Group g;
  g.Key = input.key;
  g.Label = input.label;
  g.Description = input.description;
  g.Rules = std::move(*mainRules);
  g.RequireAll = input.requireAll;
  g.CaseSensitive = input.caseSensitive;
  g.DistinguishScripts = input.distinguishScripts;
  for (const subfilterCardInput& card : input.subfilters) {
    auto subRules = rulesFromCards(card.rules);
    // Only card errors get the prefix; the missing-rule error below is returned bare.
    if (!subRules) return Fail(Wrap(gui::tr("Podfilter").toStdString(), subRules.error()));
    if (subRules->empty()) return Fail(noRules);
    rules::Subfilter s;
    s.Key = card.key;
    s.Label = card.label;
    s.Description = card.description;
    s.Rules = std::move(*subRules);
    s.RequireAll = card.requireAll;
    s.CaseSensitive = card.caseSensitive;
    s.DistinguishScripts = card.distinguishScripts;
    g.Subfilters.push_back(std::move(s));
  }
  return g;
}

namespace {

bool hasField(const std::vector<std::string>& fields, std::string_view f) {
  for (const std::string& x : fields) {
    if (x == f) return true;
  }
  return false;
}

// LF is one of the separators of parseTerms, so {"a", "b"} becomes "a\nb" and splits back into the
// same two terms.
std::string joinLines(const std::vector<std::string>& terms) {
  std::string out;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out += '\n';
    out += terms[i];
  }
  return out;
}

}  // namespace

ruleCardInput cardFromRule(const rules::Rule& rule) {
  ruleCardInput c;
  // With an empty list the card keeps its defaults, all three ticked. Otherwise each tick needs an
  // exact name in the list.
  if (!rule.Fields.empty()) {
    c.title = hasField(rule.Fields, "title");
    c.description = hasField(rule.Fields, "description");
    c.content = hasField(rule.Fields, "content");
  }
  c.include = joinLines(rule.Include);
  c.exclude = joinLines(rule.Exclude);
  return c;
}

std::vector<rules::Rule> editorRules(const rules::Group& group) {
  // Rules win over legacy terms when a group has both. Legacy excludes without includes make no
  // rule.
  if (!group.Rules.empty() || group.Include.empty()) return group.Rules;
  rules::Rule legacy;
  legacy.Fields = group.Fields;
  legacy.Include = group.Include;
  legacy.Exclude = group.Exclude;
  return {legacy};
}

groupEditorInput editorInputFromGroup(const rules::Group* group) {
  groupEditorInput in;
  if (group == nullptr) {
    in.rules.emplace_back();
    return in;
  }
  in.key = group->Key;
  in.label = group->Label;
  in.description = group->Description;
  in.requireAll = group->RequireAll;
  in.caseSensitive = group->CaseSensitive;
  in.distinguishScripts = group->DistinguishScripts;
  for (const rules::Rule& r : editorRules(*group)) in.rules.push_back(cardFromRule(r));
  // Keeps one blank card to type into, since groupFromEditor refuses an empty list.
  if (in.rules.empty()) in.rules.emplace_back();
  for (const rules::Subfilter& s : group->Subfilters) {
    subfilterCardInput card;
    card.key = s.Key;
    card.label = s.Label;
    card.description = s.Description;
    card.requireAll = s.RequireAll;
    card.caseSensitive = s.CaseSensitive;
    card.distinguishScripts = s.DistinguishScripts;
    // Subfilters are read from Rules directly; the legacy fallback of editorRules is for the group
    // only.
    for (const rules::Rule& r : s.Rules) card.rules.push_back(cardFromRule(r));
    if (card.rules.empty()) card.rules.emplace_back();
    in.subfilters.push_back(std::move(card));
  }
  return in;
}

std::string activeKeyAfterSave(std::string_view remembered, std::string_view oldKey, const rules::Group& stored) {
  // The size test keeps the index in range and demands a non-empty part after the slash. For old
  // key "stari", "stari/x" passes (7 > 6) and "stari/" does not; the slash test turns away
  // "starina/x".
  if (!oldKey.empty() && remembered.size() > oldKey.size() + 1 && remembered.starts_with(oldKey) &&
      remembered[oldKey.size()] == '/') {
    const std::string_view sub = remembered.substr(oldKey.size() + 1);
    if (stored.FindSubfilter(sub)) return rules::SubfilterKey(stored.Key, sub);
  }
  return stored.Key;
}

}  // namespace tarvo::gui
