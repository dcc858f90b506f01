/*
 * Checks Plain and PlainText on hand-written fragments, and Plain also against a simpler model on
 * random ones. The model counts skipped elements in the same way but adds a blank after every
 * piece of text and leaves the rest to CollapseSpaceInPlace. It has its own list of skipped names,
 * so a change to Plain's list must be repeated here.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>


namespace tarvo::text {
namespace {

struct Case {
  std::string in, want;
};

// One depth counter serves all skipped names: "<svg><title>t</title></svg>after" goes 1, 2, 1, 0,
// and only "after" is kept. In "<style>a</script>b" the raw text runs to the end of the input, so
// nothing is left.
TEST(TextPlain, TextOfFragments) {
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n ", ""},
      {"a\xC2\xA0 b", "a b"},
      {"Hel<b>lo</b>", "Hel lo"},
      {"<p>One</p><p>Two</p>", "One Two"},
      {"x &amp; y", "x & y"},
      {"1 &lt; 2", "1 < 2"},
      {"<script>var a = 1 < 2;</script>ok", "ok"},
      {"<svg><title>t</title></svg>after", "after"},
      {"<svg/>text", "text"},
      {"</style>text", "text"},
      {"<style>a</script>b", ""},
      {"<p>a&nbsp;b</p>", "a b"},
      {"  <p>\n  Many\t\tspaces  </p>  ", "Many spaces"},
      {"a<br>b<br/>c", "a b c"},
      {"a<!-- hidden -->b", "a b"},
      {"<!DOCTYPE html><html><head><title>T</title></head><body>Body</body></html>", "Body"},
      {"<template><p>x</p></template>y", "y"},
      {"<noscript>Enable JS</noscript>y", "y"},
      {"<iframe src=x>fallback</iframe>y", "y"},
      {"<svg><svg></svg>x</svg>y", "y"},     // nesting counts
      {"<svg></script>x", "x"},               // any of the names lowers the depth
      {"<style/>kept", "kept"},               // not raised, and the raw text is text
      {"<textarea>a &amp; b</textarea>", "a & b"},
      {"<a href='x>y'>link</a>", "link"},
      {"1 <2", "1 <2"},
      {"text <a href='open", "text"},         // an open tag ends the text
      {"&copy 2024 &#x416;&#1078;", "\xC2\xA9 2024 \xD0\x96\xD0\xB6"},
      {"<b>\xFF</b>", "\xFF"},
      {"<p>\xE3\x80\x80wide\xE2\x80\x83space</p>", "wide space"},
  };
  for (const Case& c : cases) EXPECT_EQ(Plain(c.in), c.want) << c.in;
}

// Plain as first written: a blank after every piece of text, then
// collapsing. Plain now adds a blank only where collapsing keeps one.
std::string plainWithBlankAfterEachPiece(std::string_view html) {
  static constexpr std::string_view kSkipped[] = {"svg", "style", "title", "iframe", "script", "noscript", "template"};
  auto skipped = [](std::string_view name) { return std::ranges::find(kSkipped, name) != std::end(kSkipped); };
  std::string out;
  Tokenizer tokenizer(html);
  int depth = 0;
  // Self-closing tags have their own type and match no branch, so "<svg/>" leaves the depth alone.
  for (TokenType t; (t = tokenizer.next()) != TokenType::Error;) {
    if (t == TokenType::Text && depth == 0) {
      tokenizer.appendText(out);
      out.push_back(' ');
    } else if (t == TokenType::StartTag && skipped(tokenizer.tagName())) {
      ++depth;
    } else if (t == TokenType::EndTag && depth > 0 && skipped(tokenizer.tagName())) {
      // The test for a positive depth matters: a stray "</svg>" would otherwise take it to -1, and
      // text is kept only at 0.
      --depth;
    }
  }
  CollapseSpaceInPlace(out);
  return out;
}

TEST(TextPlain, SameAsABlankAfterEachPiece) {
  // White space appears both literally and as references because Plain looks at the undecoded
  // first byte: "&#32;" starts with '&', so a blank is added before it and collapsing must merge
  // the two. The lone "<" can open a tag with the piece after it, as in "<word".
  static const std::vector<std::string> pieces = {
      "word", "Народна скупштина", " ", "  ", "\n", "\r\n", "\t", "\f", "&nbsp;", "&#32;", "&#x85;", "\xC2\xA0",
      "<p>", "</p>", "<b>", "</b>", "<br/>", "<a href='x y'>", "</a>", "<!-- c -->", "<script>s</script>",
      "<title> t </title>", "<svg>", "</svg>", "<textarea> a </textarea>", "<xmp> x </xmp>", "&amp;", "&", "<",
  };
  std::mt19937 rng(17);
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    for (std::size_t k = rng() % 16; k > 0; --k) in += pieces[rng() % pieces.size()];
    ASSERT_EQ(Plain(in), plainWithBlankAfterEachPiece(in)) << testing::PrintToString(in);
  }
}

// Decoding comes before collapsing, so the U+00A0 from "&nbsp;" becomes an ordinary blank, and a
// decoded "<p>" stays as text.
TEST(TextPlainText, DecodesReferencesOnly) {
  const std::vector<Case> cases = {
      {"<b>x</b> &amp;  y", "<b>x</b> & y"},
      {"", ""},
      {"  a\n\nb  ", "a b"},
      {"a&nbsp;b", "a b"},
      {"&lt;p&gt; &notit; &#128;", "<p> \xC2\xACit; \xE2\x82\xAC"},
      {"Tom &amp Jerry", "Tom & Jerry"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tarvo::text
