#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "html/html.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::html {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The deepest element gumbo builds, counting html as 1.
int gumboDepth(std::string_view html) {
  auto doc = Document::parse(html, Limits{.maxDepth = 1u << 20, .maxAttributes = 1u << 20});
  EXPECT_TRUE(doc);
  int deepest = 0;
  std::vector<std::pair<const GumboNode*, int>> stack{{doc->document(), 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (isElement(node)) deepest = std::max(deepest, depth);
    for (const GumboNode* c : childNodes(node)) stack.emplace_back(c, depth + 1);
  }
  return deepest;
}

// The smallest maxDepth that lets the document through.
std::size_t modelDepth(std::string_view html) {
  std::size_t lo = 0, hi = 1u << 16;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (checkLimits(html, Limits{.maxDepth = mid, .maxAttributes = 1u << 20})) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

TEST(HTMLLimits, SizeAndAttributes) {
  EXPECT_TRUE(checkLimits("<p>x</p>", Limits{.maxBytes = 8}));
  auto st = checkLimits("<p>xy</p>", Limits{.maxBytes = 8});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "document larger than 8 bytes");

  std::string tag = "<img src=x.png";
  for (int i = 1; i < 256; ++i) tag += " a" + std::to_string(i);
  EXPECT_TRUE(checkLimits(tag + ">"));
  st = checkLimits(tag + " one-more>");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "tag with more than 256 attributes");
  EXPECT_TRUE(checkLimits("<!-- " + tag + " one-more> -->"));  // not a tag
}

// The count follows the tree builder, so that sloppy but ordinary markup
// passes and constructions that nest deeply in the parser do not.
TEST(HTMLLimits, DepthAsTheParserNests) {
  struct Case {
    const char* what;
    std::string html;
  };
  const std::size_t n = 1200;
  const Case shallow[] = {
      {"void elements", repeat("<br><img src=x><input><hr><meta><link>", n)},
      {"unclosed paragraphs", repeat("<p>text", n)},
      {"unclosed list items", "<ul>" + repeat("<li>item", n) + "</ul>"},
      {"unclosed definitions", "<dl>" + repeat("<dt>t<dd>d", n) + "</dl>"},
      {"unclosed options", "<select>" + repeat("<option>o", n) + "</select>"},
      {"unclosed cells and rows", "<table>" + repeat("<tr><td>a<td>b", n) + "</table>"},
      {"anchor after anchor", repeat("<a href=/x>link", n)},
      {"bold across paragraphs", repeat("<p><b>x</p>", n)},
      {"self-closing svg", "<svg>" + repeat("<path d='M0'/>", n) + "</svg>"},
      {"closed nesting", repeat("<div><span><em>x</em></span></div>", n)},
      {"stray end tags", repeat("</div></span></b></td></table>x", n)},
      {"headings and options", repeat("<h1>t</h1><option>o", n)},
  };
  for (const Case& c : shallow) {
    EXPECT_LE(gumboDepth(c.html), 16) << c.what;
    EXPECT_LE(modelDepth(c.html), 16u) << c.what;
  }
  const Case deep[] = {
      {"nested divs", repeat("<div>", n)},
      {"self-closing html elements", repeat("<div/>", n)},
      {"end tag stopped by a block", repeat("<span><div></span>", n)},
      {"adoption agency keeps the block", repeat("<b><div></b>", n)},
      {"nested anchors in svg", repeat("<svg><a href=/x>", n)},
      {"nested objects", repeat("<a href=/x><object>", n)},
      {"unclosed formatting", repeat("<font color=red>", n)},
      {"paragraph held open by a list item", repeat("<p><dd><li>", n)},
      {"formatting end tag without its entry", repeat("<font color=r><font color=r><font color=r></font></i><font "
                                                      "color=r><a href=x><font color=r><em><em></font></font></font>"
                                                      "</em><i></font></em>",
                                                      n)},
      {"templates in selects", repeat("<select><template>", n)},
  };
  for (const Case& c : deep) {
    const int parser = gumboDepth(c.html);
    EXPECT_GE(parser, static_cast<int>(n)) << c.what;
    EXPECT_GE(modelDepth(c.html), static_cast<std::size_t>(parser) / 2) << c.what;
  }
}

// Formatting elements that a block end closed are re-opened by the parser
// at the next text, all of them each time.
TEST(HTMLLimits, ReopenedFormattingElements) {
  std::string bomb;
  for (int i = 0; i < 3000; ++i) bomb += "<p><b class=c" + std::to_string(i) + ">x</p>";
  auto st = checkLimits(bomb, Limits{.maxDepth = 1u << 20});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().find("document re-opens more than"), 0u) << st.error().message();
  EXPECT_FALSE(checkLimits(bomb));

  // Three of a kind at most: the same element re-opened stays shallow.
  EXPECT_TRUE(checkLimits(repeat("<p><b>x</p>", 3000)));
  // A cell ends what was opened inside it.
  EXPECT_TRUE(checkLimits("<table><tr>" + repeat("<td><b class=a>x<p><i>y</p>", 3000) + "</table>"));
}

TEST(HTMLLimits, ParseRefusesBeyondTheLimits) {
  auto doc = Document::parse(repeat("<div>", 1024) + "x");
  ASSERT_OK(doc);
  doc = Document::parse(repeat("<div>", 1025) + "x");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "document nested deeper than 1024 elements");
  doc = Document::parse(std::string(kItemLimits.maxBytes + 1, 'x'), kItemLimits);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "document larger than 1048576 bytes");
}


// Gumbo resets its insertion mode by element name alone, so a foreign
// element named like a table part or a select sends it into a mode whose
// element is not open, and the next table tag ends the process. Each such
// shape is refused before the parser runs; the page beside it parses.
TEST(HTMLLimits, ForeignMarkupTheParserCannotReset) {
  std::vector<std::string> refused;
  std::vector<std::string> parsed;
  const std::pair<const char*, std::vector<const char*>> roots[] = {
      {"<svg>", {"<foreignObject>", "<desc>", "<title>"}},
      {"<math>", {"<mi>", "<mtext>", "<annotation-xml encoding=\"text/html\">"}},
  };
  for (const char* table : {"<table>", "<table><caption>", "<table><tr><td>"}) {
    for (const auto& [root, points] : roots) {
      for (const char* point : points) {
        for (const char* last : {"<table>", "<tr>", "<td>", "<caption>", "</table>"}) {
          refused.push_back(fmt::format("{}{}<select>{}<select>{}", table, root, point, last));
          parsed.push_back(fmt::format("{}{}{}<select>{}", table, root, point, last));              // no foreign select
          parsed.push_back(fmt::format("{}{}<select></select>{}<select>{}", table, root, point, last));  // closed
        }
      }
    }
  }
  refused.insert(refused.end(), {
      "<table><svg><select><foreignObject><select></select><table>",  // the select closed by hand
      "<table><svg><select><foreignObject><template></template><table>",
      "<table><math><select><mi><template></template><td>",
      "<table><svg><td><foreignObject><select></select></table>",    // a foreign cell
      "<table><select><table><svg><select><foreignObject><select><tr>",  // a table part ends the select
      "<noscript><table><svg><select><foreignObject><select><table>",    // noscript holds markup
      "<svg><title><table><svg><select><foreignObject><select><table>",  // foreign title and style too
      "<svg><style><table><svg><select><foreignObject><select><table>",
      // annotation-xml holds MathML unless its encoding is HTML; an svg in it is SVG.
      "<table><math><annotation-xml><select><mn><select><td>",
      "<table><math><annotation-xml><svg><select><foreignObject><select><table>",
      // Without any table: the reset alone picks a table mode.
      "<div><svg><select><foreignObject><select><table>",
      "<math><thead><mi><template></template><th><thead><t><template></template></body>",
      // A cell in a template puts a select in a table mode without a table.
      "<template><th><select><table><math><select><mn><select><th>",
      // CDATA in an integration point where a table's rules apply.
      "<table><svg><desc><![CDATA[x]]>y",
      "<table><tbody><math><mi><![CDATA[d]]>d",
      // A CDATA section in foreign content hides what looks like end tags.
      "<table><svg><select><foreignObject><![CDATA[></foreignObject></svg></table>]]><select><table>",
  });
  parsed.insert(parsed.end(), {
      "<table><svg><foreignObject><select><table>",
      "<svg><title>Icon</title><path d='M0 0'/></svg><table><tr><td><select><option>x</select></table>",
      "<table><tr><td><math><mi>x</mi><mtext>y</mtext></math><select><option>a</select></td></tr></table>",
      "<script><table><svg><select><foreignObject><select><table></script>",  // raw text
      "<!--[CDATA[<table><svg><select><foreignObject><select><table>]]-->",
      "<table><tr><td><svg><desc><![CDATA[x]]>y</desc><style><![CDATA[p{}]]></style></svg></table>",
  });
  for (const std::string& html : refused) {
    auto doc = Document::parse(html);
    ASSERT_FALSE(doc) << html;
    EXPECT_EQ(doc.error().message().find("document opens a "), 0u) << doc.error().message();
  }
  for (const std::string& html : parsed) EXPECT_OK(Document::parse(html)) << html;
}

}  // namespace
}  // namespace tarvo::html
