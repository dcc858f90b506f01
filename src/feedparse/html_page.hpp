// Plain web pages as sources: each article link of the page becomes an
// item (its address as GUID and link, its text as title, the first image
// inside it), and the test whether a body is an HTML page at all.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "html/html.hpp"
#include "feedparse/rss.hpp"
#include "url/url.hpp"

namespace tarvo::feedparse {

// Link items per page, and the shortest link text taken (code points after
// white space is collapsed).
inline constexpr std::size_t kMaxPageLinks = 100;
inline constexpr std::size_t kMinLinkTextLength = 12;
// How much of an anchor's subtree gives its text: bytes of text and nodes.
inline constexpr std::size_t kMaxLinkTextBytes = 4096;
inline constexpr std::size_t kMaxLinkTextNodes = 4096;

// The link items of a page: links inside the outermost article and main
// elements (articles first), else of the whole page, each address once.
// Fails with "parse html: ..." or "parse base url: ...".
Result<std::vector<ParsedItem>> parseHTML(std::string_view body, std::string_view baseURL,
                                          std::string_view contentType);

// Whether a body is an HTML page: by its content type, its doctype or first
// start tag, or by MIME sniffing of its first 512 bytes.
bool looksHTML(std::string_view body, std::string_view contentType);

// Whether the first start tag in the bytes names one of the 35 elements
// that begin HTML pages (html, head, body, div, p, a, ...).
bool looksLikeHTMLRoot(std::string_view bytes);

// The elements of that name in the node's subtree, the node itself
// included, in document order; nodes more than 512 levels below `node`
// (counting from `depth`) are not visited.
std::vector<const GumboNode*> findElementsDepth(const GumboNode* node, std::string_view name, int depth);
std::vector<const GumboNode*> findElements(const GumboNode* node, std::string_view name);

// The text of the node's subtree, each text node followed by a space,
// script and style left out.
std::string nodeText(const GumboNode* node);
// The text of an anchor with white space collapsed, from at most
// kMaxLinkTextBytes of text and kMaxLinkTextNodes nodes of its subtree.
std::string linkText(const GumboNode* anchor);

// The first img inside the element whose src resolves against `base`.
std::string firstElementImage(const GumboNode* element, const url::URL& base);

// Appends the qualifying links of the node's subtree to `list`.
void collectLinks(const GumboNode* node, const url::URL& base, std::unordered_set<std::string>& taken,
                  std::vector<ParsedItem>& list, int depth);

}  // namespace tarvo::feedparse
