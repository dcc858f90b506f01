/*
 * Checks the YAML writer in two ways: against exact expected text, and by decoding what was
 * written and comparing it with the input. The sample records describe their keys through
 * yamlFields, which Encode and DecodeStrict both use. The tests then go from fixed layouts and
 * string styles to tables and seeded random input, mostly through encode and expectRoundTrip. Raw
 * nodes, long keys and refused trees come last.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/quote.hpp"
#include "yamlutil/yaml.hpp"

namespace tarvo::sample {

using yamlutil::DecodeOnly;
using yamlutil::Node;
using yamlutil::OmitEmpty;

// The sample records list their fields by calling the visitor, and the order of the calls is the
// order of the written keys. OmitEmpty leaves a key out when its list is empty.
struct WRule {
  std::vector<std::string> Fields, Include, Exclude;
  template <class V>
  void yamlFields(V& v) {
    v("fields", Fields, OmitEmpty);
    v("include", Include, OmitEmpty);
    v("exclude", Exclude, OmitEmpty);
  }
  bool operator==(const WRule&) const = default;
};

struct WSub {
  std::string Key, Label;
  std::vector<WRule> Rules;
  bool CaseSensitive = false;
  template <class V>
  void yamlFields(V& v) {
    // Without OmitEmpty the key is written even when the string is empty.
    v("key", Key);
    v("label", Label);
    v("rules", Rules, OmitEmpty);
    v("case_sensitive", CaseSensitive, OmitEmpty);
  }
  bool operator==(const WSub&) const = default;
};

struct WGroup {
  std::string Key, Label, Description;
  std::vector<WRule> Rules;
  std::vector<WSub> Subfilters;
  bool RequireAll = false;
  std::vector<std::string> Include;
  template <class V>
  void yamlFields(V& v) {
    v("key", Key);
    v("label", Label);
    v("description", Description, OmitEmpty);
    v("rules", Rules, OmitEmpty);
    v("subfilters", Subfilters, OmitEmpty);
    v("require_all", RequireAll, OmitEmpty);
    // DecodeOnly keeps this key out of the output even when the list is filled, which
    // ExactLayoutOfNestedRecord checks.
    v("include", Include, OmitEmpty | DecodeOnly);
  }
  bool operator==(const WGroup&) const = default;
};

struct WSource {
  int ID = 0;
  std::string Name, URL, Folder;
  std::optional<bool> Enabled;
  template <class V>
  void yamlFields(V& v) {
    v("id", ID);
    v("name", Name);
    v("url", URL);
    v("folder", Folder, OmitEmpty);
    // Has three written forms: null when unset, otherwise true or false.
    v("enabled", Enabled);
  }
  bool operator==(const WSource&) const = default;
};

struct WDocument {
  std::vector<std::string> Folders;
  std::vector<WSource> Sources;
  int NextID = 0;
  std::map<std::string, double> Scales;
  std::map<std::string, std::string> Labels;
  WRule Nested;
  template <class V>
  void yamlFields(V& v) {
    v("folders", Folders, OmitEmpty);
    // No OmitEmpty here or on scales, so a default document still writes "sources: []" and
    // "scales: {}".
    v("sources", Sources);
    v("next_id", NextID, OmitEmpty);
    v("scales", Scales);
    v("labels", Labels, OmitEmpty);
    v("nested", Nested, OmitEmpty);
  }
  bool operator==(const WDocument&) const = default;
};

// One text in every position a string can take.
struct Texts {
  std::string S;
  std::vector<std::string> L;
  std::map<std::string, std::string> M;
  std::map<std::string, std::vector<std::string>> ML;
  template <class V>
  void yamlFields(V& v) {
    // The four fields put a text after a key, after "-", as a map key and value, and as a key with
    // a nested list below it.
    v("s", S);
    v("l", L);
    v("m", M);
    v("ml", ML);
  }
  bool operator==(const Texts&) const = default;
};

}  // namespace tarvo::sample

namespace tarvo::yamlutil {
namespace {

using namespace tarvo::sample;

// Uses EXPECT and returns an empty string on failure, so the calling test goes on and reports its
// own mismatch as well.
std::string encode(const auto& v) {
  auto r = Encode(v);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : std::string();
}

// Shows the two indentation steps together. The list under "rules:" starts at column 4, its items'
// keys two further at 6, and the list under "fields:" four further at 10. Description is empty and
// so has no line.
TEST(Writer, ExactLayoutOfNestedRecord) {
  WGroup g;
  g.Key = "sport";
  g.Label = "Sport i rekreacija";
  g.Rules = {WRule{{"title", "content"}, {"fudbal", "košarka"}, {}}, WRule{{}, {"tenis"}, {"stoni tenis"}}};
  g.Subfilters = {WSub{"beograd", "Beograd", {WRule{{}, {"Zvezda"}, {}}}, true}};
  g.RequireAll = true;
  g.Include = {"legacy, never written"};
  EXPECT_EQ(encode(g),
            "key: sport\n"
            "label: Sport i rekreacija\n"
            "rules:\n"
            "    - fields:\n"
            "          - title\n"
            "          - content\n"
            "      include:\n"
            "          - fudbal\n"
            "          - košarka\n"
            "    - include:\n"
            "          - tenis\n"
            "      exclude:\n"
            "          - stoni tenis\n"
            "subfilters:\n"
            "    - key: beograd\n"
            "      label: Beograd\n"
            "      rules:\n"
            "          - include:\n"
            "                - Zvezda\n"
            "      case_sensitive: true\n"
            "require_all: true\n");
}

TEST(Writer, EmptyFormsNullsAndOmission) {
  WDocument d;
  EXPECT_EQ(encode(d),
            "sources: []\n"
            "scales: {}\n");
  d.Folders = {"Posao", "Posao/Biznis"};
  d.Sources = {WSource{1, "N1", "https://example.com/feed", "Posao", std::nullopt},
               WSource{2, "", "http://x.test/", "", false}};
  d.NextID = 3;
  // Given out of order on purpose of the check: std::map sorts the keys, so alpha comes first in
  // the text.
  d.Scales = {{"zeta", 1.5}, {"alpha", 1e6}, {"mid", 0.7}};
  d.Nested.Include = {"a"};
  EXPECT_EQ(encode(d),
            "folders:\n"
            "    - Posao\n"
            "    - Posao/Biznis\n"
            "sources:\n"
            "    - id: 1\n"
            "      name: N1\n"
            "      url: https://example.com/feed\n"
            "      folder: Posao\n"
            "      enabled: null\n"
            "    - id: 2\n"
            "      name: \"\"\n"
            "      url: http://x.test/\n"
            "      enabled: false\n"
            "next_id: 3\n"
            "scales:\n"
            "    alpha: 1e+06\n"
            "    mid: 0.7\n"
            "    zeta: 1.5\n"
            "nested:\n"
            "    include:\n"
            "        - a\n");
  WDocument back;
  // Omitted fields must come back as their defaults for the records to compare equal.
  ASSERT_TRUE(DecodeStrict(encode(d), back));
  EXPECT_EQ(back, d);
}

TEST(Writer, TopLevelValuesAndNestedSequences) {
  EXPECT_EQ(encode(std::string("x")), "x\n");
  // At top level the owner column is 0, so the literal lines still start at column 4.
  EXPECT_EQ(encode(std::string("a\nb")), "|-\n    a\n    b\n");
  EXPECT_EQ(encode(std::vector<std::string>{}), "[]\n");
  // An inner list starts on the line of its dash, and its later items are padded by two columns.
  // The empty one is written as [] in place.
  EXPECT_EQ(encode(std::vector<std::vector<int>>{{1, 2}, {}, {3}}), "- - 1\n  - 2\n- []\n- - 3\n");
  EXPECT_EQ(encode(std::optional<int>()), "null\n");
  EXPECT_EQ(encode(Node()), "null\n");
  // All fields of the record are omitted, which leaves an empty mapping.
  EXPECT_EQ(encode(std::map<std::string, WRule>{{"k", WRule{}}}), "k: {}\n");
  EXPECT_EQ(encode(std::vector<WRule>{WRule{{}, {"a"}, {"b\nc"}}}),
            "- include:\n"
            "      - a\n"
            "  exclude:\n"
            "      - |-\n"
            "          b\n"
            "          c\n");
}

// Pins the style chosen for each text: plain if possible, then literal, then double quotes. In
// "a\n\n  b\n \n" only one line feed is trailing, as a space precedes it, so the header is "|" and
// the last line is four columns of indentation plus that space.
TEST(Writer, StringStyles) {
  struct Case {
    std::string in;
    std::string out;  // as written after "s: "
  } cases[] = {
      {"plain text", "plain text"},
      {"", "\"\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"true", "\"true\""},
      {"yes", "\"yes\""},
      {"Off", "\"Off\""},
      {"n", "\"n\""},
      {"123", "\"123\""},
      {"0x10", "\"0x10\""},
      {"1_000", "\"1_000\""},
      {"-1.5e3", "\"-1.5e3\""},
      {".inf", "\".inf\""},
      {"2001-12-14", "\"2001-12-14\""},
      {"2001-12-14t21:59:43.10-05:00", "\"2001-12-14t21:59:43.10-05:00\""},
      {"- x", "\"- x\""},
      {"-x", "\"-x\""},
      {"# x", "\"# x\""},
      {"a #b", "\"a #b\""},
      {"a#b", "a#b"},
      {"key: value", "\"key: value\""},
      {"key:value", "key:value"},
      {"ends:", "\"ends:\""},
      {"http://x/?a=b&c", "http://x/?a=b&c"},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"it's", "it's"},
      {"'", "\"'\""},
      {"\"", "\"\\\"\""},
      {"back\\slash", "back\\slash"},
      {"[x]", "\"[x]\""},
      {"{x}", "\"{x}\""},
      {"&a", "\"&a\""},
      {"*a", "\"*a\""},
      {"!x", "\"!x\""},
      {"%x", "\"%x\""},
      {"@x", "\"@x\""},
      {"`x", "\"`x\""},
      {"|", "\"|\""},
      {">", "\">\""},
      {"?", "\"?\""},
      {",", "\",\""},
      {"...", "\"...\""},
      {"<<", "\"<<\""},
      {"a\tb", "\"a\\tb\""},
      {std::string("nul\0", 4), "\"nul\\0\""},
      {"\x01\x1b\x7f", "\"\\x01\\e\\x7F\""},
      {"Ђоковић 日本 😀", "Ђоковић 日本 😀"},
      {"a\u2028b", "\"a\\Lb\""},
      {"a\xc2\x85", "\"a\\N\""},
      {"\xc2\x9f", "\"\\x9F\""},
      {"\ufeffx", "\"\\uFEFFx\""},
      {"\xef\xbf\xbe", "\"\\uFFFE\""},
      {"bad\xff", "bad\xef\xbf\xbd"},
      {"\xe2\x82", "\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"two\nlines", "|-\n    two\n    lines"},
      {"one line\n", "|\n    one line"},
      {"kept\n\n", "|+\n    kept\n"},
      {"a\n\n  b\n \n", "|\n    a\n\n      b\n     "},
      {"a\n\tb", "|-\n    a\n    \tb"},
      {" lead\nx", "\" lead\\nx\""},
      {"\tlead\nx", "\"\\tlead\\nx\""},
      {"\nx", "\"\\nx\""},
      {"\n", "\"\\n\""},
      {"a\r\nb", "\"a\\r\\nb\""},
      {"tab at end\t\nx", "\"tab at end\\t\\nx\""},
      {"ctl\x02\nx", "\"ctl\\x02\\nx\""},
  };
  for (const auto& c : cases) {
    Texts t;
    t.S = c.in;
    std::string got = encode(t);
    // Only S is set, so the other three fields add the same empty forms to each case.
    std::string want = "s: " + c.out + "\nl: []\nm: {}\nml: {}\n";
    EXPECT_EQ(got, want) << quote(c.in);
  }
}

// Every text comes back unchanged from every position, invalid UTF-8 as
// U+FFFD.
std::string replaceInvalid(const std::string& s) {
  // The && keeps a failed result from being dereferenced. EXPECT is needed because ASSERT cannot
  // be used in a function that returns a value.
  auto r = Encode(s);
  std::string back;
  EXPECT_TRUE(r && DecodeStrict(*r, back));
  return back;
}

// Needs valid UTF-8, since repaired text would not equal the input. It returns void so that ASSERT
// can be used, but a failed ASSERT leaves only this function, not the test that called it.
void expectRoundTrip(const std::string& s) {
  Texts t;
  t.S = s;
  t.L = {s, "x", s};
  t.M = {{s, s}, {"k", s}};
  t.ML = {{s, {s}}};
  auto yaml = Encode(t);
  ASSERT_TRUE(yaml) << quote(s);
  Texts back;
  auto st = DecodeStrict(*yaml, back);
  ASSERT_TRUE(st) << quote(s) << "\n" << *yaml << "\n" << st.error().message();
  EXPECT_EQ(back, t) << quote(s) << "\n" << *yaml;
  // And the writer is stable: writing what was read gives the same bytes.
  auto again = Encode(back);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *yaml);
}

// The 1500-character texts exceed the limit for implicit keys, so as map keys they also exercise
// the "?" form.
TEST(Writer, RoundTripTable) {
  const std::string texts[] = {
      "", " ", "  ", "\t", "\n", "\n\n", "\r\n", "\r", "null", "Null", "~", "yes", "no", "y", "on", "OFF", "true",
      "123", "-1", "+1", "0o7", "0777", "1e3", ".5", ".", "-", "- x", "-x", "--- x", "---", "...", "# x", "#", "x #",
      "x#", "a: b", "a:b", "a:", ":", "::", "? x", "?x", "'", "''", "\"", "\\", "\\n", "key: value", "a, b", "[",
      "]", "{", "}", "&", "*", "!", "!!str", "|", ">", "%", "@", "`", "<<", "=", "lead ", " trail", " both ",
      "a\tb", "\ta", "a\t", "x\ny", "x\ny\n", "x\ny\n\n", "x\n\ny", "x\n \ny", "x\n  y", "  x\ny", "x\n\n", "x \ny ",
      "x\n\t", "x\n\ty", "x\r\ny", std::string("\0", 1), std::string("a\0b", 3), "\x01", "\x1f", "\x7f", "é", "日本語",
      "😀", "\u00a0", "\u00a0x\u00a0", "\u0085", "\u2028", "\u2029", "\ufeff", "x\ufeff", "\ufffd", "\ufffe",
      "\uffff", "\U0010ffff", "a\u2028b\nc", "2001-12-14", "2001-12-14 21:59:43", "1:20", "0x", "0b", "1_", "_1",
      "9999999999999999999999", "1e400", ".inf", "-.inf", ".nan", ".NaN", "NaN", "inf", std::string(1500, 'k'),
      std::string(1500, ' '), "x\n" + std::string(1500, 'y'), "multi\nline\nkey: value\n- item\n# comment\n",
  };
  for (const std::string& s : texts) expectRoundTrip(s);
}

TEST(Writer, RandomTextsRoundTrip) {
  const std::vector<std::string> pieces = {
      "a", "Z", "0", "1", "x1", " ", "  ", "\t", "\n", "\r", "\r\n", ":", ": ", "#", " #", "-", "- ", "?", "'",
      "\"", "\\", ",", "[", "]", "{", "}", "&", "*", "!", "|", ">", "%", "@", "`", "~", ".", "...", "---",
      "null", "true", "yes", "no", "on", "0x1", "1e5", ".inf", "_", "+", "é", "日", "😀", "\u00a0", "\u0085",
      "\u2028", "\u2029", "\ufeff", "\ufffd", std::string("\0", 1), "\x01", "\x1b", "\x7f", "\xc2\x80", "<<",
  };
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    int n = static_cast<int>(rng() % 9);
    // Joins zero to eight pieces. Neighbours can form new syntax, such as ":" and " " giving ": ".
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    expectRoundTrip(s);
    // Stops at the first broken text instead of repeating the failure for thousands of rounds.
    if (HasFatalFailure()) return;
  }
}

TEST(Writer, RandomBytesAreWrittenAsValidUtf8) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    int n = static_cast<int>(rng() % 12);
    // About one byte in four is ASCII and the rest are 0x80 to 0xFF, so most sequences are cut
    // short or malformed.
    for (int i = 0; i < n; ++i) s += static_cast<char>(rng() % 4 == 0 ? rng() % 0x80 : 0x80 + rng() % 0x80);
    auto yaml = Encode(s);
    ASSERT_TRUE(yaml);
    std::string back;
    ASSERT_TRUE(DecodeStrict(*yaml, back)) << quote(s) << " -> " << *yaml;
    // What came back is valid, so it survives a second trip unchanged.
    expectRoundTrip(back);
    if (HasFatalFailure()) return;
  }
  // C3 lacks its continuation byte and is replaced alone; the "(" after it survives.
  EXPECT_EQ(replaceInvalid("a\xc3(b"), "a\ufffd(b");
  // Three good bytes of a four-byte sequence count as one prefix, giving one replacement.
  EXPECT_EQ(replaceInvalid("\xf0\x9f\x98"), "\ufffd");
  EXPECT_EQ(replaceInvalid("\xc0\xaf"), "\ufffd\ufffd");
  // F4 allows at most 8F next, so the prefix ends after one byte. The other three cannot start a
  // sequence, which makes four replacements.
  EXPECT_EQ(replaceInvalid("\xf4\x90\x80\x80"), "\ufffd\ufffd\ufffd\ufffd");
}

// In this table exponents appear from 1e6 upwards and below 0.0001, and each double gets just
// enough digits to read back as itself, as 0.1 + 0.2 shows.
TEST(Writer, NumbersAndBools) {
  struct Case {
    double v;
    const char* out;
  } doubles[] = {
      {1, "1"},          {0.7, "0.7"},     {1.5, "1.5"},           {1e6, "1e+06"},      {123456, "123456"},
      {1234567, "1.234567e+06"},           {0.0001, "0.0001"},     {0.00001, "1e-05"},  {-2.5, "-2.5"},
      {1e100, "1e+100"}, {5e-324, "5e-324"}, {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "-0"},
      {HUGE_VAL, ".inf"}, {-HUGE_VAL, "-.inf"}, {std::nan(""), ".nan"},
  };
  for (const auto& c : doubles) EXPECT_EQ(encode(c.v), std::string(c.out) + "\n") << c.out;
  // A float is written with the digits a float needs; widened to double, 0.7f would need more.
  EXPECT_EQ(encode(0.7f), "0.7\n");
  EXPECT_EQ(encode(1.6f), "1.6\n");
  EXPECT_EQ(encode(3.4028235e38f), "3.4028235e+38\n");
  EXPECT_EQ(encode(true), "true\n");
  EXPECT_EQ(encode(INT64_MIN), "-9223372036854775808\n");
  EXPECT_EQ(encode(UINT64_MAX), "18446744073709551615\n");

  std::mt19937_64 rng(99);
  for (int i = 0; i < 5000; ++i) {
    // Random bit patterns reach subnormals and huge exponents that random arithmetic values would
    // seldom hit.
    auto d = std::bit_cast<double>(rng());
    auto f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    auto n = static_cast<std::int64_t>(rng());
    double bd = 0;
    float bf = 0;
    std::int64_t bn = 0;
    ASSERT_TRUE(DecodeStrict(encode(d), bd));
    ASSERT_TRUE(DecodeStrict(encode(f), bf));
    ASSERT_TRUE(DecodeStrict(encode(n), bn));
    // NaN never equals itself, and ".nan" carries no payload bits, so only its being NaN is
    // checked.
    if (std::isnan(d)) {
      EXPECT_TRUE(std::isnan(bd));
    } else {
      // Comparing bits also tells -0 from 0, which == would not.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(bd), std::bit_cast<std::uint64_t>(d)) << encode(d);
    }
    if (std::isnan(f)) {
      EXPECT_TRUE(std::isnan(bf));
    } else {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(bf), std::bit_cast<std::uint32_t>(f)) << encode(f);
    }
    EXPECT_EQ(bn, n);
  }
}

// Values keep their type while the notation may change. Aliases are written out in full, and
// folded text becomes a literal block. The merge key comes out quoted, because plainSafe refuses
// "<<".
TEST(Writer, RawNodesKeepTheirMeaning) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a: 1\nb: '1'\nc: ~\nd:\ne: 0x10\nf: !!str 1\ng: !!int '7'\nh: !!float 1\n",
       "a: 1\nb: \"1\"\nc: ~\nd: null\ne: 0x10\nf: \"1\"\ng: 7\nh: !!float 1\n"},
      {"x: !custom text\nw: !<tag:example.com,2024:a%20b> \"q q\"\nz: !!binary aGk=\n",
       "x: !<!custom> text\nw: !<tag:example.com%2C2024:a%20b> q q\nz: !!binary aGk=\n"},
      {"base: &b [1, 2]\ncopy: *b\n", "base:\n    - 1\n    - 2\ncopy:\n    - 1\n    - 2\n"},
      {"? [a, b]\n: c\n? {k: v}\n: [1]\n", "? - a\n  - b\n: c\n? k: v\n: - 1\n"},
      {"- ? [x]\n  : w\n- {}\n", "- ? - x\n  : w\n- {}\n"},
      {"folded: >\n  a\n  b\n\n  c\n", "folded: |\n    a b\n    c\n"},
      {"[]", "[]\n"},
      {"{}", "{}\n"},
      {"plain\n  continued\n", "plain continued\n"},
      {"b: &b {a: 1}\nx:\n  <<: *b\n  c: 2\n", "b:\n    a: 1\nx:\n    \"<<\":\n        a: 1\n    c: 2\n"},
  };
  for (const auto& c : cases) {
    Node n;
    ASSERT_TRUE(DecodeStrict(c.in, n)) << c.in;
    std::string out = encode(n);
    EXPECT_EQ(out, c.out) << c.in;
    Node again;
    ASSERT_TRUE(DecodeStrict(out, again)) << out;
    // The first output is already in final form, so encoding it again must change nothing.
    EXPECT_EQ(encode(again), out);
  }
}

// 1200 bytes is over the limit of 1000, so the key takes "?" and its value follows ":" on the next
// line. The short key keeps the usual form.
TEST(Writer, LongKeysUseTheExplicitForm) {
  std::map<std::string, int> m{{std::string(1200, 'k'), 1}, {"short", 2}};
  std::string yaml = encode(m);
  EXPECT_EQ(yaml, "? " + std::string(1200, 'k') + "\n: 1\nshort: 2\n");
  std::map<std::string, int> back;
  ASSERT_TRUE(DecodeStrict(yaml, back));
  EXPECT_EQ(back, m);
}

TEST(Writer, RefusesWhatCannotBeReadBack) {
  auto dup = Encode(Node::Mapping({{Node::String("a"), Node::Null()}, {Node::String("a"), Node::Null()}}));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "yaml: mapping key \"a\" written twice");
  // Two invalid texts that both become U+FFFD would collide as well.
  EXPECT_FALSE(Encode(std::map<std::string, int>{{"\xff", 1}, {"\xfe", 2}}));
  // Forty keys take the duplicate check past its 16-key scan, so the pair added below must be
  // caught by the hash set.
  std::map<std::string, int> many;
  for (int i = 0; i < 40; ++i) many["k" + std::to_string(i)] = i;
  EXPECT_TRUE(Encode(many));
  many["\xff"] = 1;
  many["\xfe"] = 2;
  EXPECT_FALSE(Encode(many));

  Node deep = Node::Scalar("x");
  // Builds one level more than allowed. The outermost list counts as level 1, so the innermost is
  // level 1001 and is refused; the scalar inside adds no level.
  for (int i = 0; i < kMaxDepth + 1; ++i) deep = Node::Sequence({deep});
  auto r = Encode(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "yaml: nesting deeper than 1000 levels");
}

}  // namespace
}  // namespace tarvo::yamlutil
