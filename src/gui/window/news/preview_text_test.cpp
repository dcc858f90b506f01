#include "gui/window/news/preview_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "gui/app/settings/language.hpp"

namespace tarvo::gui {
namespace {

TEST(PreviewText, Reflow) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "  \t ", ""},
      {"a line feed keeps the text as stored, trimmed", "  One. Two.  Three. Four.\nFive.  ", "One. Two.  Three. Four.\nFive."},
      {"six sentences, two paragraphs", "One. Two. Three. Four. Five. Six.", "One. Two. Three.\n\nFour. Five. Six."},
      {"no separator after the last sentence", "One. Two. Three.", "One. Two. Three."},
      {"white-space runs become one separator", "One.\t Two.\u00a0\u00a0Three.   Four", "One. Two. Three.\n\nFour"},
      {"dr in any case", "Ask dr. Who. Two. DR. Kim. Three. Four.", "Ask dr. Who. Two. DR. Kim.\n\nThree. Four."},
      {"npr", "Voće, npr. jabuke. Dva. Tri. Četiri.", "Voće, npr. jabuke. Dva. Tri.\n\nČetiri."},
      {"an initial", "Say J. Doe. Two. Three. Four.", "Say J. Doe. Two. Three.\n\nFour."},
      {"dotted initials", "The e.g. case. In U.S.A. now. Three. Four.", "The e.g. case. In U.S.A. now. Three.\n\nFour."},
      {"after a closing bracket", "(see it). Two. Three. Four. Five.", "(see it). Two. Three. Four.\n\nFive."},
      {"after I and a", "Me and I. Buy a. Three. Four.", "Me and I. Buy a. Three.\n\nFour."},
      {"after a number", "It was 1999. Two. Three. Four.", "It was 1999. Two. Three.\n\nFour."},
      {"a lower-case letter that is no word ends", "Point j. Two. Three. Four.", "Point j. Two. Three.\n\nFour."},
      {"closing quote after ! stays before the separator", "Wow!\"   Two? Three. Four.", "Wow!\" Two? Three.\n\nFour."},
      {"closing marks after a stop", "End.\u00bb Next.\u201d  Then.) Four.", "End.\u00bb Next.\u201d Then.)\n\nFour."},
      {"an ellipsis of dots does not end", "Wait... Two. Three. Four. Five.", "Wait... Two. Three. Four.\n\nFive."},
      {"a mark without white space after it", "a.b.c. x.y? z", "a.b.c. x.y? z"},
      {"a mark without text after it", "One.   ", "One."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatPreviewText(c.in), c.want) << c.name;
  }
}

TEST(PreviewText, AbbreviationAt) {
  struct Case {
    std::u32string c;
    std::ptrdiff_t i;
    bool want;
  };
  const Case cases[] = {
      {U".", 0, false},         {U"a,", 1, false},     {U"x..", 2, true},     {U"Dr.", 2, true},
      {U"ETC.", 3, true},       {U"sept.", 4, true},   {U"ul.", 2, true},     {U"J.", 1, true},
      {U"Ž.", 1, true},         {U"j.", 1, false},     {U"I.", 1, false},     {U"a.", 1, false},
      {U"z.", 1, false},        {U"e.g.", 3, true},    {U"u.s.a.", 5, true},  {U"ab.cd.", 5, false},
      {U"1999.", 4, false},     {U"5.", 1, false},     {U"x).", 2, true},     {U" .", 1, true},
      {U"word.", 4, false},     {U"x.", 5, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (char32_t cp : c.c) shown += static_cast<char>(cp < 128 ? cp : '?');
    EXPECT_EQ(previewAbbreviationAt(c.c, c.i), c.want) << shown << " at " << c.i;
  }
}

TEST(PreviewText, BodyPreparation) {
  setLanguage("en");
  database::FeedItem item;
  EXPECT_EQ(preparePreviewBody(false, item), "No content for this news item.");
  item.Description = "  Desc. Two. Three. Four.  ";
  EXPECT_EQ(preparePreviewBody(false, item), "Desc. Two. Three.\n\nFour.");
  item.Content = "<SCRIPT type=\"x\">\nalert(1). Yes.\n</script>";
  EXPECT_EQ(preparePreviewBody(true, item), "") << "an emptied body stays empty";
  EXPECT_EQ(preparePreviewBody(false, item), item.Content);
  item.Content = "a<script>1</script>b<Script src=x>2</script>c";
  EXPECT_EQ(preparePreviewBody(true, item), "abc") << "shortest match, one block at a time";
  setLanguage("sr");
}

TEST(PreviewText, CutAtTwentyThousandCodePoints) {
  std::string exact;
  for (int i = 0; i < 20000; ++i) exact += "é";
  previewBodyText b = cutPreviewBody(exact);
  EXPECT_FALSE(b.cut);
  EXPECT_EQ(b.shown.size(), 20000);
  EXPECT_TRUE(b.full.isEmpty());

  b = cutPreviewBody(exact + "x");
  EXPECT_TRUE(b.cut);
  EXPECT_EQ(b.shown.size(), 20001);
  EXPECT_TRUE(b.shown.endsWith(QChar(0x2026)));
  EXPECT_EQ(b.full.size(), 20001);

  // The cut text is trimmed before the ellipsis; a pair of surrogates is one code point.
  b = cutPreviewBody(std::string(19999, 'a') + " " + "bcd");
  EXPECT_EQ(b.shown, QString(19999, 'a') + QChar(0x2026));
  std::string wide;
  for (int i = 0; i < 20000; ++i) wide += "\U0001F600";
  b = cutPreviewBody(wide);
  EXPECT_FALSE(b.cut);
  EXPECT_EQ(b.shown.size(), 40000);
}

TEST(PreviewText, ExternalHTTPURL) {
  struct Case {
    const char* in;
    bool accepted;
    const char* printed;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c#d", true, "https://example.com/a?b=c#d"},
      {"  HTTP://example.com:8080/x  ", true, "http://example.com:8080/x"},
      {"javascript:alert(1)", false, ""},
      {"JavaScript://example.com/%0aalert(1)", false, ""},
      {"file:///etc/passwd", false, ""},
      {"file://host/etc/passwd", false, ""},
      {"http:///path", false, ""},
      {"http://:80/", false, ""},
      {"http:example.com", false, ""},
      {"ftp://example.com/", false, ""},
      {"//example.com/a", false, ""},
      {"/local/path", false, ""},
      {"", false, ""},
      {"http://exa mple.com/", false, ""},
  };
  for (const Case& c : cases) {
    const externalLink link = externalHTTPURL(c.in);
    EXPECT_EQ(link.accepted, c.accepted) << c.in;
    if (c.accepted) {
      EXPECT_TRUE(link.qurl.isValid()) << c.in;
      EXPECT_EQ(link.qurl.toString().toStdString(), c.printed) << c.in;
      EXPECT_EQ(link.parsed.String(), c.printed) << c.in;
    }
  }
}

}  // namespace
}  // namespace tarvo::gui
