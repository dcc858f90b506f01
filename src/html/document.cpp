/*
 * Reads a finished tree. Nodes hold 32-bit indexes and offsets instead of pointers, and find the
 * shared arrays of nodes, attributes and strings through the header at index 0. What the fields a_
 * and b_ mean depends on the node's type and, for elements, on whether the name has an id, so the
 * accessors test these before using them. The free functions at the end look up names and
 * attributes on top of those accessors.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "html/html.hpp"
#include "html/names.hpp"
#include "html/tree.hpp"
#include "text/text.hpp"

namespace tarvo::html {

// self_ is the node's own index, so stepping back by it reaches node 0. This works only for a node
// in its array; a Node copied elsewhere would compute a wrong base.
const Tree& Node::tree() const {
  const Node* base = this - self_;
  std::uintptr_t bits = base->a_ | (static_cast<std::uintptr_t>(base->b_) << 32);
  return *reinterpret_cast<const Tree*>(bits);
}

// The first child has no previous sibling, so its prev_ holds the last child instead. This finds
// the last child without a walk.
const Node* Node::lastChild() const {
  const Node* first = firstChild();
  return first ? at(first->prev_) : nullptr;
}

const Node* Node::previousSibling() const {
  const Node* p = parent();
  // The first child must be caught before prev_ is used: among A, B and C, the prev_ of A leads to
  // C.
  if (p == nullptr || p->firstChild_ == self_) return nullptr;
  return at(prev_);
}

std::string_view Node::name() const {
  switch (type()) {
    case NodeType::Element:
      if (nameId_ != kUnknownName) return tagName(nameId_);
      return tree().counted(a_);
    case NodeType::Doctype:
      return tree().counted(a_);
    default:
      return {};
  }
}

std::string_view Node::text() const {
  if (type() != NodeType::Text && type() != NodeType::Comment) return {};
  return tree().span(a_, b_);
}

namespace {

// An element's attributes: the first record and the count.
std::pair<const AttrRecord*, std::size_t> attributeRange(const Tree& t, std::uint32_t nameId, std::uint32_t a,
                                                         std::uint32_t b) {
  // An element with a known name keeps its first record's index in a and the count in b.
  if (nameId != Node::kUnknownName) {
    if (b == 0) return {nullptr, 0};
    return {t.attrs.data() + a, b};
  }
  if (b == 0xFFFFFFFFu) return {nullptr, 0};
  // With an unknown name, a is taken by the name, so b is the index of an extra record that reuses
  // two fields: nameOffset for the first attribute's index and valueOffset for the count.
  const AttrRecord& header = t.attrs[b];
  return {t.attrs.data() + header.nameOffset, header.valueOffset};
}

// The doctype's strings: its name, then two identifiers, each a count and
// its bytes, the count 0xFFFFFFFF for an identifier not given.
std::uint32_t doctypeString(const Tree& t, std::uint32_t offset, int index, bool& present) {
  for (int i = 0;; ++i) {
    std::uint32_t n;
    // The counts follow strings of any length and may be unaligned, hence the copy.
    std::memcpy(&n, t.strings.data() + offset, 4);
    if (i == index) {
      present = n != 0xFFFFFFFFu;
      return offset;
    }
    // A missing identifier takes just its count. For "html" at offset 100 the public identifier is
    // at 108, and if that is missing the system identifier is at 112. The index must be 0 to 2, as
    // nothing else ends the loop.
    offset += 4 + (n == 0xFFFFFFFFu ? 0 : n);
  }
}

}  // namespace

std::size_t Node::attributeCount() const {
  if (type() != NodeType::Element) return 0;
  return attributeRange(tree(), nameId_, a_, b_).second;
}

Attribute Node::attributeAt(std::size_t i) const {
  const Tree& t = tree();
  // Neither the node type nor i is checked here: callers must stay below attributeCount().
  const AttrRecord& r = attributeRange(t, nameId_, a_, b_).first[i];
  Attribute out;
  out.name = r.nameInStrings ? std::string_view(t.strings.data() + r.nameOffset, r.nameLength)
                             : t.input.substr(r.nameOffset, r.nameLength);
  out.value = t.span(r.valueOffset, r.valueLength);
  out.ns = static_cast<AttributeNamespace>(r.ns);
  // A plain xmlns attribute is in the XMLNS namespace but has no prefix, unlike xmlns:xlink.
  out.prefix = out.ns == AttributeNamespace::XMLNS && out.name == "xmlns" ? std::string_view() : attributePrefix(out.ns);
  return out;
}

// Tells a missing identifier from an empty one, which publicId() returns alike.
bool Node::hasPublicId() const {
  bool present = false;
  if (type() == NodeType::Doctype) doctypeString(tree(), a_, 1, present);
  return present;
}

bool Node::hasSystemId() const {
  bool present = false;
  if (type() == NodeType::Doctype) doctypeString(tree(), a_, 2, present);
  return present;
}

std::string_view Node::publicId() const {
  bool present = false;
  if (type() != NodeType::Doctype) return {};
  const std::uint32_t at = doctypeString(tree(), a_, 1, present);
  return present ? tree().counted(at) : std::string_view();
}

std::string_view Node::systemId() const {
  bool present = false;
  if (type() != NodeType::Doctype) return {};
  const std::uint32_t at = doctypeString(tree(), a_, 2, present);
  return present ? tree().counted(at) : std::string_view();
}

// Moving a Document moves just the pointer, so the Tree's address stored in node 0 and the nodes
// handed out stay valid.
Document::Document(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

const Node* Document::document() const { return tree_->nodes.data() + 1; }
bool Document::quirks() const { return tree_->quirks; }
// The text of the input, given or repaired, is not counted.
std::size_t Document::memoryUsed() const {
  return sizeof(Tree) + tree_->nodes.size() * sizeof(Node) + tree_->attrs.size() * sizeof(AttrRecord) +
         tree_->strings.size();
}

Result<Document> Document::parse(std::string_view html, const Limits& limits) {
  return parse(Context::Background(), html, limits);
}

std::string elementName(const Node* node) { return isElement(node) ? std::string(node->name()) : std::string(); }

bool isElementNamed(const Node* node, std::string_view name) { return isElement(node) && node->name() == name; }

// The name is looked up once, so that matching many nodes mostly compares ids. The case must be
// that of the tree: "DIV" does not match a div.
ElementName::ElementName(std::string_view name) : name_(name), id_(lookupTag(name)) {}

bool ElementName::matches(const Node* node) const {
  if (!isElement(node)) return false;
  if (id_ != Node::kUnknownName) return node->nameId() == id_;
  return node->nameId() == Node::kUnknownName && node->name() == name_;
}

std::size_t Children::size() const {
  std::size_t n = 0;
  for (const Node* c = first_; c != nullptr; c = c->nextSibling()) ++n;
  return n;
}

std::vector<const Node*> Children::toVector() const {
  std::vector<const Node*> out;
  for (const Node* c = first_; c != nullptr; c = c->nextSibling()) out.push_back(c);
  return out;
}

namespace {

// Whether the attribute's name equals `name` ignoring ASCII case: its local
// name ("href" of an SVG link's "xlink:href") or its qualified name.
bool nameMatches(const Attribute& a, std::string_view name) {
  if (text::AsciiEqualFold(a.name, name)) return true;
  if (a.prefix.empty()) return false;
  // For "xlink:href" the length must be 5 + 1 + 4. Testing it first keeps the index of the colon
  // in range.
  return name.size() == a.prefix.size() + 1 + a.name.size() && text::AsciiStartsWithFold(name, a.prefix) &&
         name[a.prefix.size()] == ':' && text::AsciiEqualFold(name.substr(a.prefix.size() + 1), a.name);
}

}  // namespace

std::string attribute(const Node* element, std::string_view name) {
  if (!isElement(element)) return {};
  for (std::size_t i = 0, n = element->attributeCount(); i < n; ++i) {
    const Attribute a = element->attributeAt(i);
    // The first match wins. A missing attribute and an empty one both give an empty string;
    // attributePresent tells them apart.
    if (nameMatches(a, name)) return std::string(text::TrimSpace(a.value));
  }
  return {};
}

bool attributePresent(const Node* element, std::string_view name) {
  if (!isElement(element)) return false;
  for (std::size_t i = 0, n = element->attributeCount(); i < n; ++i) {
    if (nameMatches(element->attributeAt(i), name)) return true;
  }
  return false;
}

}  // namespace tarvo::html
