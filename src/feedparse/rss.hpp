// Feed documents (RSS 0.9x and 2.0, RSS 1.0 and 0.90, Atom 0.3 and 1.0)
// into parsed items, and feed titles. Pure functions: any number of
// workers may parse at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "feedparse/elements.hpp"
#include "xml/reader.hpp"

namespace tarvo::feedparse {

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

// Reads the document's root element with newXMLDecoder and hands the
// reader, positioned on it, to `decode`; returns the reader's error.
Status decodeXML(std::string_view body, const std::function<Status(xml::Reader&)>& decode);
Status decodeXML(std::string_view body, feedDocument& doc);

ParsedItem fromRSS(std::string_view itemBase, const rssItem& item);
ParsedItem fromAtom(std::string_view entryBase, const atomEntry& entry);

// A feed date in the PublishedAt form, or the empty text.
std::string normalizeDate(std::string_view date);

}  // namespace tarvo::feedparse
