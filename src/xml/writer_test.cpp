/*
 * Checks the escaping and the writer against exact expected strings. The escape table covers
 * special characters, control characters and malformed UTF-8; the layout tests compare whole
 * documents, so each line end and indent counts. The error test runs small call sequences and
 * compares messages, and the last test passes the writer's output through the reader.
 */
#include "xml/xml.hpp"

#include <gtest/gtest.h>


namespace tarvo::xml {
namespace {

TEST(XmlEscape, Table) {
  // Strings rather than char pointers, because one input holds a NUL byte and needs its length
  // given.
  struct Case {
    std::string in, want;
  };
  // The number of U+FFFD tells two paths apart: U+FFFE decodes as one character outside the XML
  // range and gives one, while the three bytes of a surrogate do not decode and give one each.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
      {"\"q\" 'a'", "&#34;q&#34; &#39;a&#39;"},
      {"t\tl\nc\r", "t&#x9;l&#xA;c&#xD;"},
      {"čćžšđ ЖЂ 😀", "čćžšđ ЖЂ 😀"},
      {std::string("nul\0x", 5), "nul\uFFFDx"},
      {"\x01\x1F\x7F", "\uFFFD\uFFFD\x7F"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\uFFFD\uFFFD"},  // U+FFFE, U+FFFF
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},        // a surrogate: three invalid bytes
      {"bad \xC3 end", "bad \uFFFD end"},
      {"\xFF\xFE", "\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Escape(c.in), c.want) << c.in;
}

TEST(XmlWriter, LayoutWithIndent) {
  Writer w("", "  ");
  w.start("rss", {{"version", "2.0"}});
  w.start("channel");
  w.element("title", "tarvo");
  w.element("link", "http://e/");
  w.start("item");
  w.element("title", "");
  w.start("guid", {{"isPermaLink", "false"}});
  w.text("tag:1");
  w.end();
  // Closes the item. The end of guid has cleared indentedIn_, so this end tag gets its own line,
  // whereas the next item has no child and closes directly after its start tag.
  w.end();
  w.start("item");
  w.end();
  w.end();
  w.end();
  auto out = w.finish();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out,
            "<rss version=\"2.0\">\n"
            "  <channel>\n"
            "    <title>tarvo</title>\n"
            "    <link>http://e/</link>\n"
            "    <item>\n"
            "      <title></title>\n"
            "      <guid isPermaLink=\"false\">tag:1</guid>\n"
            "    </item>\n"
            "    <item></item>\n"
            "  </channel>\n"
            "</rss>");
}

TEST(XmlWriter, PrefixAndEscapedAttributes) {
  // The prefix begins every line, the first included, and comes before the indentation.
  Writer w("> ", "\t");
  w.start("opml", {{"version", "2.0"}});
  w.start("body");
  w.start("outline", {{"text", "A & \"B\"\n"}, {"xmlUrl", "http://e/?a=1&b=2"}});
  w.end();
  w.end();
  w.end();
  EXPECT_EQ(*w.finish(),
            "> <opml version=\"2.0\">\n"
            "> \t<body>\n"
            "> \t\t<outline text=\"A &amp; &#34;B&#34;&#xA;\" xmlUrl=\"http://e/?a=1&amp;b=2\"></outline>\n"
            "> \t</body>\n"
            "> </opml>");
}

TEST(XmlWriter, NoIndentMeansOneLine) {
  Writer w("", "");
  w.start("a");
  w.element("b", "x<y");
  w.start("c");
  w.end();
  w.end();
  EXPECT_EQ(*w.finish(), "<a><b>x&lt;y</b><c></c></a>");
}

// Text does not count as a child: the end tag of a moves to its own line only because of b. The
// line break before b becomes part of a's mixed content.
TEST(XmlWriter, TextBeforeChildren) {
  Writer w("", "  ");
  w.start("a");
  w.text("t");
  w.element("b", "u");
  w.end();
  EXPECT_EQ(*w.finish(), "<a>t\n  <b>u</b>\n</a>");
}

TEST(XmlWriter, Errors) {
  struct Case {
    const char* name;
    void (*build)(Writer&);
    std::string want;
  };
  // "left open" closes b only, so the message names a, the innermost element still open. In "first
  // error wins" the later start("") returns before its name is checked.
  const Case cases[] = {
      {"empty name", [](Writer& w) { w.start(""); }, "xml: invalid element name \"\""},
      {"name with a blank", [](Writer& w) { w.start("a b"); }, "xml: invalid element name \"a b\""},
      {"name starting with a digit", [](Writer& w) { w.start("1a"); }, "xml: invalid element name \"1a\""},
      {"bad attribute name", [](Writer& w) { w.start("a", {{"x=", "1"}}); },
       "xml: invalid attribute name \"x=\" in <a>"},
      {"end without start", [](Writer& w) { w.end(); }, "xml: end tag without an open element"},
      {"text outside", [](Writer& w) { w.text("x"); }, "xml: text outside the root element"},
      {"left open", [](Writer& w) { w.start("a"); w.start("b"); w.end(); }, "xml: element <a> not closed"},
      {"second root", [](Writer& w) { w.element("a", ""); w.element("b", ""); }, "xml: second root element <b>"},
      {"first error wins", [](Writer& w) { w.end(); w.start(""); }, "xml: end tag without an open element"},
  };
  for (const Case& c : cases) {
    // Each case needs a new writer, since an error stays with its writer.
    Writer w("", "  ");
    c.build(w);
    auto out = w.finish();
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().message(), c.want) << c.name;
  }
}

TEST(XmlWriter, OutputReadsBack) {
  // Includes CR LF, which a reader would normalise if it stood literally; written as &#xD;&#xA; it
  // comes back unchanged. Only the control byte and the lone \xC3 are lost, each becoming U+FFFD.
  const std::string awkward = "a&b <c> \"d\" 'e'\tf\ng\r\nh \x01 \xC3 ž";
  Writer w("", "  ");
  w.start("r", {{"v", awkward}});
  w.element("t", awkward);
  w.end();
  auto out = w.finish();
  ASSERT_TRUE(out);
  Reader r(*out);
  ASSERT_EQ(*r.next(), Token::StartElement);
  const std::string cleaned = "a&b <c> \"d\" 'e'\tf\ng\r\nh \uFFFD \uFFFD ž";
  // Read before the following next(), which ends the life of attribute views.
  EXPECT_EQ(r.attr("v"), cleaned);
  ASSERT_EQ(*r.next(), Token::CharData);  // the indentation
  ASSERT_EQ(*r.next(), Token::StartElement);
  // Collects the text of t, which was written from the same string as the attribute, so both must
  // come back equal.
  EXPECT_EQ(*r.charData(), cleaned);
}

}  // namespace
}  // namespace tarvo::xml
