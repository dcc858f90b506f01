/*
 * Feeds malformed, oversized and randomly mutated YAML to the reader, the strict decoder and the
 * encoder, and checks exact error text or the decoded result. Many checks go through decodeError,
 * which decodes into a bare Node so that record field types play no part; RGroup is used where
 * typed fields or the state of the target matter. Expected line numbers and alias counts follow
 * from the limits in node.hpp, so changing a limit means reworking the inputs here. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "yamlutil/yaml.hpp"

namespace tarvo::sample {

struct RRule {
  std::vector<std::string> Include, Exclude;
  template <class V>
  void yamlFields(V& v) {
    v("include", Include);
    v("exclude", Exclude, yamlutil::OmitEmpty);
  }
};

struct RGroup {
  std::string Key;
  std::vector<RRule> Rules;
  bool On = false;
  int N = 0;
  template <class V>
  void yamlFields(V& v) {
    v("key", Key);
    v("rules", Rules);
    v("on", On);
    v("n", N);
  }
};

}  // namespace tarvo::sample

namespace tarvo::yamlutil {
namespace {

using sample::RGroup;

// n must not be negative: the cast in reserve would turn it into a huge size.
std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string decodeError(std::string_view in) {
  Node n;
  auto st = DecodeStrict(in, n);
  // Success gets a marker text of its own, so a document that is wrongly accepted shows up in the
  // comparison.
  return st ? std::string("<success>") : st.error().message();
}

TEST(Reader, DocumentsOneAtATime) {
  DocumentReader r("a\n--- b\n---\n...\n");
  auto d1 = r.next();
  ASSERT_TRUE(d1 && *d1);
  EXPECT_EQ((*d1)->value(), "a");
  auto d2 = r.next();
  ASSERT_TRUE(d2 && *d2);
  EXPECT_EQ((*d2)->value(), "b");
  auto d3 = r.next();
  ASSERT_TRUE(d3 && *d3);
  // An empty document between markers still counts as one: the optional is set and the node in it
  // is null.
  EXPECT_TRUE((*d3)->isNull());
  auto end = r.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  // Asking again after the end is allowed and gives the end again.
  EXPECT_FALSE(*r.next());

  DocumentReader bad("a: 1\n--- [\n");
  ASSERT_TRUE(bad.next());
  auto e1 = bad.next();
  ASSERT_FALSE(e1);
  auto e2 = bad.next();
  ASSERT_FALSE(e2);
  EXPECT_EQ(e1.error().message(), e2.error().message());
}

TEST(Robust, NestingDepthIsBounded) {
  EXPECT_EQ(decodeError(std::string(100000, '[')), "yaml: line 1: nesting deeper than 1000 levels");
  EXPECT_NE(decodeError(std::string(100000, '{')), "<success>");
  EXPECT_EQ(decodeError(repeat("- ", 5000) + "x\n"), "yaml: line 1: nesting deeper than 1000 levels");
  std::string block;
  for (int i = 0; i < 1200; ++i) block += std::string(static_cast<std::size_t>(i), ' ') + "a:\n";
  EXPECT_EQ(decodeError(block), "yaml: line 1000: nesting deeper than 1000 levels");

  // The limit itself is accepted and can be written again.
  Node n;
  // The scalar counts as a level: 999 sequences plus x make exactly 1000.
  ASSERT_TRUE(DecodeStrict(std::string(999, '[') + "x" + std::string(999, ']'), n));
  EXPECT_EQ(n.height(), 1000);
  auto yaml = Encode(n);
  ASSERT_TRUE(yaml) << yaml.error().message();
  Node again;
  ASSERT_TRUE(DecodeStrict(*yaml, again));
  EXPECT_EQ(decodeError(std::string(1000, '[') + "x" + std::string(1000, ']')),
            "yaml: line 1: nesting deeper than 1000 levels");

  // Aliases cannot stack one deep anchor inside another.
  std::string chain = "a: &a " + std::string(600, '[') + std::string(600, ']') + "\nb: " + std::string(500, '[') +
                      "*a" + std::string(500, ']') + "\n";
  // Each part is within the limit alone, but the root mapping, 500 sequences and the 600 levels
  // behind the alias make 1101.
  EXPECT_EQ(decodeError(chain), "yaml: line 2: nesting deeper than 1000 levels");
}

TEST(Robust, AliasExpansionIsBounded) {
  std::string lol = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    lol += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) lol += (i ? ", *" : "*") + prev;
    lol += "]\n";
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(decodeError(lol), "yaml: line 6: document contains excessive aliasing");
  RGroup g;
  EXPECT_FALSE(DecodeStrict(lol, g));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // Many aliases of one large anchor add up too.
  std::string wide = "big: &big [" + repeat("x, ", 10000) + "x]\nuses: [" + repeat("*big, ", 200) + "*big]\n";
  // One big is 10,002 nodes and 20,003 bytes, so 53 aliases already pass the 1 MiB floor.
  EXPECT_EQ(decodeError(wide), "yaml: line 2: document contains excessive aliasing");

  // Ordinary use of aliases is fine.
  std::string ok = "key: k\nrules: [&r {include: [a, b]}, *r, *r]\n";
  ASSERT_TRUE(DecodeStrict(ok, g));
  EXPECT_EQ(g.Rules.size(), 3u);
}

TEST(Robust, AliasesAreWeighedByTheirSize) {
  // One node each, but 80,000 bytes each: decoded, 2.2 GB from 164 KB.
  const std::string big(80000, 'x');
  std::string wide = "key: &k " + big + "\nrules: [{include: [" + repeat("*k, ", 27999) + "*k]}]\n";
  auto start = std::chrono::steady_clock::now();
  // Only 28,000 nodes are added, far below the node limit. At 80,001 bytes an alias, the
  // fourteenth passes 1 MiB.
  EXPECT_EQ(decodeError(wide), "yaml: line 2: document contains excessive aliasing");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // Within the floor: 100 aliases of 8,000 bytes.
  const std::string mid(8000, 'x');
  std::string fine = "key: &k " + mid + "\nrules: [{include: [" + repeat("*k, ", 99) + "*k]}]\n";
  RGroup g;
  // 100 times 8,001 is 800,100 bytes, below 1,048,576.
  ASSERT_TRUE(DecodeStrict(fine, g)) << decodeError(fine);
  ASSERT_EQ(g.Rules.size(), 1u);
  EXPECT_EQ(g.Rules[0].Include.size(), 100u);
  EXPECT_EQ(g.Rules[0].Include[99], mid);

  // Above the floor the budget follows the document's size.
  std::string over = "key: &k " + mid + "\nrules: [{include: [" + repeat("*k, ", 199) + "*k]}]\n";
  // 200 aliases add 1,600,200 bytes, and four times this short text is still less than the floor.
  EXPECT_EQ(decodeError(over), "yaml: line 2: document contains excessive aliasing");
  // The trailing comment adds no nodes but lifts the stream above 1 MiB, so the budget grows to
  // over 4 MiB and the same aliases fit.
  EXPECT_TRUE(DecodeStrict(over + "# " + std::string(kMinAliasBytes, 'p') + "\n", g));

  // And nodes are still counted where the bytes would allow more: the
  // 100th alias (line 102) passes a million nodes, the bytes would allow
  // 129.
  std::string many = "big: &big [" + repeat("x, ", 10000) + "x]\nuses:\n" + repeat("  - *big\n", 200) + "# " +
                     std::string(600 << 10, 'p') + "\n";
  // 99 aliases add 990,198 nodes and the 100th makes 1,000,200. Alias k stands on line k + 2.
  EXPECT_EQ(decodeError(many), "yaml: line 102: document contains excessive aliasing");
}

TEST(Robust, BadBytes) {
  struct Case {
    std::string in;
    std::string err;
  } cases[] = {
      {"key: a\xff\n", "yaml: line 1: invalid leading UTF-8 octet"},
      {"key: a\non: true\nn: \xc3", "yaml: line 3: incomplete UTF-8 octet sequence"},
      {"key: \xed\xa0\x80\n", "yaml: line 1: invalid Unicode character"},
      {std::string("key: a\0b\n", 9), "yaml: line 1: control characters are not allowed"},
      {std::string("\0", 1), "yaml: line 1: control characters are not allowed"},
      {"key: \x01\n", "yaml: line 1: control characters are not allowed"},
      {"key: \"\\q\"\n", "yaml: line 1: found unknown escape character"},
  };
  // Key must keep its prepared value even where a valid key line comes before the bad byte, as in
  // the second case: a stream that fails to parse leaves the record untouched.
  for (const auto& c : cases) {
    RGroup g;
    g.Key = "prepared";
    auto st = DecodeStrict(c.in, g);
    ASSERT_FALSE(st) << c.in;
    EXPECT_EQ(st.error().message(), c.err);
    EXPECT_EQ(g.Key, "prepared");
  }
  // Escaped NUL bytes and a leading byte-order mark are fine.
  RGroup g;
  ASSERT_TRUE(DecodeStrict("\xef\xbb\xbfkey: \"a\\0b\"\n", g));
  EXPECT_EQ(g.Key, std::string("a\0b", 3));
}

TEST(Robust, HugeInputs) {
  std::string scalar(8 << 20, 'x');
  RGroup g;
  ASSERT_TRUE(DecodeStrict("key: " + scalar + "\n", g));
  EXPECT_EQ(g.Key.size(), scalar.size());
  auto yaml = Encode(g);
  ASSERT_TRUE(yaml);

  // Each six-character escape becomes two UTF-8 bytes, so 6 MiB of text decodes to 2 MiB.
  std::string quoted = "key: \"" + repeat("\\u00e9", 1 << 20) + "\"\n";
  ASSERT_TRUE(DecodeStrict(quoted, g));
  EXPECT_EQ(g.Key.size(), std::size_t{2} << 20);

  // One byte over the limit, in what would otherwise be a single comment.
  std::string tooBig(kMaxDocumentBytes + 1, '#');
  EXPECT_EQ(decodeError(tooBig), "yaml: document larger than 64 MiB");
}

// Mutations of a valid document: every outcome is a result, never a crash.
TEST(Robust, MutatedDocuments) {
  const std::string seed =
      "key: sport\n"
      "rules:\n"
      "    - include: [a, 'b', \"c\\n\"]\n"
      "      exclude:\n"
      "          - |-\n"
      "              x\n"
      "              y\n"
      "    - &r {include: [z]}\n"
      "    - *r\n"
      "on: yes\n"
      "n: 0x1f\n";
  const std::string alphabet = "[]{}:-?,#&*!|>'\"%@`~ \t\n\r\\0x\xff\xc3";
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(12345);
  int ok = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string s = seed;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size: inserting there appends, while erasing and replacing need
      // an existing byte and are skipped.
      std::size_t at = rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 1:
          if (at < s.size()) s.erase(at, 1);
          break;
        default:
          if (at < s.size()) s[at] = alphabet[rng() % alphabet.size()];
      }
    }
    RGroup g;
    if (DecodeStrict(s, g)) ++ok;
    Node n;
    if (DecodeStrict(s, n)) {
      auto yaml = Encode(n);
      ASSERT_TRUE(yaml) << s;
      Node back;
      ASSERT_TRUE(DecodeStrict(*yaml, back)) << s << "\n---\n" << *yaml;
      auto again = Encode(back);
      ASSERT_TRUE(again);
      // The first encoding may differ from the mutated text, but decoding and encoding it again
      // must change nothing.
      EXPECT_EQ(*again, *yaml) << s;
    }
  }
  // Guards against a loop that passes only because no mutated document decodes.
  EXPECT_GT(ok, 0);
}

}  // namespace
}  // namespace tarvo::yamlutil
