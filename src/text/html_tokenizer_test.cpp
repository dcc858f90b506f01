/*
 * Runs HTML inputs through Tokenizer and compares the tokens with lists written out by hand.
 * tokens() flattens a whole run into strings and check() goes through a table of inputs with it,
 * so much of the testing is plain tables; what a table can't express, such as attr(), raw() or a
 * cancelled context, drives a Tokenizer directly. The UnescapeString tests call the decoder on its
 * own, and one randomized test joins pieces with known results to compare it with text(). A
 * Tokenizer only views its input, so the string has to outlive it in each test.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarvo::text {
namespace {

// The tokens of `html` in a compact form: "T:text", "S:name k=v", "E:name",
// "SC:name", "C:comment", "D:doctype", and "ERR" for an Error that is not the
// plain end of the input.
std::vector<std::string> tokens(std::string_view html) {
  std::vector<std::string> out;
  Tokenizer t(html);
  // Bounds the run at 1000 calls, so a tokenizer that stops making progress fails through
  // ADD_FAILURE below instead of hanging. An input may therefore give at most 999 tokens before
  // its Error.
  for (int guard = 0; guard < 1000; ++guard) {
    TokenType type = t.next();
    Token tok = t.token();
    switch (type) {
      case TokenType::Error:
        // Bytes left in raw() at Error mean a tag was still open: "<a" gives "ERR", while "plain"
        // ends with an empty raw() and adds nothing.
        if (!t.raw().empty()) out.push_back("ERR");
        return out;
      case TokenType::Text:
        out.push_back("T:" + tok.data);
        break;
      case TokenType::StartTag:
      case TokenType::SelfClosingTag: {
        // Joined without quoting, so an attribute without a value and one with an empty value look
        // alike: "<a/b>" gives "S:a b=" just as "<a b=''>" would.
        std::string s = (type == TokenType::StartTag ? "S:" : "SC:") + tok.data;
        for (const Attribute& a : tok.attributes) s += " " + a.key + "=" + a.value;
        out.push_back(s);
        break;
      }
      case TokenType::EndTag:
        out.push_back("E:" + tok.data);
        break;
      case TokenType::Comment:
        // An empty comment still adds "C:", which tells it from input that gives no token at all.
        out.push_back("C:" + tok.data);
        break;
      case TokenType::Doctype:
        out.push_back("D:" + tok.data);
        break;
    }
  }
  ADD_FAILURE() << "no end: " << html;
  return out;
}

using V = std::vector<std::string>;

// The input is a std::string so that it can hold a NUL, provided the row passes the length:
// std::string("a\0b", 3) keeps three bytes, where a bare literal would be cut after the "a".
struct Case {
  std::string in;
  V want;
};

// EXPECT_EQ lets the remaining rows run after a mismatch; the input is printed because each row
// fails at the same source line.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(tokens(c.in), c.want) << "input: " << c.in;
}

// The NUL rows show two rules: ordinary text keeps the byte, tag names get U+FFFD. Their lengths
// are counted by hand ("T:a\0b" is 5 bytes) and must follow any edit. The literal is split before
// "c" because a hex escape takes in every hex digit after it, and "\xBDc" would be read as one
// escape.
TEST(TextTokenizer, TextAndTags) {
  check({
      {"", {}},
      {"plain", {"T:plain"}},
      {"a<b>c</b>d", {"T:a", "S:b", "T:c", "E:b", "T:d"}},
      {"<P CLASS=x>", {"S:p class=x"}},
      {"1 < 2 <3 <", {"T:1 < 2 <3 <"}},  // '<' not before a letter, '/', '!' or '?'
      {"a</", {"T:a</"}},
      {"<br/>x", {"SC:br", "T:x"}},
      {"<br />", {"SC:br"}},
      {"<img src=a.png/>", {"S:img src=a.png/"}},  // the '/' belongs to the value
      {"<a / >", {"S:a"}},
      {"<a/b>", {"S:a b="}},
      {"</B >", {"E:b"}},
      {"</p class=x>", {"E:p"}},
      {"a\r\nb\rc", {"T:a\nb\nc"}},
      {std::string("a\0b", 3), {std::string("T:a\0b", 5)}},
      {std::string("<Ab\0C>x</aB\0c>", 14), {"S:ab\xEF\xBF\xBD" "c", "T:x", "E:ab\xEF\xBF\xBD" "c"}},  // NUL as U+FFFD
  });
}

// In an attribute a legacy name without ';' also stays when '=' follows, which keeps query strings
// whole: "&copy=3" is unchanged, while "&copy&lt;" decodes both. An '=' where a name should begin
// becomes part of the name, so "<a =x>" has the key "=x" and an empty value.
TEST(TextTokenizer, Attributes) {
  check({
      {"<a href=\"x>y\" title='it\"s'>t", {"S:a href=x>y title=it\"s", "T:t"}},
      {"<a b c=d e = 'f' G=H>", {"S:a b= c=d e=f g=H"}},
      {"<a =x>", {"S:a =x="}},
      {"<a x=>", {"S:a x="}},
      {"<a b=\"\"c>", {"S:a b= c="}},
      {"<a x='1\r\n2'>", {"S:a x=1\n2"}},
      {"<a href='?a=1&amp;b=2&copy=3&copyx&copy&lt;'>",
       {"S:a href=?a=1&b=2&copy=3&copyx\xC2\xA9<"}},
      // A legacy name without ';' followed by an alphanumeric stays.
      {"<a x=&notin y=&notit; z=&not w=&notin;>", {"S:a x=&notin y=&notit; z=\xC2\xAC w=\xE2\x88\x89"}},
  });
  // With a repeated key attr() returns the first value, while attributes() keeps both entries.
  // HREF is found as "href" because keys are lowered on reading.
  Tokenizer t("<a HREF=one href=two>");
  ASSERT_EQ(t.next(), TokenType::StartTag);
  EXPECT_EQ(t.attr("href"), "one");
  EXPECT_EQ(t.attr("src"), std::nullopt);
  EXPECT_EQ(t.attributes().size(), 2u);
}

// The contents up to the matching end tag are one Text token, or none when empty. The end tag
// matches in any case but only as a whole name: "</STYLE >" ends the element, "</styles>" stays in
// the text, and so does a "</style" cut off by the end of the input. References are decoded in
// title and textarea but not in style.
TEST(TextTokenizer, RawTextAndRcData) {
  check({
      {"<style>a</script>b", {"S:style", "T:a</script>b"}},
      {"<style>a<b>&amp;</STYLE >c", {"S:style", "T:a<b>&amp;", "E:style", "T:c"}},
      {"<style/>x</style>y", {"SC:style", "T:x", "E:style", "T:y"}},
      {"<style></style>", {"S:style", "E:style"}},
      {"<style>open", {"S:style", "T:open"}},
      {"<style>a</style", {"S:style", "T:a</style"}},
      {"<style>a</styles>b</style/>", {"S:style", "T:a</styles>b", "E:style"}},
      {"<title>&amp;<b></title>", {"S:title", "T:&<b>", "E:title"}},
      {"<textarea>&lt;p&gt;</textarea>", {"S:textarea", "T:<p>", "E:textarea"}},
      {"<xmp><b></xmp>", {"S:xmp", "T:<b>", "E:xmp"}},
      {"<iframe><p>x</iframe>", {"S:iframe", "T:<p>x", "E:iframe"}},
      {"<noscript><p></noscript>", {"S:noscript", "T:<p>", "E:noscript"}},
      {"<noembed>a</noembed><noframes>b</noframes>",
       {"S:noembed", "T:a", "E:noembed", "S:noframes", "T:b", "E:noframes"}},
      {"<plaintext></plaintext>x", {"S:plaintext", "T:</plaintext>x"}},
      {std::string("<style>a\0</style>", 17), {"S:style", "T:a\xEF\xBF\xBD", "E:style"}},
      {"<script>if (a<b) s='</scriptx>';</SCRIPT\t>z",
       {"S:script", "T:if (a<b) s='</scriptx>';", "E:script", "T:z"}},
  });
}

// In the nested row the first "</script>" only undoes the inner "<script", "-->" then leaves the
// escape, and the next "</script>" ends the element. A "-->" right after the nested "<script>"
// leaves both levels at once, and "<scripts>" doesn't nest because its name goes on.
TEST(TextTokenizer, ScriptEscapes) {
  check({
      // A "</script>" inside "<!--" ends the script as usual...
      {"<script><!-- a </script>b", {"S:script", "T:<!-- a ", "E:script", "T:b"}},
      // ...unless a nested "<script" hides it.
      {"<script><!--<script>x</script>y--></script>z",
       {"S:script", "T:<!--<script>x</script>y-->", "E:script", "T:z"}},
      {"<script><!--<scripts></script>", {"S:script", "T:<!--<scripts>", "E:script"}},
      {"<script><!--<script>--></script>", {"S:script", "T:<!--<script>-->", "E:script"}},
      {"<script><!--<script></script></script>", {"S:script", "T:<!--<script></script>", "E:script"}},
      {"<script><!-- x --><script></script>", {"S:script", "T:<!-- x --><script>", "E:script"}},
  });
}

// Besides "-->", a comment ends at "--!>", and at ">" or "->" directly after "<!--". When the
// input ends first, a trailing "--" or "--!" is dropped: "<!--open--!" gives "open". A closer
// takes just the last two dashes, so "<!--a--->" keeps one. An incomplete "<!DOCT" falls back to a
// bogus comment.
TEST(TextTokenizer, CommentsAndDeclarations) {
  check({
      {"<!--x-->a", {"C:x", "T:a"}},
      {"<!---->", {"C:"}},
      {"<!-->a", {"C:", "T:a"}},
      {"<!--->a", {"C:", "T:a"}},
      {"<!--a-->", {"C:a"}},
      {"<!--a--!>b", {"C:a", "T:b"}},
      {"<!--a--->", {"C:a-"}},
      {"<!--a-- b-->", {"C:a-- b"}},
      {"<!--a>b-->", {"C:a>b"}},
      {"<!--open", {"C:open"}},
      {"<!--open--", {"C:open"}},
      {"<!--open--!", {"C:open"}},
      {"</>x", {"T:x"}},
      {"a</>b</>", {"T:a", "T:b"}},  // "</>" gives no token
      {"</ x>y", {"C: x", "T:y"}},
      {"</3", {"C:3"}},
      {"<?xml version='1.0'?>a", {"C:?xml version='1.0'?", "T:a"}},
      {"<!x>a", {"C:x", "T:a"}},
      {"<!", {"C:"}},
      {"<![CDATA[x]]>", {"C:[CDATA[x]]"}},
      {"<!DOCTYPE html>a", {"D:html", "T:a"}},
      {"<!doctype  HTML PUBLIC>", {"D:HTML PUBLIC"}},
      {"<!DOCTYPE", {"D:"}},
      {"<!DOCT", {"C:DOCT"}},
  });
}

// Text before the open tag is still delivered, but the tag's own name and attributes are not. In
// the last row the '>' lies inside the quoted value and so doesn't close the tag.
TEST(TextTokenizer, UnterminatedTagEndsTheInput) {
  check({
      {"ab<a href='x", {"T:ab", "ERR"}},
      {"<a", {"ERR"}},
      {"x</a", {"T:x", "ERR"}},
      {"<a b", {"ERR"}},
      {"<a b=", {"ERR"}},
      {"<a b=c", {"ERR"}},
      {"<a b=\"c>", {"ERR"}},
  });
  Tokenizer t("<a");
  EXPECT_EQ(t.next(), TokenType::Error);
  EXPECT_EQ(t.next(), TokenType::Error);
}

// Ordinary text decodes a legacy name even before a letter, unlike an attribute value: "&notit;"
// becomes U+00AC and "it;" here but stays as it is in an attribute.
TEST(TextTokenizer, ReferencesInText) {
  check({
      {"x &amp; y &lt;b&gt;", {"T:x & y <b>"}},
      {"&notit; &ampx", {"T:\xC2\xACit; &x"}},
      {"<p>&copy 2024&nbsp;x</p>", {"S:p", "T:\xC2\xA9 2024\xC2\xA0x", "E:p"}},
  });
}

// The longest name wins, with a fallback to a shorter legacy one: "&notin;" is a single character,
// but without the ';' only "&not" matches and "in" remains. Names are case-sensitive, so "&AMP;"
// decodes and "&Amp;" doesn't.
TEST(TextUnescapeString, NamedReferences) {
  struct Row {
    std::string in, want;
  };
  const std::vector<Row> rows = {
      {"", ""},
      {"no references", "no references"},
      {"&amp;", "&"},
      {"&amp", "&"},
      {"&AMP;", "&"},
      {"&Amp;", "&Amp;"},
      {"&ampx", "&x"},
      {"&amp;x", "&x"},
      {"&notit;", "\xC2\xACit;"},
      {"&notin;", "\xE2\x88\x89"},
      {"&notin", "\xC2\xACin"},
      {"&frac34x", "\xC2\xBEx"},
      {"&hellip;", "\xE2\x80\xA6"},
      {"&hellip", "&hellip"},  // not a legacy name
      {"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},  // two code points
      {"&fjlig;", "fj"},
      {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
      {"&nosuchthing;", "&nosuchthing;"},
      {"& &; &&amp; a&b", "& &; && a&b"},
      {"&lt&gt", "<>"},
      {"\xFF&amp;\xFF", "\xFF&\xFF"},
  };
  for (const Row& r : rows) EXPECT_EQ(UnescapeString(r.in), r.want) << r.in;
}

// Zero, surrogates and values above 1114111 (0x10FFFF) become U+FFFD. The long row of nines
// exceeds 64 bits, so it fails if the value wraps round to a valid code point. A decoded "&#13;"
// stays a CR.
TEST(TextUnescapeString, NumericReferences) {
  struct Row {
    std::string in, want;
  };
  const std::vector<Row> rows = {
      {"&#65;", "A"},
      {"&#65", "A"},
      {"&#65x", "Ax"},
      {"&#x41;", "A"},
      {"&#X41;", "A"},
      {"&#x4a", "J"},
      {"&#1025;", "\xD0\x81"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#1114111;", "\xF4\x8F\xBF\xBF"},
      {"&#", "&#"},
      {"&#;", "&#;"},
      {"&#x", "&#x"},
      {"&#x;", "&#x;"},
      {"&#xg", "&#xg"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#x0", "\xEF\xBF\xBD"},
      {"&#128;", "\xE2\x82\xAC"},  // windows-1252
      {"&#x92;", "\xE2\x80\x99"},
      {"&#x9F;", "\xC5\xB8"},
      {"&#x81;", "\xC2\x81"},  // no windows-1252 character: kept
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#xDFFF;", "\xEF\xBF\xBD"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"&#99999999999999999999999;", "\xEF\xBF\xBD"},
      {"&#x000000041;", "A"},
      {"&#13;", "\r"},
  };
  for (const Row& r : rows) EXPECT_EQ(UnescapeString(r.in), r.want) << r.in;
}

// Decoding over long stretches, which are passed over in blocks, with
// references, CR and NUL at every offset: each piece decodes on its own.
TEST(TextUnescapeString, LongTextAgainstPieces) {
  // The three results differ only for CR LF and NUL: UnescapeString keeps both, ordinary text
  // changes the line break, and title text changes both.
  struct Piece {
    std::string raw;
    std::string unescaped;  // UnescapeString
    std::string text;       // ordinary text
    std::string rcdata;     // title and textarea
  };
  const std::string nul(1, '\0');
  // Each piece must decode the same whatever comes after it, since the expected result is a plain
  // concatenation. That is why '&' comes with a blank, and why there is no lone "\r", which would
  // merge with a following "\n".
  const std::vector<Piece> pieces = {
      {"plain words of text, long enough for a block", "plain words of text, long enough for a block",
       "plain words of text, long enough for a block", "plain words of text, long enough for a block"},
      {"Народна скупштина", "Народна скупштина", "Народна скупштина", "Народна скупштина"},
      {" x ", " x ", " x ", " x "},
      {"&amp;", "&", "&", "&"},
      {"&nbsp;", "\u00A0", "\u00A0", "\u00A0"},
      {"&mdash;", "—", "—", "—"},
      {"&#1078;", "ж", "ж", "ж"},
      {"&#x263A;", "☺", "☺", "☺"},
      {"& ", "& ", "& ", "& "},
      {"\r\n", "\r\n", "\n", "\n"},
      {"\n", "\n", "\n", "\n"},
      {nul, nul, nul, "\xEF\xBF\xBD"},
  };
  std::mt19937 rng(3);
  for (int round = 0; round < 5000; ++round) {
    std::string raw, unescaped, text, rcdata;
    for (std::size_t k = rng() % 10; k > 0; --k) {
      // Two picks in three come from the first three entries, which hold no references, to build
      // long plain stretches. New special pieces belong after those three.
      const Piece& p = pieces[rng() % 3 != 0 ? rng() % 3 : rng() % pieces.size()];
      raw += p.raw;
      unescaped += p.unescaped;
      text += p.text;
      rcdata += p.rcdata;
    }
    ASSERT_EQ(UnescapeString(raw), unescaped) << testing::PrintToString(raw);
    // An empty input gives Error at once, so there would be no Text token to compare.
    if (raw.empty()) continue;
    Tokenizer plain(raw);
    ASSERT_EQ(plain.next(), TokenType::Text);
    ASSERT_EQ(plain.text(), text) << testing::PrintToString(raw);
    // Needs a name of its own: the tokenizer would be left viewing a destroyed temporary
    // otherwise.
    const std::string title = "<title>" + raw + "</title>";
    Tokenizer rc(title);
    ASSERT_EQ(rc.next(), TokenType::StartTag);
    ASSERT_EQ(rc.next(), TokenType::Text);
    ASSERT_EQ(rc.text(), rcdata) << testing::PrintToString(raw);
  }
}

TEST(TextTokenizer, RawCoversTheToken) {
  std::string html = "a<b x='1'>c<!--d-->";
  Tokenizer t(html);
  std::vector<std::string> raws;
  while (t.next() != TokenType::Error) raws.emplace_back(t.raw());
  // Joined in order, the raw pieces give back the whole input. The extra parentheses keep the
  // macro from splitting the braced list at its commas.
  EXPECT_EQ(raws, (V{"a", "<b x='1'>", "c", "<!--d-->"}));
}

// Under an ended context reading stops, also inside a token longer than
// the distance between two looks at the context, and so does decoding.
TEST(TextTokenizer, StopsWhenItsContextEnds) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  const std::string longComment = "<!--" + std::string(4 * Tokenizer::kContextCheckBytes, 'c') + "-->x";
  Tokenizer t(longComment);
  t.setContext(ctx);
  cancel();
  EXPECT_EQ(t.next(), TokenType::Error);
  ASSERT_TRUE(t.ended());
  EXPECT_EQ(t.ended()->message(), "context canceled");
  EXPECT_EQ(t.next(), TokenType::Error);

  auto [live, end] = WithCancel(Context::Background());
  std::string refs;
  while (refs.size() < 4 * Tokenizer::kContextCheckBytes) refs += "&amp;";
  Tokenizer d(refs);
  d.setContext(live);
  ASSERT_EQ(d.next(), TokenType::Text);
  // Each "&amp;" is 5 bytes and decodes to 1, so a full decoding has a fifth of the input's size.
  EXPECT_EQ(d.text().size(), refs.size() / 5);
  end();
  // text() decodes anew on each call, so the same token now comes out cut short. The string alone
  // doesn't show this; ended() does.
  EXPECT_LT(d.text().size(), refs.size() / 5);
  EXPECT_TRUE(d.ended());
}

}  // namespace
}  // namespace tarvo::text
