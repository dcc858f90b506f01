// The vocabulary of feed documents: the records RSS 0.9x/2.0, RSS 1.0/0.90
// (RDF) and Atom 0.3/1.0 are decoded into, the text holders that choose
// among competing elements, text cleaning and the URL operations of
// ingestion.
//
// Elements and attributes are matched by local name, in any namespace. A
// plain text field holds the character data directly inside its element
// (a later element replaces it); list fields gather every occurrence in
// document order. The text holders look at the namespace themselves: Media
// RSS elements never give a title, description, content or RSS link, and
// an element of a feed format's own namespace (or of none) beats one of an
// extension namespace such as Dublin Core.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "url/url.hpp"
#include "xml/reader.hpp"

namespace tarvo::feedparse {

// Namespace identifiers, compared trimmed, lower-cased and without
// trailing "/".
bool isMediaNamespace(std::string_view ns);
bool isPrimaryTextNamespace(std::string_view ns);

// Text holders. Each decode() is called with the reader right after the
// holder's StartElement, consumes the element to its end and fails only
// with the reader's error.

// RSS title, description and content:encoded.
struct feedText {
  std::string Value;  // raw inner markup of the chosen element
  std::string Base;   // its "base" attribute as written
  bool primary = false;

  const std::string& String() const { return Value; }
  Status decode(xml::Reader& r);
};

// Atom text constructs.
struct atomText {
  std::string Type;   // "type" attribute as written
  std::string Base;   // "base" attribute as written
  std::string Inner;  // raw inner markup
  bool primary = false;

  // The construct's plain text, by its kind.
  std::string plain() const;
  Status decode(xml::Reader& r);
};

// The link of an RSS item: element text, or an Atom-style href.
struct rssLink {
  std::string Value;  // text link, trimmed
  std::string href;   // href link, trimmed
  std::string base;   // trimmed "base" of the element that last stored Value or href
  bool primary = false;

  const std::string& String() const { return Value.empty() ? href : Value; }
  Status decode(xml::Reader& r);
};

struct rssGUID {
  std::string Value;  // trimmed text
  std::string base;   // trimmed "base" attribute
  std::optional<bool> isPermaLink;

  const std::string& String() const { return Value; }
  bool Permalink() const { return isPermaLink.value_or(true); }
  Status decode(xml::Reader& r);
};

// Attribute records.
struct atomLink {
  std::string Href, Rel, Type, Base;
};
struct rssEnclosure {
  std::string URL, Type, Base;
};
struct rssMedia {
  std::string URL, Type, Base;
};
struct rssMediaGroup {
  std::string Base;
  std::vector<rssMedia> Contents;
  std::vector<rssMedia> Thumbnails;
};

struct rssItem {
  feedText Title;
  rssLink Link;
  rssGUID GUID;
  std::string About;
  feedText Description;
  feedText Content;  // content:encoded
  std::string PubDate;
  std::string Date;  // dc:date
  std::string Base;
  rssEnclosure Enclosure;
  std::vector<rssMedia> MediaContents;
  std::vector<rssMedia> MediaThumbnails;
  std::vector<rssMediaGroup> MediaGroups;
};

struct atomEntry {
  atomText Title;
  std::string ID;
  std::vector<atomLink> Links;
  atomText Summary;
  atomText Content;
  std::string Published;
  std::string Updated;
  std::string Base;
  std::vector<rssMedia> MediaThumbnails;
  std::vector<rssMediaGroup> MediaGroups;
};

struct rssChannel {
  std::string Base;
  std::vector<rssItem> Items;  // of every channel element, in order
};

// The root element of a feed document, whatever its name.
struct feedDocument {
  std::string Base;
  rssChannel Channel;
  std::vector<atomEntry> Entries;
  std::vector<rssItem> RootItems;  // items beside the channel (RSS 1.0, 0.90)
};

// Record decoders, called right after the element's StartElement.
Status decodeRSSItem(xml::Reader& r, rssItem& item);
Status decodeAtomEntry(xml::Reader& r, atomEntry& entry);
Status decodeFeedDocument(xml::Reader& r, feedDocument& doc);

// Text cleaning.

// Raw markup as HTML: character references decoded outside CDATA sections,
// section contents kept literally.
std::string feedTextHTML(std::string_view raw);
// Raw markup with each CDATA section replaced by its content, escaped.
std::string protectCDATA(std::string_view raw);
// Plain text of the trimmed text.
std::string clean(std::string_view s);
std::string cleanFeedTitle(std::string_view raw);
std::string cleanFeedText(std::string_view raw);
// The kind of an Atom text construct: its type trimmed, lower-cased and
// without parameters.
std::string atomTextKind(std::string_view type);
bool atomTextIsXHTML(std::string_view kind);
bool atomTextMayContainHTML(std::string_view kind);

// URL operations. Each gives the empty text for "no URL": a result counts
// only when it is an absolute http or https URL with a host.

// `reference` resolved against `base` (or taken as it is without one);
// "javascript:" references never resolve.
std::string resolveURL(const url::URL* base, std::string_view reference);
std::string resolveURLString(std::string_view base, std::string_view reference);
// The base after one xml:base attribute; the base unchanged when the value
// is blank or does not resolve.
std::string resolveBaseURL(std::string_view base, std::string_view xmlBase);
bool absoluteHTTPURL(std::string_view s);
// The URL without its fragment; text without "#" or that does not parse
// comes back unchanged.
std::string stripURLFragment(std::string_view s);

}  // namespace tarvo::feedparse
