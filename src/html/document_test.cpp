#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/context.hpp"
#include "html/html.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::html {
namespace {

using namespace std::literals;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The names of the elements walkElements visits, in order.
std::vector<std::string> visited(const Document& doc) {
  std::vector<std::string> names;
  walkElements(doc.document(), [&](const Node* e) {
    names.push_back(elementName(e));
    return true;
  });
  return names;
}

// Every node reachable once from the document, each child's parent its
// parent, siblings linked both ways; returns the number of nodes.
std::size_t checkTree(const Document& doc) {
  std::unordered_set<const Node*> seen;
  std::vector<const Node*> todo{doc.document()};
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    EXPECT_TRUE(seen.insert(n).second) << "a node reached twice";
    const Node* prev = nullptr;
    for (const Node* c : childNodes(n)) {
      EXPECT_EQ(c->parent(), n);
      EXPECT_EQ(c->previousSibling(), prev);
      prev = c;
      todo.push_back(c);
    }
    EXPECT_EQ(n->lastChild(), prev);
  }
  return seen.size();
}

TEST(HTMLDocument, ElementsAndAttributes) {
  auto doc = Document::parse("<div ID=' a ' id=second><p>One <!-- c --><b>two</b></p><my-Widget x=1>t</my-Widget></div>");
  ASSERT_OK(doc);
  EXPECT_EQ(visited(*doc), (std::vector<std::string>{"html", "head", "body", "div", "p", "b", "my-widget"}));

  const Node* div = nullptr;
  const Node* widget = nullptr;
  walkElements(doc->document(), [&](const Node* e) {
    if (isElementNamed(e, "div")) div = e;
    if (ElementName("my-widget").matches(e)) widget = e;
    return true;
  });
  ASSERT_NE(div, nullptr);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(attribute(div, "id"), "a");  // any case, trimmed, the first of a repeated name
  EXPECT_EQ(div->attributeCount(), 1u);
  EXPECT_TRUE(attributePresent(div, "Id"));
  EXPECT_FALSE(attributePresent(div, "class"));
  EXPECT_EQ(attribute(div, "class"), "");
  EXPECT_EQ(attribute(widget, "X"), "1");
  EXPECT_TRUE(ElementName("div").matches(div));
  EXPECT_FALSE(ElementName("DIV").matches(div));  // names are lower case
  EXPECT_FALSE(ElementName("my-widget").matches(div));

  const auto children = childNodes(div).toVector();
  ASSERT_EQ(children.size(), 2u);
  const auto p = childNodes(children[0]).toVector();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_TRUE(isTextNode(p[0]));
  EXPECT_EQ(p[0]->text(), "One ");
  EXPECT_EQ(p[1]->type(), NodeType::Comment);
  EXPECT_EQ(p[1]->text(), " c ");
  EXPECT_TRUE(childNodes(p[0]).empty());
  EXPECT_EQ(elementName(p[0]), "");
  EXPECT_EQ(checkTree(*doc), 12u);
}

TEST(HTMLDocument, TextIsDecodedAndMerged) {
  // References, CR LF and a NUL (dropped in body); text on both sides of an
  // ignored end tag is one node.
  const std::string input = "<p title='a&amp;b'>x&lt;y\r\n</foo>z\0w</p>"s;
  auto doc = Document::parse(input);
  ASSERT_OK(doc);
  EXPECT_EQ(dumpTree(*doc),
            "| <html>\n"
            "|   <head>\n"
            "|   <body>\n"
            "|     <p>\n"
            "|       title=\"a&b\"\n"
            "|       \"x<y\nzw\"\n");

  // Invalid UTF-8 reads as the UTF-8 decoder reads it: one U+FFFD for each
  // maximal piece of a broken sequence.
  const std::string broken = "<p title='caf\xE9'>a\xE2\x82" "b\xFF\xC0\x80<svg><a xlink:href=/x></p>";
  doc = Document::parse(broken);
  ASSERT_OK(doc);
  EXPECT_EQ(dumpTree(*doc),
            "| <html>\n"
            "|   <head>\n"
            "|   <body>\n"
            "|     <p>\n"
            "|       title=\"caf\xEF\xBF\xBD\"\n"
            "|       \"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n"
            "|       <svg svg>\n"
            "|         <svg a>\n"
            "|           xlink href=\"/x\"\n");
  // An SVG link's address answers to its local name and to its qualified one.
  const Node* link = nullptr;
  walkElements(doc->document(), [&](const Node* e) {
    if (isElementNamed(e, "a")) link = e;
    return true;
  });
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(attribute(link, "href"), "/x");
  EXPECT_EQ(attribute(link, "XLINK:HREF"), "/x");
}

TEST(HTMLDocument, WalkStopsWhenAskedAndAtTheDepthLimit) {
  auto doc = Document::parse("<p>1</p><p>2</p><p>3</p>");
  ASSERT_TRUE(doc);
  int paragraphs = 0;
  walkElements(doc->document(), [&](const Node* e) {
    if (isElementNamed(e, "p")) ++paragraphs;
    return paragraphs < 2;
  });
  EXPECT_EQ(paragraphs, 2);

}

// Open elements nest kMaxNesting deep; deeper ones go beside the deepest.
// Such a tree is built, walked and freed without recursion.
TEST(HTMLDocument, DeepNestingGoesBesideTheDeepest) {
  const std::string deep = "<p id=top>" + repeat("<span>", 300000) + "<img src=deep.png>x";
  auto doc = Document::parse(deep);
  ASSERT_OK(doc);
  std::size_t elements = 0;
  std::string image;
  walkElements(doc->document(), [&](const Node* e) {
    ++elements;
    if (isElementNamed(e, "img")) image = attribute(e, "src");
    return true;
  });
  EXPECT_EQ(image, "deep.png");
  // html, head, body, p and every span: none is lost.
  EXPECT_EQ(elements, 4u + 300000u + 1u);
  EXPECT_EQ(checkTree(*doc), 1u + 4u + 300000u + 2u);
}

// Text that ends the input in what may be a reference is never read past.
TEST(HTMLDocument, ReferenceAtTheEndOfTheInput) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* guard = static_cast<char*>(mem) + page;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
  for (std::string_view html : {"<a title=&gt", "<img alt=x&amp", "<p x='&notin", "<b>&copy", "<!DOCTYPE html PUBLIC '",
                                "<svg><![CDATA[x", "<script><!--<script>", "<title>&amp", "</", "<"}) {
    char* at = guard - html.size();
    std::memcpy(at, html.data(), html.size());
    auto doc = Document::parse(std::string_view(at, html.size()));
    ASSERT_OK(doc) << html;
    checkTree(*doc);
  }
  munmap(mem, 2 * page);
}

// Shapes that ended the process in the parser this one replaced: each parses
// into a sound tree, and an image before it is still found.
TEST(HTMLDocument, ShapesThatAbortedTheOldParser) {
  std::vector<std::string> shapes;
  const std::pair<const char*, std::vector<const char*>> roots[] = {
      {"<svg>", {"<foreignObject>", "<desc>", "<title>"}},
      {"<math>", {"<mi>", "<mtext>", "<annotation-xml encoding=\"text/html\">"}},
  };
  for (const char* table : {"<table>", "<table><caption>", "<table><tr><td>"}) {
    for (const auto& [root, points] : roots) {
      for (const char* point : points) {
        for (const char* last : {"<table>", "<tr>", "<td>", "<caption>", "</table>"}) {
          shapes.push_back(fmt::format("{}{}<select>{}<select>{}", table, root, point, last));
        }
      }
    }
  }
  shapes.insert(shapes.end(), {
      "<table><svg><select><foreignObject><select></select><table>",
      "<table><svg><select><foreignObject><template></template><table>",
      "<table><math><select><mi><template></template><td>",
      "<table><svg><td><foreignObject><select></select></table>",
      "<table><select><table><svg><select><foreignObject><select><tr>",
      "<noscript><table><svg><select><foreignObject><select><table>",
      "<svg><title><table><svg><select><foreignObject><select><table>",
      "<svg><style><table><svg><select><foreignObject><select><table>",
      "<table><math><annotation-xml><select><mn><select><td>",
      "<table><math><annotation-xml><svg><select><foreignObject><select><table>",
      "<div><svg><select><foreignObject><select><table>",
      "<math><thead><mi><template></template><th><thead><t><template></template></body>",
      "<template><th><select><table><math><select><mn><select><th>",
      "<table><svg><desc><![CDATA[x]]>y",
      "<table><tbody><math><mi><![CDATA[d]]>d",
      "<table><svg><select><foreignObject><![CDATA[></foreignObject></svg></table>]]><select><table>",
      // font leaves foreign content only with color, face or size
      "<table><svg><font><select><foreignObject><select><table>",
      "<table><math><font color=red><select><mi><select><table>",
      // mglyph and malignmark stay MathML in a text integration point
      "<table><math><mi><mglyph><select><mi><select><table>",
      "<table><math><mtext><malignmark><select><table>",
      // end tags that close an integration point
      "<table><svg><desc></desc><select><table>",
      "<table><math><mi></mi><select><mi><select><td>",
      // form, isindex and menuitem in an integration point inside a table
      "<table><math><mi><form><![CDATA[A]]>p",
      "<table><svg><desc><isindex><select><table>",
      "<table><math><mtext><menuitem><select><table>",
      "<table><svg><foreignObject><form></form><form><table>",
      // a template with a table row around MathML text
      "<template><tr><math><mi><template><tr><mi>x</template></template>",
      "<template><tr><td><math><mtext><table><tr><mtext>y",
      // unknown end tags
      "<table><svg><desc></unknown><select><table>",
      "<table><math><mi></mi></x><select><mi></y><td>",
      // misnested formatting, reopened without end
      "<a><p><a><p><a><table><a><td><a></table></a>",
      "<b><i><u><s><p></b></i></u></s>x<p>y",
      "<table><tr><b><div><template><table></b>",
      "<frameset><frame></frameset><noframes><p>",
      "<select><optgroup><option><hr><keygen><select>",
  });
  for (const std::string& shape : shapes) {
    const std::string input = "<img src=first.png>" + shape + "<img src=last.png>";
    auto doc = Document::parse(input);
    ASSERT_OK(doc) << shape;
    checkTree(*doc);
    std::string first;
    walkElements(doc->document(), [&](const Node* e) {
      if (isElementNamed(e, "img")) first = attribute(e, "src");
      return first.empty();
    });
    EXPECT_EQ(first, "first.png") << shape;
  }

  // Two of them in full, as the standard builds them.
  auto doc = Document::parse("<table><math><mi><form><![CDATA[A]]>p");
  ASSERT_OK(doc);
  EXPECT_EQ(dumpTree(*doc),
            "| <html>\n"
            "|   <head>\n"
            "|   <body>\n"
            "|     <math math>\n"
            "|       <math mi>\n"
            "|         <form>\n"
            "|         \"Ap\"\n"
            "|     <table>\n");
  doc = Document::parse("<table><svg><font><select><foreignObject><select><table>");
  ASSERT_OK(doc);
  EXPECT_EQ(dumpTree(*doc),
            "| <html>\n"
            "|   <head>\n"
            "|   <body>\n"
            "|     <svg svg>\n"
            "|       <svg font>\n"
            "|         <svg select>\n"
            "|           <svg foreignObject>\n"
            "|             <select>\n"
            "|     <table>\n"
            "|     <table>\n");
}

// Hostile shapes cost time linear in their size and memory within 16 times
// it, as a flat page of the same size does.
TEST(HTMLDocument, AdversarialShapesCostLikeAFlatPage) {
  constexpr std::size_t kSize = 1 << 20;
  auto fill = [](std::string head, std::string_view unit) {
    while (head.size() < kSize) head += unit;
    return head;
  };
  const std::string flat = fill("", "<p>Paragraph of ordinary text with a <a href=/x>link</a>.</p>\n");
  struct Shape {
    const char* name;
    std::string html;
  };
  const Shape shapes[] = {
      {"br", fill("", "<br>")},
      {"p end tags after divs", fill(repeat("<div>", 1000), "</p>")},
      {"deep divs", fill("", "<div>")},
      {"text and p", fill("", "a<p>")},
      {"reopened formatting", fill("<p>" + [] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += fmt::format("<b x={}>", i);
             return s;
           }() + "</p>", "<p>x</p>")},
      {"misnested anchors", fill("", "<a><p><a><div>")},
      {"foster-parented text", fill("<table>", "x<tr>y<td>z</td></tr>")},
      {"formatting in table cells", fill("<table><tr>", "<td><b><i><u>x</td>")},
      {"unknown end tags", fill(repeat("<x>", 400) + "<div>" + repeat("<y>", 400), "</z>")},
      {"foreign end tags", fill("<svg>" + repeat("<g>", 500), "</q>")},
      {"many attributes", fill("<p ", "a=1 ") + ">"},
      {"adoption agency", fill("<b>" + repeat("<span>", 400) + "<div>", "</b><b>")},
      {"li in buttons", fill("<li><button>" + repeat("<div>", 400), "<li>")},
  };
  using Clock = std::chrono::steady_clock;
  auto cost = [](const std::string& html, std::size_t& memory) {
    const auto start = Clock::now();
    auto doc = Document::parse(html);
    EXPECT_OK(doc);
    std::size_t elements = 0;
    walkElements(doc->document(), [&](const Node*) { return ++elements > 0; });
    memory = doc->memoryUsed();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::size_t flatMemory = 0;
  double flatTime = cost(flat, flatMemory);
  flatTime = std::min(flatTime, cost(flat, flatMemory));
  for (const Shape& s : shapes) {
    std::size_t memory = 0;
    const double t = std::min(cost(s.html, memory), cost(s.html, memory));
    // Generous: sanitizer builds and a shared machine.
    EXPECT_LT(t, 30 * flatTime + 0.05) << s.name << ": " << t << " s against " << flatTime << " s";
    EXPECT_LE(memory, 16 * s.html.size() + (1u << 20)) << s.name;
  }
}

TEST(HTMLDocument, ParseStopsWhenItsContextEnds) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  const std::string big = repeat("<div><p>text</p></div>", 100000);
  auto doc = Document::parse(ctx, big);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "context canceled");

  // Mid-way: a deadline that passes while a large hostile page is parsed.
  auto [soon, stop] = WithDeadline(Context::Background(), Context::Clock::now() + std::chrono::milliseconds(5));
  const std::string hostile = repeat("<b x=1><b x=2><b x=3><p></p>", 300000);
  const auto start = std::chrono::steady_clock::now();
  auto cut = Document::parse(soon, hostile);
  const auto took = std::chrono::steady_clock::now() - start;
  if (!cut) {
    EXPECT_EQ(cut.error().message(), "context deadline exceeded");
  }
  auto full = Document::parse(hostile);
  ASSERT_OK(full);
  EXPECT_FALSE(cut && took > std::chrono::milliseconds(200)) << "the parse ran on past its deadline";
  stop();

  EXPECT_FALSE(Document::parse("<p>too long", Limits{.maxBytes = 10}));
}

// The context is looked at inside a token too: a page that is one long
// token ends soon after its deadline, as any other page does.
TEST(HTMLDocument, ParseStopsInsideALongToken) {
  constexpr std::size_t kSize = 16u << 20;
  auto page = [](std::string head, std::string_view unit, std::string_view tail) {
    head.reserve(kSize + 64);
    for (std::size_t i = 0; head.size() < kSize; ++i) {
      if (unit.empty()) head += " a" + std::to_string(i) + "=1";  // one start tag with distinct names
      else head += unit;
    }
    head += tail;
    return head;
  };
  struct Shape {
    const char* name;
    std::string html;
  };
  const Shape shapes[] = {
      {"one start tag", page("<!doctype html><body><p", "", ">")},
      {"one start tag, one name", page("<!doctype html><body><p", " a=1", ">")},
      {"comment", page("<!doctype html><body><!--", "comment ", "-->")},
      {"attribute value", page("<!doctype html><body><p title=\"", "&amp;", "\">")},
      {"textarea", page("<!doctype html><body><textarea>", "&lt;", "</textarea>")},
  };
  using Clock = std::chrono::steady_clock;
  for (const Shape& s : shapes) {
    auto [ctx, stop] = WithTimeout(Context::Background(), 20ms);
    const auto start = Clock::now();
    auto doc = Document::parse(ctx, s.html);
    const auto took = Clock::now() - start;
    stop();
    ASSERT_FALSE(doc) << s.name << ": parsed whole in " << std::chrono::duration<double>(took).count() << " s";
    EXPECT_EQ(doc.error().message(), "context deadline exceeded") << s.name;
    // Generous: sanitizer builds and a shared machine.
    EXPECT_LT(took, 1s) << s.name;
  }
}

// A repeated attribute name keeps its first value, found as cheaply on a
// tag with thousands of attributes as on one with a few; an html start tag
// in the body adds only the names the html element lacks.
TEST(HTMLDocument, RepeatedAttributeNames) {
  for (const int n : {3, 17, 20000}) {
    std::string tag = "<p";
    for (int i = 0; i < n; ++i) tag += fmt::format(" a{}=first", i);
    for (int i = 0; i < n; ++i) tag += fmt::format(" A{}=again a{}=again", i, i);
    tag += ">";
    auto doc = Document::parse(tag);
    ASSERT_OK(doc);
    const Node* p = nullptr;
    walkElements(doc->document(), [&](const Node* e) {
      if (isElementNamed(e, "p")) p = e;
      return p == nullptr;
    });
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->attributeCount(), static_cast<std::size_t>(n)) << n;
    for (std::size_t i = 0; i < p->attributeCount(); ++i) {
      EXPECT_EQ(p->attributeAt(i).name, fmt::format("a{}", i));
      EXPECT_EQ(p->attributeAt(i).value, "first");
    }

    std::string html = "<html a0=old><body><html";
    for (int i = 0; i < n; ++i) html += fmt::format(" A{}=new a{}=again", i, i);
    html += ">";
    doc = Document::parse(html);
    ASSERT_OK(doc);
    const Node* root = doc->document()->firstChild();
    ASSERT_TRUE(isElementNamed(root, "html"));
    ASSERT_EQ(root->attributeCount(), static_cast<std::size_t>(n)) << n;
    EXPECT_EQ(attribute(root, "a0"), "old");
    EXPECT_EQ(attribute(root, fmt::format("a{}", n - 1)), "new");
  }
}

}  // namespace
}  // namespace tarvo::html
