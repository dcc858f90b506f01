/*
 * Checks the preparation of downloaded bodies from the outside in: first prepareXMLBody and
 * prepareHTMLBody with tables of whole bodies, then each step at its limits. The utf16 and utf32
 * helpers build encoded input from readable text, without a byte-order mark, which a test puts in
 * front when it wants one. Many inputs contain zero bytes and are therefore written with the s
 * suffix, which keeps the full length of the literal. Besides the resulting bytes, some tests
 * check whether a copy was made and whether the result is marked as valid UTF-8.
 */
#include "feedparse/internal.hpp"

#include <gtest/gtest.h>

#include "text/text.hpp"

namespace tarvo::feedparse {
namespace {

using namespace std::string_literals;

// UTF-16 or UTF-32 forms of an ASCII or BMP text.
std::string utf16(std::u16string_view s, bool littleEndian) {
  std::string out;
  for (char16_t u : s) {
    // The character Ж, U+0416, splits into 04 and 16, so it becomes 16 04 in little-endian order
    // and 04 16 in big-endian order.
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}
std::string utf32(std::u32string_view s, bool littleEndian) {
  std::string out;
  for (char32_t u : s) {
    char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                 static_cast<char>(u)};
    // b holds the bytes in big-endian order. The explicit length 4 matters, because the leading
    // zeros would otherwise end the string at once.
    out += littleEndian ? std::string{b[3], b[2], b[1], b[0]} : std::string(b, 4);
  }
  return out;
}

// In windows-1250 the four title bytes are Š, š, č and đ.
const std::string kCp1250Feed =
    "<?xml version='1.0' encoding='windows-1250'?><rss><channel><title>\x8A\x9A\xE8\xF0</title></channel></rss>";
// The version keeps its single quotes while the encoding gets double ones, because the attribute
// is replaced and the rest of the declaration is not.
const std::string kCp1250FeedAsUTF8 =
    "<?xml version='1.0' encoding=\"UTF-8\"?><rss><channel><title>Šščđ</title></channel></rss>";

TEST(PrepareXMLBody, Examples) {
  struct Case {
    const char* what;
    std::string body;
    std::string contentType;
    std::string want;
  };
  // Several rows choose bytes that reveal which step decided. C5 BE is ž in UTF-8 but Ĺľ in
  // windows-1250, so the row with an early zero byte proves that the declared label was used.
  // Where the content type names koi8-r, the expected text shows that it was not consulted.
  const Case cases[] = {
      {"empty", "", "", ""},
      {"UTF-8 mark removed, declaration names UTF-8",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><rss>ž</rss>", "",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss>ž</rss>"},
      {"UTF-8 mark removed, declaration without encoding kept", "\xEF\xBB\xBF<?xml version=\"1.0\"?><rss/>", "",
       "<?xml version=\"1.0\"?><rss/>"},
      {"pure ASCII declared ISO-8859-2 is not converted, only relabelled",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><rss>a</rss>", "text/xml; charset=koi8-r",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss>a</rss>"},
      {"windows-1250 by its declaration", kCp1250Feed, "", kCp1250FeedAsUTF8},
      {"the declaration beats the content type", kCp1250Feed, "text/xml; charset=koi8-r", kCp1250FeedAsUTF8},
      {"windows-1250 by the content type when undeclared", "<rss>\x8A\x9A</rss>", "application/rss+xml; charset=windows-1250",
       "<rss>Šš</rss>"},
      {"windows-1252 when nothing names an encoding", "<?xml version='1.0'?><rss>caf\xE9</rss>", "",
       "<?xml version='1.0'?><rss>café</rss>"},
      {"unknown declared label falls back to detection",
       "<?xml version='1.0' encoding='klingon'?><rss>\xE9</rss>", "",
       "<?xml version='1.0' encoding=\"UTF-8\"?><rss>é</rss>"},
      {"UTF-16LE without a mark", utf16(u"<?xml version='1.0' encoding='UTF-16'?><rss>Ж</rss>", true), "",
       "<?xml version='1.0' encoding=\"UTF-8\"?><rss>Ж</rss>"},
      {"UTF-16BE without a mark", utf16(u"<rss>Ж</rss>", false), "", "<rss>Ж</rss>"},
      {"UTF-16LE with its mark", "\xFF\xFE" + utf16(u"<?xml version='1.0' encoding='utf-16'?><rss>Ж</rss>", true),
       "", "<?xml version='1.0' encoding=\"UTF-8\"?><rss>Ж</rss>"},
      {"UTF-16BE with its mark", "\xFE\xFF" + utf16(u"<rss>Ж</rss>", false), "", "<rss>Ж</rss>"},
      {"UTF-32BE with its mark; a surrogate value becomes U+FFFD",
       "\0\0\xFE\xFF"s + utf32(U"<rss>\xD800Ж</rss>", false), "", "<rss>\uFFFDЖ</rss>"},
      {"UTF-32LE with its mark", "\xFF\xFE\0\0"s + utf32(U"<rss>😀</rss>", true), "", "<rss>😀</rss>"},
      {"UTF-32LE without a mark", utf32(U"<rss>ž</rss>", true), "", "<rss>ž</rss>"},
      {"UTF-32BE without a mark", utf32(U"<rss>ž</rss>", false), "", "<rss>ž</rss>"},
      {"nothing but a UTF-32 mark", "\xFF\xFE\0\0"s, "", ""},
      {"3C 00 00 00 with a length that is no multiple of 4 is not taken as UTF-16", "<\0\0\0x\0"s, "",
       "<\0\0\0x\0"s},
      {"a zero byte early in UTF-8 skips step 4: the declared label decides",
       "<?xml version='1.0' encoding='windows-1250'?><rss>\0\xC5\xBE</rss>"s, "",
       "<?xml version='1.0' encoding=\"UTF-8\"?><rss>\0Ĺľ</rss>"s},
      {"a zero byte after 512 bytes does not", "<rss>" + std::string(600, ' ') + "ž\0</rss>"s, "text/xml; charset=koi8-r",
       "<rss>" + std::string(600, ' ') + "ž\0</rss>"s},
      {"two encoding attributes are both replaced",
       "<?xml version='1.0' encoding='x' ENCODING = \"y\"?><rss/>", "",
       "<?xml version='1.0' encoding=\"UTF-8\" encoding=\"UTF-8\"?><rss/>"},
      {"an empty encoding value is replaced too", "<?xml version='1.0' encoding=''?><rss/>", "",
       "<?xml version='1.0' encoding=\"UTF-8\"?><rss/>"},
      {"only the declaration is rewritten", "<?xml encoding='koi8-r'?><rss>encoding='x'</rss>", "",
       "<?xml encoding=\"UTF-8\"?><rss>encoding='x'</rss>"},
      {"a declaration without '?>' is left alone", "<?xml version='1.0' encoding='koi8-r'", "",
       "<?xml version='1.0' encoding='koi8-r'"},
  };
  for (const Case& c : cases) {
    // The result may be a view of c.body, which outlives it because c refers to an element of the
    // table.
    const PreparedBody p = prepareXMLBody(c.body, c.contentType);
    EXPECT_EQ(p.bytes(), c.want) << c.what;
    // Marked as checked only when it is well-formed UTF-8.
    if (p.checkedUtf8()) {
      EXPECT_TRUE(text::IsValidUtf8(p.bytes())) << c.what;
    }
  }
  // UTF-8 as it came, its declaration rewritten or not, is marked.
  EXPECT_TRUE(prepareXMLBody("<rss>ž</rss>", "").checkedUtf8());
  // The declaration names koi8-r, so this result is a rewritten copy; the mark has to survive the
  // rewriting.
  EXPECT_TRUE(prepareXMLBody("<?xml version='1.0' encoding='koi8-r'?><rss>ž</rss>", "").checkedUtf8());
}

TEST(PrepareXMLBody, FallsBackToTheBodyWhenDetectionGivesNothingUsable) {
  // The declared label is unknown, and detection says UTF-8 from the first
  // 1024 bytes but the body is invalid later: the result is not valid UTF-8,
  // so the body comes back as it was, declaration untouched, for the XML
  // reader to judge.
  const std::string body = "<?xml version='1.0' encoding='klingon'?><rss>ž" + std::string(1100, 'a') + "\xFF</rss>";
  const PreparedBody p = prepareXMLBody(body, "");
  EXPECT_EQ(p.bytes(), body);
  // The result is the caller's own bytes, and without the mark the XML reader knows that they
  // still have to be checked.
  EXPECT_FALSE(p.converted());
  EXPECT_FALSE(p.checkedUtf8());
}

TEST(PrepareXMLBody, NoCopyWhenNothingChanges) {
  const std::string body = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss>ž</rss>";
  const PreparedBody p = prepareXMLBody(body, "");
  EXPECT_FALSE(p.converted());
  // Comparing addresses proves that nothing was copied: the view starts in the caller's buffer,
  // just past the three bytes of the mark.
  EXPECT_EQ(p.bytes().data(), body.data() + 3);
  // Preparing a prepared body changes nothing.
  const PreparedBody converted = prepareXMLBody(kCp1250Feed, "");
  ASSERT_TRUE(converted.converted());
  // The first pass left valid UTF-8 and encoding="UTF-8" in the declaration, so the rewriting
  // yields the same text and returns the view it was given.
  const PreparedBody again = prepareXMLBody(converted.bytes(), "");
  EXPECT_FALSE(again.converted());
  EXPECT_EQ(again.bytes(), converted.bytes());
}

TEST(PrepareHTMLBody, Examples) {
  struct Case {
    const char* what;
    std::string body;
    std::string contentType;
    std::string want;
  };
  // In the first page the XML declaration says koi8-r and stays as it is, while the text bytes are
  // read as windows-1251, in which they spell Привет. The page that is already UTF-8 ignores the
  // koi8-r of its content type.
  const Case cases[] = {
      {"empty", "", "", ""},
      {"windows-1251 by the meta prescan; the XML declaration is not read",
       "<?xml version='1.0' encoding='koi8-r'?><html><head><meta charset=\"windows-1251\"></head>"
       "<body>\xCF\xF0\xE8\xE2\xE5\xF2</body></html>",
       "text/html",
       "<?xml version='1.0' encoding='koi8-r'?><html><head><meta charset=\"windows-1251\"></head>"
       "<body>Привет</body></html>"},
      {"UTF-8 page unchanged, mark removed", "\xEF\xBB\xBF<p>ž</p>", "text/html; charset=koi8-r", "<p>ž</p>"},
      {"content type", "<p>\xE8</p>", "text/html; charset=windows-1250", "<p>č</p>"},
      {"UTF-16LE with its mark", "\xFF\xFE" + utf16(u"<p>Ж</p>", true), "", "<p>Ж</p>"},
      {"UTF-16BE without a mark", utf16(u"<p>Ж</p>", false), "", "<p>Ж</p>"},
      {"windows-1252 default", "<p>\x93q\x94</p>", "", "<p>“q”</p>"},
      {"invalid UTF-8 after the window is kept as detected (no validity test)",
       "<p>ž" + std::string(1100, 'a') + "\xFF</p>", "", "<p>ž" + std::string(1100, 'a') + "\xFF</p>"},
  };
  for (const Case& c : cases) {
    // The temporary PreparedBody lives until the end of the statement, so the view from bytes() is
    // still valid while it is compared.
    EXPECT_EQ(prepareHTMLBody(c.body, c.contentType).bytes(), c.want) << c.what;
  }
}

TEST(BodySteps, BOMs) {
  EXPECT_EQ(trimUtf8BOM("\xEF\xBB\xBFx"), "x");
  EXPECT_EQ(trimUtf8BOM("\xEF\xBB\xBF"), "");
  // Two of the three bytes are not a mark and must stay, and so must a complete mark that is not
  // at the start.
  EXPECT_EQ(trimUtf8BOM("\xEF\xBB"), "\xEF\xBB");
  EXPECT_EQ(trimUtf8BOM("x\xEF\xBB\xBF"), "x\xEF\xBB\xBF");
  for (const std::string& b : {"\xFF\xFE\0\0"s, "\0\0\xFE\xFF"s, "\xFF\xFE"s, "\xFE\xFFx"s}) EXPECT_TRUE(hasUnicodeBOM(b));
  // The UTF-8 mark is not among those recognised here, since trimUtf8BOM deals with it beforehand.
  for (const std::string& b : {""s, "\xFF"s, "\0\0\xFE"s, "\xEF\xBB\xBF"s, "<"s}) EXPECT_FALSE(hasUnicodeBOM(b));
  EXPECT_EQ(decodeUTF32BOM("\xFF\xFE\0\0"s + utf32(U"a", true)), "a");
  EXPECT_EQ(decodeUTF32BOM("\0\0\xFE\xFF"s + utf32(U"a", false)), "a");
  EXPECT_EQ(decodeUTF32BOM("\xFF\xFE\0\0" "ab"s), std::nullopt);  // rest not a multiple of 4
  EXPECT_EQ(decodeUTF32BOM("\xFF\xFE" "a\0"s), std::nullopt);     // a UTF-16 mark
  EXPECT_EQ(decodeUTF32BOM("\xFF\xFE\0"s), std::nullopt);
}

TEST(BodySteps, ZeroBytesAndGuesses) {
  EXPECT_TRUE(isASCIICompatible(""));
  // With 512 letters in front the zero byte has index 512, the first one outside the window; with
  // 511 it is the last one inside.
  EXPECT_TRUE(isASCIICompatible(std::string(512, 'a') + '\0'));
  EXPECT_FALSE(isASCIICompatible(std::string(511, 'a') + '\0'));

  EXPECT_TRUE(looksLikeUTF32(utf32(U"<rss>", true), true));
  // Read in the wrong byte order, "<" is 3C 00 00 00 with its nonzero byte in the highest place,
  // so no unit counts as ASCII.
  EXPECT_FALSE(looksLikeUTF32(utf32(U"<rss>", true), false));
  EXPECT_TRUE(looksLikeUTF32(utf32(U"<rss>", false), false));
  EXPECT_FALSE(looksLikeUTF32(utf32(U"<rss>", true) + "x", true));  // length
  EXPECT_FALSE(looksLikeUTF32("abc", true));
  // Half the units suffice; fewer do not.
  EXPECT_TRUE(looksLikeUTF32(utf32(U"aЖ", true), true));
  // Ж has two nonzero bytes and does not count, which leaves 1 of 3 units, where the case before
  // had 1 of 2.
  EXPECT_FALSE(looksLikeUTF32(utf32(U"aЖЖ", true), true));
  // Only the first 128 bytes count.
  EXPECT_TRUE(looksLikeUTF32(utf32(std::u32string(32, U'a') + std::u32string(100, U'Ж'), true), true));
  // Of the 32 units in the window 15 are ASCII, and 2 * 15 = 30 is below 32. In the case before,
  // 32 letters filled the window, so the 100 units after them had no effect.
  EXPECT_FALSE(looksLikeUTF32(utf32(std::u32string(15, U'a') + std::u32string(17, U'Ж'), true), true));

  EXPECT_TRUE(looksLikeUTF16(utf16(u"<rss>", true), true));
  EXPECT_FALSE(looksLikeUTF16(utf16(u"<rss>", true), false));
  EXPECT_TRUE(looksLikeUTF16(utf16(u"<rss>", false), false));
  EXPECT_FALSE(looksLikeUTF16("abc", true));
  // No units at all is no evidence, so empty input is refused rather than accepted as 0 of 0.
  EXPECT_FALSE(looksLikeUTF16("", true));
  EXPECT_TRUE(looksLikeUTF16(utf16(std::u16string(64, u'a') + std::u16string(200, u'Ж'), true), true));
  // The window holds 64 UTF-16 units; 31 ASCII ones give 62, just short of 64.
  EXPECT_FALSE(looksLikeUTF16(utf16(std::u16string(31, u'a') + std::u16string(200, u'Ж'), true), true));
  // The length is even, so the refusal comes from the count: ordinary ASCII text has no zero
  // bytes, and no pair looks like a UTF-16 unit.
  EXPECT_FALSE(looksLikeUTF16("plain ascii!", true));
}

TEST(BodySteps, DecodeUTF32Bytes) {
  // prepareXMLBody relies on this for a body that is nothing but a UTF-32 mark: the result is an
  // empty document, not a failed decoding that passes on to the detection.
  EXPECT_EQ(decodeUTF32Bytes("", true), "");  // a result, not absent
  EXPECT_EQ(decodeUTF32Bytes("abc", true), std::nullopt);
  EXPECT_EQ(decodeUTF32Bytes(utf32(U"a\0ž😀"s, true), true), "a\0ž😀"s);  // zero kept
  // In big-endian order these bytes are 0x110000, the first value above the Unicode range.
  EXPECT_EQ(decodeUTF32Bytes("\x00\x11\x00\x00"s, false), "\uFFFD");    // above U+10FFFF
  // In little-endian order these bytes are 0xDF00, a low surrogate.
  EXPECT_EQ(decodeUTF32Bytes("\x00\xDF\x00\x00"s, true), "\uFFFD");     // surrogate
  EXPECT_EQ(decodeUTF32Bytes("\xFF\xFF\xFF\xFF"s, true), "\uFFFD");
}

TEST(BodySteps, DecodeBOMlessUnicode) {
  EXPECT_EQ(decodeBOMlessUnicode("<\0\0"s), std::nullopt);  // shorter than 4
  EXPECT_EQ(decodeBOMlessUnicode("<rss/>"), std::nullopt);
  EXPECT_EQ(decodeBOMlessUnicode(utf32(U"<r>", true)), "<r>");
  EXPECT_EQ(decodeBOMlessUnicode(utf32(U"<r>", false)), "<r>");
  // The 16 bytes also divide into four-byte units, so the UTF-32 guesses run first. They find no
  // ASCII unit, as 3C 00 72 00 has two nonzero bytes; then 7 of the 8 UTF-16 units count.
  EXPECT_EQ(decodeBOMlessUnicode(utf16(u"<r>Ж</r>", true)), "<r>Ж</r>");
  EXPECT_EQ(decodeBOMlessUnicode(utf16(u"<r>Ж</r>", false)), "<r>Ж</r>");
  // A "<" in UTF-32 decides even when decoding then fails.
  EXPECT_EQ(decodeBOMlessUnicode("\0\0\0<\0x"s), std::nullopt);
}

TEST(BodySteps, LabelsAndDeclarations) {
  // Labels are matched without regard to case or surrounding spaces.
  EXPECT_EQ(transcodeWithLabel(" Windows-1250 ", "\x8A"), "Š");
  // WHATWG labels treat latin1 as windows-1252, where 80 is the euro sign; in true ISO-8859-1 it
  // would be a control character.
  EXPECT_EQ(transcodeWithLabel("latin1", "\x80"), "€");
  EXPECT_EQ(transcodeWithLabel("klingon", "x"), std::nullopt);
  // An invalid byte is replaced and does not make the decoding fail, so nullopt is not a sign of
  // bad input.
  EXPECT_EQ(transcodeWithLabel("utf-8", "a\xFF"), "a\uFFFD");

  struct Case {
    std::string body;
    std::string_view want;
  };
  // The two padded rows straddle the window: the declaration has 25 characters, so after 500
  // spaces it would end at 525, past the 512 bytes, while after 480 it ends at 505.
  const Case cases[] = {
      {"<?xml version='1.0' encoding='windows-1250'?>", "windows-1250"},
      {"<?xml version=\"1.0\" ENCODING = \" koi8-r \"?>", "koi8-r"},
      {"junk<?xml encoding='a'?><?xml encoding='b'?>", "a"},
      {"<?xml version='1.0' encoding=''?>", ""},
      {"<?xml version='1.0'?>", ""},
      {"<?xml version='1.0' encoding='koi8-r'", ""},                               // no "?>"
      {"<?xml version='1.0'?><r encoding='koi8-r'/>", ""},                        // outside the declaration
      {std::string(500, ' ') + "<?xml encoding='koi8-r'?>", ""},                 // "?>" beyond 512 bytes
      {std::string(480, ' ') + "<?xml encoding='koi8-r'?>", "koi8-r"},
      {"<?xml version='1.0' encoding=\"koi8-r'?>", "koi8-r"},                     // either quote closes
  };
  for (const Case& c : cases) EXPECT_EQ(declaredXMLEncoding(c.body), c.want) << c.body;
}

TEST(BodySteps, RewriteDeclaration) {
  // The bytes are copied into a string because the PreparedBody is a temporary: a returned view of
  // its buffer would dangle.
  auto rewrite = [](std::string_view s) { return std::string(rewriteXMLDeclarationEncoding(PreparedBody::view(s)).bytes()); };
  EXPECT_EQ(rewrite(""), "");
  EXPECT_EQ(rewrite("<rss/>"), "<rss/>");
  EXPECT_EQ(rewrite("<?xml version='1.0'?><rss/>"), "<?xml version='1.0'?><rss/>");
  EXPECT_EQ(rewrite("<?xml encoding='koi8-r'"), "<?xml encoding='koi8-r'");
  // No search window: the declaration may stand anywhere.
  EXPECT_EQ(rewrite(std::string(2000, ' ') + "<?xml encoding='koi8-r'?>"), std::string(2000, ' ') + "<?xml encoding=\"UTF-8\"?>");
  const PreparedBody same = rewriteXMLDeclarationEncoding(PreparedBody::view("<?xml encoding=\"UTF-8\"?><r/>"));
  // A replacement does take place here but yields the same text, and that must not cost a copy.
  EXPECT_FALSE(same.converted());
}

}  // namespace
}  // namespace tarvo::feedparse
