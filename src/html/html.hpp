// HTML5 document trees: the one wrapper around gumbo.
//
// Gumbo frees its trees recursively, which a deeply nested page would turn
// into a stack overflow. A document therefore allocates every node through
// its own allocator and releases them all at once, never walking the tree;
// gumbo_destroy_output is never called.
//
// Gumbo also spends time that grows with the square of the nesting depth
// and of the attributes of one tag, and cannot be interrupted. Before the
// parser runs, a linear pass with the project's tokenizer refuses documents
// beyond the limits (see checkLimits).
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tarvo::html {

// What a document may hold before it reaches the parser.
struct Limits {
  std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
  std::size_t maxDepth = 1024;      // open elements, as the tree builder would nest them
  std::size_t maxAttributes = 256;  // attributes written in one tag
};
// Web pages: sources, feed discovery, site-icon pages.
inline constexpr Limits kPageLimits{};
// HTML inside a feed item, read only for its first image.
inline constexpr Limits kItemLimits{.maxBytes = 1 << 20};

// Whether the document stays within the limits: fails with "document
// larger than N bytes", "document nested deeper than N elements", "tag
// with more than N attributes" or, when the parser would re-open more
// formatting elements than the document has bytes, "document re-opens more
// than N formatting elements". Linear in the size of the document; the
// depth is counted as the tree builder nests the elements: void elements
// and foreign self-closing tags do not nest, end tags close what the parser
// would close, the usual implied end tags (p, li, dd, dt, option, table
// cells and rows, a nested a or button) apply, and formatting elements are
// re-opened as the parser re-opens them.
Status checkLimits(std::string_view html, const Limits& limits = kPageLimits);

class Document {
 public:
  // Parses a complete HTML5 document (the parser supplies html, head and
  // body around a fragment) after checkLimits. `html` must outlive the
  // document. Fails when the document exceeds the limits, is larger than
  // 4 GiB or the parser cannot run.
  static Result<Document> parse(std::string_view html, const Limits& limits = kPageLimits);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document node.
  const GumboNode* document() const { return output_->document; }

 private:
  struct Arena;
  Document(std::unique_ptr<Arena> arena, GumboOutput* output);

  std::unique_ptr<Arena> arena_;
  GumboOutput* output_ = nullptr;
};

// How deep walks go below the node they start from (the document node is
// depth 0, html 1, body 2).
inline constexpr int kMaxWalkDepth = 512;

// Element nodes, template elements included.
bool isElement(const GumboNode* node);
// The lower-case name of an element; empty for other nodes.
std::string elementName(const GumboNode* node);
// Whether the node is an element of this (lower-case) name.
bool isElementNamed(const GumboNode* node, std::string_view name);

// An element name prepared for matching many nodes: known HTML names
// compare as gumbo's tag numbers.
class ElementName {
 public:
  explicit ElementName(std::string_view name);
  bool matches(const GumboNode* node) const;

 private:
  std::string name_;
  GumboTag tag_;  // GUMBO_TAG_UNKNOWN for other names
};

// The children of a document or element node; empty for other nodes.
std::span<GumboNode* const> childNodes(const GumboNode* node);
// Text, white-space and CDATA nodes.
bool isTextNode(const GumboNode* node);

// The value of the element's first attribute whose name equals `name`
// ignoring ASCII case, trimmed; empty when there is none.
std::string attribute(const GumboNode* element, std::string_view name);
// Whether the element has that attribute, whatever its value.
bool attributePresent(const GumboNode* element, std::string_view name);

// Calls `visit` on each element of the subtree of `root` down to
// kMaxWalkDepth below it, each before its children, in document order,
// until `visit` returns false. Iterative, so a deep tree costs no stack.
template <class Visit>
void walkElements(const GumboNode* root, Visit&& visit) {
  std::vector<std::pair<const GumboNode*, int>> stack{{root, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (isElement(node) && !visit(node)) return;
    if (depth >= kMaxWalkDepth) continue;
    const auto children = childNodes(node);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
}

}  // namespace tarvo::html
