/*
 * Checks the UTF-8 decoder and encoder and the character classes, trimming and collapsing built on
 * them, mostly with tables of byte strings and expected results. Validation and white-space
 * collapsing, which have a sixteen-byte path where SSE2 is there, are also run on random inputs
 * against plain loops that decode one character at a time. Those loops call DecodeRune themselves,
 * so they can only show that the block logic agrees with the decoder; the decoder's own
 * correctness rests on its table test. ICU serves as the reference for white space. The tests
 * share no state and can run in any order.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <random>
#include <string>
#include <vector>

namespace tarvo::text {
namespace {

TEST(TextDecodeRune, ValidAndInvalidSequences) {
  struct Case {
    // Built from a C string, so a "\0" inside a literal would end the case there and shorten the
    // input unnoticed.
    std::string in;
    char32_t cp;
    std::size_t size;
    bool valid;
  };
  // Several cases sit on both sides of a limit: F4 8F BF BF is the last code point accepted, while
  // F4 90 80 80 fails because the second byte after F4 may not exceed 8F. The literal "\xC3" "a"
  // is split because a hex escape takes every hex digit that follows it, the letter a included.
  const std::vector<Case> cases = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", U'é', 2, true},
      {"\xD0\x96", U'Ж', 2, true},
      {"\xE2\x82\xAC", U'€', 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\x80", kReplacementChar, 1, false},              // stray continuation
      {"\xC0\x80", kReplacementChar, 1, false},          // overlong NUL
      {"\xC1\xBF", kReplacementChar, 1, false},          // overlong
      {"\xE0\x80\xAF", kReplacementChar, 1, false},      // overlong 3-byte
      {"\xED\xA0\x80", kReplacementChar, 1, false},      // surrogate
      {"\xF0\x80\x80\xAF", kReplacementChar, 1, false},  // overlong 4-byte
      {"\xF4\x90\x80\x80", kReplacementChar, 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kReplacementChar, 1, false},
      {"\xFF", kReplacementChar, 1, false},
      {"\xE2\x82", kReplacementChar, 1, false},  // cut short
      {"\xC3" "a", kReplacementChar, 1, false},
  };
  for (const Case& c : cases) {
    Rune r = DecodeRune(c.in, 0);
    EXPECT_EQ(r.cp, c.cp) << c.in;
    // Size 1 for a bad sequence, whatever its length, lets a scanning loop resume at the very next
    // byte and not skip a good character.
    EXPECT_EQ(r.size, c.size) << c.in;
    EXPECT_EQ(r.valid, c.valid) << c.in;
  }
}

TEST(TextDecodeLastRune, FindsTheCharacterBeforeAnOffset) {
  // The characters end at offsets 1, 3 and 6, and the stray byte at 7.
  std::string s = "a\xC3\xA9\xE2\x82\xAC\x80";
  EXPECT_EQ(DecodeLastRune(s, 1).cp, U'a');
  EXPECT_EQ(DecodeLastRune(s, 3).cp, U'é');
  EXPECT_EQ(DecodeLastRune(s, 6).cp, U'€');
  // The backward scan passes 80, AC and 82 and stops at the lead E2 at offset 3. That decodes as
  // three bytes ending at 6, not 7, so the last byte counts as invalid by itself.
  Rune bad = DecodeLastRune(s, 7);  // stray continuation byte at the end
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.size, 1u);
  // DecodeRune sees the whole string and finds a valid euro sign at 3, but it ends at 6; only the
  // comparison with the requested end rejects it.
  EXPECT_FALSE(DecodeLastRune(s, 5).valid);  // inside the euro sign
}

TEST(TextAppendUtf8, EncodesAndReplacesNonCharacters) {
  EXPECT_EQ(EncodeUtf8(U'A'), "A");
  EXPECT_EQ(EncodeUtf8(U'đ'), "\xC4\x91");
  EXPECT_EQ(EncodeUtf8(U'€'), "\xE2\x82\xAC");
  EXPECT_EQ(EncodeUtf8(0x1F600), "\xF0\x9F\x98\x80");
  EXPECT_EQ(EncodeUtf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(EncodeUtf8(0x110000), "\xEF\xBF\xBD");
  // The values on either side of each change in encoded length, 7F/80, 7FF/800 and FFFF/10000, and
  // the largest code point.
  for (char32_t cp : {0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s = EncodeUtf8(cp);
    Rune r = DecodeRune(s, 0);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.cp, cp);
    EXPECT_EQ(r.size, s.size());
  }
}

TEST(TextIsValidUtf8, Table) {
  struct Case {
    std::string in;
    bool want;
  };
  // After this prefix the next byte lands at offset 15, the last of the first block. A two-byte
  // lead there must be carried over: in p15 + D0 9D + p15 the second block is accepted because its
  // first byte is the continuation the carry asks for.
  const std::string p15 = "abcdefghijklmno";  // a block of sixteen bytes less one
  const std::vector<Case> cases = {
      {"", true},
      {"Đorđe Ђорђе €", true},
      {"plain ASCII text longer than sixteen bytes", true},
      {"Народна скупштина је данас усвојила", true},
      {"ž€😀\U0010FFFF and some more text", true},
      {"abc\xFF", false},
      {"abcdefgh\xC5", false},                   // cut short after a run of ASCII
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
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.in), c.want) << testing::PrintToString(c.in);
}

// The block-wise check against decoding character by character, on pieces
// that fall at every offset of the sixteen-byte blocks.
TEST(TextIsValidUtf8, SameAsCharacterByCharacter) {
  auto byCharacter = [](std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      const Rune r = DecodeRune(s, i);
      if (!r.valid) return false;
      i += r.size;
    }
    return true;
  };
  // Order matters: the first nine entries are the valid one- and two-byte pieces that the `% 9`
  // below selects. A piece put in front of them would shift that choice.
  static const std::vector<std::string> pieces = {
      "a", "abc", " ", "\n", "\xD0\x9D", "\xD1\x8C", "\xC2\xA0", "\xC5\xBE", "\xDF\xBF", "\xE2\x80\x94",
      "\xEF\xBF\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xD0", "\x9D", "\xC0\x80", "\xC1", "\xE0\x80\x80",
      "\xED\xA0\x80", "\xF5", "\xFF", "\xE2\x80", "\xF0\x9F\x98",
  };
  // The fixed seed repeats the same generator output in each run, so a failure can be reproduced.
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> len(0, 30), pick(0, pieces.size() - 1), mostly(0, 7);
  for (int round = 0; round < 50000; ++round) {
    std::string in;
    for (std::size_t k = len(rng); k > 0; --k) {
      // Mostly valid pieces, so that long valid runs are tried too.
      in += pieces[mostly(rng) == 0 ? pick(rng) : pick(rng) % 9];
    }
    ASSERT_EQ(IsValidUtf8(in), byCharacter(in)) << testing::PrintToString(in);
  }
}

TEST(TextCountCodePoints, CountsEachInvalidByteOnce) {
  EXPECT_EQ(CountCodePoints(""), 0u);
  EXPECT_EQ(CountCodePoints("abc"), 3u);
  EXPECT_EQ(CountCodePoints("Ђорђе €😀"), 8u);
  // E2 82 is cut short by b, so E2 and 82 count separately: a, E2, 82, b and 80 make five.
  EXPECT_EQ(CountCodePoints("a\xE2\x82" "b\x80"), 5u);
}

TEST(TextSimpleLower, MapsCodePointsAndKeepsOrReplacesInvalidBytes) {
  EXPECT_EQ(SimpleLower("ĐORĐE Ђорђе ÀB"), "đorđe ђорђе àb");
  // The literals are split before B, which would otherwise be read as part of the hex escape.
  EXPECT_EQ(SimpleLower("A\xFF" "B\xE2\x82"), "a\xFF" "b\xE2\x82");
  // One U+FFFD for each invalid byte, not for each broken sequence: E2 82 gives two.
  EXPECT_EQ(SimpleLowerReplacingInvalid("A\xFF" "B\xE2\x82"), "a\uFFFDb\uFFFD\uFFFD");
}

TEST(TextIsBlank, OnlyUnicodeWhiteSpace) {
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \t\n\u00A0\u3000"));
  EXPECT_FALSE(IsBlank(" x "));
  EXPECT_FALSE(IsBlank("\xFF"));
}

TEST(TextIsSpace, MatchesUnicodeWhiteSpaceEverywhere) {
  // IsSpace is a list written by hand, so any difference from the linked ICU's data shows up here.
  // Surrogates are included in the sweep.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
    ASSERT_EQ(IsSpace(cp), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(cp))))
        << static_cast<unsigned>(cp);
  EXPECT_FALSE(IsSpace(0x200B));  // zero width space is not white space
  EXPECT_FALSE(IsSpace(0x110000));
}

TEST(TextCharacterClasses, FollowGeneralCategories) {
  EXPECT_TRUE(IsLetter(U'z'));
  EXPECT_TRUE(IsLetter(U'ж'));
  EXPECT_TRUE(IsLetter(U'ǅ'));  // Lt
  EXPECT_TRUE(IsLetter(U'ʰ'));  // Lm
  EXPECT_TRUE(IsLetter(U'中'));  // Lo
  EXPECT_FALSE(IsLetter(U'_'));
  EXPECT_FALSE(IsLetter(U'5'));
  EXPECT_FALSE(IsLetter(0x0301));
  // Invalid bytes decode to this character, so they never count as letters.
  EXPECT_FALSE(IsLetter(kReplacementChar));

  EXPECT_TRUE(IsDigit(U'7'));
  EXPECT_TRUE(IsDigit(U'٣'));   // Arabic-Indic three
  EXPECT_FALSE(IsDigit(U'²'));  // No, not Nd
  EXPECT_FALSE(IsDigit(U'Ⅻ'));  // Nl

  EXPECT_TRUE(IsMark(0x0301));   // combining acute
  EXPECT_TRUE(IsMark(0x030C));   // combining caron
  EXPECT_FALSE(IsMark(0x0903));  // Mc
  EXPECT_FALSE(IsMark(0x20DD));  // Me
  EXPECT_FALSE(IsMark(U'a'));
  // Above U+10FFFF the answer must come from the range check, before ICU is asked.
  EXPECT_FALSE(IsMark(0x110000));
}

TEST(TextTrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xC2\x85", "x"},                     // U+00A0, U+0085
      {"\xE3\x80\x80x\xE2\x80\xA8\xE2\x80\xAF", "x"},  // U+3000, U+2028, U+202F
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // U+200B is kept
      {" \xFF ", "\xFF"},                               // invalid byte is kept
      {" \xA0", "\xA0"},                                // a lone continuation byte is no space
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(TextCollapseSpace, JoinsPiecesWithOneSpace) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \n ", ""},
      {"a", "a"},
      {"  a \t\r\n b  c ", "a b c"},
      {"a\xC2\xA0\xC2\xA0" "b", "a b"},
      {"a\xE2\x80\x83\xE3\x80\x80" "b", "a b"},
      {"\xD0\x96 \xC5\xBE", "\xD0\x96 \xC5\xBE"},
      {" \xFF  \xC3 x", "\xFF \xC3 x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CollapseSpace(c.in), c.want) << c.in;
    // CollapseSpace copies its input and calls the in-place form, so this checks both entry points
    // on the same case.
    std::string inPlace = c.in;
    CollapseSpaceInPlace(inPlace);
    EXPECT_EQ(inPlace, c.want) << c.in;
  }
}


// The character-by-character form the byte-wise CollapseSpaceInPlace
// replaced: it must give the same result on any input.
std::string collapseByCharacter(std::string_view s) {
  std::string out;
  bool pendingSpace = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const Rune r = DecodeRune(s, i);
    if (r.valid && IsSpace(r.cp)) {
      // White space before the first piece sets nothing, and a run at the end leaves the flag set
      // but writes no blank: "  a  " gives "a".
      pendingSpace = !out.empty();
      i += r.size;
      continue;
    }
    if (pendingSpace) {
      out.push_back(' ');
      pendingSpace = false;
    }
    out.append(s.substr(i, r.size));
    i += r.size;
  }
  return out;
}

TEST(TextCollapseSpace, SameAsCharacterByCharacter) {
  // Besides real white space, the list has characters that share its lead bytes (C2 A9, E2 80 94,
  // E1 88 B4) and leads cut short. These must be copied unchanged, though the lead byte alone
  // suggests white space.
  static const std::vector<std::string> pieces = {
      " ", "  ", "\t", "\n", "\r\n", "\v", "\f", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
      "\xE2\x80\x8A", "\xE2\x80\x8B", "\xE2\x80\xA8", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
      "\xC2", "\xE2\x80", "\xE3", "\xC2\xA9", "\xE2\x80\x94", "\xE1\x88\xB4", "\xFF", "\x80", "\xA0",
      "\xF0\x9F\x98\x80", "\xED\xA0\x80", "a", "word", "Народна", "budžetu", "&nbsp;", "<p>",
  };
  // Long stretches with lone blanks, as most text is.
  static const std::vector<std::string> prose = {
      "Народна скупштина је данас усвојила закон о буџету ", "zakon o budžetu za narednu godinu",
      "lorem ipsum dolor sit amet, consectetur adipiscing elit", "x",
      "«На» — “skupština” 28°C ⁞ ’x’\nnext line\tand a tab",
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> len(0, 24), pick(0, pieces.size() - 1), pickProse(0, prose.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    // Prose and short pieces are equally likely, so block copying is interrupted at varying
    // offsets.
    for (std::size_t k = len(rng); k > 0; --k) in += rng() % 2 ? prose[pickProse(rng)] : pieces[pick(rng)];
    // The input is kept apart because the reference and the failure message still need it.
    std::string got = in;
    CollapseSpaceInPlace(got);
    ASSERT_EQ(got, collapseByCharacter(in)) << testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace tarvo::text
