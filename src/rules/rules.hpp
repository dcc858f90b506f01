// Keyword filter rules: the rule set and its YAML records, normalisation and
// validation, filter keys, the fingerprint, copy-on-write editing and
// matching of items.
//
// A rule set is a list of groups (the filters); a group has rules and may
// have subfilters with rules of their own; a rule names the item fields it
// looks at, the terms that make it match and the terms that veto it.
//
// Every rule set handed to matching is normalised first (Load, New, Add,
// Update), which also builds the prepared fields that matching reads and
// the rule set's term index that Evaluate looks items up in. A
// prepared rule set is only read while it is shared: any number of threads
// may evaluate items against one `std::shared_ptr<const Rules>` at once, each
// with its own working state on its own stack. Changes are made on a copy.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "yamlutil/yaml.hpp"

namespace tarvo::rules {

// The text an item is matched by.
struct Item {
  std::string Title{};
  std::string Description{};
  std::string Content{};
};

// One filter or subfilter that an item matched.
struct Match {
  std::string Key{};                 // group key, or group key "/" subfilter key
  std::string Label{};               // the group's or the subfilter's label
  std::vector<std::string> Terms{};  // matched include terms, as written
  std::string ParentKey{};           // a subfilter's group key; empty for a group
  std::string ParentLabel{};         // a subfilter's group label; empty for a group
  bool operator==(const Match&) const = default;
};

// Whether a rule, subfilter or group matched, and its matched include terms
// as written (empty when it did not match).
struct MatchResult {
  bool Matched = false;
  std::vector<std::string> Terms{};
  explicit operator bool() const { return Matched; }
};

class EvalContext;
struct RuleIndex;

// Tells one preparation of a group's or subfilter's rules from another; a
// copy keeps it. Not part of a record's value: any two compare equal.
struct Preparation {
  std::uint64_t id = 0;  // 0: never prepared
  bool operator==(const Preparation&) const { return true; }
};

struct Rule {
  std::vector<std::string> Fields{};   // "title", "description", "content"; empty = all three
  std::vector<std::string> Include{};  // matches when at least one occurs
  std::vector<std::string> Exclude{};  // any one that occurs vetoes the rule

  // Prepared by Prepare; never read or written as YAML.
  std::vector<std::string> include{};       // term keys of Include
  std::vector<std::string> includeLabel{};  // Include trimmed, parallel to include
  std::vector<std::string> exclude{};       // term keys of Exclude
  std::vector<std::string> fields{};        // fields looked at, never empty
  bool caseSensitive = false;               // the owner's switches
  bool distinguishScripts = false;

  // Builds the prepared fields under the owning group's or subfilter's
  // switches.
  void Prepare(bool ownerCaseSensitive, bool ownerDistinguishScripts);

  // Whether the prepared rule matches the item. An unprepared rule never
  // matches.
  MatchResult Match(const Item& item) const;
  MatchResult Match(EvalContext& ctx) const;

  template <class V>
  void yamlFields(V& v) {
    v("fields", Fields, yamlutil::OmitEmpty);
    v("include", Include, yamlutil::OmitEmpty);
    v("exclude", Exclude, yamlutil::OmitEmpty);
  }
  bool operator==(const Rule&) const = default;
};

struct Subfilter {
  std::string Key{};  // a slug, unique within its group
  std::string Label{};
  std::string Description{};
  std::vector<Rule> Rules{};
  bool RequireAll = false;
  bool CaseSensitive = false;  // its own switches; the group's are not inherited
  bool DistinguishScripts = false;

  std::vector<Rule> rules{};  // prepared
  Preparation preparation{};  // renewed by every Prepare

  void Prepare();
  MatchResult Match(const Item& item) const;
  MatchResult Match(EvalContext& ctx) const;

  template <class V>
  void yamlFields(V& v) {
    v("key", Key);
    v("label", Label);
    v("description", Description, yamlutil::OmitEmpty);
    v("rules", Rules, yamlutil::OmitEmpty);
    v("require_all", RequireAll, yamlutil::OmitEmpty);
    v("case_sensitive", CaseSensitive, yamlutil::OmitEmpty);
    v("distinguish_scripts", DistinguishScripts, yamlutil::OmitEmpty);
  }
  bool operator==(const Subfilter&) const = default;
};

// One filter. A filter file holds one Group as its top-level mapping.
struct Group {
  std::string Key{};  // a slug, unique within the rule set
  std::string Label{};
  std::string Description{};
  std::vector<Rule> Rules{};
  std::vector<Subfilter> Subfilters{};
  bool RequireAll = false;  // every rule must match (else any rule)
  bool CaseSensitive = false;
  bool DistinguishScripts = false;  // Cyrillic and Latin are not folded together
  // Older files put the terms directly on the group; normalisation turns
  // them into rules. Read, never written.
  std::vector<std::string> Include{};
  std::vector<std::string> Exclude{};
  std::vector<std::string> Fields{};

  std::vector<Rule> rules{};  // prepared
  Preparation preparation{};  // renewed by every Prepare

  // Clears the legacy lists and builds the prepared rules of the group and
  // of every subfilter.
  void Prepare();
  MatchResult Match(const Item& item) const;
  MatchResult Match(EvalContext& ctx) const;

  // A copy of the first subfilter with this key (compared exactly).
  std::optional<Subfilter> FindSubfilter(std::string_view key) const;

  template <class V>
  void yamlFields(V& v) {
    v("key", Key);
    v("label", Label);
    v("description", Description, yamlutil::OmitEmpty);
    v("rules", Rules, yamlutil::OmitEmpty);
    v("subfilters", Subfilters, yamlutil::OmitEmpty);
    v("require_all", RequireAll, yamlutil::OmitEmpty);
    v("case_sensitive", CaseSensitive, yamlutil::OmitEmpty);
    v("distinguish_scripts", DistinguishScripts, yamlutil::OmitEmpty);
    v("include", Include, yamlutil::OmitEmpty | yamlutil::DecodeOnly);
    v("exclude", Exclude, yamlutil::OmitEmpty | yamlutil::DecodeOnly);
    v("fields", Fields, yamlutil::OmitEmpty | yamlutil::DecodeOnly);
  }
  bool operator==(const Group&) const = default;
};

// A subfilter found by its full key, with its group.
struct SubfilterRef {
  Group group;
  Subfilter subfilter;
};

// What a filter key names: a group, and a subfilter for a subfilter key.
struct FilterRef {
  Group group;
  std::optional<Subfilter> subfilter;
};

// The rule set. The legacy rules file holds one as {groups: [...]}.
struct Rules {
  std::vector<Group> Groups{};

  // Prepared by New, Load, Add, Update and Remove: the groups' prepared
  // rules indexed by term. Evaluate uses it while the groups are the ones it
  // was built from (same preparations, same places), else matches rule by
  // rule. Immutable once built; copies share it.
  std::shared_ptr<const RuleIndex> index{};

  // The filters and subfilters the item matches, in rule-set order, a
  // group's entry before those of its subfilters. A subfilter is tried only
  // when its group matched.
  std::vector<Match> Evaluate(const Item& item) const;

  // SHA-256 in lower-case hex of "2\n" and the rule set's YAML; empty when
  // the writer refuses the rule set.
  std::string Fingerprint() const;

  // A deep copy (prepared fields included), ready for matching as it is.
  Rules Clone() const { return *this; }

  // Normalises a copy of the group and appends it; returns the group as
  // stored. A failed edit leaves the rule set unchanged.
  Result<Group> Add(const Group& group);
  // Replaces the group keyed `key` in its place by the normalised new group;
  // a blank new key keeps `key`.
  Result<Group> Update(std::string_view key, const Group& group);
  Status Remove(std::string_view key);

  // Lookups compare keys exactly and return copies.
  std::optional<Group> Find(std::string_view key) const;
  // By a subfilter key: group key "/" subfilter key.
  std::optional<SubfilterRef> FindSubfilter(std::string_view key) const;
  // A group key, else a subfilter key.
  std::optional<FilterRef> ResolveFilterKey(std::string_view key) const;

  template <class V>
  void yamlFields(V& v) {
    v("groups", Groups);
  }
  bool operator==(const Rules& o) const { return Groups == o.Groups; }
};

// Reads and normalises the legacy rules file. Errors: "read rules: %w"
// (IsNotExist tells a missing file), "parse <path>: %w", or the validation
// error as it stands.
Result<Rules> Load(const std::string& path);

// A normalised rule set made from copies of the groups; the caller's list is
// never changed.
Result<Rules> New(const std::vector<Group>& groups);

// The filter-key form of a text: a-z, 0-9 and single inner "-"; a text with
// letters or digits that do not fold to a-z and 0-9 gets an 8-digit hash
// suffix that keeps such texts apart. A slug is its own slug.
std::string Slugify(std::string_view s);

// groupKey "/" subfilterKey: the key a subfilter's matches are reported and
// stored under.
std::string SubfilterKey(std::string_view groupKey, std::string_view subfilterKey);

// Fingerprint of a possibly absent rule set ("" when absent).
std::string Fingerprint(const std::shared_ptr<const Rules>& rules);

// A deep copy of a possibly absent rule set (absent when absent).
std::shared_ptr<Rules> Clone(const std::shared_ptr<const Rules>& rules);

// Words one of which every item the group matches holds: for each such
// item, one of the words occurs, byte for byte, inside a run of letters and
// digits of Fold of its title, description or content. Each word is such a
// run itself, of at least 3 code points. Empty when the group has no
// prepared rule (it matches nothing). Absent when no such list can be
// given: a rule under a case or script switch (its terms are not in folded
// form), or a rule with an include term none of whose words has 3 code
// points and cannot also stand for a "+" or "#" ("plus", "sharp").
std::optional<std::vector<std::string>> RequiredWords(const Group& group);

// Working state of matching one item: the term-key forms of its fields,
// built on first use once for each combination of the two switches and
// shared by every rule evaluated with this context. One context serves one
// item on one thread; the item must outlive it.
class EvalContext {
 public:
  explicit EvalContext(const Item& item);
  ~EvalContext();
  EvalContext(const EvalContext&) = delete;
  EvalContext& operator=(const EvalContext&) = delete;

  const Item& item() const { return item_; }

 private:
  friend struct Rule;
  struct Form;
  // The form for the switches with at least the given fields (bit mask) built.
  Form& form(bool caseSensitive, bool distinguishScripts, unsigned fieldMask);

  const Item& item_;
  std::array<std::unique_ptr<Form>, 4> forms_;
};

}  // namespace tarvo::rules
