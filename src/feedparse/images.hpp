// The one image of a feed item: from Media RSS elements, the enclosure or
// Atom image links, else the first image of the item's own HTML. Every
// address is resolved to an absolute http(s) URL; one that does not
// resolve is passed over. Results are URLs or the empty text.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "feedparse/elements.hpp"
#include "html/html.hpp"

namespace tarvo::feedparse {

std::string rssImage(std::string_view itemBase, const rssItem& item);
std::string atomImage(std::string_view entryBase, const atomEntry& entry);

// `address` resolved against `base` plus `xmlBase`, when its type is an
// image type, the address looks like an image, or (with `untypedCounts`)
// it has no type.
std::string mediaImageURL(std::string_view base, std::string_view address, std::string_view type,
                          std::string_view xmlBase, bool untypedCounts);

// The first img of the HTML (parsed as a whole document) whose src
// resolves, with base elements and xml:base attributes applied; none for
// HTML beyond html::kItemLimits.
std::string firstImageURLFromHTML(std::string_view html, std::string_view base);

// The base set by the first base element with an href, and the elements
// whose xml:base went into it on the way; the base unchanged and no
// elements when there is none.
struct DocumentBase {
  std::string base;
  std::unordered_set<const GumboNode*> applied;
};
DocumentBase documentBaseHref(const GumboNode* document, std::string_view base);

// Whether the address's path ends in an image extension (any letter case).
bool looksImageURL(std::string_view address);

// The HTML of an Atom construct to search for images.
std::string atomImageSource(const atomText& construct);

}  // namespace tarvo::feedparse
