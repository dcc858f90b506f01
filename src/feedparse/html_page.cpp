/*
 * Turns a web page into link items and decides whether a body is a web page at all. parseHTML
 * parses the body, settles the base address, picks the containers to read and runs collectLinks
 * over them with one shared list and one shared set of taken addresses, so the page limit and the
 * removal of duplicates hold across containers. Each recursive walk over the tree carries its
 * depth and stops past html::kMaxWalkDepth, which bounds the stack on deeply nested input.
 * looksHTML needs no tree: it goes by the content type and the leading bytes.
 */
#include "feedparse/internal.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text/text.hpp"

namespace tarvo::feedparse {
namespace {

// Element names that begin an HTML page; sorted for binary search.
constexpr auto kHTMLRootElements = [] {
  // The size has to equal the count of names: a larger array would end in empty views, and an
  // empty tag name would then match.
  std::array<std::string_view, 35> names = {
      "html", "head",   "body",   "meta",   "title", "link", "base", "script", "style", "div", "p",  "a",
      "span", "article", "main",  "section", "header", "footer", "nav", "ul",   "ol",    "li",  "table", "tr",
      "td",   "form",   "iframe", "img",    "br",    "h1",   "h2",   "h3",     "h4",    "h5",  "h6",
  };
  std::ranges::sort(names);
  return names;
}();

// The search compares exact bytes, so the name must already be in lower case, as the tokenizer
// gives it.
bool isHTMLRootElement(std::string_view name) { return std::ranges::binary_search(kHTMLRootElements, name); }

// The HTML patterns of the WHATWG MIME sniffing rules: the only rows that
// give text/html, and the first ones tried.
bool sniffsAsHTML(std::string_view window) {
  std::size_t i = 0;
  while (i < window.size() && text::IsAsciiSpace(window[i])) ++i;
  const std::string_view rest = window.substr(i);
  static constexpr std::string_view kPatterns[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR",    "<P",   "<!--",
  };
  for (std::string_view p : kPatterns) {
    // A space or a closing angle bracket must follow the pattern, hence the strict size test
    // before p.size() is used as an index. The pattern for A thus accepts an anchor with
    // attributes but not an ABBR tag.
    if (rest.size() > p.size() && text::AsciiStartsWithFold(rest, p) &&
        (rest[p.size()] == ' ' || rest[p.size()] == '>')) {
      return true;
    }
  }
  return false;
}

const html::ElementName kScript("script"), kStyle("style"), kImg("img"), kAnchor("a");

void findInto(const html::Node* node, const html::ElementName& name, int depth, std::vector<const html::Node*>& out) {
  if (depth > html::kMaxWalkDepth) return;
  if (name.matches(node)) out.push_back(node);
  for (const html::Node* child : html::childNodes(node)) findInto(child, name, depth + 1, out);
}

// How much of a subtree's text is still taken: bytes of text and nodes
// visited.
struct TextBudget {
  std::size_t bytes, nodes;
};

// The budget is shared by the whole walk, so once it is spent the remaining siblings return at
// once. Each visited node costs one, comments and empty elements included; the space added after a
// text node is not charged.
void textInto(const html::Node* node, int depth, std::string& out, TextBudget& budget) {
  if (depth > html::kMaxWalkDepth || budget.bytes == 0 || budget.nodes == 0) return;
  --budget.nodes;
  if (html::isTextNode(node)) {
    std::string_view t = node->text();
    if (t.size() > budget.bytes) {
      // t[cut] is in range because t is longer than the budget. With 3 bytes left and two Cyrillic
      // letters of 2 bytes each, t[3] is a continuation byte, so cut falls to 2, where the second
      // letter starts, and only the first is kept.
      std::size_t cut = budget.bytes;  // at a character boundary (the parser's text is valid UTF-8)
      while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
      t = t.substr(0, cut);
      budget.bytes = 0;
    } else {
      budget.bytes -= t.size();
    }
    out += t;
    out.push_back(' ');
    return;
  }
  if (kScript.matches(node) || kStyle.matches(node)) return;
  for (const html::Node* child : html::childNodes(node)) textInto(child, depth + 1, out, budget);
}

// Goes on past an img whose src is empty or does not resolve, such as a data: address, so a
// placeholder does not hide the picture after it.
std::string imageInto(const html::Node* node, const url::URL& base, int depth) {
  if (depth > html::kMaxWalkDepth) return {};
  if (kImg.matches(node)) {
    if (const std::string src = html::attribute(node, "src"); !src.empty()) {
      if (std::string found = resolveURL(&base, src); !found.empty()) return found;
    }
  }
  for (const html::Node* child : html::childNodes(node)) {
    if (std::string found = imageInto(child, base, depth + 1); !found.empty()) return found;
  }
  return {};
}

}  // namespace

std::vector<const html::Node*> findElementsDepth(const html::Node* node, std::string_view name, int depth) {
  std::vector<const html::Node*> out;
  findInto(node, html::ElementName(name), depth, out);
  return out;
}

std::vector<const html::Node*> findElements(const html::Node* node, std::string_view name) {
  return findElementsDepth(node, name, 0);
}

std::string nodeText(const html::Node* node) {
  std::string out;
  TextBudget unlimited{SIZE_MAX, SIZE_MAX};
  textInto(node, 0, out, unlimited);
  return out;
}

std::string linkText(const html::Node* anchor) {
  std::string out;
  TextBudget budget{kMaxLinkTextBytes, kMaxLinkTextNodes};
  textInto(anchor, 0, out, budget);
  // This also drops the space textInto leaves at the end; with it, 11 letters would count as 12
  // and pass kMinLinkTextLength.
  text::CollapseSpaceInPlace(out);
  return out;
}

std::string firstElementImage(const html::Node* element, const url::URL& base) { return imageInto(element, base, 0); }

// An address enters taken only together with its item, so an anchor with too short a text does not
// block a later anchor to the same address.
void collectLinks(const html::Node* node, const url::URL& base, std::unordered_set<std::string>& taken,
                  std::vector<ParsedItem>& list, int depth) {
  if (list.size() >= kMaxPageLinks || depth > html::kMaxWalkDepth) return;
  if (kAnchor.matches(node)) {
    const std::string address = html::attribute(node, "href");
    std::string link = address.empty() ? std::string() : stripURLFragment(resolveURL(&base, address));
    // The text is gathered only for a link that would be taken.
    if (!link.empty() && !taken.contains(link)) {
      if (std::string title = linkText(node); text::CountCodePoints(title) >= kMinLinkTextLength) {
        taken.insert(link);
        ParsedItem item;
        item.GUID = link;
        item.Link = std::move(link);
        item.Title = std::move(title);
        item.ImageURL = firstElementImage(node, base);
        list.push_back(std::move(item));
      }
    }
  }
  for (const html::Node* child : html::childNodes(node)) collectLinks(child, base, taken, list, depth + 1);
}

Result<std::vector<ParsedItem>> parseHTML(std::string_view body, std::string_view baseURL,
                                          std::string_view contentType) {
  return parseHTML(Context::Background(), body, baseURL, contentType);
}

Result<std::vector<ParsedItem>> parseHTML(const Context& ctx, std::string_view body, std::string_view baseURL,
                                          std::string_view contentType) {
  const PreparedBody prepared = prepareHTMLBody(body, contentType);
  auto doc = html::Document::parse(ctx, prepared.bytes());
  if (!doc) return Fail(Wrap("parse html", doc.error()));
  auto parsedBase = url::Parse(baseURL);
  if (!parsedBase) return Fail(Wrap("parse base url", parsedBase.error()));
  url::URL base = std::move(*parsedBase);
  const html::Node* root = doc->document();

  // Only the first base element is asked. If its href is missing or does not resolve, the page's
  // own address stays the base.
  if (auto bases = findElements(root, "base"); !bases.empty()) {
    if (const std::string href = html::attribute(bases.front(), "href"); !href.empty()) {
      if (const std::string resolved = resolveURL(&base, href); !resolved.empty()) {
        if (auto u = url::Parse(resolved)) base = std::move(*u);
      }
    }
  }

  std::vector<const html::Node*> containers = findElements(root, "article");
  for (const html::Node* m : findElements(root, "main")) containers.push_back(m);
  const bool wholeDocument = containers.empty();
  if (wholeDocument) {
    containers.push_back(root);
  } else {
    // The set is a fixed copy of the full list, so the ancestor test is not disturbed while
    // containers shrinks. For an article inside a main element the parent walk meets main, so the
    // article goes and its links are read through main.
    const std::unordered_set<const html::Node*> all(containers.begin(), containers.end());
    std::erase_if(containers, [&](const html::Node* c) {
      for (const html::Node* p = c->parent(); p != nullptr; p = p->parent()) {
        if (all.contains(p)) return true;
      }
      return false;
    });
  }

  std::vector<ParsedItem> items;
  std::unordered_set<std::string> taken;
  for (const html::Node* c : containers) {
    if (items.size() >= kMaxPageLinks) break;
    collectLinks(c, base, taken, items, 0);
  }
  // taken is still empty here, as addresses are added only along with items, so this second pass
  // starts afresh.
  if (items.empty() && !wholeDocument) collectLinks(root, base, taken, items, 0);
  return items;
}

bool looksLikeHTMLRoot(std::string_view bytes) {
  text::Tokenizer t(bytes);
  for (;;) {
    switch (t.next()) {
      case text::TokenType::Error: return false;
      case text::TokenType::StartTag:
      // The first start tag decides, whatever its name; text, comments and end tags before it are
      // passed over.
      case text::TokenType::SelfClosingTag: return isHTMLRootElement(t.tagName());
      default: break;
    }
  }
}

bool looksHTML(std::string_view body, std::string_view contentType) {
  const std::string mediaType = text::AsciiLower(text::TrimSpace(contentType.substr(0, contentType.find(';'))));
  if (mediaType == "text/html" || mediaType == "application/xhtml+xml") return true;

  std::string_view rest = text::TrimSpace(trimUtf8BOM(body));
  for (;;) {
    if (text::AsciiStartsWithFold(rest, "<?xml")) {
      const std::size_t end = rest.find("?>");
      if (end == std::string_view::npos) return false;
      rest = text::TrimSpace(rest.substr(end + 2));
    } else if (rest.starts_with("<!--")) {
      // Searching from offset 4 keeps the dashes of the opening mark from being taken for the
      // closing one.
      const std::size_t end = rest.find("-->", 4);
      if (end == std::string_view::npos) return false;
      rest = text::TrimSpace(rest.substr(end + 3));
    } else {
      break;
    }
  }
  const std::string_view window = rest.substr(0, 512);
  if (text::AsciiStartsWithFold(window, "<!doctype html")) return true;
  if (looksLikeHTMLRoot(window)) return true;
  // Still finds pages whose first tag is not in kHTMLRootElements, such as font, or is cut off by
  // the end of the window.
  return sniffsAsHTML(window);
}

}  // namespace tarvo::feedparse
