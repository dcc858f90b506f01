/*
 * Small SVG documents are assembled from a shared opening tag and given to ValidateSVG, whose
 * outcome is compared as text, with an empty string for success. The tests follow the validator's
 * order: raw size and tag count, XML reading, references and declarations, then dimensions, though
 * they are grouped by topic. RenderSVG and formatG are tested on their own at the end. Because the
 * validator stops at its first error, a document meant to fail one check has to pass those before
 * it.
 */
#include <gtest/gtest.h>

#include <string>

#include <QColor>

#include "imageutil/imageutil.hpp"
#include "imageutil/internal.hpp"

namespace tarvo::imageutil {
namespace {

// Turns success into "", so one comparison covers both the outcome and the message.
std::string errorOf(const Status& st) { return st ? std::string() : st.error().message(); }

// The tag is left open so that each test can add its own attributes and the closing bracket.
const std::string kOpen = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")";

// A valid SVG of exactly `size` bytes, padded in a comment.
std::string paddedSVG(std::size_t size) {
  // The padding is what remains after head and tail, so size must be at least their combined
  // length, or the unsigned subtraction wraps. The filler holds no "<" and leaves the tag count
  // alone.
  std::string head = kOpen + R"( width="32" height="32"><!--)", tail = "--></svg>";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A valid SVG with exactly `n` "<" characters.
std::string taggedSVG(std::size_t n) {
  std::string s = kOpen + R"( viewBox="0 0 1 1">)";
  // The root's opening and closing tags account for two, and each empty g adds one: n = 5 appends
  // three. Any n below 2 still gives two.
  for (std::size_t i = 2; i < n; ++i) s += "<g/>";
  return s + "</svg>";
}

// Both limits are inclusive: the exact maximum passes and one more fails.
TEST(ImageutilSVG, SizeLimits) {
  EXPECT_EQ(errorOf(ValidateSVG(paddedSVG(kMaxSVGBytes))), "");
  auto st = ValidateSVG(paddedSVG(kMaxSVGBytes + 1));
  EXPECT_EQ(errorOf(st), "image dimensions exceed the safe limit: svg too large");
  EXPECT_TRUE(Is(st.error(), ErrImageTooLarge()));

  // Bytes are checked before tags, so this document must stay under the byte limit for the tag
  // limit to be the one tested.
  EXPECT_EQ(errorOf(ValidateSVG(taggedSVG(kMaxSVGTags))), "");
  st = ValidateSVG(taggedSVG(kMaxSVGTags + 1));
  EXPECT_EQ(errorOf(st), "image dimensions exceed the safe limit: svg too complex");
  EXPECT_TRUE(Is(st.error(), ErrImageTooLarge()));
}

TEST(ImageutilSVG, Dimensions) {
  struct Case {
    std::string attrs, want;
  };
  const std::string invalid = "invalid svg dimensions";
  // Width and height attributes are consulted only for a view box side that is zero or absent.
  // Thus "0 0 0 10" fails for lack of a width attribute, and -1 fails without any fallback. 1e999
  // overflows to infinity and is refused as not finite. A size error prints width and height even
  // if the origin is at fault, so an x of -1000001 reports 10x10.
  const Case cases[] = {
      {R"(viewBox="0 0 16 16")", ""},
      {R"(viewBox="-5,-5, 10,10")", ""},
      {R"(width="32" height="32")", ""},
      {R"(width="32px" height="2.5em")", ""},
      {R"(width="100%" height="100%")", ""},
      {R"(viewBox="0 0 0 0" width="8" height="8")", ""},
      {R"(viewBox="0 0 1000000 1000000")", ""},
      {R"(viewBox="1000000 -1000000 1 1")", ""},
      {"", invalid},
      {R"(width="32")", invalid},
      {R"(viewBox="0 0 0 10")", invalid},
      {R"(viewBox="0 0 -1 10")", invalid},
      {R"(viewBox="0 0 10")", invalid},
      {R"(viewBox="0 0 10 10 10")", invalid},
      {R"(viewBox="0 0 inf 10")", invalid},
      {R"(viewBox="0 0 nan 10")", invalid},
      {R"(viewBox="0 0 1e999 10")", invalid},
      {R"(viewBox="0 0 ten 10")", invalid},
      {R"(width="wide" height="32")", invalid},
      {R"(viewBox="0 0 2000000 10")", "image dimensions exceed the safe limit: 2e+06x10"},
      {R"(viewBox="0 0 1000000.5 0.25")", "image dimensions exceed the safe limit: 1.0000005e+06x0.25"},
      {R"(viewBox="-1000001 0 10 10")", "image dimensions exceed the safe limit: 10x10"},
      {R"(viewBox="0 1e7 10 10")", "image dimensions exceed the safe limit: 10x10"},
  };
  for (const auto& c : cases) {
    std::string doc = kOpen + " " + c.attrs + "><rect/></svg>";
    EXPECT_EQ(errorOf(ValidateSVG(doc)), c.want) << c.attrs;
  }
}

TEST(ImageutilSVG, NotXML) {
  // The last three documents have a valid size, so their failure must come from the XML: a
  // mismatched end tag, an HTML entity unknown to plain XML, and an entity declared in the DTD,
  // which is refused as well.
  for (std::string doc : {std::string(), std::string("<svg"), std::string("<svg width='1' height='1'><g></svg>"),
                          std::string("<svg width='1' height='1'>&nbsp;</svg>"),
                          std::string("<!DOCTYPE svg [<!ENTITY a 'x'>]><svg width='1' height='1'>&a;</svg>")}) {
    EXPECT_FALSE(ValidateSVG(doc).has_value()) << doc;
  }
}

TEST(ImageutilSVG, ExternalReferencesAreRefused) {
  struct Case {
    std::string body, want;
  };
  const std::string ext = "svg references an external resource: ";
  // Only href on image and use elements is checked, so the link on the a element passes. The
  // attribute matches by local name under whatever prefix. Spaces and letter case before "data:"
  // are tolerated, while an empty href is refused because it starts with neither "#" nor "data:".
  const Case cases[] = {
      {R"(<image href="#icon"/>)", ""},
      {R"(<image xlink:href="data:image/png;base64,iVBORw0KGgo="/>)", ""},
      {R"(<image href=" DATA:image/png;base64,AAAA"/>)", ""},
      {R"(<use xlink:href="#a"/><a href="https://example.com/">x</a>)", ""},
      {R"(<image href="/etc/passwd"/>)", ext + "\"/etc/passwd\""},
      {R"(<image xlink:href="file:///home/u/secret.png"/>)", ext + "\"file:///home/u/secret.png\""},
      {R"(<g><g><image xlink:href="pic.png"/></g></g>)", ext + "\"pic.png\""},
      {R"(<use href="other.svg#a"/>)", ext + "\"other.svg#a\""},
      {R"(<image href="https://tracker.example/x.png"/>)", ext + "\"https://tracker.example/x.png\""},
      {R"(<image other:href="x.png" xmlns:other="urn:x"/>)", ext + "\"x.png\""},
      {R"(<image href=""/>)", ext + "\"\""},
  };
  for (const auto& c : cases) {
    std::string doc = kOpen + R"( viewBox="0 0 16 16">)" + c.body + "</svg>";
    EXPECT_EQ(errorOf(ValidateSVG(doc)), c.want) << c.body;
  }

  // The style sheet instruction also begins with "<?xml", but the hyphen after it keeps it from
  // counting as a second XML declaration.
  std::string pi = R"(<?xml version="1.0"?><?xml-stylesheet type="text/css" href="/home/u/x.css"?>)" + kOpen +
                   R"( viewBox="0 0 16 16"/>)";
  EXPECT_EQ(errorOf(ValidateSVG(pi)), ext + "xml-stylesheet");
  // The scan covers the whole text, so an instruction inside the root is found too.
  std::string inner = kOpen + R"( viewBox="0 0 16 16"><?xml-stylesheet href="x.css"?></svg>)";
  EXPECT_EQ(errorOf(ValidateSVG(inner)), ext + "xml-stylesheet");

  // A DTD default would give the image an href after the check.
  std::string attlist = R"(<!DOCTYPE svg [<!ATTLIST image href CDATA "/etc/passwd">]>)" + kOpen +
                        R"( viewBox="0 0 16 16"><image/></svg>)";
  // The image element carries no href of its own, so the reader accepts it and just the text scan
  // can refuse the document.
  EXPECT_EQ(errorOf(ValidateSVG(attlist)), "svg declares attribute defaults");

  // UTF-16 documents are scanned after conversion.
  std::string utf8 = R"(<?xml-stylesheet href="x.css"?><svg viewBox="0 0 1 1"/>)";
  // FF FE marks little-endian UTF-16. Each ASCII character becomes its byte followed by zero ("<"
  // is 3C 00), so the raw bytes never spell the markup and the converted text has to be searched.
  std::string utf16 = "\xFF\xFE";
  for (char c : utf8) utf16 += std::string{c, '\0'};
  EXPECT_EQ(errorOf(ValidateSVG(utf16)), ext + "xml-stylesheet");

  // A declared encoding is decoded as the reader decodes it: in ISO-2022-JP
  // the escape ESC "(B" is no text, so the markup is there once decoded.
  const std::string jp = R"(<?xml version="1.0" encoding="iso-2022-jp"?>)";
  const std::string body = kOpen + R"( viewBox="0 0 16 16"><image/></svg>)";
  // The first two hide the markup behind an escape sequence. The next two show that ordinary text
  // in a declared encoding is still accepted, such as the single byte e9 in ISO-8859-1. The last
  // has one declaration inside a comment, which still counts towards the two.
  const struct {
    std::string doc, want;
  } declared[] = {
      {jp + "<?xml-st\x1b(Bylesheet href=\"http://x.example/a.css\"?>" + body, ext + "xml-stylesheet"},
      {jp + "<!DOCTYPE svg [<!ATT\x1b(BLIST image href CDATA \"/etc/passwd\">]>" + body,
       "svg declares attribute defaults"},
      {R"(<?xml version="1.0" encoding="iso-8859-1"?>)" + kOpen + " viewBox=\"0 0 16 16\"><title>caf\xe9</title></svg>",
       ""},
      {jp + kOpen + " viewBox=\"0 0 16 16\"><title>\x1b$B$3$s\x1b(B</title></svg>", ""},
      {"<!-- <?xml version=\"1.0\"?> -->" + jp + body, "svg has more than one XML declaration"},
  };
  for (const auto& c : declared) EXPECT_EQ(errorOf(ValidateSVG(c.doc)), c.want) << c.doc;
}

// RenderSVG hands the renderer's sizes to the pick and draws at the picked
// size: a red square fills the image whatever the picked size, and the
// document's transparent rest stays transparent.
TEST(ImageutilSVG, RenderSVGDrawsAtThePickedSize) {
  // The view box is twice the default size, so the two reported sizes cannot be confused. The
  // square covers its left half.
  const std::string square = kOpen + R"( width="20" height="10" viewBox="0 0 40 20">)"
                                     R"(<rect x="0" y="0" width="20" height="20" fill="#ff0000"/></svg>)";
  struct Case {
    // The picks keep the 2:1 shape of the view box, so red fills exactly the left half: columns 0
    // and 1 at 4x2, column 0 alone at 2x1. The last column must stay clear.
    QSize picked;
  } cases[] = {{QSize(40, 20)}, {QSize(4, 2)}, {QSize(2, 1)}};
  for (const Case& c : cases) {
    SVGSizes seen;
    auto image = RenderSVG(square, [&](const SVGSizes& sizes) {
      seen = sizes;
      return c.picked;
    });
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(seen.viewBox, QSizeF(40, 20));
    EXPECT_EQ(seen.defaultSize, QSize(20, 10));
    EXPECT_EQ(image->size(), c.picked);
    // QColor built from a pixel value ignores alpha, so this compares just the colour.
    EXPECT_EQ(QColor(image->pixel(0, 0)), QColor(255, 0, 0)) << c.picked.width();
    EXPECT_EQ(qAlpha(image->pixel(c.picked.width() - 1, 0)), 0) << c.picked.width();
  }

  auto empty = RenderSVG(square, [](const SVGSizes&) { return QSize(0, 5); });
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "the document has no size");
  // The pick would return a usable size, so the error shows that validity is judged before it
  // matters.
  auto unreadable = RenderSVG("<svg", [](const SVGSizes&) { return QSize(5, 5); });
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "the document cannot be drawn");
}

TEST(ImageutilSVG, FormatG) {
  struct Case {
    double v;
    const char* want;
  };
  // The form changes at exponents -4 and 6: 0.0001 and 123456 stay plain, 1e-05 and 1.234567e+06
  // do not. 999999.5 has exponent 5 and keeps all its digits, where a six-digit %g would round it
  // to 1e+06.
  const Case cases[] = {{10, "10"},          {0.25, "0.25"},       {2e6, "2e+06"},          {123456, "123456"},
                        {1234567, "1.234567e+06"}, {1e-5, "1e-05"}, {0.0001, "0.0001"},      {-3.5, "-3.5"},
                        {1e21, "1e+21"},     {999999.5, "999999.5"}};
  for (const auto& c : cases) EXPECT_EQ(formatG(c.v), c.want) << c.v;
}

}  // namespace
}  // namespace tarvo::imageutil
