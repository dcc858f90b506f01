#include "text/plain.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::text {
namespace {

struct Case {
  std::string in, want;
};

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
