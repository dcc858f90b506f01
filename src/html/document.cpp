#include "html/html.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "text/text.hpp"

namespace tarvo::html {
namespace {

const GumboAttribute* findAttribute(const GumboNode* element, std::string_view name) {
  if (!isElement(element)) return nullptr;
  const GumboVector& attrs = element->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (text::AsciiEqualFold(a->name, name)) return a;
  }
  return nullptr;
}

// Gumbo reads the byte after a named character reference that ends the
// input inside an attribute value. Whether the document ends in what may be
// one: an ampersand and then only letters and digits, no longer than the
// longest name.
bool endsInNamedReference(std::string_view html) {
  const std::size_t from = html.size() > 40 ? html.size() - 40 : 0;
  const std::size_t amp = html.rfind('&');
  if (amp == std::string_view::npos || amp < from) return false;
  return std::ranges::all_of(html.substr(amp + 1), [](char c) { return text::IsAsciiAlnum(c); });
}

}  // namespace

// Every block the parser allocates, in one doubly linked list, so that the
// whole tree goes in one pass over the list.
struct Document::Arena {
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
  };
  Block head{&head, &head};
  std::string copy;  // the document, when the parser must find a byte after it

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (Block* b = head.next; b != &head;) {
      Block* next = b->next;
      std::free(b);
      b = next;
    }
  }

  static void* allocate(void* userdata, std::size_t size) {
    auto* arena = static_cast<Arena*>(userdata);
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(Block)) return nullptr;
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (b == nullptr) return nullptr;
    b->prev = &arena->head;
    b->next = arena->head.next;
    arena->head.next->prev = b;
    arena->head.next = b;
    return b + 1;
  }

  static void deallocate(void*, void* ptr) {
    if (ptr == nullptr) return;
    Block* b = static_cast<Block*>(ptr) - 1;
    b->prev->next = b->next;
    b->next->prev = b->prev;
    std::free(b);
  }
};

Result<Document> Document::parse(std::string_view html, const Limits& limits) {
  if (html.size() > std::numeric_limits<unsigned>::max()) return Fail("document larger than 4 GiB");
  if (auto st = checkLimits(html, limits); !st) return Fail(st.error());
  auto arena = std::make_unique<Arena>();
  if (endsInNamedReference(html)) {
    arena->copy.assign(html);  // std::string keeps a NUL after its last byte
    html = arena->copy;
  }
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::deallocate;
  options.userdata = arena.get();
  options.max_errors = 0;  // parse errors are not reported; keeping them costs memory
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (output == nullptr || output->document == nullptr) return Fail("html parser failed");
  return Document(std::move(arena), output);
}

Document::Document(std::unique_ptr<Arena> arena, GumboOutput* output)
    : arena_(std::move(arena)), output_(output) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

bool isElement(const GumboNode* node) {
  return node != nullptr && (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE);
}

bool isTextNode(const GumboNode* node) {
  return node != nullptr &&
         (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA);
}

std::string elementName(const GumboNode* node) {
  if (!isElement(node)) return {};
  const GumboElement& e = node->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  if (piece.length == 0) return {};
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data, piece.length);
  text::AsciiLowerInPlace(name);
  return name;
}

bool isElementNamed(const GumboNode* node, std::string_view name) {
  if (!isElement(node)) return false;
  const GumboTag tag = node->v.element.tag;
  if (tag != GUMBO_TAG_UNKNOWN) return name == gumbo_normalized_tagname(tag);
  return elementName(node) == name;
}

ElementName::ElementName(std::string_view name) : name_(name), tag_(GUMBO_TAG_UNKNOWN) {
  // Element names are lower case: a name with upper-case letters matches nothing.
  const bool lower = std::ranges::none_of(name_, text::IsAsciiUpper);
  if (lower && !name_.empty()) {
    const GumboTag tag = gumbo_tagn_enum(name_.data(), static_cast<unsigned>(name_.size()));
    if (tag != GUMBO_TAG_UNKNOWN && tag != GUMBO_TAG_LAST && name_ == gumbo_normalized_tagname(tag)) tag_ = tag;
  }
}

bool ElementName::matches(const GumboNode* node) const {
  if (!isElement(node)) return false;
  if (tag_ != GUMBO_TAG_UNKNOWN) return node->v.element.tag == tag_;
  return node->v.element.tag == GUMBO_TAG_UNKNOWN && elementName(node) == name_;
}

std::span<GumboNode* const> childNodes(const GumboNode* node) {
  if (node == nullptr) return {};
  const GumboVector* v = nullptr;
  if (node->type == GUMBO_NODE_DOCUMENT) {
    v = &node->v.document.children;
  } else if (isElement(node)) {
    v = &node->v.element.children;
  } else {
    return {};
  }
  return {reinterpret_cast<GumboNode* const*>(v->data), v->length};
}

std::string attribute(const GumboNode* element, std::string_view name) {
  const GumboAttribute* a = findAttribute(element, name);
  return a ? std::string(text::TrimSpace(a->value)) : std::string();
}

bool attributePresent(const GumboNode* element, std::string_view name) {
  return findAttribute(element, name) != nullptr;
}

}  // namespace tarvo::html
