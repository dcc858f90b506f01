// The feed parser's steps, shared by its own files and tests; other
// modules include feedparse/feedparse.hpp.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "feedparse/feedparse.hpp"
#include "html/html.hpp"
#include "url/url.hpp"
#include "xml/xml.hpp"

namespace tarvo::feedparse {

// ---- Character-set detection (charset.cpp)
//
// Character-set detection of a downloaded body, in a fixed order of
// evidence and without statistical guessing.

// How many leading bytes the detection looks at.
inline constexpr std::size_t kDetectionWindow = 1024;

struct DetectedEncoding {
  xml::Encoding encoding;
  std::size_t bomSize = 0;  // length of the byte-order mark that decided, else 0
};

// The encoding of a body judged from its first 1024 bytes and the
// Content-Type header, first match wins: a byte-order mark (UTF-8,
// UTF-16LE, UTF-16BE); the content type's charset parameter when it is a
// known label; an HTML meta element found by the WHATWG prescan; UTF-8 when
// the window has a byte of 0x80 or more and is valid UTF-8 (a character cut
// off at its end ignored); otherwise windows-1252.
DetectedEncoding detectEncoding(std::string_view body, std::string_view contentType);

// The encoding named by the charset parameter of a Content-Type value.
std::optional<xml::Encoding> contentTypeCharset(std::string_view contentType);

// The encoding declared by a meta element, found by the WHATWG "prescan a
// byte stream to determine its encoding" over `bytes`; UTF-16 labels give
// UTF-8 and x-user-defined gives windows-1252.
std::optional<xml::Encoding> prescanMetaCharset(std::string_view bytes);

// The body read through the converting reader of detectEncoding.
struct Converted {
  enum class Kind {
    Unchanged,  // detected as UTF-8: the bytes pass as they are
    Decoded,    // `bytes` holds the UTF-8 text (a decided byte-order mark dropped)
    Failed,     // the reader could not be created (an empty body) or failed
  };
  Kind kind = Kind::Failed;
  std::string bytes;
};
Converted readConverted(std::string_view body, std::string_view contentType);

// ---- Body preparation (body.cpp)
//
// Turning a downloaded body into UTF-8 before it is parsed as a feed or as
// an HTML page. Pure functions: they never fail; when no decision applies
// the body comes back unchanged.

// The steps of prepareXMLBody and prepareHTMLBody, each a pure function.

// The body without a leading EF BB BF.
std::string_view trimUtf8BOM(std::string_view body);
// Whether the body begins with a UTF-32 or UTF-16 byte-order mark.
bool hasUnicodeBOM(std::string_view body);
// Whether none of the first 512 bytes is zero.
bool isASCIICompatible(std::string_view body);
// The body converted by the character-set detection (detectEncoding);
// unchanged when detection says UTF-8 or the conversion fails.
PreparedBody transcodeBody(std::string_view body, std::string_view contentType);
// The body decoded from UTF-32 or UTF-16 without a byte-order mark, or
// nullopt.
std::optional<std::string> decodeBOMlessUnicode(std::string_view body);
// Guesses over the first 128 bytes: at least half of the units look like
// ASCII characters in that form.
bool looksLikeUTF32(std::string_view body, bool littleEndian);
bool looksLikeUTF16(std::string_view body, bool littleEndian);
// The rest of the body after a UTF-32 byte-order mark, decoded, or nullopt
// when the body does not begin with one.
std::optional<std::string> decodeUTF32BOM(std::string_view body);
// UTF-32 to UTF-8 (values above U+10FFFF and surrogates become U+FFFD), or
// nullopt when the length is not a multiple of 4.
std::optional<std::string> decodeUTF32Bytes(std::string_view bytes, bool littleEndian);
// The body decoded from the encoding a WHATWG label names, or nullopt for an
// unknown label.
std::optional<std::string> transcodeWithLabel(std::string_view label, std::string_view body);
// The encoding named in an XML declaration within the first 512 bytes, or
// empty.
std::string_view declaredXMLEncoding(std::string_view body);
// The body with every encoding attribute of its XML declaration set to
// encoding="UTF-8"; unchanged (no copy) when there is nothing to change.
PreparedBody rewriteXMLDeclarationEncoding(PreparedBody body);

// ---- Feed vocabulary (elements.cpp)
//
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

std::string resolveURLString(std::string_view base, std::string_view reference);
// The base after one xml:base attribute; the base unchanged when the value
// is blank or does not resolve.
std::string resolveBaseURL(std::string_view base, std::string_view xmlBase);
bool absoluteHTTPURL(std::string_view s);
// The URL without its fragment; text without "#" or that does not parse
// comes back unchanged.
std::string stripURLFragment(std::string_view s);

// ---- Feed reading (rss.cpp)
//
// Feed documents (RSS 0.9x and 2.0, RSS 1.0 and 0.90, Atom 0.3 and 1.0)
// into parsed items, and feed titles. Pure functions: any number of
// workers may parse at once.

// Reads the document's root element with newXMLDecoder and hands the
// reader, positioned on it, to `decode`; returns the reader's error.
Status decodeXML(std::string_view body, const std::function<Status(xml::Reader&)>& decode);
Status decodeXML(std::string_view body, feedDocument& doc);

ParsedItem fromRSS(std::string_view itemBase, const rssItem& item);
ParsedItem fromAtom(std::string_view entryBase, const atomEntry& entry);

// A feed date in the PublishedAt form, or the empty text.
std::string normalizeDate(std::string_view date);

// ---- Item images (images.cpp)
//
// The one image of a feed item: from Media RSS elements, the enclosure or
// Atom image links, else the first image of the item's own HTML. Every
// address is resolved to an absolute http(s) URL; one that does not
// resolve is passed over. Results are URLs or the empty text.

std::string rssImage(std::string_view itemBase, const rssItem& item);
std::string atomImage(std::string_view entryBase, const atomEntry& entry);

// `address` resolved against `base` plus `xmlBase`, when its type is an
// image type, the address looks like an image, or (with `untypedCounts`)
// it has no type.
std::string mediaImageURL(std::string_view base, std::string_view address, std::string_view type,
                          std::string_view xmlBase, bool untypedCounts);

// The first img of the HTML (parsed as a whole document) whose src
// resolves, with base elements and xml:base attributes applied.
std::string firstImageURLFromHTML(std::string_view html, std::string_view base);

// The base set by the first base element with an href, and the elements
// whose xml:base went into it on the way; the base unchanged and no
// elements when there is none.
struct DocumentBase {
  std::string base;
  std::unordered_set<const html::Node*> applied;
};
DocumentBase documentBaseHref(const html::Node* document, std::string_view base);

// Whether the address's path ends in an image extension (any letter case).
bool looksImageURL(std::string_view address);

// The HTML of an Atom construct to search for images.
std::string atomImageSource(const atomText& construct);

// ---- Web pages (html_page.cpp)
//
// Plain web pages as sources: each article link of the page becomes an
// item (its address as GUID and link, its text as title, the first image
// inside it), and the test whether a body is an HTML page at all.

// Link items per page, and the shortest link text taken (code points after
// white space is collapsed).
inline constexpr std::size_t kMaxPageLinks = 100;
inline constexpr std::size_t kMinLinkTextLength = 12;
// How much of an anchor's subtree gives its text: bytes of text and nodes.
inline constexpr std::size_t kMaxLinkTextBytes = 4096;
inline constexpr std::size_t kMaxLinkTextNodes = 4096;

// Whether the first start tag in the bytes names one of the 35 elements
// that begin HTML pages (html, head, body, div, p, a, ...).
bool looksLikeHTMLRoot(std::string_view bytes);

// findElementsDepth from depth 0.
std::vector<const html::Node*> findElements(const html::Node* node, std::string_view name);

// The text of the node's subtree, each text node followed by a space,
// script and style left out.
std::string nodeText(const html::Node* node);

// The first img inside the element whose src resolves against `base`.
std::string firstElementImage(const html::Node* element, const url::URL& base);

// Appends the qualifying links of the node's subtree to `list`.
void collectLinks(const html::Node* node, const url::URL& base, std::unordered_set<std::string>& taken,
                  std::vector<ParsedItem>& list, int depth);

}  // namespace tarvo::feedparse
