#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "html/html.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::html {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The names of the elements walkElements visits, in order.
std::vector<std::string> visited(const Document& doc) {
  std::vector<std::string> names;
  walkElements(doc.document(), [&](const GumboNode* e) {
    names.push_back(elementName(e));
    return true;
  });
  return names;
}

TEST(HTMLDocument, ElementsAndAttributes) {
  auto doc = Document::parse("<div ID=' a '><p>One <!-- c --><b>two</b></p><my-Widget x=1>t</my-Widget></div>");
  ASSERT_OK(doc);
  EXPECT_EQ(visited(*doc), (std::vector<std::string>{"html", "head", "body", "div", "p", "b", "my-widget"}));

  const GumboNode* div = nullptr;
  const GumboNode* widget = nullptr;
  walkElements(doc->document(), [&](const GumboNode* e) {
    if (isElementNamed(e, "div")) div = e;
    if (ElementName("my-widget").matches(e)) widget = e;
    return true;
  });
  ASSERT_NE(div, nullptr);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(attribute(div, "id"), "a");  // any case, trimmed
  EXPECT_TRUE(attributePresent(div, "Id"));
  EXPECT_FALSE(attributePresent(div, "class"));
  EXPECT_EQ(attribute(div, "class"), "");
  EXPECT_EQ(attribute(widget, "X"), "1");
  EXPECT_TRUE(ElementName("div").matches(div));
  EXPECT_FALSE(ElementName("DIV").matches(div));  // names are lower case
  EXPECT_FALSE(ElementName("my-widget").matches(div));

  const auto children = childNodes(div);
  ASSERT_EQ(children.size(), 2u);
  const GumboNode* p = children[0];
  ASSERT_EQ(childNodes(p).size(), 3u);
  EXPECT_TRUE(isTextNode(childNodes(p)[0]));
  EXPECT_FALSE(isElement(childNodes(p)[1]));  // the comment
  EXPECT_TRUE(childNodes(childNodes(p)[0]).empty());
  EXPECT_EQ(elementName(childNodes(p)[0]), "");
}

TEST(HTMLDocument, WalkStopsWhenAskedAndAtTheDepthLimit) {
  auto doc = Document::parse("<p>1</p><p>2</p><p>3</p>");
  ASSERT_TRUE(doc);
  int paragraphs = 0;
  walkElements(doc->document(), [&](const GumboNode* e) {
    if (isElementNamed(e, "p")) ++paragraphs;
    return paragraphs < 2;
  });
  EXPECT_EQ(paragraphs, 2);

  // html is depth 1, body 2; the spans follow.
  auto deepest = [](int spans) {
    auto d = Document::parse(repeat("<span>", spans) + "<i>");
    EXPECT_TRUE(d);
    bool found = false;
    walkElements(d->document(), [&](const GumboNode* e) {
      found = found || isElementNamed(e, "i");
      return true;
    });
    return found;
  };
  EXPECT_TRUE(deepest(509));  // the i at depth 512
  EXPECT_FALSE(deepest(510));
}

// A tree far deeper than any stack would allow to walk or free recursively:
// every caller's trees are built and freed here.
TEST(HTMLDocument, DeepTreeWithoutRecursion) {
  const std::string deep = "<p id=top>" + repeat("<span>", 300000) + "x";
  auto doc = Document::parse(deep, Limits{.maxDepth = 1u << 20});  // beyond what pages may hold
  ASSERT_OK(doc);
  std::size_t elements = 0;
  walkElements(doc->document(), [&](const GumboNode*) {
    ++elements;
    return true;
  });
  // html, head, body, p at depth 3 and the spans from depth 4 down to 512
  EXPECT_EQ(elements, 4u + static_cast<std::size_t>(kMaxWalkDepth) - 3);
}

// The parser reads one byte past a named reference that ends the input in
// an attribute value; the document is then parsed from a copy, so a view
// that ends where its buffer ends is never read beyond.
TEST(HTMLDocument, ReferenceAtTheEndOfTheInput) {
  // The input ends where an inaccessible page begins.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* guard = static_cast<char*>(mem) + page;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
  for (std::string_view html : {"<a title=&gt", "<img alt=x&amp", "<p x='&notin", "<b>&copy"}) {
    char* at = guard - html.size();
    std::memcpy(at, html.data(), html.size());
    EXPECT_OK(Document::parse(std::string_view(at, html.size()))) << html;
  }
  munmap(mem, 2 * page);
}

}  // namespace
}  // namespace tarvo::html
