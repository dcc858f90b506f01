/*
 * Checks the ASCII helpers at their edges: characters beside the letter ranges, bytes of 0x80 and
 * above, empty strings, and lengths around the eight-byte steps of IsAscii.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::text {
namespace {

TEST(TextAscii, CaseMappingLeavesOtherBytes) {
  // @ [ ` { stand right beside A, Z, a and z, so an off-by-one range would change them.
  EXPECT_EQ(AsciiLower("Content-Type: TEXT/Html; Ж \xC3\x89\xFF@[`{"), "content-type: text/html; Ж \xC3\x89\xFF@[`{");
  std::string s = "ABC-xyz";
  AsciiLowerInPlace(s);
  EXPECT_EQ(s, "abc-xyz");
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(AsciiLower(ch), c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : ch) << c;
    EXPECT_EQ(IsAsciiLetter(ch), (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << c;
  }
}

TEST(TextAscii, ComparisonsIgnoreOnlyAsciiCase) {
  EXPECT_TRUE(AsciiEqualFold("User-Agent", "user-AGENT"));
  EXPECT_TRUE(AsciiEqualFold("", ""));
  EXPECT_FALSE(AsciiEqualFold("gzip", "gzip "));
  EXPECT_FALSE(AsciiEqualFold("\xC3\x89", "\xC3\xA9"));  // É and é differ
  // 0x40 and 0x60 differ only in the bit that separates letter cases, yet neither is a letter.
  EXPECT_FALSE(AsciiEqualFold("@", "`"));
  EXPECT_TRUE(AsciiStartsWithFold("<?XmL ", "<?xml"));
  EXPECT_TRUE(AsciiStartsWithFold("abc", ""));
  EXPECT_FALSE(AsciiStartsWithFold("<?x", "<?xml"));
}

TEST(TextAscii, TrimsOnlyAsciiWhiteSpace) {
  EXPECT_EQ(TrimAsciiSpace(" \t\r\n\fa b\f\n"), "a b");
  EXPECT_EQ(TrimAsciiSpace("\va\v"), "\va\v");  // vertical tab is not HTML white space
  EXPECT_EQ(TrimAsciiSpace("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
  EXPECT_EQ(TrimAsciiSpace("  "), "");
}

TEST(TextAscii, IsAsciiLooksAtEveryByte) {
  EXPECT_TRUE(IsAscii(""));
  EXPECT_TRUE(IsAscii("seventeen letters"));
  // Sixteen bytes, so the bad one ends the second eight-byte step.
  EXPECT_FALSE(IsAscii("sixteen letters\x80"));
  EXPECT_FALSE(IsAscii("\xFFseventeen letters"));
}

}  // namespace
}  // namespace tarvo::text
