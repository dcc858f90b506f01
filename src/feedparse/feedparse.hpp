// The feed parser: downloaded bodies made UTF-8, feed documents (RSS 0.9x
// and 2.0, RSS 1.0 and 0.90, Atom 0.3 and 1.0) and plain web pages read
// into items, and the few page helpers feed discovery shares. Pure
// functions with no network and no store: any number of workers may parse
// at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "html/html.hpp"
#include "url/url.hpp"
#include "xml/xml.hpp"

namespace tarvo::feedparse {

// Bodies. Preparing never fails; when no decision applies the body comes
// back unchanged.

// A prepared body: a view of the input (nothing converted; perhaps a leading
// UTF-8 byte-order mark cut off) or a new UTF-8 buffer. A view refers to the
// caller's bytes, which must outlive it.
class PreparedBody {
 public:
  PreparedBody() = default;
  static PreparedBody view(std::string_view bytes);
  static PreparedBody owned(std::string bytes);

  std::string_view bytes() const { return owns_ ? std::string_view(owned_) : view_; }
  // Whether this is a new buffer rather than a view of the input.
  bool converted() const { return owns_; }
  // Whether the bytes were found to be well-formed UTF-8 on the way (the XML
  // reader then need not check them again).
  bool checkedUtf8() const { return checkedUtf8_; }
  void setCheckedUtf8() { checkedUtf8_ = true; }
  // The bytes as a string of their own (moved out when owned).
  std::string str() &&;

 private:
  std::string owned_;
  std::string_view view_;
  bool owns_ = false;
  bool checkedUtf8_ = false;
};

// A body to be read as an XML feed. Whenever it is decided how to read the
// body as UTF-8, the encoding named in its XML declaration is rewritten to
// "UTF-8" so that the XML reader does not convert it again.
PreparedBody prepareXMLBody(std::string_view body, std::string_view contentType);

// A body to be read as an HTML page: the same decisions without the
// declared-encoding step; an XML declaration is never touched.
PreparedBody prepareHTMLBody(std::string_view body, std::string_view contentType);

// Feeds.

// One parsed entry before storage; made by the feed parser and the HTML
// page reader. Texts are plain text; URLs absolute http(s).
struct ParsedItem {
  std::string GUID;         // identity within the feed; never empty in a returned list
  std::string Title;
  std::string Link;
  std::string Description;
  std::string Content;      // full content, else the description
  std::string ImageURL;
  std::string PublishedAt;  // "2006-01-02T15:04:05Z" in UTC, or empty

  friend bool operator==(const ParsedItem&, const ParsedItem&) = default;
};

// The error for a document that is no feed: "not an RSS/Atom/XML feed".
const Error& ErrNotFeed();

// Items per document, RSS items and Atom entries together.
inline constexpr std::size_t kMaxFeedItems = 2000;

// The items of a feed document in order (RSS items, then Atom entries),
// links resolved against `baseURL` (the final URL of the download) and the
// document's xml:base attributes. Fails with "feed has more than 2000
// items" or "parse feed xml: <reader's error>".
Result<std::vector<ParsedItem>> parseWithBase(std::string_view body, std::string_view baseURL,
                                              std::string_view contentType);

// The feed's title (RSS channel title, else the Atom feed title), or the
// empty text when there is none or the body does not decode.
std::string parseFeedTitle(std::string_view body);

// The site a feed names: the trimmed text of the channel's last link
// element, else the href of the first link child of the root whose rel is
// empty or "alternate"; not resolved. Empty when there is none or the body
// does not read as XML to its end.
std::string parseSiteLink(std::string_view body);

// Whether the body has more than 2000 elements named item or entry, in any
// namespace and at any depth, counted without building records. A reading
// error before that count is reached is returned as the error.
Result<bool> exceedsFeedItemLimit(std::string_view body);

// The XML reader every feed reading uses: strict, with the HTML 4 entities,
// converting a declared non-UTF-8 encoding by its WHATWG label.
// `checkedUtf8`: the body is known to be well-formed UTF-8
// (PreparedBody::checkedUtf8).
xml::Reader newXMLDecoder(std::string_view body, bool checkedUtf8 = false);

// Web pages.

// The link items of a page: links inside the outermost article and main
// elements (articles first), else of the whole page, each address once.
// Fails with "parse html: ..." or "parse base url: ..."; the parse stops
// when the context ends.
Result<std::vector<ParsedItem>> parseHTML(const Context& ctx, std::string_view body, std::string_view baseURL,
                                          std::string_view contentType);
Result<std::vector<ParsedItem>> parseHTML(std::string_view body, std::string_view baseURL,
                                          std::string_view contentType);

// Whether a body is an HTML page: by its content type, its doctype or first
// start tag, or by MIME sniffing of its first 512 bytes.
bool looksHTML(std::string_view body, std::string_view contentType);

// The elements of that name in the node's subtree, the node itself
// included, in document order; nodes more than 512 levels below `node`
// (counting from `depth`) are not visited.
std::vector<const html::Node*> findElementsDepth(const html::Node* node, std::string_view name, int depth);

// The text of an anchor with white space collapsed, from at most 4096
// bytes of text and 4096 nodes of its subtree.
std::string linkText(const html::Node* anchor);

// The URL operations give the empty text for "no URL": a result counts
// only when it is an absolute http or https URL with a host.
// `reference` resolved against `base` (or taken as it is without one);
// "javascript:" references never resolve.
std::string resolveURL(const url::URL* base, std::string_view reference);

}  // namespace tarvo::feedparse
