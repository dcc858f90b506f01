/*
 * Checks with gtest that an edit of a rule set either takes effect or leaves the set as it was,
 * that filter keys resolve to their groups and subfilters, and that a clone can be edited without
 * touching its source. Tests start from a fresh sample(), so the edits of one do not reach
 * another. group() builds a group with one rule from raw text and leaves normalising to New, Add
 * and Update; status() drops the value of a Result, so that Add and Update fit into one table with
 * Remove.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rules/rules.hpp"

namespace tarvo::rules {
namespace {

using Strings = std::vector<std::string>;

Group group(std::string key, std::string label, Strings include) {
  Group g;
  g.Key = std::move(key);
  g.Label = std::move(label);
  Rule r;
  r.Include = std::move(include);
  g.Rules = {r};
  return g;
}

Status status(const Result<Group>& r) {
  if (!r) return Fail(r.error());
  return {};
}

// Groups sport (with subfilters beograd and novi-sad), a and c.
Rules sample() {
  Group sport = group("sport", "Sport", {"gol"});
  Subfilter bg;
  bg.Key = "beograd";
  bg.Rules = {Rule{{}, {"Beograd"}, {}}};
  Subfilter ns;
  // Has a label but no key: the lookups below expect the key "novi-sad", made from this label.
  ns.Label = "Novi Sad";
  ns.Rules = {Rule{{}, {"Novi Sad"}, {}}};
  sport.Subfilters = {bg, ns};
  auto r = New({sport, group("a", "A", {"x"}), group("c", "C", {"z"})});
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a void
  // function.
  EXPECT_TRUE(r) << r.error().message();
  return *r;
}

// Keeps the order of the groups, so a comparison also checks each group's place.
Strings keys(const Rules& r) {
  Strings out;
  for (const Group& g : r.Groups) out.push_back(g.Key);
  return out;
}

TEST(RulesEdit, AddUpdateRemove) {
  Rules r = sample();
  // With an empty key the key comes from the label, and the label itself loses its outer spaces.
  auto added = r.Add(group("", " Fudbal i još ", {"lopta"}));
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(added->Key, "fudbal-i-jos");
  EXPECT_EQ(added->Label, "Fudbal i još");
  EXPECT_EQ(r.Groups.back(), *added);
  // group() fills only `Rules`, so a filled `rules` shows that the normalised group is returned
  // and not the argument.
  EXPECT_FALSE(added->rules.empty());

  // A blank key keeps the filter's key and its place.
  auto kept = r.Update("a", group("  ", "Renamed", {"y"}));
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->Key, "a");
  EXPECT_EQ(r.Groups[1].Label, "Renamed");

  // The new key takes over the old group's place, second in the list, and isn't moved to the end.
  auto rekeyed = r.Update("a", group("Fudbal", "", {"y"}));
  ASSERT_TRUE(rekeyed);
  EXPECT_EQ(keys(r), (Strings{"sport", "fudbal", "c", "fudbal-i-jos"}));

  // "FUDBAL" normalises to the key this very group already has, which must not count as a clash.
  auto same = r.Update("fudbal", group("FUDBAL", "", {"w"}));
  ASSERT_TRUE(same);
  EXPECT_EQ(r.Groups[1].Rules[0].Include, Strings{"w"});

  ASSERT_TRUE(r.Remove("fudbal"));
  EXPECT_EQ(keys(r), (Strings{"sport", "c", "fudbal-i-jos"}));
}

TEST(RulesEdit, FailedEditsLeaveTheSetUnchanged) {
  // The term "!!!" is expected to count as no include term at all. The lambdas below hold this
  // group by reference, so it must outlive the table.
  Group invalid = group("x", "", {"!!!"});
  struct Case {
    const char* name;
    std::function<Status(Rules&)> edit;
    const char* err;
  } cases[] = {
      {"add existing key from label", [](Rules& r) { return status(r.Add(group("", "Sport", {"q"}))); },
       "group \"sport\" already exists"},
      {"add invalid", [&](Rules& r) { return status(r.Add(invalid)); },
       "group \"x\" has a rule without include terms"},
      {"add without key", [](Rules& r) { return status(r.Add(group("", "", {"q"}))); },
       "group key is required"},
      {"update missing before normalising", [&](Rules& r) { return status(r.Update("nema", invalid)); },
       "group \"nema\" not found"},
      {"update compares exactly", [](Rules& r) { return status(r.Update("Sport", group("", "", {"q"}))); },
       "group \"Sport\" not found"},
      {"update onto another key", [](Rules& r) { return status(r.Update("a", group(" C ", "", {"q"}))); },
       "group \"c\" already exists"},
      {"update invalid", [&](Rules& r) { return status(r.Update("a", invalid)); },
       "group \"x\" has a rule without include terms"},
      {"remove missing", [](Rules& r) { return r.Remove("b"); }, "group \"b\" not found"},
  };
  for (const auto& c : cases) {
    Rules r = sample();
    // The copy and the fingerprint are both taken before the edit, since a refused edit must
    // change neither.
    const Rules before = r;
    const std::string fp = r.Fingerprint();
    auto st = c.edit(r);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.err) << c.name;
    EXPECT_EQ(r, before) << c.name;
    EXPECT_EQ(r.Fingerprint(), fp) << c.name;
  }
}

TEST(RulesLookup, ResolveFilterKey) {
  Rules r = sample();
  struct Case {
    const char* key;
    const char* group;      // nullptr: not found
    // The null pointers are part of the expectation: no group means that the lookup must fail, no
    // subfilter that the key names the group itself. "Sport" and " sport" fail because lookups
    // don't normalise, and "x/sport/beograd" because its last slash leaves "x/sport" as the group
    // key.
    const char* subfilter;  // nullptr: a group key
  } cases[] = {
      {"sport", "sport", nullptr},
      {"sport/beograd", "sport", "beograd"},
      {"sport/novi-sad", "sport", "novi-sad"},
      {"a", "a", nullptr},
      {"sport/", nullptr, nullptr},
      {"/sport", nullptr, nullptr},
      {"sport/nema", nullptr, nullptr},
      {"Sport", nullptr, nullptr},
      {" sport", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"a/beograd", nullptr, nullptr},
      {"x/sport/beograd", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto ref = r.ResolveFilterKey(c.key);
    if (c.group == nullptr) {
      EXPECT_FALSE(ref) << c.key;
      continue;
    }
    ASSERT_TRUE(ref) << c.key;
    EXPECT_EQ(ref->group.Key, c.group) << c.key;
    if (c.subfilter == nullptr) {
      EXPECT_FALSE(ref->subfilter) << c.key;
    } else {
      ASSERT_TRUE(ref->subfilter) << c.key;
      EXPECT_EQ(ref->subfilter->Key, c.subfilter);
      EXPECT_EQ(SubfilterKey(ref->group.Key, ref->subfilter->Key), c.key);  // round trip
    }
  }
  EXPECT_EQ(SubfilterKey("sport", "beograd"), "sport/beograd");

  // Every key Evaluate can report resolves back to its filter.
  for (const Group& g : r.Groups) {
    for (const Subfilter& s : g.Subfilters) {
      auto ref = r.ResolveFilterKey(SubfilterKey(g.Key, s.Key));
      // Checks both levels, as the lines below read the group through `ref` and the subfilter
      // through `ref->subfilter`.
      ASSERT_TRUE(ref && ref->subfilter);
      EXPECT_EQ(ref->group, g);
      EXPECT_EQ(*ref->subfilter, s);
    }
  }

  EXPECT_FALSE(r.FindSubfilter("sport")) << "a key without a slash names no subfilter";
  auto sub = r.FindSubfilter("sport/beograd");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->subfilter.Key, "beograd");
  EXPECT_TRUE(r.Groups[0].FindSubfilter("novi-sad"));
  // "Novi Sad" is the label; a subfilter is found only by its key.
  EXPECT_FALSE(r.Groups[0].FindSubfilter("Novi Sad"));
  EXPECT_FALSE(r.Find("nema"));

  // Lookups hand out copies.
  auto found = r.Find("sport");
  ASSERT_TRUE(found);
  // Changes the result of Find, which must not show in the set.
  found->Label = "changed";
  EXPECT_EQ(r.Groups[0].Label, "Sport");
}

TEST(RulesClone, IndependentAndMatchesAsTheSource) {
  auto source = std::make_shared<const Rules>(sample());
  const std::string fp = Fingerprint(source);
  std::shared_ptr<Rules> copy = Clone(source);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, *source);

  Item item{"Gol u Beogradu", "", "Novi Sad"};
  EXPECT_EQ(copy->Evaluate(item), source->Evaluate(item));
  // The item's text has the term of sport and the places of its two subfilters, but neither the
  // "x" of group a nor the "z" of group c, hence three results.
  EXPECT_EQ(copy->Evaluate(item).size(), 3u);

  ASSERT_TRUE(copy->Add(group("new", "", {"q"})));
  // Writes straight into a nested list, past Add and Update: if the clone shared its inner data
  // with the source, the checks on the source below would fail.
  copy->Groups[0].Rules[0].Include.push_back("kup");
  ASSERT_TRUE(copy->Update("a", group("", "", {"other"})));
  EXPECT_EQ(Fingerprint(source), fp);
  EXPECT_EQ(source->Groups.size(), 3u);
  EXPECT_EQ(source->Groups[0].Rules[0].Include, Strings{"gol"});
  EXPECT_EQ(source->Groups[1].Rules[0].Include, Strings{"x"});
  // The edits must show in the copy's fingerprint, or the unchanged one of the source would prove
  // nothing.
  EXPECT_NE(Fingerprint(copy), fp);

  EXPECT_EQ(Clone(nullptr), nullptr);
}

}  // namespace
}  // namespace tarvo::rules
