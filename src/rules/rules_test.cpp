/*
 * Checks how raw rule records become a normalised rule set and what is written and hashed from it.
 * The builders below make unprepared records; the tests hand them either to one internal step,
 * such as normalizeGroup or cleanTermList, or to New, Add and Load, which report the same
 * validation errors. Many error texts are compared whole, so a change in wording or in the order
 * of checks fails here. The fingerprint tests share one sample set whose expected YAML and digest
 * are constants. Matching itself is exercised only once, on the loaded legacy file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/syserror.hpp"
#include "rules/internal.hpp"
#include "rules/rules.hpp"
#include "yamlutil/yaml.hpp"

namespace tarvo::rules {
namespace {

using Strings = std::vector<std::string>;

// Sets only the written lists. The prepared lower-case members stay empty until normalisation
// builds them, so a rule made here cannot match anything yet.
Rule rule(Strings include, Strings exclude = {}, Strings fields = {}) {
  Rule r;
  r.Include = std::move(include);
  r.Exclude = std::move(exclude);
  r.Fields = std::move(fields);
  return r;
}

// Key and label are stored as given, blank or padded, so that a test can watch normalisation clean
// them or derive the key from the label.
Group group(std::string key, std::string label, std::vector<Rule> rules) {
  Group g;
  g.Key = std::move(key);
  g.Label = std::move(label);
  g.Rules = std::move(rules);
  return g;
}

// The switches stay off; a test that needs one sets it on the returned record.
Subfilter subfilter(std::string key, std::string label, std::vector<Rule> rules) {
  Subfilter s;
  s.Key = std::move(key);
  s.Label = std::move(label);
  s.Rules = std::move(rules);
  return s;
}

TEST(RulesSlugify, Examples) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Sport i rekreacija", "sport-i-rekreacija"},
      {"  Ђоковић  ", "djokovic"},
      {"Café au lait", "cafe-au-lait"},
      {"X++ & Y#", "x-y"},
      {"a/b", "a-b"},
      {"日本", "9f26ee51"},
      {"Straße", "stra-e-2626f818"},
      {"Øresund", "resund-2f39c7b5"},
      {"", ""},
      {"---", ""},
      {"!!!", ""},
      {"  --Vesti--iz   Srbije--  ", "vesti-iz-srbije"},
      {"C\xCC\x8C" "a\xCC\x81j", "caj"},  // decomposed marks vanish like precomposed ones
      {"٣", "9cd4c915"},                  // a digit outside 0-9 adds the hash
      {"a\xFF" "b", "a-b"},              // an invalid byte is a separator
  };
  for (const auto& c : cases) {
    std::string slug = Slugify(c.in);
    EXPECT_EQ(slug, c.want) << c.in;
    // Normalisation slugs keys again each time a rule set is rebuilt, so a finished key must not
    // change. "stra-e-2626f818" holds only a-z, 0-9 and single inner "-", so it gains no second
    // hash suffix.
    EXPECT_EQ(Slugify(slug), slug) << "a slug is its own slug: " << slug;
  }
  // Neither text has a letter that folds to a-z, so the slug is the hash alone. Without the hash
  // both would be empty and could not serve as keys.
  EXPECT_NE(Slugify("日本"), Slugify("中国"));
}

// "+" and "#" become words of their own while other punctuation only separates, so "X++" gives "x
// plus plus" but "e-mail" gives "e mail". The case switch keeps the letters' case and leaves the
// symbol words in lower case, as in "Y sharp". The script switch stops the folding of "ђоковић" to
// "djokovic".
TEST(RulesNormalizeWords, TermKeys) {
  struct Case {
    const char* in;
    bool caseSensitive, distinguishScripts;
    const char* want;
  } cases[] = {
      {"X++", false, false, "x plus plus"},
      {"Y#", false, false, "y sharp"},
      {"#1", false, false, "sharp 1"},
      {"e-mail", false, false, "e mail"},
      {"Ђоковић!", false, false, "djokovic"},
      {"...", false, false, ""},
      {"Y#", true, false, "Y sharp"},
      {"c+d", false, false, "c plus d"},
      {"  Novi\tSad \u00a0 danas ", false, false, "novi sad danas"},
      {"Ђоковић", false, true, "ђоковић"},
      {"Ђоковић", true, true, "Ђоковић"},
      {"Đak", true, false, "Djak"},
      {"n\xCC\x83o", false, false, "\xC3\xB1o"},  // NFC first: the mark joins its letter
      {"a\xCC\xB8" "b", false, true, "a b"},      // a mark without a composition is a break
      {"x\xFFy", false, false, "x y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeWords(c.in, c.caseSensitive, c.distinguishScripts), c.want)
        << c.in << " cs=" << c.caseSensitive << " ds=" << c.distinguishScripts;
  }
}

TEST(RulesCleaning, TermsAndFields) {
  Strings terms = {"Srbija", " srbija ", "СРБИЈА", "  ", "!!!", "Novi  Sad", "novi-sad"};
  // Duplicates are judged by term key and the first spelling stays. The first three terms share
  // the key "srbija", the last two "novi sad"; the blank and "!!!" have an empty key and are
  // dropped. Only the ends are trimmed, so "Novi  Sad" keeps its double space.
  EXPECT_EQ(cleanTermList(terms, false, false), (Strings{"Srbija", "Novi  Sad"}));
  // The Cyrillic spelling now has a key of its own, while " srbija " still folds into "Srbija" by
  // case.
  EXPECT_EQ(cleanTermList(terms, false, true), (Strings{"Srbija", "СРБИЈА", "Novi  Sad"}));
  // Scripts are folded here, so "СРБИЈА" stays because of its capitals, not its alphabet.
  EXPECT_EQ(cleanTermList(terms, true, false), (Strings{"Srbija", "srbija", "СРБИЈА", "Novi  Sad", "novi-sad"}));

  // Cleaning drops the unknown "body" without an error. Validation therefore has to see the list
  // before it is cleaned: a list holding only a wrong name would end up empty, which means all
  // three fields.
  EXPECT_EQ(cleanFields({" Title ", "CONTENT", "title", "", "body"}), (Strings{"title", "content"}));
  // Blank entries are no error, and names are compared trimmed and without regard to case.
  EXPECT_TRUE(validateRuleFields({" Title ", "CONTENT", "", "  "}));
  auto st = validateRuleFields({"Title", " Body ", "other"});
  ASSERT_FALSE(st);
  // Only the first unknown name is reported, quoted as written with its spaces; "other" is not
  // mentioned.
  EXPECT_EQ(st.error().message(), "unknown field \" Body \" (use title, description or content)");
}

TEST(RulesLegacy, GroupTermsBecomeRules) {
  // With require-all set, each term gets its own rule, so that "every rule must match" comes to
  // mean "every term must occur". "A" has the same key as "a", which leaves two rules, and each
  // carries the full exclude and field lists.
  std::vector<Rule> all = legacyRules({"a", "b", "A"}, {"x"}, {"Title"}, true, false, false);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Include, Strings{"a"});
  EXPECT_EQ(all[1].Include, Strings{"b"});
  for (const Rule& r : all) {
    EXPECT_EQ(r.Exclude, Strings{"x"});
    EXPECT_EQ(r.Fields, Strings{"Title"});  // cleaned later, in the rule loop
  }
  // Without require-all, one rule holds all the terms and any one of them is enough.
  std::vector<Rule> any = legacyRules({"a", "b"}, {"x"}, {}, false, false, false);
  ASSERT_EQ(any.size(), 1u);
  EXPECT_EQ(any[0].Include, (Strings{"a", "b"}));
  EXPECT_EQ(any[0].Exclude, Strings{"x"});
  // When no include term survives and there are no excludes or fields, no rule is made at all.
  EXPECT_TRUE(legacyRules({" ", "!!"}, {}, {}, true, false, false).empty());
  // Excludes alone still make a rule, though one without include terms. Normalisation then reports
  // it, as the "legacy exclude only" case below shows, instead of losing the excludes.
  std::vector<Rule> excludeOnly = legacyRules({}, {"x"}, {}, true, false, false);
  ASSERT_EQ(excludeOnly.size(), 1u);
  EXPECT_TRUE(excludeOnly[0].Include.empty());

  // Through normalisation: the legacy lists become rules and are cleared.
  Group g;
  g.Label = "Legacy";
  g.Include = {"a", "b"};
  g.Exclude = {"x"};
  g.Fields = {"TITLE"};
  g.RequireAll = true;
  ASSERT_TRUE(normalizeGroup(g));
  ASSERT_EQ(g.Rules.size(), 2u);
  EXPECT_EQ(g.Rules[1].Include, Strings{"b"});
  // The field name was copied raw from the group and put into lower case only when the new rules
  // were cleaned.
  EXPECT_EQ(g.Rules[1].Fields, Strings{"title"});
  EXPECT_TRUE(g.Include.empty() && g.Exclude.empty() && g.Fields.empty());
  EXPECT_EQ(g.rules.size(), 2u);
}

// Every message of group normalisation, in the order the steps check them:
// each case is valid up to the step that fails.
TEST(RulesNormalizeGroup, MessagesAndOrder) {
  // The enclosing group is valid, so the error can only come from the subfilters.
  auto subfilterCase = [](std::vector<Subfilter> subs) {
    Group g = group("sport", "Sport", {rule({"gol"})});
    g.Subfilters = std::move(subs);
    return g;
  };
  Group legacyExcludeOnly;
  // The expected message names "l": the key is slugged before the rules are checked, so errors
  // quote the finished key.
  legacyExcludeOnly.Key = "L";
  legacyExcludeOnly.Exclude = {"x"};
  Group legacyFieldsOnly;
  legacyFieldsOnly.Key = "f";
  legacyFieldsOnly.Fields = {"Body"};  // the field check precedes the include check
  // Cases with two faults fix the order of the checks. In "duplicate before rules" the second
  // subfilter takes the key "b" from its label "B" and also has no rules; the duplicate is what
  // gets reported.
  struct Case {
    const char* name;
    Group g;
    const char* err;
  } cases[] = {
      {"no key or label", group("", "", {rule({"a"})}), "group key is required"},
      {"punctuation key and label", group(" !! ", "--", {rule({"a"})}), "group key is required"},
      {"no rules", group("Sport", "", {}), "group \"sport\" has no rules"},
      {"rule field first bad name", group("sport", "", {rule({"a"}, {}, {"Title", "Body", "x"})}),
       "group \"sport\": unknown field \"Body\" (use title, description or content)"},
      {"bad field before empty include", group("sport", "", {rule({}, {}, {"Body"})}),
       "group \"sport\": unknown field \"Body\" (use title, description or content)"},
      {"punctuation include", group("sport", "", {rule({"!!!", "--"})}),
       "group \"sport\" has a rule without include terms"},
      {"second rule empty", group("sport", "", {rule({"a"}), rule({" "}, {"x"})}),
       "group \"sport\" has a rule without include terms"},
      {"legacy exclude only", legacyExcludeOnly, "group \"l\" has a rule without include terms"},
      {"legacy bad field", legacyFieldsOnly,
       "group \"f\": unknown field \"Body\" (use title, description or content)"},
      {"subfilter without key", subfilterCase({subfilter(" ", "!!", {rule({"a"})})}),
       "group \"sport\" has a subfilter without a key"},
      {"duplicate subfilter", subfilterCase({subfilter("Beograd", "", {rule({"a"})}), subfilter("beograd", "", {rule({"b"})})}),
       "group \"sport\" has duplicate subfilter key \"beograd\""},
      {"duplicate before rules", subfilterCase({subfilter("b", "", {rule({"a"})}), subfilter("", "B", {})}),
       "group \"sport\" has duplicate subfilter key \"b\""},
      {"subfilter no rules", subfilterCase({subfilter("", "Novi Sad", {})}),
       "group \"sport\" subfilter \"novi-sad\" has no rules"},
      {"subfilter field", subfilterCase({subfilter("ns", "", {rule({"a"}, {}, {"content", "Tags"})})}),
       "group \"sport\" subfilter \"ns\": unknown field \"Tags\" (use title, description or content)"},
      {"subfilter empty include", subfilterCase({subfilter("ns", "", {rule({"a"}), rule({"..."})})}),
       "group \"sport\" subfilter \"ns\" has a rule without include terms"},
  };
  for (const auto& c : cases) {
    // normalizeGroup changes its argument, so it works on a copy; New and Add below need the same
    // raw group again.
    Group g = c.g;
    auto st = normalizeGroup(g);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.err) << c.name;

    // In a set, the group's position comes first; Add reports it bare.
    auto set = New({group("first", "", {rule({"x"})}), c.g});
    // A valid group is placed in front, so the failing one is second. Positions in the message
    // count from 1.
    ASSERT_FALSE(set) << c.name;
    EXPECT_EQ(set.error().message(), std::string("group 2: ") + c.err) << c.name;
    ASSERT_NE(set.error().cause(), nullptr);
    EXPECT_EQ(set.error().cause()->message(), c.err);
    Rules r;
    auto added = r.Add(c.g);
    ASSERT_FALSE(added) << c.name;
    EXPECT_EQ(added.error().message(), c.err) << c.name;
  }
}

TEST(RulesNormalizeGroup, FieldErrorKeepsItsCause) {
  auto set = New({group("a", "", {rule({"x"})}), group("sport", "", {rule({"x"}, {}, {"Title", "Body"})})});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(),
            "group 2: group \"sport\": unknown field \"Body\" (use title, description or content)");
  // Each step down the cause chain removes one prefix: first the position in the set, then the
  // group, until the plain field error is left.
  const Error* inner = set.error().cause();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->message(), "group \"sport\": unknown field \"Body\" (use title, description or content)");
  ASSERT_NE(inner->cause(), nullptr);
  EXPECT_EQ(inner->cause()->message(), "unknown field \"Body\" (use title, description or content)");
}

TEST(RulesNormalizeGroup, Result) {
  // The key is blank, so it is derived from the label. In the rule, "srbija" repeats " Srbija "
  // once trimmed and folded, "!!" has no term key, and "title" repeats " Title ".
  Group g = group("", "  Vesti iz Srbije ", {rule({" Srbija ", "srbija", "!!"}, {"", "rat"}, {" Title ", "CONTENT", "title"})});
  g.Description = "  opis \n";
  g.Subfilters = {subfilter(" Beograd ", "", {rule({"Beograd"})}), subfilter("", " Novi Sad ", {rule({"NS"})})};
  ASSERT_TRUE(normalizeGroup(g));
  EXPECT_EQ(g.Key, "vesti-iz-srbije");
  EXPECT_EQ(g.Label, "Vesti iz Srbije");
  EXPECT_EQ(g.Description, "opis");
  EXPECT_EQ(g.Rules[0].Include, Strings{"Srbija"});
  EXPECT_EQ(g.Rules[0].Exclude, Strings{"rat"});
  EXPECT_EQ(g.Rules[0].Fields, (Strings{"title", "content"}));
  EXPECT_EQ(g.Subfilters[0].Key, "beograd");
  EXPECT_EQ(g.Subfilters[0].Label, "beograd");  // the label falls back to the key
  EXPECT_EQ(g.Subfilters[1].Key, "novi-sad");
  EXPECT_EQ(g.Subfilters[1].Label, "Novi Sad");

  // Prepared forms.
  ASSERT_EQ(g.rules.size(), 1u);
  // The prepared lists run in parallel: the item is compared with the key "srbija", while the
  // match reports the label "Srbija".
  EXPECT_EQ(g.rules[0].include, Strings{"srbija"});
  EXPECT_EQ(g.rules[0].includeLabel, Strings{"Srbija"});
  EXPECT_EQ(g.rules[0].fields, (Strings{"title", "content"}));
  ASSERT_EQ(g.Subfilters[1].rules.size(), 1u);
  // This rule names no fields. The prepared list spells out all three, so matching needs no
  // special case for an empty list.
  EXPECT_EQ(g.Subfilters[1].rules[0].fields, (Strings{"title", "description", "content"}));

  Group keyed = group(" Sport ", "", {rule({"a"})});
  ASSERT_TRUE(normalizeGroup(keyed));
  EXPECT_EQ(keyed.Key, "sport");
  // The blank label falls back to the finished key, not to " Sport " as given.
  EXPECT_EQ(keyed.Label, "sport");

  // Normalising twice changes nothing.
  Group again = g;
  ASSERT_TRUE(normalizeGroup(again));
  // The comparison includes the prepared rules. Preparation ids are renewed by the second run, but
  // any two of them compare equal, so they do not disturb it.
  EXPECT_EQ(again, g);
}

TEST(RulesNormalizeGroup, SwitchesOfTheOwnerDecideDuplicates) {
  Group g = group("g", "", {rule({"Beograd", "БЕОГРАД"})});
  // Set on the group only. There the Latin and Cyrillic terms have different keys and both stay;
  // in the subfilter both fold to "beograd" and the second is dropped.
  g.DistinguishScripts = true;
  g.Subfilters = {subfilter("s", "", {rule({"Beograd", "БЕОГРАД"})})};
  ASSERT_TRUE(normalizeGroup(g));
  EXPECT_EQ(g.Rules[0].Include, (Strings{"Beograd", "БЕОГРАД"}));
  EXPECT_EQ(g.Subfilters[0].Rules[0].Include, Strings{"Beograd"});  // not inherited
  EXPECT_TRUE(g.rules[0].distinguishScripts);
  EXPECT_FALSE(g.Subfilters[0].rules[0].distinguishScripts);
}

TEST(RulesNew, DuplicateKeysAndInput) {
  // Both keys are blank and both labels give "sport", so duplicates are looked for among the
  // finished keys. This message carries no "group 2: " prefix.
  auto dup = New({group("", "Sport", {rule({"a"})}), group("", "SPORT", {rule({"b"})})});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "duplicate group key \"sport\"");

  auto empty = New({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Groups.empty());

  std::vector<Group> input = {group(" A ", "", {rule({" x "})}), group("b", "", {rule({"y"})})};
  std::vector<Group> before = input;
  // The padded " A " and " x " would show any change made to the caller's list; New must clean
  // only its own copies, also when it fails, as checked next.
  ASSERT_TRUE(New(input));
  EXPECT_EQ(input, before);
  input.push_back(group("", "", {}));
  before = input;
  ASSERT_FALSE(New(input));
  EXPECT_EQ(input, before);
}

// Gives each test a folder named after the test itself, so tests of this fixture do not see one
// another's files.
class RulesLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("rules_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& body) {
    std::string path = (dir_ / name).string();
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // its path is returned for reading.
    std::ofstream(path, std::ios::binary) << body;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(RulesLoad, LegacyFile) {
  // The path is joined by literal concatenation, so TARVO_TESTDATA has to expand to a string
  // literal.
  auto r = Load(TARVO_TESTDATA "/groups.yaml");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Groups.size(), 3u);
  const Group& sport = r->Groups[0];
  EXPECT_EQ(sport.Key, "sport");
  ASSERT_EQ(sport.Rules.size(), 2u);  // legacy terms with require_all
  EXPECT_EQ(sport.Rules[0].Include, Strings{"fudbal"});
  EXPECT_EQ(sport.Rules[1].Exclude, Strings{"kladionica"});
  EXPECT_TRUE(sport.Include.empty());
  const Group& news = r->Groups[1];
  EXPECT_EQ(news.Key, "vesti-iz-srbije");
  ASSERT_EQ(news.Subfilters.size(), 1u);
  EXPECT_EQ(news.Subfilters[0].Key, "beograd");
  EXPECT_EQ(r->Groups[2].Key, "9f26ee51");

  // The Cyrillic words fold to the Latin term keys. Both rules of "sport" must match, and the
  // terms come back in rule order, spelt as in the file and not as in the item.
  auto m = r->Evaluate(Item{"Фудбал: Партизан - Звезда, кошарка сутра", "", ""});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Key, "sport");
  EXPECT_EQ(m[0].Terms, (Strings{"fudbal", "košarka"}));

  // The legacy keys are not written back.
  auto yaml = yamlutil::Encode(*r);
  ASSERT_TRUE(yaml);
  // Six spaces after a line break is the depth of a group's own keys. The lists inside rules are
  // indented further, so they are not found by this search.
  EXPECT_EQ(yaml->find("\n      include:"), std::string::npos) << *yaml;
  EXPECT_EQ(yaml->find("\n      fields:"), std::string::npos) << *yaml;
}

TEST_F(RulesLoad, Failures) {
  auto missing = Load((dir_ / "none.yaml").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_TRUE(missing.error().message().starts_with("read rules: ")) << missing.error().message();

  // A folder exists but cannot be read as a file. It must not pass for a missing file, which
  // callers can tell apart with IsNotExist.
  auto folder = Load(dir_.string());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(IsNotExist(folder.error()));
  EXPECT_TRUE(folder.error().message().starts_with("read rules: ")) << folder.error().message();

  // "lable" is misspelt on purpose: an unknown key is refused with its line number, where ignoring
  // it would silently lose the label.
  std::string bad = write("bad.yaml", "groups:\n  - key: a\n    lable: b\n");
  auto unknown = Load(bad);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "parse " + bad + ": yaml: unmarshal errors:\n  line 3: field lable not found in type rules::Group");

  std::string broken = write("broken.yaml", "groups: [\n");
  // The list is never closed. Only the prefix is compared, as the rest is the parser's own
  // wording.
  auto syntax = Load(broken);
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().message().starts_with("parse " + broken + ": yaml: ")) << syntax.error().message();

  std::string two = write("two.yaml", "groups: []\n---\ngroups: []\n");
  auto extra = Load(two);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(), "parse " + two + ": unexpected additional YAML document");

  std::string invalid = write("invalid.yaml", "groups:\n  - key: a\n    rules:\n      - include: [x]\n        fields: [Body]\n");
  auto validation = Load(invalid);
  ASSERT_FALSE(validation);
  EXPECT_EQ(validation.error().message(),
            "group 1: group \"a\": unknown field \"Body\" (use title, description or content)");

  // A file with nothing but a comment is an empty rule set, not an error.
  std::string empty = write("empty.yaml", "# nothing yet\n\n");
  auto none = Load(empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Groups.empty());
}

// The rule set written by the YAML writer, and its digest computed
// independently: sha256("2\n" + kYaml).
constexpr const char* kYaml =
    "groups:\n"
    "    - key: sport\n"
    "      label: Sport\n"
    "      description: d\n"
    "      rules:\n"
    "          - fields:\n"
    "                - title\n"
    "                - content\n"
    "            include:\n"
    "                - Srbija\n"
    "                - \"a: b\"\n"
    "                - x\"y\n"
    "            exclude:\n"
    "                - Kosovo\n"
    "      subfilters:\n"
    "          - key: beograd\n"
    "            label: Beograd\n"
    "            rules:\n"
    "                - include:\n"
    "                      - Beograd\n"
    "            case_sensitive: true\n"
    "      require_all: true\n"
    "    - key: legacy\n"
    "      label: legacy\n"
    "      rules:\n"
    "          - include:\n"
    "                - a\n";
// Covers every byte of kYaml, so the two constants change together. A new key order, indentation
// or quoting in the writer would give unchanged rule sets a different fingerprint.
constexpr const char* kDigest = "3541245ded8334d74768427aa6a9b5dcd37c2400e09394723a939590204b2d06";

// The input is untidy on purpose, with blank keys, padded texts and legacy terms, and must come
// out as kYaml. The term "a: b" needs quotes in YAML while x"y does not, so both forms of writing
// are covered.
Rules sampleRules() {
  Group g = group("", "Sport", {rule({"Srbija", "a: b", "x\"y"}, {"Kosovo"}, {"Title", " content "})});
  g.Description = " d ";
  g.RequireAll = true;
  Subfilter s = subfilter("", "Beograd", {rule({"Beograd"})});
  s.CaseSensitive = true;
  g.Subfilters = {s};
  Group legacy;
  legacy.Key = "legacy";
  legacy.Include = {"a"};
  auto r = New({g, legacy});
  EXPECT_TRUE(r) << r.error().message();
  return *r;
}

TEST(RulesFingerprint, LayoutAndDigest) {
  Rules r = sampleRules();
  auto yaml = yamlutil::Encode(r);
  ASSERT_TRUE(yaml);
  EXPECT_EQ(*yaml, kYaml);
  EXPECT_EQ(r.Fingerprint(), kDigest);

  EXPECT_EQ(Fingerprint(nullptr), "");
  EXPECT_EQ(Fingerprint(std::make_shared<const Rules>(r)), kDigest);
  // An empty rule set still has YAML to hash, giving 32 bytes or 64 hex digits; only an absent one
  // gives "".
  EXPECT_EQ(Rules{}.Fingerprint().size(), 64u);
}

TEST(RulesFingerprint, StableAcrossWriteAndRead) {
  Rules r = sampleRules();
  auto yaml = yamlutil::Encode(r);
  ASSERT_TRUE(yaml);
  Rules read;
  ASSERT_TRUE(yamlutil::DecodeStrict(*yaml, read));
  EXPECT_EQ(read.Fingerprint(), kDigest);  // decoded, not yet prepared
  auto again = New(read.Groups);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Fingerprint(), kDigest);
  // Compares the groups alone; the term index is not part of equality, so two separately built
  // sets can be equal.
  EXPECT_EQ(*again, r);

  // One group per file, as the filter store writes them, and back.
  std::vector<Group> groups;
  // The files carry no position, so the groups are collected in rule-set order; another order
  // would give another fingerprint.
  for (const Group& g : r.Groups) {
    auto one = yamlutil::Encode(g);
    ASSERT_TRUE(one);
    Group back;
    ASSERT_TRUE(yamlutil::DecodeStrict(*one, back));
    groups.push_back(back);
  }
  auto fromFiles = New(groups);
  ASSERT_TRUE(fromFiles);
  EXPECT_EQ(fromFiles->Fingerprint(), kDigest);
}

TEST(RulesFingerprint, WrittenFieldsOnly) {
  Rules r = sampleRules();
  Rules unprepared = r;
  for (Group& g : unprepared.Groups) {
    g.rules.clear();
    for (Subfilter& s : g.Subfilters) s.rules.clear();
  }
  // Prepared rules are not written as YAML, so emptying them leaves the digest as it was.
  EXPECT_EQ(unprepared.Fingerprint(), kDigest);

  Rules swapped = r;
  std::swap(swapped.Groups[0], swapped.Groups[1]);
  EXPECT_NE(swapped.Fingerprint(), kDigest);

  Rules term = r;
  // Changes the written term only. The prepared key still stands for "Srbija", yet the digest
  // follows the written list.
  term.Groups[0].Rules[0].Include[0] = "Srbije";
  EXPECT_NE(term.Fingerprint(), kDigest);

  Rules flag = r;
  // A switch that is off is left out of the YAML, so turning it on adds a line and changes the
  // digest.
  flag.Groups[1].DistinguishScripts = true;
  EXPECT_NE(flag.Fingerprint(), kDigest);
}

}  // namespace
}  // namespace tarvo::rules
