// HTML5 document trees: the project's own tree builder on src/text's
// tokenizer.
//
// Every text parses: the tree builder follows the WHATWG tree-construction
// algorithm (scripting off) in time linear in the input, and a document's
// nodes live in a few flat arrays that are freed at once, never by walking
// the tree. Nodes link to each other by index, so a node is 32 bytes; text
// and attribute values that need no decoding point into the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::html {

// How many bytes a document may have. Downloads bound what reaches the
// parser; a caller may bound it further.
struct Limits {
  std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
};
// Open elements nest at most this deep; a deeper element is added beside
// the deepest one instead of below it, as browsers do.
inline constexpr std::size_t kMaxNesting = 512;

enum class NodeType : std::uint8_t { Document, Element, Text, Comment, Doctype };
enum class Namespace : std::uint8_t { HTML, SVG, MathML };
// The namespace of an attribute: none, or one of the foreign attributes
// the standard adjusts ("xlink:href", "xml:lang", "xmlns:xlink").
enum class AttributeNamespace : std::uint8_t { None, XLink, XML, XMLNS };

class Node;

struct Attribute {
  std::string_view name;   // lower case, or as the standard adjusts it in foreign content ("viewBox")
  std::string_view value;  // character references decoded
  AttributeNamespace ns = AttributeNamespace::None;
  std::string_view prefix;  // "xlink", "xml", "xmlns" or empty
};

// One node of a document. Nodes are owned by their Document and valid as
// long as it lives.
class Node {
 public:
  NodeType type() const { return static_cast<NodeType>(type_ & 7); }
  Namespace ns() const { return static_cast<Namespace>(ns_ & 3); }

  // The parent; null for the document node.
  const Node* parent() const { return at(parent_); }
  const Node* firstChild() const { return at(firstChild_); }
  const Node* lastChild() const;
  const Node* nextSibling() const { return at(next_); }
  const Node* previousSibling() const;

  // Elements: the local name (lower case in HTML; SVG names as the
  // standard adjusts their case). Doctype: its name. Empty otherwise.
  std::string_view name() const;
  // Text and comments: their data, references decoded.
  std::string_view text() const;

  // Elements: the attributes in input order, a repeated name dropped.
  std::size_t attributeCount() const;
  Attribute attributeAt(std::size_t i) const;

  // Doctype: whether the identifiers were given, and their values.
  bool hasPublicId() const;
  bool hasSystemId() const;
  std::string_view publicId() const;
  std::string_view systemId() const;

  // An element's name as a number of the builder's table (for fast
  // matching), or kUnknownName.
  std::uint16_t nameId() const { return nameId_; }
  static constexpr std::uint16_t kUnknownName = 0xFFFF;

 private:
  friend class Document;
  friend struct TreeBuilder;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  const Node* at(std::uint32_t index) const { return index == kNone ? nullptr : this - self_ + index; }
  const struct Tree& tree() const;

  std::uint32_t self_;        // index in the document's node array
  std::uint32_t parent_;      // kNone for the document node
  std::uint32_t firstChild_;  // kNone when there are no children
  std::uint32_t prev_;        // previous sibling; the first child's is the last child
  std::uint32_t next_;        // kNone for the last child
  std::uint8_t type_;  // NodeType in the low 3 bits; the builder's marks above
  std::uint8_t ns_;    // Namespace in the low 2 bits; the builder's marks above
  std::uint16_t nameId_;  // elements: the name's number in the builder's table, or kUnknownName
  // Elements: the first attribute's index (kNone for none), and for an
  // unknown name the index of its name in the strings. Text and comments:
  // a string index. Doctypes: the index of their first string.
  std::uint32_t a_;
  std::uint32_t b_;
};
static_assert(sizeof(Node) == 32);

class Document {
 public:
  // Parses a complete HTML5 document (the parser supplies html, head and
  // body around a fragment). `html` must outlive the document. Fails only
  // when the document is larger than the limits or the context ended.
  static Result<Document> parse(const Context& ctx, std::string_view html, const Limits& limits = {});
  // The same without a context.
  static Result<Document> parse(std::string_view html, const Limits& limits = {});

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document node.
  const Node* document() const;
  // Whether the doctype asked for quirks mode.
  bool quirks() const;
  // The bytes of the document's nodes, attributes and strings.
  std::size_t memoryUsed() const;

 private:
  friend struct TreeBuilder;
  explicit Document(std::unique_ptr<struct Tree> tree);
  std::unique_ptr<struct Tree> tree_;
};

// How deep walks go below the node they start from (the document node is
// depth 0, html 1, body 2).
inline constexpr int kMaxWalkDepth = 512;

// Element nodes, template elements included.
inline bool isElement(const Node* node) { return node != nullptr && node->type() == NodeType::Element; }
// The lower-case name of an element; empty for other nodes.
std::string elementName(const Node* node);
// Whether the node is an element of this (lower-case) name.
bool isElementNamed(const Node* node, std::string_view name);

// An element name prepared for matching many nodes: known names compare as
// numbers.
class ElementName {
 public:
  explicit ElementName(std::string_view name);
  bool matches(const Node* node) const;

 private:
  std::string name_;
  std::uint16_t id_;
};

// The children of a node, in order: a forward range.
class Children {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = const Node*;
    using difference_type = std::ptrdiff_t;
    using pointer = const Node* const*;
    using reference = const Node*;
    iterator() = default;
    explicit iterator(const Node* n) : n_(n) {}
    const Node* operator*() const { return n_; }
    iterator& operator++() {
      n_ = n_->nextSibling();
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++*this;
      return t;
    }
    bool operator==(const iterator&) const = default;

   private:
    const Node* n_ = nullptr;
  };
  explicit Children(const Node* first) : first_(first) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(); }
  bool empty() const { return first_ == nullptr; }
  // Counts the children (linear).
  std::size_t size() const;
  // The children as a vector.
  std::vector<const Node*> toVector() const;

 private:
  const Node* first_;
};

// The children of a document or element node; empty for other nodes.
inline Children childNodes(const Node* node) { return Children(node ? node->firstChild() : nullptr); }
// Text nodes (CDATA sections in foreign content are text too).
inline bool isTextNode(const Node* node) { return node != nullptr && node->type() == NodeType::Text; }

// The value of the element's first attribute whose name equals `name`
// ignoring ASCII case, trimmed; empty when there is none.
std::string attribute(const Node* element, std::string_view name);
// Whether the element has that attribute, whatever its value.
bool attributePresent(const Node* element, std::string_view name);

// Calls `visit` on each element of the subtree of `root` down to
// kMaxWalkDepth below it, each before its children, in document order,
// until `visit` returns false. Iterative, so a deep tree costs no stack.
template <class Visit>
void walkElements(const Node* root, Visit&& visit) {
  if (root == nullptr) return;
  const Node* node = root;
  int depth = 0;
  for (;;) {
    if (isElement(node) && !visit(node)) return;
    const Node* child = depth < kMaxWalkDepth ? node->firstChild() : nullptr;
    if (child != nullptr) {
      node = child;
      ++depth;
      continue;
    }
    // Up until a node with a next sibling, never above the root.
    while (node != root && node->nextSibling() == nullptr) {
      node = node->parent();
      --depth;
    }
    if (node == root) return;
    node = node->nextSibling();
  }
}

// The tree in the html5lib test format ("| <html>", "|   <head>", ...):
// one line per node, children indented by two spaces, attributes sorted.
std::string dumpTree(const Document& doc);

}  // namespace tarvo::html
