// HTML5 document trees (gumbo) and the element helpers ingestion shares.
//
// Gumbo frees its trees recursively, which a deeply nested page would turn
// into a stack overflow. A document therefore allocates every node through
// its own allocator and releases them all at once, never walking the tree;
// gumbo_destroy_output is never called.
#pragma once

#include <gumbo.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::ingest {

class HTMLDocument {
 public:
  // Parses a complete HTML5 document (the parser supplies html, head and
  // body around a fragment). `html` must outlive the document. Fails only
  // when the parser cannot run.
  static Result<HTMLDocument> parse(std::string_view html);

  HTMLDocument(HTMLDocument&&) noexcept;
  HTMLDocument& operator=(HTMLDocument&&) noexcept;
  ~HTMLDocument();

  // The document node.
  const GumboNode* document() const { return output_->document; }

 private:
  struct Arena;
  HTMLDocument(std::unique_ptr<Arena> arena, GumboOutput* output);

  std::unique_ptr<Arena> arena_;
  GumboOutput* output_ = nullptr;
};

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

}  // namespace tarvo::ingest
