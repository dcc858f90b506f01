/*
 * Checks single-rule matching, evaluation of whole rule sets and the extraction of required words,
 * partly on hand-written tables and partly on seeded random input. Groups are filled in as written
 * and then prepared, by normalizeGroup, Prepare or New, because matching reads only the prepared
 * rules. The random tests compare the indexed answers with the plain definitions, matchTerm and
 * evaluatePlain, and count outcomes so that a run with too little to compare fails. One test
 * evaluates a shared rule set from several threads, and another edits groups behind the index's
 * back to see that evaluation notices.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rules/internal.hpp"
#include "rules/rules.hpp"

namespace tarvo::rules {
namespace {

using Strings = std::vector<std::string>;

// One rule and the switches of its group, filled by position: {{"EU"}, {}, {}, true} leaves
// exclude and fields empty and turns on case sensitivity alone.
struct Spec {
  Strings include;
  Strings exclude = {};
  Strings fields = {};
  bool caseSensitive = false;
  bool distinguishScripts = false;
};

// The switches go on the group, and normalizeGroup has to carry them to the prepared rule. A
// failure is recorded but does not stop the caller, which then gets the group partly normalised.
Group prepared(const Spec& s) {
  Group g;
  g.Key = "g";
  g.CaseSensitive = s.caseSensitive;
  g.DistinguishScripts = s.distinguishScripts;
  g.Rules = {Rule{s.fields, s.include, s.exclude}};
  auto st = normalizeGroup(g);
  EXPECT_TRUE(st) << st.error().message();
  return g;
}

// The length limit counts code points of the term key, not letters as written: "rat" has 3 and
// must be a whole word, so "ratni" fails, while "Srbij" has 5 and matches the beginning of
// "Srbija".
TEST(RulesMatch, Terms) {
  struct Case {
    const char* name;
    Spec spec;
    Item item;
    Strings want;  // empty: no match
  } cases[] = {
      {"short term is a whole word", {{"rat"}}, {"Rat je počeo", "", ""}, {"rat"}},
      {"short term not inside a word", {{"rat"}}, {"ratni zločin", "Barat", ""}, {}},
      {"prefix term", {{"Srbij"}}, {"U Srbiji", "", ""}, {"Srbij"}},
      {"prefix term, other ending", {{"Srbij"}}, {"", "Srbija", ""}, {"Srbij"}},
      {"prefix only at word start", {{"Srbij"}}, {"posrbijaniti", "", ""}, {}},
      {"prefix of a declined word", {{"kosov"}}, {"", "", "kosovskih opština"}, {"kosov"}},
      {"four code points with a digraph", {{"Đak"}}, {"đaka", "", ""}, {"Đak"}},  // "djak"
      {"phrase", {{"Novi Sad"}}, {"Vesti: NOVI SAD danas", "", ""}, {"Novi Sad"}},
      {"phrase across punctuation", {{"Novi Sad"}}, {"novi-sad", "", ""}, {"Novi Sad"}},
      {"phrase whole words only", {{"Novi Sad"}}, {"Novi Sadnik", "", ""}, {}},
      {"phrase in order", {{"Novi Sad"}}, {"Sad novi", "", ""}, {}},
      {"phrase within one field", {{"Novi Sad"}}, {"Novi", "Sad", ""}, {}},
      {"punctuation ignored", {{"EU"}}, {"EU-fondovi", "", ""}, {"EU"}},
      {"plus is a word", {{"A+"}}, {"A+ ocena", "", ""}, {"A+"}},
      {"plus needs its plus", {{"A+"}}, {"A ocena", "", ""}, {}},
      {"sharp", {{"C#"}}, {"Posao: C# programer", "", ""}, {"C#"}},
      {"scripts folded", {{"Beograd"}}, {"БЕОГРАД", "", ""}, {"Beograd"}},
      {"Cyrillic term, Latin text", {{"Ђоковић"}}, {"djokovic pobedio", "", ""}, {"Ђоковић"}},
      {"scripts kept apart", {{"Beograd"}, {}, {}, false, true}, {"БЕОГРАД", "", ""}, {}},
      {"scripts kept, case folded", {{"Beograd"}, {}, {}, false, true}, {"BEOGRAD", "", ""}, {"Beograd"}},
      {"case sensitive", {{"EU"}, {}, {}, true}, {"eu fondovi", "", ""}, {}},
      {"case sensitive, same case", {{"EU"}, {}, {}, true}, {"EU fondovi", "", ""}, {"EU"}},
      {"case sensitive, scripts folded", {{"Beograd"}, {}, {}, true}, {"Београд", "", ""}, {"Beograd"}},
      {"both switches", {{"Beograd"}, {}, {}, true, true}, {"Београд beograd", "", ""}, {}},
      {"title only ignores content", {{"gol"}, {}, {"title"}}, {"", "gol", "gol"}, {}},
      {"title only ignores content exclusions", {{"gol"}, {"autogol"}, {"title"}}, {"gol", "", "autogol"}, {"gol"}},
      {"exclusion vetoes", {{"gol"}, {"kladionica"}}, {"gol", "", "kladionica kvote"}, {}},
      {"exclusion as prefix", {{"gol"}, {"kladion"}}, {"gol", "kladionice", ""}, {}},
      {"exclusion not found", {{"gol"}, {"kladionica"}}, {"gol", "", "kladiti"}, {"gol"}},
      {"terms as written, trimmed", {{" Novi Sad ", "gol"}}, {"novi sad", "", "gol"}, {"Novi Sad", "gol"}},
      {"terms in rule order", {{"b", "a", "c"}}, {"a b c", "", ""}, {"b", "a", "c"}},
      {"long term", {{"Kragujevčanin-iz-Šumadije-i-okoline-grada-koji-je-dugačak-baš"}},
       {"", "", "kragujevcanin iz sumadije i okoline grada koji je dugacak bas vrlo"},
       {"Kragujevčanin-iz-Šumadije-i-okoline-grada-koji-je-dugačak-baš"}},
      {"long single word term", {{"Antidisestablishmentarianismusovanjima"}},
       {"", "antidisestablishmentarianismusovanjimaaa", ""}, {"Antidisestablishmentarianismusovanjima"}},
      {"long single word term not inside", {{"Antidisestablishmentarianismusovanjima"}},
       {"", "xantidisestablishmentarianismusovanjima", ""}, {}},
      {"empty item", {{"gol"}}, {"", "", ""}, {}},
  };
  for (const auto& c : cases) {
    Group g = prepared(c.spec);
    MatchResult m = g.Match(c.item);
    // An empty list of wanted terms stands for no match, so the one column gives both
    // expectations.
    EXPECT_EQ(m.Matched, !c.want.empty()) << c.name;
    EXPECT_EQ(m.Terms, c.want) << c.name;
    // Must stop the test on failure, since the next statement indexes the prepared rules. With a
    // single rule, the group and the rule have to give the same answer.
    ASSERT_EQ(g.rules.size(), 1u);
    MatchResult viaRule = g.rules[0].Match(c.item);
    EXPECT_EQ(viaRule.Matched, m.Matched) << c.name;
    EXPECT_EQ(viaRule.Terms, m.Terms) << c.name;
  }
}

// matchTerm takes both arguments in term-key form and folds nothing itself, so the rows are
// already lower-cased. "dja" (3 code points) fails on "djak", but "djak" (4) matches the beginning
// of "djaka".
TEST(RulesMatch, MatchTermDefinition) {
  struct Case {
    const char* text;
    const char* term;
    bool want;
  } cases[] = {
      {"rat je poceo", "rat", true},   {"ratni", "rat", false},         {"barat", "rat", false},
      {"srbiji", "srbij", true},       {"posrbijaniti", "srbij", false}, {"vesti novi sad danas", "novi sad", true},
      {"novi sadnik", "novi sad", false}, {"sad novi", "novi sad", false}, {"", "rat", false},
      {"rat", "", false},              {"a plus ocena", "a plus", true}, {"djak", "dja", false},
      {"djaka", "djak", true},         {"ђак", "ђак", true},            {"ђаци", "ђак", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matchTerm(c.text, c.term), c.want) << c.text << " / " << c.term;
}

// Over 3 MiB of text in all, past the limit up to which the context sizes its hash table in
// advance, so the table has to grow while the entries go in.
TEST(RulesMatch, LargeFields) {
  std::string content;
  // Runs until the content holds at least 2 MiB, nearly all of it distinct words, "rec0", "rec1"
  // and so on.
  for (int i = 0; content.size() < (2u << 20); ++i) content += "rec" + std::to_string(i) + " ";
  content += "Novi Sad kraj";
  // A single word of 1 MiB. Only its prefixes of 4 to 48 bytes are indexed, 45 entries, so its
  // length does not swell the table.
  std::string word(1u << 20, 'x');
  // "xxxxxxxx" is found as a prefix of the huge title word. "rec" has 3 code points and would need
  // to stand alone, which it never does here, so it is missing from the expected terms.
  Group g = prepared({{"Novi Sad", "kraj", "rec1999", "xxxxxxxx", "rec"}});
  const Item item{word, "", content};
  MatchResult m = g.Match(item);
  EXPECT_EQ(m.Terms, (Strings{"Novi Sad", "kraj", "rec1999", "xxxxxxxx"}));

  // Through the index, with and without switches.
  Group strict = g;
  strict.Key = "strict";
  strict.Label = "Strict";
  // With case kept, "KRAJ" is a term of its own beside "kraj" and does not occur in the item, so
  // the strict group is still expected to report the same terms as the first.
  strict.Rules[0].Include.push_back("KRAJ");
  strict.CaseSensitive = true;
  strict.DistinguishScripts = true;
  auto r = New({g, strict});
  ASSERT_TRUE(r);
  // The first group was given no label, and its key is expected in that place.
  std::vector<Match> want = {{"g", "g", m.Terms, "", ""}, {"strict", "Strict", m.Terms, "", ""}};
  EXPECT_EQ(r->Evaluate(item), want);
}

TEST(RulesMatch, RequireAllAndTermCollection) {
  Group g;
  g.Key = "g";
  // The middle rule cannot match the item "a b c". It is harmless while one matching rule is
  // enough and fatal once all of them are required.
  g.Rules = {Rule{{}, {"a", "b"}, {}}, Rule{{}, {"zzz"}, {}}, Rule{{}, {"b", "c"}, {}}};
  ASSERT_TRUE(normalizeGroup(g));
  Item item{"a b c", "", ""};
  MatchResult any = g.Match(item);
  EXPECT_TRUE(any);
  EXPECT_EQ(any.Terms, (Strings{"a", "b", "c"}));  // "b" once, at its first place

  // Match reads RequireAll from the group at the time of the call, so this change takes effect
  // without preparing again.
  g.RequireAll = true;
  MatchResult all = g.Match(item);
  EXPECT_FALSE(all);
  // The first rule had already contributed "a" and "b" when the second failed; a failed match must
  // not leak them.
  EXPECT_TRUE(all.Terms.empty());
  g.Rules.erase(g.Rules.begin() + 1);
  // Match looks at the prepared rules, so erasing a rule from the written ones has no effect until
  // they are prepared again.
  g.Prepare();
  EXPECT_EQ(g.Match(item).Terms, (Strings{"a", "b", "c"}));
}

// TermList searches linearly below 16 terms and then switches to a set filled from the list so
// far. Forty terms cross that point, and the second rule repeats all of them in reverse, so
// duplicates from before and after the switch are both met.
TEST(RulesMatch, ManyCollectedTermsStayUnique) {
  Group g;
  g.Key = "g";
  Strings words;
  for (int i = 0; i < 40; ++i) words.push_back("w" + std::to_string(i));
  g.Rules = {Rule{{}, words, {}}, Rule{{}, Strings(words.rbegin(), words.rend()), {}}};
  ASSERT_TRUE(normalizeGroup(g));
  std::string text;
  for (const auto& w : words) text += w + " ";
  EXPECT_EQ(g.Match(Item{text, "", ""}).Terms, words);
}

// The rule set shared by several tests, which address its groups and subfilters by position as
// well as by key, so their order here matters. Only g1 and s1 have labels; the others are expected
// to show their keys.
Rules evaluationSet() {
  Group g1;
  g1.Key = "g1";
  g1.Label = "Prva";
  g1.Rules = {Rule{{}, {"sport"}, {}}};
  Subfilter s1;
  s1.Key = "s1";
  s1.Label = "Fudbal";
  s1.Rules = {Rule{{}, {"fudbal"}, {}}};
  Subfilter s2;
  s2.Key = "s2";
  s2.Rules = {Rule{{}, {"tenis"}, {}}};
  Subfilter s3;  // matches what its group does not
  s3.Key = "s3";
  s3.Rules = {Rule{{}, {"politika"}, {}}};
  g1.Subfilters = {s1, s2, s3};
  Group g2;
  g2.Key = "g2";
  g2.Rules = {Rule{{}, {"fudbal"}, {}}};
  Group g3;
  g3.Key = "g3";
  g3.Rules = {Rule{{}, {"politika"}, {}}};
  Subfilter s4;
  s4.Key = "s4";
  s4.Rules = {Rule{{}, {"sport"}, {}}};
  g3.Subfilters = {s4};
  auto r = New({g1, g2, g3});
  EXPECT_TRUE(r) << r.error().message();
  return *r;
}

TEST(RulesEvaluate, OrderParentsAndSubfilterGating) {
  Rules r = evaluationSet();
  auto got = r.Evaluate(Item{"Sport: fudbal", "", "i politika"});
  // Each matching group is followed directly by its own matching subfilters, and these carry the
  // parent's key and label. s2 is absent because "tenis" does not occur in the item.
  std::vector<Match> want = {
      {"g1", "Prva", {"sport"}, "", ""},
      {"g1/s1", "Fudbal", {"fudbal"}, "g1", "Prva"},
      {"g1/s3", "s3", {"politika"}, "g1", "Prva"},
      {"g2", "g2", {"fudbal"}, "", ""},
      {"g3", "g3", {"politika"}, "", ""},
      {"g3/s4", "s4", {"sport"}, "g3", "g3"},
  };
  EXPECT_EQ(got, want);

  // s3 matches, but its group does not: no entry.
  auto gated = r.Evaluate(Item{"fudbal i politika", "", ""});
  // s1 would match on "fudbal" as well, but it is held back with s3 because g1 needs "sport". g2
  // finds the same word and reports it for itself.
  std::vector<Match> wantGated = {
      {"g2", "g2", {"fudbal"}, "", ""},
      {"g3", "g3", {"politika"}, "", ""},
  };
  EXPECT_EQ(gated, wantGated);

  EXPECT_TRUE(r.Evaluate(Item{"nista", "", ""}).empty());
  EXPECT_TRUE(Rules{}.Evaluate(Item{"sport", "", ""}).empty());
}

// Groups written straight into the set have empty prepared rules. That must mean no match at any
// level, even though the written term occurs in the item.
TEST(RulesEvaluate, UnnormalisedGroupsMatchNothing) {
  Rules r;
  Group g;
  g.Key = "g";
  g.Rules = {Rule{{}, {"sport"}, {}}};
  Subfilter s;
  s.Key = "s";
  s.Rules = {Rule{{}, {"sport"}, {}}};
  g.Subfilters = {s};
  r.Groups = {g};
  Item item{"sport", "", ""};
  EXPECT_TRUE(r.Evaluate(item).empty());
  EXPECT_FALSE(g.Match(item));
  EXPECT_FALSE(s.Match(item));
  // The rule's own prepared include list is empty too, and Match returns at once on that.
  EXPECT_FALSE(g.Rules[0].Match(item));
}

TEST(RulesEvaluate, SubfilterSwitchesAreItsOwn) {
  Group g;
  g.Key = "g";
  // Both switches are set on the group only. The subfilter keeps its defaults, so it still folds
  // case and script.
  g.DistinguishScripts = true;
  g.CaseSensitive = true;
  g.Rules = {Rule{{}, {"Beograd"}, {}}};
  Subfilter s;
  s.Key = "s";
  s.Rules = {Rule{{}, {"vesti"}, {}}};
  g.Subfilters = {s};
  auto r = New({g});
  ASSERT_TRUE(r);
  auto got = r->Evaluate(Item{"Beograd", "ВЕСТИ", ""});
  // Stops here if the subfilter entry is missing, as got[1] is read next.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Key, "g/s");
  // The group wants "Beograd" in exactly that script and case. When it fails, the subfilter is not
  // reported, although "vesti" is there.
  EXPECT_TRUE(r->Evaluate(Item{"БЕОГРАД", "vesti", ""}).empty());
}

// The indexed matching of a context against the plain definition, over
// random texts and terms from a small alphabet of Latin and Cyrillic words.
TEST(RulesEvaluate, AgreesWithTheDefinition) {
  // Chosen for near misses: stems beside longer forms, the same word in both scripts, signs, and
  // "..." which leaves no term key at all.
  const Strings vocab = {"rat", "ratni", "Rat", "srbija", "СРБИЈА", "Srbiji", "novi", "Sad", "sadnik", "A+",
                         "eu", "EU-fond", "đak", "djaci", "Ђорђе", "x", "ab", "abc", "abcd", "abcde",
                         "C#", "Beograd", "beogradski", "šuma", "ШУМА", "...", "ĐAK",
                         // Words and stems around the length up to which prefixes are indexed.
                         "najneodgovornijimaprekonervoznihdžinovskihpreduzetnika",
                         "najneodgovornijimaprekonervoznihdžinovskih",
                         "najneodgovornijimaprekonervoznihdžinovskihpredu",
                         "најнеодговорнијимапреконервознихџиновскихпредузетника", "најнеодговорнијима"};
  // The fixed seed lets a failing round be repeated by running the test again.
  std::mt19937 rng(12345);
  auto pick = [&] { return vocab[rng() % vocab.size()]; };
  // One word plus 0 to maxWords - 1 more, so phrase(1) is a single entry and phrase(2) one or two.
  // About one join in three is a hyphen, which must break words just as a space does.
  auto phrase = [&](int maxWords) {
    std::string s = pick();
    for (int n = static_cast<int>(rng() % maxWords); n > 0; --n) s += (rng() % 3 ? " " : "-") + pick();
    return s;
  };
  static const char* kFields[] = {"title", "description", "content"};
  int matched = 0, unmatched = 0;
  for (int round = 0; round < 300; ++round) {
    Group g;
    g.Key = "g";
    g.CaseSensitive = rng() % 2;
    g.DistinguishScripts = rng() % 2;
    Rule r;
    for (int i = 0; i < 3; ++i) r.Include.push_back(phrase(2));
    if (rng() % 2) r.Exclude.push_back(phrase(1));
    if (rng() % 2) r.Fields.push_back(kFields[rng() % 3]);
    g.Rules = {r};
    if (!normalizeGroup(g)) continue;  // every term was punctuation
    // The expectation is worked out from the prepared rule, since clean-up may have dropped blank
    // or repeated terms. include and includeLabel stay parallel: the first is searched, the second
    // reported.
    const Rule& p = g.rules.at(0);
    for (int k = 0; k < 5; ++k) {
      Item item{phrase(6), phrase(10), phrase(20)};
      // The definition, field by field.
      auto text = [&](const std::string& f) {
        const std::string& raw = f == "title" ? item.Title : f == "description" ? item.Description : item.Content;
        return normalizeWords(raw, p.caseSensitive, p.distinguishScripts);
      };
      // Fields are searched one at a time, so a phrase whose words lie in two different fields
      // does not count as found.
      auto found = [&](const std::string& term) {
        for (const auto& f : p.fields) {
          if (matchTerm(text(f), term)) return true;
        }
        return false;
      };
      Strings want;
      bool vetoed = false;
      for (const auto& e : p.exclude) vetoed = vetoed || found(e);
      // A veto keeps the wanted list empty however many include terms occur, which is also how the
      // expected Matched is derived below.
      for (std::size_t i = 0; i < p.include.size() && !vetoed; ++i) {
        if (found(p.include[i])) want.push_back(p.includeLabel[i]);
      }
      MatchResult got = p.Match(item);
      EXPECT_EQ(got.Terms, want) << item.Title << " | " << item.Description << " | " << item.Content;
      EXPECT_EQ(got.Matched, !want.empty());
      (got.Matched ? matched : unmatched)++;
    }
  }
  // At most 1500 comparisons are made. Both outcomes have to be frequent, or agreement would prove
  // little.
  EXPECT_GT(matched, 200);
  EXPECT_GT(unmatched, 200);
}

TEST(RulesEvaluate, SharedAcrossThreads) {
  Rules base = evaluationSet();
  Group strict;
  // Given a label but no key; Add is expected to accept the group all the same.
  strict.Label = "Latinica";
  strict.CaseSensitive = true;
  strict.DistinguishScripts = true;
  strict.Rules = {Rule{{}, {"vesti"}, {}}};
  ASSERT_TRUE(base.Add(strict));
  auto shared = std::make_shared<const Rules>(base);
  std::vector<Item> items;
  const Strings words = {"sport", "fudbal", "tenis", "politika", "Vesti", "ВЕСТИ", "vesti", "nista"};
  for (int i = 0; i < 200; ++i) {
    // The strides vary the fields against each other. For i = 10 the title is words[2] and
    // words[1], "tenis fudbal", and the other two fields are both words[6], "vesti".
    items.push_back(Item{words[i % 8] + " " + words[(i / 8) % 8], words[(i * 7) % 8], words[(i * 3) % 8]});
  }
  std::vector<std::vector<Match>> want;
  // The expected answers are computed on one thread, before any other is started.
  for (const Item& it : items) want.push_back(shared->Evaluate(it));

  constexpr int kThreads = 8;
  // One counter per thread. Separate elements of a vector of int may be written at the same time
  // without a lock.
  std::vector<int> mismatches(kThreads, 0);
  {
    // The enclosing block matters: the jthread destructors join at its end, so the counters are
    // final before they are read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it; everything captured by
      // reference outlives the threads.
      threads.emplace_back([&, t] {
        std::shared_ptr<const Rules> rules = shared;
        for (int pass = 0; pass < 20; ++pass) {
          for (std::size_t i = 0; i < items.size(); ++i) {
            // Each thread still visits all 200 items in a pass but starts elsewhere, thread 1 at
            // 31 and thread 7 at 217 % 200 = 17, so different items are evaluated at the same
            // moment.
            std::size_t at = (i + static_cast<std::size_t>(t) * 31) % items.size();
            if (rules->Evaluate(items[at]) != want[at]) ++mismatches[t];
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// Words for random rule sets and items: both scripts and cases, stems that
// are prefixes of other words, short words inside longer ones, digraphs,
// "+" and "#", and code points that fold, compose or decompose unusually.
const Strings kWords = {
    "rat", "Rat", "RAT", "ratni", "Ratnik", "srb", "srbija", "Srbiji", "SRBIJA", "novi", "Novi", "sad", "Sad",
    "sadnik", "beograd", "Beograd", "beogradski", "đak", "Đak", "djak", "djaci", "ljubav", "Ljubav", "LJUBAV",
    "lju", "džem", "Džem", "dzem", "eu", "EU", "x", "ab", "abc", "abcd", "abcde", "abcdef", "škola", "Škola",
    "skola", "A+", "C#", "c", "plus", "sharp", "рат", "Рат", "ратни", "србија", "Србији", "СРБИЈА", "нови",
    "Нови", "сад", "Сад", "београд", "Београд", "ђак", "Ђак", "љубав", "Љубав", "ЉУБАВ", "џем", "школа",
    "Школа", "Beоgrad", "ß", "straße", "STRASSE", "İstanbul", "ǅem", "ǆem", "Ǆem", "ﬁlm", "film", "café",
    "cafe\u0301", "😀", "\u2126", "Ω", "ω", "Ⅻ", "x²", "ʼa", "a\u00ADb", "١٢", "ÐAK", "ЂАК", "か\u3099", "が"};
// Repeated entries weight the draw: 3 of 11 are a plain space. The empty one fuses two words, as
// in "ratsrb", where "rat" no longer stands as a whole word, and "+" adds a word of its own.
const Strings kSeparators = {" ", " ", " ", "-", ", ", ". ", "\u00A0", " — ", "„", "", "+"};

// Draws from the caller's generator by reference, so all parts of a round come from one stream;
// the generator must outlive this object.
struct RandomRules {
  std::mt19937& rng;

  // A number from 0 to n - 1; n must not be zero.
  std::size_t below(std::size_t n) { return rng() % n; }
  const std::string& word() { return kWords[below(kWords.size())]; }

  std::string text(int maxWords) {
    std::string s;
    for (int n = 1 + static_cast<int>(below(static_cast<std::size_t>(maxWords))); n > 0; --n) {
      if (!s.empty()) s += kSeparators[below(kSeparators.size())];
      s += word();
    }
    return s;
  }

  // A word, a beginning of one (whole code points), or a phrase.
  std::string term() {
    // Of six equal chances, two give the beginning of a word, one a phrase and three a whole word.
    switch (below(6)) {
      case 0:
      case 1: {
        const std::string& w = word();
        std::size_t cut = 0;
        for (std::size_t cps = 1 + below(6); cut < w.size() && cps > 0; --cps) {
          // Steps over one lead byte and then its continuation bytes, so the cut never splits a
          // code point: in "đak" the first step moves 2 bytes. A word shorter than the drawn count
          // is taken whole.
          do ++cut;
          while (cut < w.size() && (static_cast<unsigned char>(w[cut]) & 0xC0) == 0x80);
        }
        return w.substr(0, cut);
      }
      case 2:
        // Two words, and in one case out of three a third.
        return word() + (below(2) ? " " : "-") + word() + (below(3) ? "" : " " + word());
      default:
        return word();
    }
  }

  // One to three rules, each with 1 to 4 include terms and up to two exclude terms and fields. The
  // same field name may be drawn twice, which clean-up has to cope with.
  std::vector<Rule> rules() {
    static const char* kFields[] = {"title", "description", "content"};
    std::vector<Rule> out(1 + below(3));
    for (Rule& r : out) {
      for (std::size_t n = 1 + below(4); n > 0; --n) r.Include.push_back(term());
      for (std::size_t n = below(3); n > 0; --n) r.Exclude.push_back(term());
      for (std::size_t n = below(3); n > 0; --n) r.Fields.push_back(kFields[below(3)]);
    }
    return out;
  }

  std::vector<Group> groups() {
    std::vector<Group> out(1 + below(6));
    for (std::size_t i = 0; i < out.size(); ++i) {
      Group& g = out[i];
      // Numbered keys are distinct, so New has no reason to refuse a set for duplicate groups.
      g.Key = "g" + std::to_string(i);
      g.CaseSensitive = below(3) == 0;
      g.DistinguishScripts = below(3) == 0;
      g.RequireAll = below(4) == 0;
      g.Rules = rules();
      // Counts down, so two subfilters are stored as s2 and then s1: storage order differs from
      // key order, and results must follow storage.
      for (std::size_t n = below(3); n > 0; --n) {
        Subfilter s;
        s.Key = "s" + std::to_string(n);
        s.CaseSensitive = below(3) == 0;
        s.DistinguishScripts = below(3) == 0;
        s.RequireAll = below(4) == 0;
        s.Rules = rules();
        g.Subfilters.push_back(std::move(s));
      }
    }
    return out;
  }
};

// The indexed evaluation against the plain walk over every rule, on random
// rule sets and items.
TEST(RulesEvaluate, IndexAgreesWithRuleByRule) {
  std::mt19937 rng(20240611);
  RandomRules random{rng};
  int sets = 0, matches = 0, withSwitches = 0, subfilters = 0, empty = 0;
  for (int round = 0; round < 600; ++round) {
    auto r = New(random.groups());
    if (!r) continue;  // a rule whose terms were all punctuation
    ++sets;
    // Without a fitting index Evaluate falls back on evaluatePlain, and the comparison below would
    // set that function against itself.
    ASSERT_TRUE(r->index && indexMatches(*r->index, r->Groups));
    for (int k = 0; k < 12; ++k) {
      // The content is left empty for about one item in four.
      Item item{random.text(4), random.text(8), random.below(4) ? random.text(16) : ""};
      std::vector<Match> want = evaluatePlain(r->Groups, item);
      ASSERT_EQ(r->Evaluate(item), want) << "round " << round << ": " << item.Title << " | " << item.Description
                                         << " | " << item.Content;
      matches += static_cast<int>(want.size());
      empty += want.empty();
      for (const Match& m : want) {
        subfilters += !m.ParentKey.empty();
        // A subfilter match is counted under the switches of its group, not its own.
        std::optional<Group> g = r->Find(m.ParentKey.empty() ? m.Key : m.ParentKey);
        withSwitches += g->CaseSensitive || g->DistinguishScripts;
      }
    }
  }
  // Minimums over at most 600 sets and 7200 items, one for each kind of case the comparison is
  // meant to cover.
  EXPECT_GT(sets, 400);
  EXPECT_GT(matches, 2000);
  EXPECT_GT(withSwitches, 500);
  EXPECT_GT(subfilters, 300);
  EXPECT_GT(empty, 1000);
}

// Groups changed in place after the index was built are matched rule by
// rule; the editing calls bring the index up to date again.
TEST(RulesEvaluate, IndexFollowsTheGroups) {
  // Holds all four words of the rule set, so every group and subfilter matches at first and each
  // change below shows up in the result.
  const Item item{"Sport: fudbal", "tenis", "i politika"};
  const Rules base = evaluationSet();
  Rules copy = base.Clone();
  // The clone shares the index while having its own groups, so the fit must not depend on where
  // the groups lie in memory.
  EXPECT_EQ(copy.index, base.index);
  EXPECT_TRUE(indexMatches(*copy.index, copy.Groups));

  Group other;
  other.Key = "g9";
  other.Rules = {Rule{{}, {"tenis"}, {}}};
  // Prepared beforehand, so that the plain walk can match it once it is put into a set directly.
  ASSERT_TRUE(normalizeGroup(other));
  struct Case {
    const char* name;
    // A plain function pointer: the lambdas capture nothing and receive the extra group as an
    // argument.
    void (*change)(Rules&, const Group&);
  } cases[] = {
      {"groups swapped", [](Rules& r, const Group&) { std::swap(r.Groups[0], r.Groups[2]); }},
      {"group replaced", [](Rules& r, const Group& g) { r.Groups[1] = g; }},
      {"group appended", [](Rules& r, const Group& g) { r.Groups.push_back(g); }},
      {"group prepared again",
       [](Rules& r, const Group&) {
         r.Groups[1].Rules[0].Include = {"tenis"};
         // Preparing is what makes the new term count, and it also gives the group a preparation
         // the index was not built from.
         r.Groups[1].Prepare();
       }},
      {"subfilter prepared again",
       [](Rules& r, const Group&) {
         r.Groups[0].Subfilters[1].Rules[0].Include = {"sport"};
         r.Groups[0].Subfilters[1].Prepare();
       }},
      {"subfilter removed", [](Rules& r, const Group&) { r.Groups[0].Subfilters.erase(r.Groups[0].Subfilters.begin()); }},
      {"prepared rules cleared", [](Rules& r, const Group&) { r.Groups[2].rules.clear(); }},
  };
  for (const auto& c : cases) {
    Rules r = base.Clone();
    c.change(r, other);
    EXPECT_FALSE(indexMatches(*r.index, r.Groups)) << c.name;
    EXPECT_EQ(r.Evaluate(item), evaluatePlain(r.Groups, item)) << c.name;
    // Shows that the change really alters the result; otherwise an answer from the outdated index
    // would pass the check above unnoticed.
    EXPECT_NE(r.Evaluate(item), base.Evaluate(item)) << c.name;
  }

  Rules edited = base.Clone();
  ASSERT_TRUE(edited.Add(other));
  // Find hands back a copy, so nothing in the set changes until Update is called.
  Group changed = *edited.Find("g2");
  // The copy still carries rules prepared for "fudbal". The expected "politika" for g2 therefore
  // requires Update to prepare the group again.
  changed.Rules = {Rule{{}, {"politika"}, {}}};
  ASSERT_TRUE(edited.Update("g2", changed));
  ASSERT_TRUE(edited.Remove("g3"));
  ASSERT_TRUE(indexMatches(*edited.index, edited.Groups));
  // g2 keeps its place after the update, g9 comes last, and g3 is gone together with its
  // subfilter.
  std::vector<Match> want = {
      {"g1", "Prva", {"sport"}, "", ""},
      {"g1/s1", "Fudbal", {"fudbal"}, "g1", "Prva"},
      {"g1/s2", "s2", {"tenis"}, "g1", "Prva"},
      {"g1/s3", "s3", {"politika"}, "g1", "Prva"},
      {"g2", "g2", {"politika"}, "", ""},
      {"g9", "g9", {"tenis"}, "", ""},
  };
  EXPECT_EQ(edited.Evaluate(item), want);
}

}  // namespace
}  // namespace tarvo::rules

namespace tarvo::rules {
namespace {

// The words a group's matches must hold: the longest usable word of each
// include term in folded form, none for a term that only a short word or a
// spelled-out sign makes up, and those of one rule when every rule must
// match.
TEST(RulesRequiredWords, Table) {
  struct Case {
    const char* name;
    std::vector<Strings> rules;  // include terms per rule
    bool requireAll = false;
    bool caseSensitive = false;
    bool distinguishScripts = false;
    // No value means that the words cannot be given because some needed term has no usable one.
    // That differs from an empty list, which says that no word is needed.
    std::optional<Strings> want;
  };
  // "Novi Sad" gives "novi", 4 code points against 3. In "prva liga" both have 4 and the first is
  // kept. "A+ ocena" becomes "a plus ocena", where "a" is too short and "plus" is passed over.
  // With every rule required, "eu" yields nothing and "gas" wins as the rule with the fewest
  // terms.
  const std::vector<Case> cases = {
      {"folded words", {{"Škola", "ЂОРЂЕ"}}, false, false, false, Strings{"djordje", "skola"}},
      {"longest word of a phrase", {{"Novi Sad", "prva liga", "liga šampiona"}}, false, false, false,
       Strings{"novi", "prva", "sampiona"}},
      {"sign beside a word", {{"A+ ocena"}}, false, false, false, Strings{"ocena"}},
      {"three code points", {{"gas", "rat"}}, false, false, false, Strings{"gas", "rat"}},
      {"every rule", {{"sport"}, {"tenis", "fudbal"}}, false, false, false, Strings{"fudbal", "sport", "tenis"}},
      {"a short term", {{"sport", "eu"}}, false, false, false, std::nullopt},
      {"signs only", {{"c++"}}, false, false, false, std::nullopt},
      {"the word plus", {{"plus"}}, false, false, false, std::nullopt},
      {"a beginning of sharp", {{"shar"}}, false, false, false, std::nullopt},
      {"another rule short", {{"sport"}, {"eu"}}, false, false, false, std::nullopt},
      {"require-all takes one rule", {{"eu"}, {"fondovi", "banka"}, {"gas"}}, true, false, false, Strings{"gas"}},
      {"require-all none usable", {{"eu"}, {"c#"}}, true, false, false, std::nullopt},
      {"case switch", {{"Sport"}}, false, true, false, std::nullopt},
      {"script switch", {{"sport"}}, false, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Group g;
    g.Key = "g";
    g.RequireAll = c.requireAll;
    g.CaseSensitive = c.caseSensitive;
    g.DistinguishScripts = c.distinguishScripts;
    for (const Strings& include : c.rules) g.Rules.push_back(Rule{{}, include, {}});
    // RequiredWords reads the prepared rules, so the group goes through New and is taken back from
    // the set.
    auto r = New({g});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(RequiredWords(r->Groups.front()), c.want);
  }
  // A group never prepared matches nothing: no word is needed.
  Group raw;
  raw.Rules = {Rule{{}, {"sport"}, {}}};
  // An unprepared group has no prepared rules to go through, so the result is an empty list and
  // not an absent one.
  EXPECT_EQ(RequiredWords(raw), Strings{});
}

}  // namespace
}  // namespace tarvo::rules
