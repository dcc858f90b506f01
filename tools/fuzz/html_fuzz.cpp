// libFuzzer target for the HTML tree builder and the code that walks its
// trees. Besides memory errors and undefined behaviour (the sanitizers), an
// input is a finding when a promise of html/html.hpp or feedparse.hpp is
// broken: the parse fails without limits or context, the tree's links
// disagree, its memory exceeds 16 times the input plus 1 MiB, or a caller
// returns something its contract rules out. Each such check ends in
// __builtin_trap(), after a line on standard error saying which one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "feedparse/feedparse.hpp"
#include "feedparse/internal.hpp"
#include "html/html.hpp"
#include "text/text.hpp"

namespace {

using namespace tarvo;
using html::Node;
using html::NodeType;

#define REQUIRE(cond)                                                                \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "html_fuzz: check failed at line %d: %s\n", __LINE__, #cond); \
      __builtin_trap();                                                              \
    }                                                                                \
  } while (0)

bool httpURL(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

// The html5lib dump is skipped for trees whose dump would pass this size:
// its indentation makes it grow with nodes times depth (hundreds of MB for
// a deep 1 MiB page), which would only measure string appends.
constexpr std::size_t kMaxDumpBytes = 1 << 20;

// How many of an element's attributes are looked up by name: each lookup
// scans the list, so checking them all would cost the square of its length.
constexpr std::size_t kLookedUpAttributes = 16;

// An element's attributes: distinct names, the first ones found by
// attribute() and attributePresent() under their qualified names.
void checkAttributes(const Node* e) {
  const std::size_t n = e->attributeCount();
  std::unordered_set<std::string> names;
  if (n > 1) names.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const html::Attribute a = e->attributeAt(i);
    REQUIRE(!a.name.empty());
    // A prefix only in a namespace (xmlns itself is in one without a prefix).
    REQUIRE(a.prefix.empty() || a.ns != html::AttributeNamespace::None);
    std::string qualified(a.prefix);
    if (!qualified.empty()) qualified += ':';
    qualified += a.name;
    REQUIRE(names.insert(qualified).second);  // "a repeated name dropped"
    if (i < kLookedUpAttributes) {
      REQUIRE(html::attributePresent(e, qualified));
      REQUIRE(html::attribute(e, qualified) == text::TrimSpace(a.value));
    }
  }
}

void checkNode(const Node* node) {
  REQUIRE(static_cast<unsigned>(node->type()) <= static_cast<unsigned>(NodeType::Doctype));
  REQUIRE(static_cast<unsigned>(node->ns()) <= static_cast<unsigned>(html::Namespace::MathML));
  switch (node->type()) {
    case NodeType::Document:
      REQUIRE(node->parent() == nullptr);
      break;
    case NodeType::Element: {
      const std::string_view name = node->name();
      REQUIRE(!name.empty());
      REQUIRE(html::isElementNamed(node, name));
      REQUIRE(html::elementName(node) == name);
      // A lower-case name, known or not, matches its own element.
      if (text::AsciiLower(name) == name) REQUIRE(html::ElementName(name).matches(node));
      REQUIRE(node->text().empty());
      checkAttributes(node);
      break;
    }
    case NodeType::Text:
      REQUIRE(!node->text().empty());  // text nodes are made for characters
      [[fallthrough]];
    case NodeType::Comment:
      REQUIRE(node->firstChild() == nullptr);
      REQUIRE(node->name().empty() && node->attributeCount() == 0);
      break;
    case NodeType::Doctype:
      REQUIRE(node->parent() != nullptr && node->parent()->type() == NodeType::Document);
      REQUIRE(node->firstChild() == nullptr);
      REQUIRE(node->hasPublicId() || node->publicId().empty());
      REQUIRE(node->hasSystemId() || node->systemId().empty());
      (void)node->name();
      break;
  }
  (void)node->nameId();
}

struct TreeFigures {
  std::size_t walkable = 0;   // elements at most kMaxWalkDepth below the document (what walkElements visits)
  std::size_t dumpBytes = 0;  // about what dumpTree writes (templates' extra indentation left out)
};

// Visits every node once without recursion, checking that parent, child
// and sibling links agree. A cycle in the links trips a check or the node
// count, which cannot exceed what the document's memory holds.
TreeFigures checkTree(const html::Document& doc) {
  const Node* root = doc.document();
  REQUIRE(root != nullptr && root->type() == NodeType::Document);
  REQUIRE(root->nextSibling() == nullptr && root->previousSibling() == nullptr);
  const std::size_t maxNodes = doc.memoryUsed() / sizeof(Node);

  // The document holds one element, html, beside doctypes and comments.
  std::size_t rootElements = 0;
  for (const Node* c : html::childNodes(root)) {
    if (html::isElement(c)) {
      ++rootElements;
      REQUIRE(c->ns() == html::Namespace::HTML && c->name() == "html");
    } else {
      REQUIRE(c->type() == NodeType::Doctype || c->type() == NodeType::Comment);
    }
  }
  REQUIRE(rootElements == 1);

  TreeFigures figures;
  std::size_t nodes = 0;
  const Node* node = root;
  int depth = 0;
  for (;;) {
    REQUIRE(++nodes <= maxNodes);
    checkNode(node);
    if (html::isElement(node) && depth <= html::kMaxWalkDepth) ++figures.walkable;
    if (depth > 0) {
      const std::size_t lines = 1 + node->attributeCount();
      figures.dumpBytes += lines * (2 * static_cast<std::size_t>(depth) + 8) + node->text().size();
    }
    if (const Node* first = node->firstChild(); first != nullptr) {
      REQUIRE(node->type() == NodeType::Document || node->type() == NodeType::Element);
      REQUIRE(first->parent() == node && first->previousSibling() == nullptr);
      const html::Children children = html::childNodes(node);
      REQUIRE(!children.empty() && *children.begin() == first);
      node = first;
      ++depth;
      continue;
    }
    REQUIRE(node->lastChild() == nullptr && html::childNodes(node).empty());
    // Up until a node with a next sibling.
    for (;;) {
      if (node == root) return figures;
      if (const Node* next = node->nextSibling(); next != nullptr) {
        REQUIRE(next->parent() == node->parent() && next->previousSibling() == node);
        node = next;
        break;
      }
      REQUIRE(node->parent() != nullptr && node->parent()->lastChild() == node);
      node = node->parent();
      --depth;
    }
  }
}

void checkDocument(std::string_view input) {
  auto doc = html::Document::parse(input);
  REQUIRE(doc.has_value());  // fails only on limits or an ended context, neither given here
  REQUIRE(doc->memoryUsed() <= 16 * input.size() + (std::size_t{1} << 20));
  (void)doc->quirks();

  const TreeFigures figures = checkTree(*doc);

  std::size_t elements = 0, sources = 0;
  html::walkElements(doc->document(), [&](const Node* e) {
    REQUIRE(html::isElement(e));
    ++elements;
    if (!html::attribute(e, "src").empty()) ++sources;
    return true;
  });
  REQUIRE(elements == figures.walkable);
  REQUIRE(sources <= elements);

  // A walk stopped by its visitor visits no more.
  std::size_t visited = 0;
  html::walkElements(doc->document(), [&](const Node*) { return ++visited < 3; });
  REQUIRE(visited == std::min<std::size_t>(3, elements));

  if (figures.dumpBytes <= kMaxDumpBytes) {
    const std::string dump = html::dumpTree(*doc);
    REQUIRE(dump.find("| <html>\n") != std::string::npos);
  }
}

void checkCallers(std::string_view input) {
  auto items = feedparse::parseHTML(input, "http://e.com/", "text/html");
  REQUIRE(items.has_value());  // the base is valid and the parse has no limits
  REQUIRE(items->size() <= feedparse::kMaxPageLinks);
  std::unordered_set<std::string_view> links;
  for (const feedparse::ParsedItem& item : *items) {
    REQUIRE(!item.GUID.empty());
    REQUIRE(httpURL(item.Link));
    REQUIRE(links.insert(item.Link).second);  // each address once
    REQUIRE(item.ImageURL.empty() || httpURL(item.ImageURL));
    REQUIRE(text::CountCodePoints(item.Title) >= feedparse::kMinLinkTextLength);
  }

  const std::string image = feedparse::firstImageURLFromHTML(input, "http://e.com/");
  REQUIRE(image.empty() || httpURL(image));
}

// The tokenizer on its own, in fragment mode without a tree builder to
// steer it, as looksLikeHTMLRoot and text::Plain use it.
void checkTokenizer(std::string_view input) {
  text::Tokenizer t(input);
  while (t.next() != text::TokenType::Error) (void)t.token();
  (void)text::Plain(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkDocument(input);
  checkCallers(input);
  checkTokenizer(input);
  return 0;
}
