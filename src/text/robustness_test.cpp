// Random and adversarial inputs: nothing may crash, hang or lose track of
// the input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/text.hpp"

namespace tarvo::text {
namespace {

// Walks all tokens and checks that each one makes progress and that the
// tokens' raw bytes tile the input, but for each "</>", which gives none.
void walk(std::string_view html) {
  Tokenizer t(html);
  // The number of input bytes accounted for so far; the next token has to begin exactly here.
  std::size_t covered = 0;
  for (;;) {
    TokenType type = t.next();
    std::string_view raw = t.raw();
    // In "a</>b" the second token begins at 4 while covered is 1, and this loop moves it to 4. Any
    // other gap leaves covered behind, and the checks below fail.
    while (static_cast<std::size_t>(raw.data() - html.data()) > covered && html.substr(covered, 3) == "</>") {
      covered += 3;
    }
    if (type == TokenType::Error) {
      // The sizes cancel out, so this checks that Error begins at covered; the next line checks
      // that its raw bytes, such as an open tag, reach the end of the input.
      ASSERT_EQ(raw.data() - html.data() + raw.size(), covered + raw.size());
      ASSERT_EQ(covered + raw.size(), html.size());
      ASSERT_EQ(t.next(), TokenType::Error);
      return;
    }
    ASSERT_FALSE(raw.empty()) << "no progress at " << covered;
    ASSERT_EQ(static_cast<std::size_t>(raw.data() - html.data()), covered);
    covered += raw.size();
    (void)t.token();
  }
}

// Checks properties that need no expected text: Plain's result is already trimmed, and neither
// result has two blanks in a row.
void checkPlain(const std::string& s) {
  std::string p = Plain(s);
  ASSERT_EQ(p, TrimSpace(p));
  ASSERT_EQ(p.find("  "), std::string::npos);
  std::string pt = PlainText(s);
  ASSERT_EQ(pt.find("  "), std::string::npos);
}

std::string randomInput(std::mt19937& rng) {
  // Holds whole tags, parts of delimiters and cut-off UTF-8 sequences, so that random joins also
  // build markup that no single piece contains, such as "<!" and two "-" opening a comment.
  static const std::vector<std::string> pieces = {
      "<", "</", ">", "/>", "<!--", "-->", "--!>", "-", "!", "?", "<!", "<?", "<!DOCTYPE ",
      "&", "&amp", "&amp;", "&#", "&#x", "&#x1F600;", "&#99999999;", "&not", "&notin;",
      "=", "'", "\"", " ", "\t", "\r", "\n", std::string(1, '\0'), "\xFF", "\xC3", "\xE2\x82",
      "\xC2\xA0", "a", "B", "1", "<a href=", "<b>", "</b>", "<script>", "</script>", "<!--<script>",
      "<style/>", "<style>", "</style>", "<title>", "</title>", "<svg>", "</svg>", "<plaintext>",
      "<textarea>", "Ђорђе", "Č", "C\xCC\x8C", "\xCC\x81",
  };
  std::uniform_int_distribution<std::size_t> len(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s;
  for (std::size_t n = len(rng), i = 0; i < n; ++i) {
    // About one pick in eight is a random byte, which brings in values that the pieces lack.
    if (rng() % 8 == 0) s.push_back(static_cast<char>(byte(rng)));
    else s += pieces[pick(rng)];
  }
  return s;
}

TEST(TextRobustness, RandomInputs) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    std::string s = randomInput(rng);
    SCOPED_TRACE(testing::Message() << "input #" << i);
    walk(s);
    checkPlain(s);
    (void)UnescapeString(s);
    (void)Normalize(s, false, false);
    (void)Normalize(s, true, false);
    (void)Normalize(s, false, true);
    (void)Normalize(s, true, true);
    // Fold is held to valid output only for valid input, since randomInput also makes broken
    // UTF-8.
    if (IsValidUtf8(s)) {
      ASSERT_TRUE(IsValidUtf8(Fold(s))) << s;
    }
    (void)CollapseSpace(s);
    (void)TrimSpace(s);
  }
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) s.append(piece);
  return s;
}

TEST(TextRobustness, LargeAdversarialInputs) {
  // Many of these repeat an opening that never finishes. Scanning to the end again from each of 1
  // << 20 openings would take around 2^39 steps, so quadratic work shows up as a hang; no time
  // limit is asserted.
  const std::vector<std::string> inputs = {
      repeat("<", 4 << 20),
      repeat("</", 1 << 20),
      repeat("<a", 1 << 20),
      repeat("&", 1 << 20),
      repeat("&#", 1 << 20),
      repeat("&amp", 1 << 20),
      "&" + repeat("a", 1 << 20),
      "&#" + repeat("9", 1 << 20),
      repeat("<!--", 1 << 19),
      repeat("<!--<script>", 1 << 18),
      "<script>" + repeat("<!--<script>--></script>", 1 << 16),
      "<style>" + repeat("</styl", 1 << 18),
      repeat("<svg>", 1 << 18) + "x" + repeat("</svg>", 1 << 18),
      repeat("<div><span>", 1 << 17) + "deep",
      "<a " + repeat("b ", 1 << 20) + ">",
      "<a b='" + repeat("x", 1 << 20),
      repeat(std::string(1, '\0'), 1 << 20),
      repeat("\xFF\xC3", 1 << 20),
      repeat("\xC2\xA0 \t", 1 << 19),
      repeat("C\xCC\x8C", 1 << 19),
      repeat("\xCC\x81", 1 << 19),
  };
  for (const std::string& s : inputs) {
    SCOPED_TRACE(testing::Message() << "input of " << s.size() << " bytes: " << s.substr(0, 24));
    walk(s);
    checkPlain(s);
    (void)Fold(s);
    (void)Normalize(s, true, true);
  }
  // The start tags raise the depth to 262144 and the same number of end tags brings it back to 0,
  // so "x" is dropped and "y" kept. A single miscount would lose "y" or let "x" through.
  EXPECT_EQ(Plain(repeat("<svg>", 1 << 18) + "x" + repeat("</svg>", 1 << 18) + "y"), "y");
  EXPECT_EQ(Plain(repeat("<div><span>", 1 << 17) + "deep"), "deep");
}

}  // namespace
}  // namespace tarvo::text
