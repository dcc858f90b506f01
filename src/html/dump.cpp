// The tree in the html5lib test format.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html/html.hpp"

namespace tarvo::html {
namespace {

bool isTemplate(const Node* node) {
  return node->type() == NodeType::Element && node->ns() == Namespace::HTML && node->name() == "template";
}

void startLine(std::string& out, int depth) {
  out += "| ";
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// An attribute's name as the format prints it: a foreign one as its
// namespace's prefix, a space and its local name ("xlink href").
std::string attributeName(const Attribute& a) {
  std::string_view prefix;
  switch (a.ns) {
    case AttributeNamespace::None:
      return std::string(a.name);
    case AttributeNamespace::XLink:
      prefix = "xlink";
      break;
    case AttributeNamespace::XML:
      prefix = "xml";
      break;
    case AttributeNamespace::XMLNS:
      prefix = "xmlns";
      break;
  }
  std::string_view local = a.name;
  if (const std::size_t colon = local.find(':'); colon != std::string_view::npos) local.remove_prefix(colon + 1);
  std::string name(prefix);
  name += ' ';
  name += local;
  return name;
}

void dumpElement(const Node* node, int depth, std::string& out) {
  startLine(out, depth);
  out += '<';
  if (node->ns() == Namespace::SVG) out += "svg ";
  else if (node->ns() == Namespace::MathML) out += "math ";
  out += node->name();
  out += ">\n";

  std::vector<std::pair<std::string, std::string_view>> attributes;
  attributes.reserve(node->attributeCount());
  for (std::size_t i = 0; i < node->attributeCount(); ++i) {
    const Attribute a = node->attributeAt(i);
    attributes.emplace_back(attributeName(a), a.value);
  }
  std::ranges::sort(attributes);
  for (const auto& [name, value] : attributes) {
    startLine(out, depth + 1);
    out += name;
    out += "=\"";
    out += value;
    out += "\"\n";
  }
  if (isTemplate(node)) {
    startLine(out, depth + 1);
    out += "content\n";
  }
}

void dumpNode(const Node* node, int depth, std::string& out) {
  switch (node->type()) {
    case NodeType::Document:
      break;
    case NodeType::Element:
      dumpElement(node, depth, out);
      break;
    case NodeType::Text:
      startLine(out, depth);
      out += '"';
      out += node->text();
      out += "\"\n";
      break;
    case NodeType::Comment:
      startLine(out, depth);
      out += "<!-- ";
      out += node->text();
      out += " -->\n";
      break;
    case NodeType::Doctype:
      startLine(out, depth);
      out += "<!DOCTYPE ";
      out += node->name();
      if (node->hasPublicId() || node->hasSystemId()) {
        out += " \"";
        out += node->publicId();
        out += "\" \"";
        out += node->systemId();
        out += '"';
      }
      out += ">\n";
      break;
  }
}

// How much deeper a node's children print: a template's sit under its
// "content" line.
int childIndent(const Node* node) { return isTemplate(node) ? 2 : 1; }

}  // namespace

std::string dumpTree(const Document& doc) {
  std::string out;
  const Node* root = doc.document();
  if (root == nullptr) return out;
  // Depth-first without recursion: down to the first child, else on to the
  // next sibling of the nearest node that has one.
  const Node* node = root->firstChild();
  int depth = 0;
  while (node != nullptr) {
    dumpNode(node, depth, out);
    if (const Node* child = node->firstChild(); child != nullptr) {
      depth += childIndent(node);
      node = child;
      continue;
    }
    while (node != nullptr && node->nextSibling() == nullptr) {
      node = node->parent();
      if (node == root) node = nullptr;
      else if (node != nullptr) depth -= childIndent(node);
    }
    if (node != nullptr) node = node->nextSibling();
  }
  return out;
}

}  // namespace tarvo::html
