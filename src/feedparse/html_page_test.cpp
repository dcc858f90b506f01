/*
 * Checks the reading of link items from pages and the test for HTML bodies. Most cases build a
 * small page from anchors made by a(), run it through mustParse and compare the items or just
 * their addresses through links(). The default base address ends in /news/, so a relative href
 * shows at once which base it was resolved against. The later tests call the tree helpers,
 * looksHTML and looksLikeHTMLRoot directly.
 */
#include "feedparse/internal.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/context.hpp"
#include "testing/status_testing.hpp"
#include "text/text.hpp"

namespace tarvo::feedparse {
namespace {

// A failed parse is recorded by EXPECT_OK, which does not stop the test, so an empty list is
// returned in its place. Callers that index the result assert its size first.
std::vector<ParsedItem> mustParse(std::string_view body, std::string_view base = "http://site.example/news/") {
  auto items = parseHTML(body, base, "text/html");
  EXPECT_OK(items);
  return items ? *items : std::vector<ParsedItem>{};
}

std::vector<std::string> links(const std::vector<ParsedItem>& items) {
  std::vector<std::string> out;
  for (const ParsedItem& p : items) out.push_back(p.Link);
  return out;
}

// An anchor with a long enough text.
std::string a(std::string_view href, std::string_view text = "A long enough link text") {
  return "<a href=\"" + std::string(href) + "\">" + std::string(text) + "</a>";
}

TEST(IngestHTMLPage, LinkItems) {
  auto items = mustParse("<html><body>" + a("/a/1#top", "  First\n  story   title ") + "</body></html>");
  ASSERT_EQ(items.size(), 1u);
  // The line breaks and runs of spaces in the title shrink to single spaces, and the fragment #top
  // is gone from both GUID and Link.
  EXPECT_EQ(items[0], (ParsedItem{"http://site.example/a/1", "First story title", "http://site.example/a/1", "", "",
                                  "", ""}));
}

TEST(IngestHTMLPage, Fixture) {
  std::ifstream in(std::string(TARVO_TESTDATA) + "/page.html", std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream s;
  s << in.rdbuf();
  auto items = parseHTML(s.str(), "https://portal.example.rs/vesti/", "");
  ASSERT_OK(items);
  // The order is that of the page, and the third address shows that a link to another host is
  // kept.
  EXPECT_EQ(links(*items), (std::vector<std::string>{
                               "https://portal.example.rs/vesti/politika/1",
                               "https://portal.example.rs/vesti/sport/2",
                               "https://static.example.rs/vesti/kultura/3",
                           }));
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].Title, "Скупштина усвојила буџет за 2025. годину");
  EXPECT_EQ((*items)[0].ImageURL, "https://portal.example.rs/img/1.jpg");
  EXPECT_EQ((*items)[1].Title, "Partizan pobedio u derbiju");
  EXPECT_EQ((*items)[1].ImageURL, "");
}

TEST(IngestHTMLPage, Containers) {
  // Articles inside a main element: read through the main element alone.
  auto items = mustParse("<main><article>" + a("/1") + "</article><article>" + a("/2") + "</article><article>" +
                         a("/3") + "</article></main>" + a("/outside"));
  // The three articles and the main element are all found as containers, but each article has main
  // as an ancestor and is dropped. Reading main alone gives each link once, and the link outside
  // it is never reached.
  EXPECT_EQ(links(items),
            (std::vector<std::string>{"http://site.example/1", "http://site.example/2", "http://site.example/3"}));

  // Articles first, then the separate main element.
  items = mustParse("<main>" + a("/m") + "</main><article>" + a("/a1") + "</article><article>" + a("/a2") +
                    "</article>");
  // The main element stands first in the page, yet its link comes last, because the list of
  // containers is filled with articles before main elements.
  EXPECT_EQ(links(items),
            (std::vector<std::string>{"http://site.example/a1", "http://site.example/a2", "http://site.example/m"}));

  // No containers: the whole page.
  items = mustParse("<div>" + a("/x") + "</div><p>" + a("/y") + "</p>");
  EXPECT_EQ(links(items), (std::vector<std::string>{"http://site.example/x", "http://site.example/y"}));

  // Containers without qualifying links: the whole page again.
  items = mustParse(a("/first") + "<article>" + a("/short", "too short") + "</article>" + a("/last"));
  // The text "too short" has 9 characters, under the 12 required, so the article gives nothing and
  // the whole page is read. The short link fails there again, while the two links around the
  // article are taken.
  EXPECT_EQ(links(items), (std::vector<std::string>{"http://site.example/first", "http://site.example/last"}));
}

TEST(IngestHTMLPage, LinkText) {
  struct Case {
    const char* what;
    std::string anchor;
    bool taken;
  } cases[] = {
      {"11 characters", a("/x", "abcdefghijk"), false},
      {"12 characters", a("/x", "abcdefghijkl"), true},
      {"white space collapses before counting", a("/x", "abcde \n\t  fghij"), false},
      {"Cyrillic counts per letter", a("/x", "абвгдђежзијк"), true},
      {"Cyrillic 11", a("/x", "абвгдђежзиј"), false},
      {"script text does not count", a("/x", "abc<script>defghijklmnop</script>"), false},
      {"style text does not count", a("/x", "abc<style>defghijklmnop</style>"), false},
      {"nested element text counts", a("/x", "abcdef<b>ghijkl</b>"), true},
      {"no href", "<a>A long enough link text</a>", false},
      {"empty href", "<a href=\"  \">A long enough link text</a>", false},
      {"javascript", a("javascript:void(0)"), false},
      {"mailto", a("mailto:desk@site.example"), false},
  };
  // The white space case shrinks to "abcde fghij", 11 code points, one too few. The nested case
  // passes with 13, since the two text nodes are joined by a space. The Cyrillic cases tell code
  // points from bytes: 11 letters take 22 bytes in UTF-8 and are still refused.
  for (const Case& c : cases) {
    EXPECT_EQ(mustParse(c.anchor).size(), c.taken ? 1u : 0u) << c.what;
  }
  // An anchor nested in another one is taken too.
  auto items = mustParse(a("/x", "Outer text long enough <a href=\"/y\">inner text long enough</a>"));
  EXPECT_EQ(items.size(), 2u);
}

TEST(IngestHTMLPage, DuplicatesAndFragments) {
  // All three addresses become /p once the fragment is cut. The first anchor fails on its text and
  // leaves the address free, the second takes it, and the third is refused as a duplicate although
  // its text is long enough.
  auto items = mustParse(a("/p#one", "short") + a("/p#two", "The first long text") + a("/p", "The second long text"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Link, "http://site.example/p");
  EXPECT_EQ(items[0].Title, "The first long text");
}

TEST(IngestHTMLPage, BaseElement) {
  // The first base is itself relative: it resolves against the page address to /other/dir/, and
  // rel then resolves against that. The second base would change the host if it were used.
  auto items = mustParse("<head><base href=\"/other/dir/\"><base href=\"http://ignored.example/\"></head>" +
                         a("rel"));
  EXPECT_EQ(links(items), std::vector<std::string>{"http://site.example/other/dir/rel"});
  // A base that does not resolve to a usable address leaves the page's own in force, the same
  // result as with no base element at all.
  items = mustParse("<base href=\"javascript:x\">" + a("rel"));
  EXPECT_EQ(links(items), std::vector<std::string>{"http://site.example/news/rel"});
  items = mustParse(a("rel"));
  EXPECT_EQ(links(items), std::vector<std::string>{"http://site.example/news/rel"});
}

TEST(IngestHTMLPage, Limit) {
  std::string page = "<article>";
  // The article alone fills the list to kMaxPageLinks, so the main element after it adds nothing.
  for (int i = 0; i < 100; ++i) page += a("/a" + std::to_string(i));
  page += "</article><main>";
  for (int i = 0; i < 50; ++i) page += a("/m" + std::to_string(i));
  page += "</main>";
  auto items = mustParse(page);
  ASSERT_EQ(items.size(), 100u);
  EXPECT_EQ(items.front().Link, "http://site.example/a0");
  EXPECT_EQ(items.back().Link, "http://site.example/a99");

  page = "<main>";
  // Here one container holds more links than the limit, so the stop has to come from within
  // collectLinks and not from the loop over containers.
  for (int i = 0; i < 150; ++i) page += a("/m" + std::to_string(i));
  items = mustParse(page);
  ASSERT_EQ(items.size(), 100u);
  EXPECT_EQ(items.back().Link, "http://site.example/m99");
}

TEST(IngestHTMLPage, Images) {
  // The data: image is passed over for the next one, which resolves against /news/. The second
  // anchor has only a data: image, and its item is kept with an empty ImageURL.
  auto items = mustParse("<a href=\"/x\"><img src=\"data:image/png;base64,AA\"><img src=\"i/pic.jpg\">"
                         "A long enough link text</a>" +
                         std::string("<a href=\"/y\"><img src=\"data:image/png;base64,AA\">A long enough text</a>"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].ImageURL, "http://site.example/news/i/pic.jpg");
  EXPECT_EQ(items[1].ImageURL, "");
}

TEST(IngestHTMLPage, Errors) {
  auto r = parseHTML("<p>x</p>", "http://[bad", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("parse base url: ")) << r.error().message();
  // An empty body is a page without links, not an error.
  auto empty = parseHTML("", "http://site.example/", "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // A fetch cancelled while its page is read: the parse stops.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelling before the call makes the outcome independent of timing. The error must carry the
  // prefix that parseHTML adds.
  cancel();
  std::string page;
  for (int i = 0; i < 20000; ++i) page += "<p><a href=\"/a\">A link long enough</a></p>";
  auto stopped = parseHTML(ctx, page, "http://site.example/", "text/html");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "parse html: context canceled");
}

TEST(IngestHTMLPage, Charset) {
  // windows-1251 announced by a meta element.
  auto items = mustParse("<meta charset=\"windows-1251\"><a href=\"/x\">\xcf\xf0\xe8\xe2\xe5\xf2 \xf1\xe2\xe5\xf2\xe5 "
                         "\xe4\xe0</a>");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Title, "Привет свете да");
}

TEST(IngestHTMLPage, TreeHelpers) {
  auto doc = html::Document::parse(
      "<div id=a><p>One <script>no()</script><style>.x{}</style><!-- c --><b>two</b></p><div id=b></div></div>");
  ASSERT_TRUE(doc);
  auto divs = findElements(doc->document(), "div");
  ASSERT_EQ(divs.size(), 2u);
  EXPECT_EQ(html::attribute(divs[0], "ID"), "a");
  EXPECT_EQ(html::attribute(divs[1], "id"), "b");
  // The script, the style and the comment add no text. "One " and "two" each get a space after
  // them, which collapsing reduces to one between the words.
  EXPECT_EQ(text::CollapseSpace(nodeText(divs[0])), "One two");
  // The depth given is that of the start node. At 512 the document node itself is still visited,
  // but its children would be at 513 and are not; at 511 the html element lands exactly on 512 and
  // is found.
  EXPECT_TRUE(findElementsDepth(doc->document(), "div", 512).empty());
  EXPECT_EQ(findElementsDepth(doc->document(), "html", 511).size(), 1u);  // html is one level down
  EXPECT_TRUE(html::attributePresent(divs[0], "Id"));
  EXPECT_FALSE(html::attributePresent(divs[0], "class"));
  auto custom = html::Document::parse("<my-Widget x=1>t</my-Widget>");
  ASSERT_TRUE(custom);
  // The element is written with a capital letter but found under its lower-case name, even though
  // it is no standard element.
  EXPECT_EQ(findElements(custom->document(), "my-widget").size(), 1u);
}

TEST(IngestHTMLPage, LooksHTML) {
  struct Case {
    const char* what;
    std::string body;
    const char* contentType;
    bool want;
  } cases[] = {
      {"html content type with parameters", "%PDF-1.4", "Text/HTML; charset=utf-8", true},
      {"xhtml content type", "", "application/xhtml+xml", true},
      {"declaration, comment, html", "<?xml version=\"1.0\"?>\n<!-- c -->\n<html><body/></html>", "text/xml", true},
      {"rss with xml type", "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel/></rss>", "application/xml",
       false},
      {"unclosed declaration", "<?xml version=\"1.0\" <html>", "", false},
      {"unclosed comment", "<!-- <html>", "", false},
      {"upper-case doctype", "\xEF\xBB\xBF  <!DOCTYPE HTML><title>x</title>", "", true},
      {"text then div", "Hello there, this is a page.\n<div>content</div>", "", true},
      {"first tag not an html root", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><div/></feed>", "", false},
      {"sniffed font tag", "<font color=red>x</font>", "", true},
      {"sniffed comment after text-free prologue", "<?pi x?>", "", false},
      {"plain text", "just some words", "text/plain", false},
      {"div beyond 512 bytes", std::string(600, 'x') + "<div>", "", false},
  };
  // The first case has a body that is plainly not HTML, so the content type alone must decide. In
  // the feed case the div comes too late, as the first start tag settles the answer. The font case
  // gets through only by the sniffing patterns, and in the last case the div starts at byte 600,
  // outside the window.
  for (const Case& c : cases) {
    EXPECT_EQ(looksHTML(c.body, c.contentType), c.want) << c.what;
  }
  // The comment, the stray end tag and the text are skipped, and the upper-case H2 matches the
  // lower-case list.
  EXPECT_TRUE(looksLikeHTMLRoot("<!-- x --></p>text<H2 class=x>"));
  EXPECT_FALSE(looksLikeHTMLRoot("<rss>"));
  EXPECT_FALSE(looksLikeHTMLRoot("<div"));  // the tag never ends
}

}  // namespace
}  // namespace tarvo::feedparse
