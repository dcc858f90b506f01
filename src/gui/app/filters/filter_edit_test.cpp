/*
 * Checks the editor's conversions in both directions and the choice of active key, using values
 * built in memory. Tables of cases drive the term splitting, the group errors and the key choice,
 * while the card tests check single results field by field. Tests that compare error texts switch
 * the language to "en" first, because the messages are translated, and set "sr" at their end.
 */
#include "gui/app/filters/filter_edit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/app/settings/language.hpp"

namespace tarvo::gui {
namespace {

using strings = std::vector<std::string>;

// Covers runs of separators, input made only of separators and blanks, and the difference between
// trimming the ends of a term and leaving its inside alone.
TEST(FilterEdit, ParseTerms) {
  struct Case {
    std::string text;
    strings want;
  };
  const Case cases[] = {
      {"a, b;c\n\n  d", {"a", "b", "c", "d"}},
      {"", {}},
      {" ,;\r\n\t", {}},
      {"x\r\ny\rz", {"x", "y", "z"}},
      {"banka, banka , berza", {"banka", "banka", "berza"}},  // duplicates stay
      {"  srednja  reč ", {"srednja  reč"}},                  // inner blanks stay
      {"\u00a0ćao\u00a0;dan", {"ćao", "dan"}},                 // Unicode white space trimmed
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed text tells which
  // input failed.
  for (const Case& c : cases) EXPECT_EQ(parseTerms(c.text), c.want) << c.text;
}

// Fills ruleCardInput by position, so the arguments must keep the order of its members: title,
// description, content, include, exclude. Swapping two of the bool members there would still
// compile and change what these tests mean.
ruleCardInput card(bool t, bool d, bool c, std::string inc, std::string exc = "") {
  return {t, d, c, std::move(inc), std::move(exc)};
}

TEST(FilterEdit, CardsReadBack) {
  setLanguage("en");
  auto rules = rulesFromCards({card(true, false, true, "a, b", "c"), card(false, true, false, "")});
  ASSERT_TRUE(rules) << rules.error().message();
  // The size is asserted before indexing, as a shorter vector would make the lines below read past
  // its end.
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ((*rules)[0].Fields, (strings{"title", "content"}));
  EXPECT_EQ((*rules)[0].Include, (strings{"a", "b"}));
  EXPECT_EQ((*rules)[0].Exclude, (strings{"c"}));
  EXPECT_EQ((*rules)[1].Fields, (strings{"description"}));
  EXPECT_TRUE((*rules)[1].Include.empty());  // left to the rule set's normalisation

  // The first card is valid, which shows that a later bad card fails the whole call instead of
  // giving a partial list.
  auto none = rulesFromCards({card(true, true, true, "a"), card(false, false, false, "b")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "each rule must have at least one field");
  EXPECT_TRUE(rulesFromCards({})->empty());
  setLanguage("sr");
}

TEST(FilterEdit, GroupFromEditorErrors) {
  setLanguage("en");
  // Shared by all cases: the loop replaces only the rules and subfilters, so the label set here is
  // still there for the valid case to check.
  groupEditorInput in;
  in.label = "Biznis";
  struct Case {
    std::string name;
    std::vector<ruleCardInput> main;
    std::vector<subfilterCardInput> subs;
    std::string want;  // "" for success
  };
  // The three false values are requireAll, caseSensitive and distinguishScripts, in member order;
  // the last list holds the cards.
  subfilterCardInput good{"ai", "AI", "", false, false, false, {card(true, true, true, "ai")}};
  subfilterCardInput noField{"x", "X", "", false, false, false, {card(false, false, false, "x")}};
  subfilterCardInput noRules{"y", "Y", "", false, false, false, {}};
  // The failing subfilters stand second, behind a good one, so these rows also prove that the loop
  // goes past the first subfilter.
  const Case cases[] = {
      {"no main rule", {}, {}, "add at least one rule"},
      {"main card without field", {card(false, false, false, "a")}, {}, "each rule must have at least one field"},
      {"second subfilter card without field", {card(true, true, true, "a")}, {good, noField},
       "Subfilter: each rule must have at least one field"},
      {"subfilter without rules: no prefix", {card(true, true, true, "a")}, {good, noRules}, "add at least one rule"},
      {"valid", {card(true, true, true, "a")}, {good}, ""},
  };
  for (const Case& c : cases) {
    in.rules = c.main;
    in.subfilters = c.subs;
    auto g = groupFromEditor(in);
    if (c.want.empty()) {
      // Stops the test here on failure, because the lines below dereference g.
      ASSERT_TRUE(g) << c.name << ": " << g.error().message();
      EXPECT_EQ(g->Label, "Biznis");
      ASSERT_EQ(g->Subfilters.size(), 1u);
      EXPECT_EQ(g->Subfilters[0].Key, "ai");
    } else {
      ASSERT_FALSE(g) << c.name;
      EXPECT_EQ(g.error().message(), c.want) << c.name;
    }
  }
  setLanguage("sr");
}

TEST(FilterEdit, OpeningCards) {
  // An empty Fields list ticks all three; a legacy group opens as one card.
  rules::Group legacy;
  // Rules stays empty, so the terms reach the card through the legacy branch of editorRules,
  // together with the group's own Fields.
  legacy.Key = "old";
  legacy.Include = {"a", "b"};
  legacy.Exclude = {"c"};
  legacy.Fields = {"title"};
  auto in = editorInputFromGroup(&legacy);
  ASSERT_EQ(in.rules.size(), 1u);
  EXPECT_TRUE(in.rules[0].title);
  EXPECT_FALSE(in.rules[0].description);
  // Terms come back one per line, whatever separator they were typed with.
  EXPECT_EQ(in.rules[0].include, "a\nb");
  EXPECT_EQ(in.rules[0].exclude, "c");

  rules::Group g;
  // The first list is Fields, left empty to get all three ticks.
  g.Rules.push_back(rules::Rule{{}, {"x"}, {}});
  auto all = editorInputFromGroup(&g);
  ASSERT_EQ(all.rules.size(), 1u);
  EXPECT_TRUE(all.rules[0].title && all.rules[0].description && all.rules[0].content);
  // The round trip is not literal: an empty Fields list comes back as the three names written out.
  auto back = rulesFromCards(all.rules);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0].Fields, (strings{"title", "description", "content"}));

  // Without a group the editor still gets one card, but no subfilter.
  auto fresh = editorInputFromGroup(nullptr);
  EXPECT_EQ(fresh.rules.size(), 1u);
  EXPECT_TRUE(fresh.subfilters.empty());
}

TEST(FilterEdit, ActiveKeyAfterSave) {
  rules::Group stored;
  stored.Key = "novi";
  // Only the key matters for the lookup, so the other members keep their defaults.
  stored.Subfilters.push_back(rules::Subfilter{.Key = "x"});
  struct Case {
    std::string remembered, oldKey, want;
  };
  // "stari/y" passes the prefix test and fails the lookup. "drugi/x" fails the prefix test,
  // although the stored group has an "x". With an empty old key the prefix test is skipped, so the
  // last row gives the group's key.
  const Case cases[] = {
      {"stari/x", "stari", "novi/x"},  // a selected subfilter stays selected under the new key
      {"stari/y", "stari", "novi"},    // gone: the group
      {"stari", "stari", "novi"},
      {"drugi/x", "stari", "novi"},
      {"stari/x", "", "novi"},  // a new filter
  };
  for (const Case& c : cases) EXPECT_EQ(activeKeyAfterSave(c.remembered, c.oldKey, stored), c.want) << c.remembered;
}

}  // namespace
}  // namespace tarvo::gui
