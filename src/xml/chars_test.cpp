#include "xml/chars.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/unicode.hpp"

namespace tarvo::xml::detail {
namespace {

bool valid(std::string_view s) { return isValidUTF8(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

TEST(XMLValidUTF8, Table) {
  struct Case {
    std::string in;
    bool want;
  };
  const std::string p15 = "abcdefghijklmno";  // a block of sixteen bytes less one
  const std::vector<Case> cases = {
      {"", true},
      {"plain ASCII text longer than sixteen bytes", true},
      {"Народна скупштина је данас усвојила", true},
      {"ž€😀\U0010FFFF and some more text", true},
      {p15 + "\xD0", false},                    // a lead cut off at the end
      {p15 + "\xD0\x9D" + p15, true},            // a sequence across two blocks
      {p15 + "\xD0" + p15 + "x", false},         // the next block lacks the continuation
      {p15 + "\xE2\x80\x94" + p15, true},
      {p15 + "x\x9D" + p15, false},              // a continuation without a lead
      {"\xC0\xAF" + p15, false},                 // overlong
      {"\xC1\xBF" + p15, false},
      {"\xE0\x9F\xBF" + p15, false},
      {"\xED\xA0\x80" + p15, false},             // surrogate
      {"\xF4\x90\x80\x80" + p15, false},         // above U+10FFFF
      {"\xE2\x82x" + p15, false},
      {"\xD0\xD0\x9D" + p15, false},             // a lead followed by a lead
      {"\xFF" + p15 + p15, false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid(c.in), c.want) << testing::PrintToString(c.in);
}

// Against the character-by-character check of the text module, on pieces
// that fall at every offset of the eight-byte blocks.
TEST(XMLValidUTF8, SameAsCharacterByCharacter) {
  static const std::vector<std::string> pieces = {
      "a", "abc", " ", "\n", "\xD0\x9D", "\xD1\x8C", "\xC2\xA0", "\xC5\xBE", "\xDF\xBF", "\xE2\x80\x94",
      "\xEF\xBF\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xD0", "\x9D", "\xC0\x80", "\xC1", "\xE0\x80\x80",
      "\xED\xA0\x80", "\xF5", "\xFF", "\xE2\x80", "\xF0\x9F\x98",
  };
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> len(0, 30), pick(0, pieces.size() - 1), mostly(0, 7);
  for (int round = 0; round < 50000; ++round) {
    std::string in;
    for (std::size_t k = len(rng); k > 0; --k) {
      // Mostly valid pieces, so that long valid runs are tried too.
      in += pieces[mostly(rng) == 0 ? pick(rng) : pick(rng) % 9];
    }
    ASSERT_EQ(valid(in), text::IsValidUtf8(in)) << testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace tarvo::xml::detail
