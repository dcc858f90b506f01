/*
 * Checks the pull reader in tarvo::xml by reading small documents and comparing what comes out
 * with written expectations. Most tests go through tables: runTable passes each document to dump,
 * which drains a Reader into one string, so tokens, namespaces, decoded text and the final error
 * are compared together. Tests of reader state, such as depth, skipping, inner markup and repeated
 * errors, drive a Reader by hand, and there the order of calls is part of what is checked. One
 * randomised test builds documents from pieces with known meanings and computes the expected
 * result beside them. Error expectations include the position, so changing a table document can
 * shift the line or column its expected string must name.
 */
#include "xml/xml.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/text.hpp"

namespace tarvo::xml {
namespace {

// The token stream in a compact form: <{ns}name {ns}attr="v">, "text",
// </{ns}name>; an error ends it as "!message".
std::string dump(std::string_view doc, ReaderOptions options = {}) {
  // The reader gets a view of the document, so the caller's string has to live until dump returns.
  // The result is a string of its own, which is why passing a temporary is fine.
  Reader r(doc, options);
  std::string out;
  // A name without a namespace is written bare. Otherwise the namespace comes first in braces, so
  // local name entry in urn:atom becomes {urn:atom}entry.
  auto name = [&](std::string_view space, std::string_view local) {
    return space.empty() ? std::string(local) : "{" + std::string(space) + "}" + std::string(local);
  };
  // The bound turns a reader that keeps yielding tokens without reaching End into a failed
  // comparison ending in "!runaway" instead of a hanging test. A document with more tokens than
  // this cannot be checked through dump.
  for (int guard = 0; guard < 100000; ++guard) {
    auto t = r.next();
    // Tokens read before the error stay in the result, so an expectation also fixes how far
    // reading got. For "<a><b></a>" it is "<a><b>" followed by the message.
    if (!t) return out + "!" + t.error().message();
    switch (*t) {
      case Token::StartElement:
        out += "<" + name(r.space(), r.local());
        // Attributes are written in the order the reader lists them, so the expectations depend on
        // that order as well as on the values.
        for (const Attr& a : r.attrs()) out += " " + name(a.space, a.local) + "=\"" + std::string(a.value) + "\"";
        out += ">";
        break;
      case Token::EndElement: out += "</" + name(r.space(), r.local()) + ">"; break;
      // Each CharData token gets its own pair of quotes, which makes token boundaries visible:
      // "x""y" is two tokens, "xy" is one. Quotes inside the text are not escaped.
      case Token::CharData: out += "\"" + std::string(r.text()) + "\""; break;
      case Token::End: return out;
    }
  }
  return out + "!runaway";
}

// One row of a table: doc is the input and want is the exact dump of it. The name is used only to
// identify the row when the comparison fails.
struct Case {
  const char* name;
  std::string doc;
  std::string want;
};

// EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after one fails, so a single run
// shows every broken case in the table.
void runTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(dump(c.doc), c.want) << c.name;
}

// The xmlns declarations are absent from the expected attributes: they only set bindings. They
// take effect for the very tag that carries them, so in <m:r xmlns:m='urn:m'/> the element itself
// is already in urn:m.
TEST(XmlReader, NamespacesAndLocalNames) {
  runTable({
      {"no namespace", "<a x='1'><b/></a>", "<a x=\"1\"><b></b></a>"},
      {"default namespace applies to elements, not attributes",
       "<feed xmlns='urn:atom' a='1'><entry/></feed>",
       "<{urn:atom}feed a=\"1\"><{urn:atom}entry></{urn:atom}entry></{urn:atom}feed>"},
      {"prefixed element and attribute",
       "<r xmlns:m='urn:m'><m:content m:url='u' url='v'/></r>",
       "<r><{urn:m}content {urn:m}url=\"u\" url=\"v\"></{urn:m}content></r>"},
      {"inner declaration shadows outer and ends with its element",
       "<r xmlns:p='urn:1'><p:a xmlns:p='urn:2'><p:b/></p:a><p:c/></r>",
       "<r><{urn:2}a><{urn:2}b></{urn:2}b></{urn:2}a><{urn:1}c></{urn:1}c></r>"},
      {"default namespace undeclared again",
       "<r xmlns='urn:x'><a xmlns=''><b/></a><c/></r>",
       "<{urn:x}r><a><b></b></a><{urn:x}c></{urn:x}c></{urn:x}r>"},
      {"xml prefix is predefined",
       "<r xml:base='http://e/' xml:lang='sr'/>",
       "<r {http://www.w3.org/XML/1998/namespace}base=\"http://e/\" "
       "{http://www.w3.org/XML/1998/namespace}lang=\"sr\"></r>"},
      {"undeclared prefix stands for itself", "<r><dc:title>t</dc:title></r>",
       "<r><{dc}title>\"t\"</{dc}title></r>"},
      {"declaration on the element it names", "<m:r xmlns:m='urn:m'/>", "<{urn:m}r></{urn:m}r>"},
      {"namespace value with references", "<r xmlns='urn:a&amp;b'/>", "<{urn:a&b}r></{urn:a&b}r>"},
      {"names with digits, dots, dashes and letters beyond ASCII",
       "<r-1.x><čvor ž='1'/></r-1.x>", "<r-1.x><čvor ž=\"1\"></čvor></r-1.x>"},
  });
}

// The same prefix is bound 51 times, once on the root and once on each nested element. At the
// innermost level p means urn:50, and after all fifty end tags it must mean urn:0 again.
TEST(XmlReader, NamespaceScopesSurviveManyDeclarations) {
  // Bindings are restored correctly when elements close in turn.
  std::string doc = "<r xmlns:p='urn:0'>";
  for (int i = 1; i <= 50; ++i) doc += "<p:e xmlns:p='urn:" + std::to_string(i) + "'>";
  doc += "<p:x/>";
  for (int i = 1; i <= 50; ++i) doc += "</p:e>";
  doc += "<p:y/></r>";
  const std::string out = dump(doc);
  EXPECT_NE(out.find("<{urn:50}x>"), std::string::npos);
  EXPECT_NE(out.find("<{urn:0}y>"), std::string::npos);
  // The document contains no '!', so one in the output can only come from dump reporting an error.
  EXPECT_EQ(out.find('!'), std::string::npos) << out;
}

// Errors point at the '&' of the reference: in "<a>x &bogus; y</a>" that is column 6. The "x "
// before it does not appear in the expected output, because a run of text is delivered as one
// token or not at all. An error in an attribute likewise holds back the whole start tag.
TEST(XmlReader, EntitiesAndReferences) {
  runTable({
      {"the five XML entities", "<a>&lt;&gt;&amp;&quot;&apos;</a>", "<a>\"<>&\"'\"</a>"},
      {"HTML 4 entities", "<a>&nbsp;&eacute;&mdash;&euro;&hellip;&Omega;&yuml;</a>",
       "<a>\"\u00A0é—€…Ωÿ\"</a>"},
      {"numeric references", "<a>&#65;&#x42;&#x10FFFF;&#0000067;</a>", "<a>\"AB\U0010FFFFC\"</a>"},
      {"references in attributes", "<a t='&lt;b&gt; &amp; &nbsp;&#x263A;'/>",
       "<a t=\"<b> & \u00A0☺\"></a>"},
      {"decoded text is not parsed again", "<a>&amp;lt;</a>", "<a>\"&lt;\"</a>"},
      {"undefined entity", "<a>x &bogus; y</a>", "<a>!line 1, column 6: undefined entity &bogus;"},
      {"names are case-sensitive", "<a>&NBSP;</a>", "<a>!line 1, column 4: undefined entity &NBSP;"},
      {"HTML5-only names are not HTML 4", "<a>&NewLine;</a>", "<a>!line 1, column 4: undefined entity &NewLine;"},
      {"missing semicolon", "<a>&amp x</a>", "<a>!line 1, column 4: entity reference &amp has no ';'"},
      {"bare ampersand", "<a>fish & chips</a>",
       "<a>!line 1, column 9: '&' not followed by an entity name (write &amp; for a literal '&')"},
      {"reference to NUL", "<a>&#0;</a>", "<a>!line 1, column 4: character reference \"&#0;\" is not an XML character"},
      {"reference to a surrogate", "<a>&#xD800;</a>",
       "<a>!line 1, column 4: character reference \"&#xD800;\" is not an XML character"},
      {"reference beyond Unicode", "<a>&#99999999999999999999;</a>",
       "<a>!line 1, column 4: character reference \"&#99999999999999999999;\" is not an XML character"},
      {"reference without digits", "<a>&#x;</a>", "<a>!line 1, column 4: malformed character reference \"&#x\""},
      {"undefined entity in an attribute", "<a t='&x;'/>", "!line 1, column 7: undefined entity &x;"},
  });
}

// Turning the option off removes names such as nbsp but leaves the entities of XML itself, so
// &amp; must still decode.
TEST(XmlReader, HTMLEntitiesCanBeTurnedOff) {
  EXPECT_EQ(dump("<a>&nbsp;</a>", {.htmlEntities = false}), "<a>!line 1, column 4: undefined entity &nbsp;");
  EXPECT_EQ(dump("<a>&amp;</a>", {.htmlEntities = false}), "<a>\"&\"</a>");
}

// The subset has to be scanned with its literals, comments and processing instructions understood,
// or the first "]>" inside one of them would end it too early. Its declarations have no effect: a
// declared entity is still undefined when used, so nested entities cannot grow. An unterminated
// DOCTYPE is reported where it starts, not where the input ends.
TEST(XmlReader, DoctypeSubsetIsSkippedAndDefinesNothing) {
  runTable({
      {"simple doctype", "<!DOCTYPE rss PUBLIC \"-//x//DTD y//EN\" \"http://e/r.dtd\"><rss/>", "<rss></rss>"},
      {"subset with '>' and ']' in literals, comments and PIs",
       "<!DOCTYPE r [\n<!ENTITY a \"x>y]z\">\n<!-- ]> -->\n<?pi ]> ?>\n<!ATTLIST r b CDATA 'q'>\n]>\n<r/>",
       "<r></r>"},
      {"entity declared in the subset stays undefined",
       "<!DOCTYPE r [<!ENTITY x \"boom\">]><r>&x;</r>", "<r>!line 1, column 37: undefined entity &x;"},
      {"attribute default from the subset is not applied", "<!DOCTYPE r [<!ATTLIST r b CDATA 'q'>]><r/>",
       "<r></r>"},
      {"expansion attack fails at the first reference",
       "<!DOCTYPE l [<!ENTITY l0 \"ha\"><!ENTITY l1 \"&l0;&l0;&l0;&l0;\"><!ENTITY l2 \"&l1;&l1;&l1;\">]>"
       "<l>&l2;</l>",
       "<l>!line 1, column 94: undefined entity &l2;"},
      {"unterminated subset", "<!DOCTYPE r [<!ENTITY x 'y'>", "!line 1, column 1: unterminated DOCTYPE"},
      {"second doctype", "<!DOCTYPE r><!DOCTYPE r><r/>", "!line 1, column 13: more than one DOCTYPE"},
  });
}

// White space is treated differently by context. In text and CDATA, CR LF and a lone CR become LF.
// In an attribute a literal tab or line end becomes one space, so '1\t2\r\n3&#10;4' reads as "1 2
// 3", then a real line feed from the reference, then "4". A skipped comment or processing
// instruction still splits the text around it into two tokens.
TEST(XmlReader, CDataAndText) {
  runTable({
      {"CDATA keeps markup and references literal", "<a><![CDATA[<b>&amp;</b>]]></a>",
       "<a>\"<b>&amp;</b>\"</a>"},
      {"empty CDATA", "<a><![CDATA[]]></a>", "<a>\"\"</a>"},
      {"text and CDATA are separate tokens", "<a>x<![CDATA[y]]>z</a>", "<a>\"x\"\"y\"\"z\"</a>"},
      {"line ends are normalised", "<a>1\r\n2\r3\n4<![CDATA[5\r\n6]]></a>", "<a>\"1\n2\n3\n4\"\"5\n6\"</a>"},
      {"attribute values are normalised, references kept", "<a t='1\t2\r\n3&#10;4'/>",
       "<a t=\"1 2 3\n4\"></a>"},
      {"comments and processing instructions are skipped", "<a>x<!-- <b> -- c -->y<?php echo 1; ?>z</a>",
       "<a>\"x\"\"y\"\"z\"</a>"},
      {"'>' is allowed in text", "<a>1 > 0</a>", "<a>\"1 > 0\"</a>"},
      {"']]>' is not", "<a>x]]>y</a>", "<a>!line 1, column 5: \"]]>\" in character data"},
      {"unterminated CDATA", "<a><![CDATA[x</a>", "<a>!line 1, column 4: unterminated CDATA section"},
  });
}

// Reading ends with the root's end tag, so whatever follows is not even checked for being well
// formed. When no root is found, the error position is just past the input: "hello" has five
// characters and gives column 6.
TEST(XmlReader, PrologAndEnd) {
  runTable({
      {"declaration, stylesheet PI, comment and blanks before the root",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<?xml-stylesheet href='s.xsl'?>\n"
       "<!-- c -->\n<r/>",
       "<r></r>"},
      {"a stray byte-order mark and junk before the root are passed over", "\xEF\xBB\xBFjunk <r/>",
       "<r></r>"},
      {"nothing after the root element is read", "<r>x</r><junk attr=>&bogus; </unopened>",
       "<r>\"x\"</r>"},
      {"a second root is not read", "<a/><b/>", "<a></a>"},
      {"empty document", "", "!line 1, column 1: no root element"},
      {"only a declaration", "<?xml version='1.0'?>  ", "!line 1, column 24: no root element"},
      {"text only", "hello", "!line 1, column 6: no root element"},
      {"unsupported version", "<?xml version='2.0'?><r/>", "!line 1, column 6: unsupported XML version \"2.0\""},
      {"malformed declaration", "<?xml version=1.0?><r/>", "!line 1, column 15: malformed XML declaration"},
      {"declaration in capitals", "<?XML version='1.0'?><r/>",
       "!line 1, column 1: the XML declaration must be written <?xml"},
  });
}

// A self-closing element yields both a start and an end token. After that End can be asked for
// repeatedly, so a caller that calls next() once too often gets End again rather than an error.
TEST(XmlReader, EndIsRepeated) {
  Reader r("<r/>");
  ASSERT_EQ(*r.next(), Token::StartElement);
  ASSERT_EQ(*r.next(), Token::EndElement);
  EXPECT_EQ(*r.next(), Token::End);
  EXPECT_EQ(*r.next(), Token::End);
}

// The position depends on the kind of error. Problems of a whole tag, such as a repeated attribute
// or a truncated start tag, are reported at its '<'; bad values and characters are reported where
// they stand. Columns count characters, not bytes: in "<a x='" the value starts at column 7, a
// two-byte letter fills it, and the bad character after it is at column 8.
TEST(XmlReader, MalformedDocuments) {
  runTable({
      {"unclosed element", "<a><b>x</b>", "<a><b>\"x\"</b>!line 1, column 12: unexpected end of input: <a> is not closed"},
      {"mismatched end tag", "<a><b></a>", "<a><b>!line 1, column 7: element <b> closed by </a>"},
      {"end tag before the root", "</a>", "!line 1, column 1: end tag before the root element"},
      {"unquoted attribute", "<a x=1/>", "!line 1, column 6: value of attribute x is not quoted"},
      {"attribute without value", "<a x/>", "!line 1, column 5: attribute x has no value"},
      {"repeated attribute", "<a x='1' x='2'/>", "!line 1, column 1: attribute x repeated in <a>"},
      {"attributes run together", "<a x='1'y='2'/>",
       "!line 1, column 9: attributes of <a> must be separated by white space"},
      {"'<' in an attribute value", "<a x='<'/>", "!line 1, column 7: '<' in the value of attribute x"},
      {"unterminated attribute value", "<a x='1/>", "!line 1, column 6: unterminated value of attribute x"},
      {"truncated start tag", "<a", "!line 1, column 1: unexpected end of input in the start tag of <a>"},
      {"invalid element name", "<1a/>", "!line 1, column 2: invalid element name"},
      {"invalid UTF-8", "<a>\xC3\x28</a>", "<a>!line 1, column 4: invalid UTF-8"},
      {"overlong UTF-8", "<a>\xC0\xAF</a>", "<a>!line 1, column 4: invalid UTF-8"},
      {"control character", "<a>\x01</a>", "<a>!line 1, column 4: illegal character U+0001"},
      {"non-character U+FFFE", "<a>\xEF\xBF\xBE</a>", "<a>!line 1, column 4: illegal character U+FFFE"},
      {"non-character U+FFFF in an attribute", "<a x='\xD0\x96\xEF\xBF\xBF'/>",
       "!line 1, column 8: illegal character U+FFFF"},
      {"non-character in CDATA", "<a><![CDATA[\xD0\x96\xEF\xBF\xBE]]></a>",
       "<a>!line 1, column 14: illegal character U+FFFE"},
      {"control character in CDATA", "<a><![CDATA[\xD0\x96\x1F]]></a>",
       "<a>!line 1, column 14: illegal character U+001F"},
      {"invalid UTF-8 in CDATA", "<a><![CDATA[\xD0\x96\xD0]]></a>", "<a>!line 1, column 14: invalid UTF-8"},
      {"invalid UTF-8 in an attribute", "<a x='\xFF'/>", "!line 1, column 7: invalid UTF-8"},
      {"unterminated comment", "<a><!-- x</a>", "<a>!line 1, column 4: unterminated comment"},
      {"unterminated PI", "<a><?p x</a>", "<a>!line 1, column 4: unterminated processing instruction"},
      {"doctype inside the root", "<a><!DOCTYPE a></a>", "<a>!line 1, column 4: unexpected markup \"<!\" inside an element"},
      {"lone '<' at the end", "<a><", "<a>!line 1, column 4: unexpected end of input after '<'"},
      {"end tag with junk", "<a></a x>", "<a>!line 1, column 8: expected '>' in end tag </a>"},
      {"positions count lines and characters", "<a>\nčč\n  &x;</a>", "<a>!line 3, column 3: undefined entity &x;"},
  });
}

// Text and CDATA content against a model of the rules, piece by piece:
// long runs (which the reader passes over in blocks) mixed with everything
// it must stop at, at every offset. A byte after the root, never read, makes
// the document invalid UTF-8 as a whole, which the reader checks otherwise.
TEST(XmlReader, TextAndCDataAgainstAModel) {
  // A fragment of content with its known outcome. An entry has either a reading in text or a
  // message in error, and the model relies on that to build the expected result.
  struct Piece {
    std::string raw;
    std::string text;   // what it reads as, when it is no error
    std::string error;  // the error it raises, in text and CDATA alike
    bool textOnly = false;  // an entity, or "]]>", which means something else in CDATA
  };
  // The order matters: the picking code below treats the first 14 entries as the error-free ones,
  // so a new piece that raises an error belongs after them. Pieces must also keep their meaning
  // when joined. None starts with '>' or a UTF-8 continuation byte, so a run of "]" pieces cannot
  // turn into "]]>" and a lone \xD0 cannot become a valid character.
  const std::vector<Piece> pieces = {
      {"plain words of text, long enough for a block", "plain words of text, long enough for a block", ""},
      {"Народна скупштина је данас", "Народна скупштина је данас", ""},
      {"x", "x", ""},
      {"&amp;", "&", "", true},
      {"&lt;", "<", "", true},
      {"ž", "ž", ""},
      {"—", "—", ""},
      {"😀", "😀", ""},
      {"\t", "\t", ""},
      {"\n", "\n", ""},
      {"\r\n", "\n", ""},
      {"]", "]", ""},
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF", ""},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", ""},
      {"&nbsp;", "\u00A0", "", true},
      {"&#x263A;", "☺", "", true},
      {"&bogus;", "", "undefined entity &bogus;", true},
      {"]]>", "", "\"]]>\" in character data", true},
      {"\x01", "", "illegal character U+0001"},
      {"\x1F", "", "illegal character U+001F"},
      {"\xEF\xBF\xBE", "", "illegal character U+FFFE"},
      {"\xEF\xBF\xBF", "", "illegal character U+FFFF"},
      {"\xFF", "", "invalid UTF-8"},
      {"\xD0", "", "invalid UTF-8"},
      {"\xED\xA0\x80", "", "invalid UTF-8"},
  };
  // The reader's position of a byte offset: lines by LF, columns by characters.
  auto at = [](std::string_view doc, std::size_t offset) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte letter
    // adds one column. This count is right because it is only applied up to the first error, where
    // everything before is still valid UTF-8.
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
      if (doc[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(doc[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
  };
  // The fixed seed gives the same documents on each run, so a failure can be reproduced.
  std::mt19937 rng(5);
  for (int round = 0; round < 4000; ++round) {
    // Odd rounds put the pieces in a CDATA section, even rounds in plain text.
    const bool cdata = round % 2 == 1;
    const std::string open = cdata ? "<r><![CDATA[" : "<r>";
    std::string doc = open, text, error;
    std::size_t errorAt = 0;
    // Between 0 and 15 pieces are drawn; zero matters because empty text and empty CDATA give
    // different tokens.
    for (std::size_t k = rng() % 16; k > 0; --k) {
      // Errors are rare, so that long stretches come before them.
      const Piece& piece = pieces[rng() % 4 == 0 ? rng() % pieces.size() : rng() % 14];
      // The piece is dropped rather than redrawn, so a CDATA round may hold fewer pieces than were
      // drawn.
      if (cdata && piece.textOnly) continue;
      // Only the first error counts, since the reader stops there. Later pieces are still appended
      // to the document, which checks that nothing behind the error changes the report.
      if (error.empty()) {
        if (!piece.error.empty()) {
          error = piece.error;
          // Taken before the piece is appended, so it is the offset of the piece's first byte,
          // where the reader must report the error.
          errorAt = doc.size();
        }
        text += cdata && piece.raw == "\r\n" ? "\n" : piece.text;
      }
      doc += piece.raw;
    }
    doc += cdata ? "]]></r>" : "</r>";
    std::string want = "<r>";
    if (!error.empty()) {
      // The text in front of the error is left out on purpose: it belongs to the token that failed
      // and is not delivered.
      want += "!" + at(doc, errorAt) + error;
    } else {
      if (cdata || !text.empty()) want += "\"" + text + "\"";  // a CDATA section is a token even when empty
      want += "</r>";
    }
    ASSERT_EQ(dump(doc), want) << testing::PrintToString(doc);
    ASSERT_EQ(dump(doc + "\xFF"), want) << testing::PrintToString(doc);
    // The option is set only when the whole document passes the UTF-8 check. Such a document can
    // still fail: U+0001 is valid UTF-8 but not allowed in XML, so those errors must be found in
    // this mode too.
    if (text::IsValidUtf8(doc)) {
      ReaderOptions checked;
      checked.checkedUtf8 = true;
      ASSERT_EQ(dump(doc, checked), want) << testing::PrintToString(doc);
    }
    // Read as inner markup, which is checked the same way without decoding.
    Reader r(doc);
    ASSERT_EQ(*r.next(), Token::StartElement);
    auto inner = r.innerXML();
    if (error.empty()) {
      ASSERT_TRUE(inner) << inner.error().message();
      // The content lies between "<r>" (3 bytes) and "</r>" (4 bytes), hence an offset of 3 and a
      // length 7 short of the document. In CDATA rounds this includes the section's own
      // delimiters, because the markup comes back raw.
      EXPECT_EQ(*inner, doc.substr(3, doc.size() - 7)) << testing::PrintToString(doc);
    } else {
      ASSERT_FALSE(inner) << testing::PrintToString(doc);
      EXPECT_EQ(inner.error().message(), at(doc, errorAt) + error) << testing::PrintToString(doc);
    }
  }
}

// The bytes EF BB BF are a byte-order mark only at the start of a document; inside content they
// are an ordinary character and must be kept. In these literals a \x escape takes in all hex
// digits after it, so the next character must not be 0-9 or a-f.
TEST(XmlReader, CharactersBeyondASCII) {
  runTable({
      {"two-, three- and four-byte characters", "<a x='\xD0\x96\xE2\x80\x94'>\xC5\xBE\xF0\x9F\x98\x80</a>",
       "<a x=\"\xD0\x96\xE2\x80\x94\">\"\xC5\xBE\xF0\x9F\x98\x80\"</a>"},
      {"characters led by EF other than U+FFFE and U+FFFF",
       "<a x='\xEF\xBB\xBF'>\xEF\xBF\xBD<![CDATA[\xEF\xAC\x81]]></a>",
       "<a x=\"\xEF\xBB\xBF\">\"\xEF\xBF\xBD\"\"\xEF\xAC\x81\"</a>"},
      {"invalid UTF-8 after the root is never read", "<a>\xD0\x96</a>\xFF", "<a>\"\xD0\x96\"</a>"},
      {"nor in a comment", "<a><!-- \xFF -->\xD0\x96</a>", "<a>\"\xD0\x96\"</a>"},
  });
}

// The failed call must not move the reader past the bad reference: calling next() again gives the
// same message instead of carrying on with </a>.
TEST(XmlReader, ErrorIsSticky) {
  Reader r("<a>&x;</a>");
  ASSERT_TRUE(r.next());
  auto first = r.next();
  ASSERT_FALSE(first);
  auto again = r.next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), first.error().message());
}

TEST(XmlReader, DepthLimit) {
  // Opens and closes the given number of elements one inside another, so the depth reached equals
  // levels.
  auto nested = [](std::size_t levels) {
    std::string doc;
    for (std::size_t i = 0; i < levels; ++i) doc += "<e>";
    for (std::size_t i = 0; i < levels; ++i) doc += "</e>";
    return doc;
  };
  {
    const std::string doc = nested(kMaxDepth);
    Reader r(doc);
    std::size_t deepest = 0;
    for (;;) {
      auto t = r.next();
      ASSERT_TRUE(t) << t.error().message();
      if (*t == Token::End) break;
      // Depth rises and falls as the tokens pass, so the maximum is kept and compared with the
      // limit after the loop.
      deepest = std::max(deepest, r.depth());
    }
    EXPECT_EQ(deepest, kMaxDepth);
  }
  {
    const std::string doc = nested(kMaxDepth + 1);
    Reader r(doc);
    for (;;) {
      auto t = r.next();
      if (!t) {
        // The number is written out here, whereas the documents are built from kMaxDepth, so this
        // text has to agree with the constant.
        EXPECT_NE(t.error().message().find("elements nested deeper than 10000 levels"), std::string::npos);
        // The start tag that goes too deep is refused without being counted, so the depth stays at
        // the limit.
        EXPECT_EQ(r.depth(), kMaxDepth);
        break;
      }
      // Reaching End would mean the extra level was accepted; the assertion then also leaves the
      // endless loop.
      ASSERT_NE(*t, Token::End);
    }
  }
  {
    // The limit holds inside skipped content too.
    const std::string doc = "<r>" + nested(kMaxDepth) + "</r>";
    // The outer <r> adds one level, so the innermost element exceeds the limit by one although the
    // nested part alone would fit.
    Reader r(doc);
    ASSERT_EQ(*r.next(), Token::StartElement);
    auto s = r.skip();
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("nested deeper"), std::string::npos);
  }
}

TEST(XmlReader, InnerXMLIsByteForByte) {
  // Holds the things next() would change or drop: references, a CR LF, a line break inside a tag,
  // CDATA delimiters, a comment and a processing instruction. innerXML must return all of them as
  // written.
  const std::string inner = "Hi &amp; &nbsp;<b x='1'\n  y=\"2\">bold</b><![CDATA[<i>]]><!-- c --><?pi x?>\r\n<e/>";
  const std::string doc = "<r><d>" + inner + "</d><after/></r>";
  Reader r(doc);
  ASSERT_EQ(*r.next(), Token::StartElement);
  ASSERT_EQ(*r.next(), Token::StartElement);
  auto got = r.innerXML();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, inner);
  ASSERT_EQ(*r.next(), Token::StartElement);  // reading goes on after </d>
  EXPECT_EQ(r.local(), "after");
}

TEST(XmlReader, InnerXMLCases) {
  // Returns the inner markup of the root, or a string starting with '!' that tells which step
  // failed. After innerXML the next token has to be End, which shows that the root's end tag was
  // consumed too.
  auto inner = [](std::string_view doc) -> std::string {
    Reader r(doc);
    if (!r.next()) return "!start";
    auto got = r.innerXML();
    if (!got) return "!" + got.error().message();
    auto t = r.next();
    if (!t || *t != Token::End) return "!not at end";
    return std::string(*got);
  };
  EXPECT_EQ(inner("<r/>"), "");
  EXPECT_EQ(inner("<r></r>"), "");
  EXPECT_EQ(inner("<r>  </r >"), "  ");
  // The inner </r> closes the nested element of the same name, so the end has to be found by
  // nesting and not by the first matching tag.
  EXPECT_EQ(inner("<r><r>x</r></r>"), "<r>x</r>");
  // The content is still checked.
  EXPECT_EQ(inner("<r>a &bad; b</r>"), "!line 1, column 6: undefined entity &bad;");
  EXPECT_EQ(inner("<r><b></r>"), "!line 1, column 7: element <b> closed by </r>");
  EXPECT_EQ(inner("<r>x"), "!line 1, column 5: unexpected end of input: <r> is not closed");
}

TEST(XmlReader, InnerXMLOfAConvertedDocumentIsUTF8) {
  // In windows-1250 the bytes 8A and 9A are Š and š. The result is therefore a piece of the
  // converted text, not of the bytes passed in.
  Reader r("<?xml version='1.0' encoding='windows-1250'?><r><t>\x8A<b>\x9A</b></t></r>");
  ASSERT_EQ(*r.next(), Token::StartElement);
  ASSERT_EQ(*r.next(), Token::StartElement);
  EXPECT_EQ(*r.innerXML(), "Š<b>š</b>");
}

TEST(XmlReader, SkipAndCharData) {
  Reader r("<r><a x='1'><b>deep</b>tail</a><l> <![CDATA[http://e/?a=1&b]]>&amp;c <x>no</x>d </l><z/></r>");
  ASSERT_EQ(*r.next(), Token::StartElement);
  ASSERT_EQ(*r.next(), Token::StartElement);
  EXPECT_EQ(r.attr("x"), "1");
  EXPECT_EQ(r.attr("y"), std::nullopt);
  // Consumes everything up to and including </a>, so the next token is the start of <l>.
  ASSERT_TRUE(r.skip());
  ASSERT_EQ(*r.next(), Token::StartElement);
  EXPECT_EQ(r.local(), "l");
  auto text = r.charData();
  ASSERT_TRUE(text);
  // Joined from the direct content of <l>: the blank, the CDATA section, "&c " and "d ". The text
  // of the child <x> is left out, and white space is not trimmed.
  EXPECT_EQ(*text, " http://e/?a=1&b&c d ");
  ASSERT_EQ(*r.next(), Token::StartElement);
  EXPECT_EQ(r.local(), "z");
  ASSERT_EQ(*r.next(), Token::EndElement);
  ASSERT_EQ(*r.next(), Token::EndElement);
  EXPECT_EQ(r.local(), "r");
  EXPECT_EQ(*r.next(), Token::End);
}

TEST(XmlReader, AttributesSurviveTheirElementsContent) {
  Reader r("<r><link href='http://e/?a=1&amp;b=2' rel='alt&#101;rnate'>x<i q='&amp;&amp;&amp;'/>y</link></r>");
  ASSERT_EQ(*r.next(), Token::StartElement);
  ASSERT_EQ(*r.next(), Token::StartElement);
  // Both values contain references, so they have to be decoded. The child's q is decoded as well
  // while charData runs, and that must not disturb the values fetched before it.
  const auto href = r.attr("href");
  const auto rel = r.attr("rel");
  EXPECT_EQ(*r.charData(), "xy");
  EXPECT_EQ(href, "http://e/?a=1&b=2");
  EXPECT_EQ(rel, "alternate");
}

TEST(XmlReader, SubtreeCallsNeedAStartElement) {
  Reader r("<r>x</r>");
  ASSERT_EQ(*r.next(), Token::StartElement);
  ASSERT_EQ(*r.next(), Token::CharData);
  // Unlike an error in the document, this failure does not stick: the reader stands on CharData,
  // both calls are refused, and next() still goes on normally.
  EXPECT_FALSE(r.skip());
  EXPECT_FALSE(r.innerXML());
  ASSERT_EQ(*r.next(), Token::EndElement);  // the misuse did not move the reader
}

// Each call must also consume the end token that a self-closing element yields. If one did not,
// the following next() would return EndElement instead of the next sibling's start.
TEST(XmlReader, SelfClosingSubtreeCalls) {
  Reader r("<r><a/><b/><c/></r>");
  ASSERT_EQ(*r.next(), Token::StartElement);
  ASSERT_EQ(*r.next(), Token::StartElement);
  EXPECT_TRUE(r.skip());
  ASSERT_EQ(*r.next(), Token::StartElement);
  EXPECT_EQ(*r.charData(), "");
  ASSERT_EQ(*r.next(), Token::StartElement);
  EXPECT_EQ(*r.innerXML(), "");
  EXPECT_EQ(*r.next(), Token::EndElement);
  EXPECT_EQ(r.local(), "r");
}

// A UTF-8 text as UTF-16 with a byte-order mark.
std::string utf16(std::u16string_view s, bool bigEndian) {
  // The argument already consists of UTF-16 code units, so only the byte order is left to choose.
  // The mark is U+FEFF written in that same order.
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : s) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    // The braces build a two-character string, which keeps zero bytes: 'r' is 00 72 in big-endian
    // and 72 00 in little-endian order. A surrogate pair needs no special care, as its two units
    // are written one after the other.
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// The declared label is not always what decides. A byte-order mark wins over it, and a UTF-16
// label on bytes that could be read as ASCII is taken as UTF-8. Characters are checked after
// conversion, and positions count them too: the declaration has 45 characters and <r> three, so
// the bad one is at column 49.
TEST(XmlReader, EncodingsByDeclaration) {
  runTable({
      {"windows-1250", "<?xml version=\"1.0\" encoding=\"windows-1250\"?><r t='\x8E'>\x8A\x9A\xE8\xF0</r>",
       "<r t=\"Ž\">\"Šščđ\"</r>"},
      {"koi8-r", "<?xml version='1.0' encoding='KOI8-R'?><r>\xF0\xD2\xC9\xD7\xC5\xD4</r>", "<r>\"Привет\"</r>"},
      {"iso-8859-1 is windows-1252", "<?xml version='1.0' encoding='iso-8859-1'?><r>\x80\xE9</r>",
       "<r>\"€é\"</r>"},
      {"label with blanks and capitals", "<?xml version='1.0' encoding=' Windows-1251 '?><r>\xC0</r>",
       "<r>\"А\"</r>"},
      {"UTF-8 declared", "<?xml version='1.0' encoding='utf-8'?><r>ž</r>", "<r>\"ž\"</r>"},
      {"UTF-16 declared over ASCII-readable bytes is UTF-8", "<?xml version='1.0' encoding='UTF-16'?><r>ž</r>",
       "<r>\"ž\"</r>"},
      {"unknown label", "<?xml version='1.0' encoding='x-klingon'?><r/>",
       "!line 1, column 6: unsupported encoding \"x-klingon\""},
      {"a UTF-8 byte-order mark outranks the declaration",
       "\xEF\xBB\xBF<?xml version='1.0' encoding='windows-1250'?><r>ž</r>", "<r>\"ž\"</r>"},
      {"converted bytes are checked as XML", "<?xml version='1.0' encoding='windows-1252'?><r>\x01</r>",
       "<r>!line 1, column 49: illegal character U+0001"},
  });
}

TEST(XmlReader, UTF16WithByteOrderMark) {
  // The emoji lies outside the 16-bit range and takes two units, so the test also covers joining a
  // surrogate pair into one four-byte UTF-8 character.
  const std::u16string doc = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"ж\">Ђ€😀</r>";
  EXPECT_EQ(dump(utf16(doc, false)), "<r a=\"ж\">\"Ђ€😀\"</r>");
  EXPECT_EQ(dump(utf16(doc, true)), "<r a=\"ж\">\"Ђ€😀\"</r>");
}

// Three of the four values need decoding, and all are read only after the whole tag is parsed.
// Decoding a later value must therefore leave the earlier ones intact.
TEST(XmlReader, ViewsOfDecodedTextAreStableWithinAToken) {
  Reader r("<r a='&amp;1' b='&amp;2' c='3' d='&lt;4'/>");
  ASSERT_EQ(*r.next(), Token::StartElement);
  ASSERT_EQ(r.attrs().size(), 4u);
  EXPECT_EQ(r.attrs()[0].value, "&1");
  EXPECT_EQ(r.attrs()[1].value, "&2");
  EXPECT_EQ(r.attrs()[2].value, "3");
  EXPECT_EQ(r.attrs()[3].value, "<4");
}

// The hundred names differ, and the repeat is far from both the first and the last of them, so
// comparing neighbours would not find it. The error is placed at the start of the tag, not at the
// second a57.
TEST(XmlReader, ManyAttributesRepeatedIsFound) {
  std::string doc = "<r";
  for (int i = 0; i < 100; ++i) doc += " a" + std::to_string(i) + "='x'";
  doc += " a57='y'/>";
  EXPECT_EQ(dump(doc), "!line 1, column 1: attribute a57 repeated in <r>");
}

}  // namespace
}  // namespace tarvo::xml
