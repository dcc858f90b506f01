/*
 * Exercises the strict and lenient YAML decoders against small fixture records and compares the
 * resulting fields or the exact error text. Each record lists its keys in yamlFields, and
 * DecodeStrict uses that list to fill the members, so a test needs just a YAML string and an
 * expected value. Raw Node members hold content back for a later DecodeNode or DecodeNodeStrict
 * call. Errors come in two shapes: syntax and duplicate-key failures give a single line, while
 * type and unknown-key failures are gathered under an "unmarshal errors" heading. Several tests
 * also check that a refused decode leaves its target as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "yamlutil/yaml.hpp"

namespace tarvo::sample {

using yamlutil::DecodeOnly;
using yamlutil::Node;
using yamlutil::OmitEmpty;

// Tests build this aggregate by position, so member order matters: Rule{{"title"}, {"x"}, {}} sets
// Fields, then Include, then Exclude.
struct Rule {
  std::vector<std::string> Fields, Include, Exclude;
  // Taking the visitor as a template parameter keeps the list of keys independent of whichever
  // visitor walks it. The strings are the YAML spellings and the references are the members to
  // fill.
  template <class V>
  void yamlFields(V& v) {
    v("fields", Fields, OmitEmpty);
    v("include", Include);
    v("exclude", Exclude, OmitEmpty);
  }
  bool operator==(const Rule&) const = default;
};

// Positional initialisation in the raw-node tests depends on this member order. The defaulted
// equality compares Include too, so a comparison with Group{} notices a stray write to any member.
struct Group {
  std::string Key, Label;
  std::vector<Rule> Rules;
  bool RequireAll = false;
  std::vector<std::string> Include;  // legacy
  template <class V>
  void yamlFields(V& v) {
    v("key", Key);
    v("label", Label);
    v("rules", Rules, OmitEmpty);
    v("require_all", RequireAll, OmitEmpty);
    // DecodeOnly still makes "include" a known key under strict decoding; LegacyKeysAreRead relies
    // on that and expects the values in this member, not inside Rules.
    v("include", Include, OmitEmpty | DecodeOnly);
  }
  bool operator==(const Group&) const = default;
};

// The defaults differ from zero, false and empty, so a test can tell a member that was left alone
// from one that was reset.
struct Settings {
  int RetentionDays = 30;
  std::string Language = "en";
  bool Dark = true;
  float FontScale = 1;
  template <class V>
  void yamlFields(V& v) {
    v("retention_days", RetentionDays);
    v("language", Language);
    v("dark", Dark);
    v("font_scale", FontScale);
  }
  bool operator==(const Settings&) const = default;
};

// Mixes both ways of decoding: settings is converted at once, while each element of Filters stays
// a Node, so its keys and shape are not checked against Group until someone decodes it.
struct FileConfig {
  Settings settings;
  std::vector<Node> Filters;
  template <class V>
  void yamlFields(V& v) {
    v("settings", settings);
    v("filters", Filters, OmitEmpty);
  }
};

// Offers one target of each kind under a short key. Members used by the null test start with a
// value that is neither empty nor zero, so "kept" and "cleared" give different results.
struct Scalars {
  std::string S = "prepared";
  bool B = true;
  int I = 7;
  std::int8_t I8 = 0;
  std::int64_t I64 = 0;
  std::uint32_t U32 = 0;
  std::uint64_t U64 = 0;
  double D = 0.5;
  float F = 0.5f;
  std::vector<int> L{1, 2};
  std::optional<bool> O = true;
  std::map<std::string, int> M{{"x", 1}};
  Rule R{{"title"}, {"a"}, {}};
  template <class V>
  void yamlFields(V& v) {
    v("s", S);
    v("b", B);
    v("i", I);
    v("i8", I8);
    v("i64", I64);
    v("u32", U32);
    v("u64", U64);
    v("d", D);
    v("f", F);
    v("l", L);
    v("o", O);
    v("m", M);
    v("r", R);
  }
};

// A type with a codec of its own: a colour written as "#rrggbb".
struct Colour {
  // Packs the channels as 0xrrggbb, so red is 0xff0000. A fresh value is black.
  unsigned rgb = 0;
  bool operator==(const Colour&) const = default;
};

struct Theme {
  // Starts white rather than with Colour's own black default, which makes it visible when decoding
  // leaves an absent key alone.
  Colour Background{0xffffff};
  std::vector<Colour> Accents;
  template <class V>
  void yamlFields(V& v) {
    v("background", Background);
    v("accents", Accents, OmitEmpty);
  }
};

}  // namespace tarvo::sample

// This specialisation has to be declared before the first decode or encode of Theme instantiates
// it. The list codec reaches it through the element type, so std::vector<Colour> needs nothing
// extra.
template <>
struct tarvo::yamlutil::Codec<tarvo::sample::Colour> {
  // Supplies the type's name in messages, as in "cannot unmarshal !!str `red` into colour".
  static std::string name() { return "colour"; }
  static void decode(Decoder& d, const Node& n, tarvo::sample::Colour& out) {
    // Null leaves out as it was, the same rule the built-in scalar targets follow.
    if (n.isNull()) return;
    const std::string& s = n.value();
    // The length test comes before s[0], so the index is in range. Searching from position 1 skips
    // the '#', and just lower-case hex digits pass: "#ff0000" is accepted, "#FF0000" is refused.
    if (n.isScalar() && s.size() == 7 && s[0] == '#' && s.find_first_not_of("0123456789abcdef", 1) == std::string::npos) {
      // Six checked hex digits cannot make stoul throw or exceed 24 bits: "#00ff00" becomes
      // "00ff00" and then 0x00ff00, or 65280.
      out.rgb = static_cast<unsigned>(std::stoul(s.substr(1), nullptr, 16));
      return;
    }
    // Records the mismatch and returns, leaving out untouched. Decoding goes on, which is how one
    // message can list several bad colours.
    d.typeError(n, name());
  }
  // The zero padding keeps the text readable by decode: 0x00ff00 must become "#00ff00", since an
  // unpadded "#ff00" has five characters and would be refused. The quotes in the encoded output
  // matter as well, because a bare '#' after a space starts a YAML comment.
  static Node encode(const tarvo::sample::Colour& c) { return Node::String(fmt::format("#{:06x}", c.rgb)); }
  // Black, the value of a fresh Colour, counts as empty.
  static bool empty(const tarvo::sample::Colour& c) { return c.rgb == 0; }
};

namespace tarvo::yamlutil {
namespace {

using namespace tarvo::sample;

// The absent background keeps its white default while the list elements go through the custom
// codec, and encoding gives back the same spellings.
TEST(Codec, CustomTypesComposeWithTheBuiltIns) {
  Theme t;
  ASSERT_TRUE(DecodeStrict("accents: ['#ff0000', '#00ff00']\n", t));
  EXPECT_EQ(t.Background, Colour{0xffffff});
  EXPECT_EQ(t.Accents, (std::vector<Colour>{{0xff0000}, {0x00ff00}}));
  auto yaml = Encode(t);
  ASSERT_TRUE(yaml);
  EXPECT_EQ(*yaml, "background: \"#ffffff\"\naccents:\n    - \"#ff0000\"\n    - \"#00ff00\"\n");
  // '#12345' is one digit short. Both lines appear in the message, so the first bad value does not
  // stop the second from being checked.
  auto st = DecodeStrict("background: red\naccents: ['#12345']\n", t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!str `red` into colour\n"
            "  line 2: cannot unmarshal !!str `#12345` into colour");
}

// Input made of blanks and comments holds no document at all. That is a success which writes
// nothing, so the 12 set by the caller must not fall back to 30.
TEST(DecodeStrict, NoDocumentKeepsEveryDefault) {
  for (const char* in : {"", "   \n\n", "# only a comment\n\n# and another\n", "\n# c\n   # indented\n"}) {
    Settings s;
    s.RetentionDays = 12;  // a caller's own default
    ASSERT_TRUE(DecodeStrict(in, s)) << in;
    EXPECT_EQ(s.RetentionDays, 12) << in;
    EXPECT_EQ(s, (Settings{12, "en", true, 1}));
  }
}

// Overwriting works key by key at each level: giving dark inside settings leaves its sibling
// members alone. The value 1.25 is exact in binary, so comparing floats for equality is sound
// here.
TEST(DecodeStrict, PresentKeysOverwriteAbsentKeysKeep) {
  Settings s;
  ASSERT_TRUE(DecodeStrict("# settings\nlanguage: sr\nfont_scale: 1.25\n", s));
  EXPECT_EQ(s, (Settings{30, "sr", true, 1.25f}));

  FileConfig c;
  ASSERT_TRUE(DecodeStrict("settings:\n    dark: false\n", c));
  EXPECT_EQ(c.settings, (Settings{30, "en", false, 1}));
}

TEST(DecodeStrict, SecondDocument) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"language: sr\n---\nlanguage: sr\n", "unexpected additional YAML document"},
      {"language: sr\n---\n", "unexpected additional YAML document"},
      {"language: sr\n--- 5\n", "unexpected additional YAML document"},
      {"language: sr\n---\n- a\n", "unexpected additional YAML document"},
      {"language: sr\n---\nlanguage: [\n", "yaml: line 4: did not find expected node content"},
      {"language: sr\n---\na: 1\na: 2\n", "yaml: line 4: mapping key \"a\" already defined at line 3"},
  };
  for (const auto& c : cases) {
    Settings s;
    auto st = DecodeStrict(c.in, s);
    ASSERT_FALSE(st) << c.in;
    EXPECT_EQ(st.error().message(), c.err) << c.in;
    // The first document is valid by itself, so an unchanged target shows that nothing is stored
    // before the rest of the input has been accepted.
    EXPECT_EQ(s, Settings{}) << "target changed by a failed decode";
  }
  Settings s;
  // The "..." marker closes a document without opening another, so these inputs still hold one
  // document each.
  EXPECT_TRUE(DecodeStrict("language: sr\n...\n", s));
  EXPECT_TRUE(DecodeStrict("---\nlanguage: sr\n...\n# trailing comment\n", s));
}

TEST(DecodeStrict, SyntaxErrorsNameTheLine) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"settings:\n    dark: true\n  language: en\n", "yaml: line 3: did not find expected key"},
      {"language: [en\ndark: true\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"language: \"en\ndark: x", "yaml: line 2: found unexpected end of stream"},
      {"language: *nowhere\n", "yaml: line 1: unknown anchor 'nowhere' referenced"},
  };
  for (const auto& c : cases) {
    FileConfig f;
    auto st = DecodeStrict(c.in, f);
    ASSERT_FALSE(st) << c.in;
    EXPECT_EQ(st.error().message(), c.err) << c.in;
  }
}

TEST(DecodeStrict, UnknownKeysRefusedAtEveryDepth) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"key: a\nlable: b\n", "line 2: field lable not found in type sample::Group"},
      {"key: a\nrules:\n  - include: [x]\n    exclud: [y]\n",
       "line 4: field exclud not found in type sample::Rule"},
      {"key: a\nrules:\n  - include: [x]\n  - include: [y]\n    feilds: [title]\n",
       "line 5: field feilds not found in type sample::Rule"},
  };
  for (const auto& c : cases) {
    Group g;
    auto st = DecodeStrict(c.in, g);
    ASSERT_FALSE(st) << c.in;
    EXPECT_EQ(st.error().message(), std::string("yaml: unmarshal errors:\n  ") + c.err);
    // "key: a" is valid in each input, but it must not reach g once another key has been refused.
    EXPECT_EQ(g, Group{});
  }
  FileConfig f;
  auto st = DecodeStrict("settings:\n    colour: red\n", f);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "yaml: unmarshal errors:\n  line 2: field colour not found in type sample::Settings");
}

TEST(DecodeStrict, LegacyKeysAreRead) {
  Group g;
  ASSERT_TRUE(DecodeStrict("key: k\ninclude: [a, b]\n", g));
  EXPECT_EQ(g.Include, (std::vector<std::string>{"a", "b"}));
}

TEST(DecodeStrict, ErrorsAreCollectedInDocumentOrder) {
  Scalars s;
  auto st = DecodeStrict(
      "i: abc\n"
      "s: [1]\n"
      "r:\n"
      "  include: x\n"
      "  colour: 1\n"
      "b: maybe\n"
      "l: {a: 1}\n"
      "nope: 1\n",
      s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!str `abc` into int\n"
            "  line 2: cannot unmarshal !!seq into string\n"
            "  line 4: cannot unmarshal !!str `x` into []string\n"
            "  line 5: field colour not found in type sample::Rule\n"
            "  line 6: cannot unmarshal !!str `maybe` into bool\n"
            "  line 7: cannot unmarshal !!map into []int\n"
            "  line 8: field nope not found in type sample::Scalars");
  EXPECT_EQ(s.I, 7);
}

TEST(DecodeStrict, DuplicateKeysNameBothLines) {
  Group g;
  auto st = DecodeStrict("key: a\nlabel: b\nrules: []\n\nkey: c\n", g);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "yaml: line 5: mapping key \"key\" already defined at line 1");
  // Inside nested and raw content as well, and quoting does not make a key new.
  Node n;
  st = DecodeStrict("a:\n  - x: 1\n    'x': 2\n", n);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "yaml: line 3: mapping key \"x\" already defined at line 2");
  // Large mappings take the hashed path.
  std::string big;
  for (int i = 0; i < 50; ++i) big += "k" + std::to_string(i) + ": v\n";
  big += "k17: again\n";
  st = DecodeStrict(big, n);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "yaml: line 51: mapping key \"k17\" already defined at line 18");
}

// One field at a time: the YAML value, then what the field holds afterwards
// (compared through a small check), or the error line.
TEST(Scalars, NullKeepsScalarsAndClearsCollections) {
  // Covers "~", "null", "Null", "NULL" and a key with nothing after the colon. Scalars and the
  // nested record keep their values; the list, the optional and the map lose theirs.
  Scalars s;
  ASSERT_TRUE(DecodeStrict("s: ~\nb: null\ni:\nd: Null\nf: NULL\nr: ~\nl: ~\no: null\nm: ~\n", s));
  EXPECT_EQ(s.S, "prepared");
  EXPECT_TRUE(s.B);
  EXPECT_EQ(s.I, 7);
  EXPECT_EQ(s.D, 0.5);
  EXPECT_EQ(s.F, 0.5f);
  EXPECT_EQ(s.R, (Rule{{"title"}, {"a"}, {}}));
  EXPECT_TRUE(s.L.empty());
  EXPECT_FALSE(s.O.has_value());
  EXPECT_TRUE(s.M.empty());
  // A quoted null is a string.
  ASSERT_TRUE(DecodeStrict("s: 'null'\n", s));
  EXPECT_EQ(s.S, "null");
  ASSERT_TRUE(DecodeStrict("s: \"\"\n", s));
  EXPECT_EQ(s.S, "");
}

// A string field receives the written text, not a normalised value, so "0x10" and "1.50" survive
// intact. Quotes, escapes and block styles are still processed: the literal block keeps its
// newlines, and ">-" folds them to spaces and drops the last one.
TEST(Scalars, StringTakesTheTextOfAnyScalar) {
  struct Case {
    const char* yaml;
    const char* want;
  } cases[] = {
      {"123", "123"},       {"true", "true"},        {"0x10", "0x10"},     {"1.50", "1.50"},   {"'quoted'", "quoted"},
      {"\"a\\tb\"", "a\tb"}, {"|\n  x\n  y\n", "x\ny\n"}, {">-\n  x\n  y\n", "x y"}, {"!!str 5", "5"}, {"!foo bar", "bar"},
      {"2001-12-14", "2001-12-14"},
  };
  for (const auto& c : cases) {
    Scalars s;
    ASSERT_TRUE(DecodeStrict(std::string("s: ") + c.yaml, s)) << c.yaml;
    EXPECT_EQ(s.S, c.want) << c.yaml;
  }
}

// A bool field accepts more words than plain resolution does: "yes" resolves as a string and is
// converted because the target is bool. That is why quoted 'yes' works too, while quoted 'true' is
// refused as an ordinary string.
TEST(Scalars, BoolSpellings) {
  for (const char* t : {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "'yes'", "\"on\""}) {
    Scalars s;
    // The default is true, so it is cleared first; otherwise a decode that wrote nothing would
    // pass.
    s.B = false;
    ASSERT_TRUE(DecodeStrict(std::string("b: ") + t, s)) << t;
    EXPECT_TRUE(s.B) << t;
  }
  for (const char* f : {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF", "'n'"}) {
    Scalars s;
    ASSERT_TRUE(DecodeStrict(std::string("b: ") + f, s)) << f;
    EXPECT_FALSE(s.B) << f;
  }
  for (const char* bad : {"1", "0", "'true'", "tRUE", "yes please", "[true]"}) {
    Scalars s;
    auto st = DecodeStrict(std::string("b: ") + bad, s);
    ASSERT_FALSE(st) << bad;
    // Checks the tail alone because the tag differs with the input: "1" is an integer, "tRUE" a
    // string and "[true]" a sequence.
    EXPECT_NE(st.error().message().find("into bool"), std::string::npos) << st.error().message();
  }
}

// Underscores are skipped, and both "0o17" and a bare leading zero mean octal: 0777 is 7*64 + 7*8
// + 7 = 511. "08" has no valid octal reading and gives decimal 8. Fractions are cut toward zero,
// so -3.9 becomes -3.
TEST(Scalars, Integers) {
  struct Case {
    const char* yaml;
    std::int64_t want;
  } cases[] = {
      {"0", 0},          {"-17", -17},   {"+17", 17},          {"0x10", 16},  {"0X1f", 31},
      {"1_000", 1000},   {"0o17", 15},   {"0777", 511},        {"0b101", 5},  {"-0b101", -5},
      {"-0x_10", -16},   {"3.9", 3},     {"-3.9", -3},         {"1e3", 1000}, {"08", 8},
      {"2147483647", 2147483647},        {"-2147483648", -2147483648LL},     {"!!int 42", 42},
  };
  for (const auto& c : cases) {
    Scalars s;
    ASSERT_TRUE(DecodeStrict(std::string("i: ") + c.yaml, s)) << c.yaml;
    EXPECT_EQ(s.I, c.want) << c.yaml;
  }
  Scalars s;
  // These are the end values of each width. A double cannot represent 18446744073709551615
  // exactly, so the match also shows that no precision was lost on the way.
  ASSERT_TRUE(DecodeStrict("i64: -9223372036854775808\nu64: 18446744073709551615\nu32: 4294967295\ni8: -128\n", s));
  EXPECT_EQ(s.I64, INT64_MIN);
  EXPECT_EQ(s.U64, UINT64_MAX);
  EXPECT_EQ(s.U32, 4294967295u);
  EXPECT_EQ(s.I8, -128);
}

// The tag shows how the text resolved, separately from whether it fits the target.
// 9223372036854775808 is still an integer because it fits 64 unsigned bits, but it is too big for
// int64; 2^64 fits neither and is reported as a float. Quoted digits stay strings and are not
// converted.
TEST(Scalars, IntegerRefusals) {
  struct Case {
    const char* yaml;
    const char* err;
  } cases[] = {
      {"i: '123'", "cannot unmarshal !!str `123` into int"},
      {"i: true", "cannot unmarshal !!bool `true` into int"},
      {"i: 2147483648", "cannot unmarshal !!int `2147483648` into int"},
      {"i: -2147483649", "cannot unmarshal !!int `-2147483649` into int"},
      {"i: 1e10", "cannot unmarshal !!float `1e10` into int"},
      {"i: .nan", "cannot unmarshal !!float `.nan` into int"},
      {"i: 0x", "cannot unmarshal !!str `0x` into int"},
      {"i: 12abc", "cannot unmarshal !!str `12abc` into int"},
      {"i8: 128", "cannot unmarshal !!int `128` into int8"},
      {"u32: -1", "cannot unmarshal !!int `-1` into uint32"},
      {"u64: 18446744073709551616", "cannot unmarshal !!float `18446744073709551616` into uint64"},
      {"i64: 9223372036854775808", "cannot unmarshal !!int `9223372036854775808` into int64"},
      {"i: [1]", "cannot unmarshal !!seq into int"},
  };
  for (const auto& c : cases) {
    Scalars s;
    auto st = DecodeStrict(c.yaml, s);
    ASSERT_FALSE(st) << c.yaml;
    EXPECT_EQ(st.error().message(), std::string("yaml: unmarshal errors:\n  line 1: ") + c.err);
  }
}

// Integer spellings, including hexadecimal, are accepted for a floating-point target, and
// underscores are skipped as they are for integers.
TEST(Scalars, Floats) {
  struct Case {
    const char* yaml;
    double want;
  } cases[] = {
      {"1", 1},         {"-2", -2},   {"0x10", 16},      {"1.5", 1.5},      {".5", 0.5}, {"1.", 1},
      {"1e+06", 1e6},   {"-1E-3", -1e-3}, {"1_000.5", 1000.5}, {"+.inf", HUGE_VAL}, {"-.Inf", -HUGE_VAL},
      {"!!float 2", 2},
  };
  for (const auto& c : cases) {
    Scalars s;
    ASSERT_TRUE(DecodeStrict(std::string("d: ") + c.yaml, s)) << c.yaml;
    EXPECT_EQ(s.D, c.want) << c.yaml;
  }
  Scalars s;
  ASSERT_TRUE(DecodeStrict("d: .NaN\nf: 0.7\n", s));
  // NaN is unequal to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(s.D));
  EXPECT_EQ(s.F, 0.7f);
  // The last two inputs overflow their targets, since float ends near 3.4e38 and double near
  // 1.8e308. They are refused rather than turned into infinity.
  for (const char* bad : {"d: abc", "d: '1.5'", "d: false", "f: 1e39", "d: 1e400"}) {
    Scalars t;
    EXPECT_FALSE(DecodeStrict(bad, t)) << bad;
  }
}

// The second decode continues from the first one's result. The list {1, 2} is replaced by {5} and
// then emptied, while the map gains y beside x and later has x changed to 3 with y still present.
TEST(Scalars, ListsReplaceMapsMergeOptionalsFill) {
  Scalars s;
  ASSERT_TRUE(DecodeStrict("l: [5]\nm: {y: 2}\no: false\n", s));
  EXPECT_EQ(s.L, std::vector<int>{5});
  EXPECT_EQ(s.M, (std::map<std::string, int>{{"x", 1}, {"y", 2}}));
  EXPECT_EQ(s.O, std::optional<bool>(false));
  ASSERT_TRUE(DecodeStrict("l: []\nm: {x: 3}\n", s));
  EXPECT_TRUE(s.L.empty());
  EXPECT_EQ(s.M, (std::map<std::string, int>{{"x", 3}, {"y", 2}}));

  // The target need not be a record: a bare scalar document fills an empty optional.
  std::optional<bool> absent;
  ASSERT_TRUE(DecodeStrict("true", absent));
  EXPECT_EQ(absent, std::optional<bool>(true));
}

// Messages name container targets by element type, such as []int and map[string]int, and records
// by their own name.
TEST(Scalars, RecordsAndListsRefuseScalars) {
  Scalars s;
  auto st = DecodeStrict("r: text\nl: 5\nm: [1]\n", s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!str `text` into sample::Rule\n"
            "  line 2: cannot unmarshal !!int `5` into []int\n"
            "  line 3: cannot unmarshal !!seq into map[string]int");
  // A top-level list where a record is expected.
  Group g;
  st = DecodeStrict("- a\n", g);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into sample::Group");
}

TEST(Scalars, LongValuesAreShortenedInMessages) {
  Scalars s;
  // The text is cut to 37 characters plus "...", 40 in total, so neither the remaining letters nor
  // the newline behind them shows up.
  auto st = DecodeStrict("i: \"" + std::string(100, 'z') + "\\nq\"\n", s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `" + std::string(37, 'z') + "...` into int");
  // The YAML escape yields a real newline, which the message prints as a backslash and an n so
  // that each error stays on one line.
  st = DecodeStrict("i: \"a\\nb\"\n", s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `a\\nb` into int");
}

// The strict rule does not reach into Node members: neither the unknown "colour" key nor the
// element that is a list stops the outer decode.
TEST(RawNodes, TakenUncheckedAndDecodedLater) {
  FileConfig c;
  ASSERT_TRUE(DecodeStrict(
      "settings:\n"
      "    language: sr\n"
      "filters:\n"
      "    - key: ok\n"
      "      label: Ok\n"
      "      colour: red\n"
      "      rules: [{include: [a]}]\n"
      "    - [not, a, group]\n"
      "    - key: second\n",
      c));
  ASSERT_EQ(c.Filters.size(), 3u);
  EXPECT_EQ(c.Filters[0].kind(), NodeKind::Mapping);
  EXPECT_EQ(c.Filters[0].line(), 4);
  EXPECT_EQ(c.Filters[0].find("colour")->value(), "red");

  // Lenient: unknown keys passed over, everything else decoded.
  Group g;
  ASSERT_TRUE(DecodeNode(c.Filters[0], g));
  EXPECT_EQ(g, (Group{"ok", "Ok", {Rule{{}, {"a"}, {}}}, false, {}}));

  // Strict: the same node is refused; a failed decode changes nothing.
  Group strict;
  auto st = DecodeNodeStrict(c.Filters[0], strict);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "yaml: unmarshal errors:\n  line 6: field colour not found in type sample::Group");
  EXPECT_EQ(strict, Group{});

  // The wrong shape is a type error even without the known-fields rule.
  Group wrong;
  wrong.Key = "kept";
  EXPECT_FALSE(DecodeNode(c.Filters[1], wrong));
  EXPECT_EQ(wrong.Key, "kept");

  Group second;
  ASSERT_TRUE(DecodeNodeStrict(c.Filters[2], second));
  EXPECT_EQ(second.Key, "second");
}

// An alias appears in the tree as an ordinary node with the anchored content, so DecodeNodeStrict
// needs no special handling to turn the second "*b" into a Rule.
TEST(RawNodes, AliasesShareTheirSubtree) {
  Node n;
  ASSERT_TRUE(DecodeStrict("base: &b {include: [x], fields: [title]}\nrules: [*b, *b]\n", n));
  const Node* rules = n.find("rules");
  ASSERT_NE(rules, nullptr);
  ASSERT_EQ(rules->items().size(), 2u);
  Rule r;
  ASSERT_TRUE(DecodeNodeStrict(rules->items()[1], r));
  EXPECT_EQ(r, (Rule{{"title"}, {"x"}, {}}));
}

// A node taken from a document stays whole after the reader, the root and
// every other node of that document are gone.
TEST(RawNodes, ANodeOutlivesItsDocument) {
  Node kept;
  {
    std::string yaml = "first: {a: [1, 2]}\nsecond: &s\n  deep: [x, {y: " + std::string(200, 'z') + "}]\n";
    for (int i = 0; i < 2000; ++i) yaml += "k" + std::to_string(i) + ": *s\n";
    DocumentReader reader(yaml);
    auto root = reader.next();
    ASSERT_TRUE(root && *root);
    // The copy is made while the reader and root still exist; both are destroyed at the end of
    // this block, before the checks run.
    kept = *(*root)->find("k1999");
  }
  ASSERT_EQ(kept.kind(), NodeKind::Mapping);
  const Node* deep = kept.find("deep");
  ASSERT_NE(deep, nullptr);
  ASSERT_EQ(deep->items().size(), 2u);
  EXPECT_EQ(deep->items()[0].value(), "x");
  EXPECT_EQ(deep->items()[1].find("y")->value(), std::string(200, 'z'));
  EXPECT_EQ(deep->line(), 3);
}

// Tests plain resolution alone, without a target type. Just certain spellings count, so "nULL" and
// "-.NAN" are strings, as are digits outside their base in "0b2" and "0o8". An underscore may
// repeat inside a number but not start one, and twenty nines exceed 64 bits and become a float.
TEST(Resolve, PlainScalars) {
  struct Case {
    const char* text;
    ScalarType type;
  } cases[] = {
      {"", ScalarType::Null},        {"~", ScalarType::Null},         {"Null", ScalarType::Null},
      {"nULL", ScalarType::String},  {"TRUE", ScalarType::Bool},      {"yes", ScalarType::String},
      {"-0", ScalarType::Int},       {"0b2", ScalarType::String},     {"0o8", ScalarType::String},
      {"_1", ScalarType::String},    {"1__0", ScalarType::Int},       {"+", ScalarType::String},
      {".", ScalarType::String},     {"1.2.3", ScalarType::String},   {"1e", ScalarType::String},
      {".inf", ScalarType::Float},   {"-.NAN", ScalarType::String},   {".NaN", ScalarType::Float},
      {"0x1p3", ScalarType::String}, {"99999999999999999999", ScalarType::Float},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePlain(c.text).type, c.type) << c.text;
}

}  // namespace
}  // namespace tarvo::yamlutil
