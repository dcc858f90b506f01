/*
 * Turns the bytes of a feed into parsed items, and reads a feed's title or site link without
 * building item records. In parseWithBase the body is first prepared for the reader, then held
 * against the item limit, decoded into one feedDocument, and converted by fromRSS and fromAtom,
 * with each xml:base resolved against the one outside it. Items without any identity are dropped
 * at the end, and the rest get a GUID from their link or title. parseFeedTitle and parseSiteLink
 * walk the children of the root directly and answer a reading error with empty text.
 */
#include "feedparse/internal.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "dateutil/dateutil.hpp"
#include "text/text.hpp"

namespace tarvo::feedparse {
namespace {

// Tries the link element, then About, then the guid if it is a permalink; the first that gives a
// usable URL wins. `guid` is the trimmed identity fromRSS has already chosen, so it may be the
// About text.
std::string rssLinkOf(std::string_view itemBase, const rssItem& item, std::string_view guid) {
  const std::string linkBase = resolveBaseURL(itemBase, item.Link.base);
  // A link that does not resolve, such as "mailto:x@y", comes back empty and lets the later
  // sources have their turn.
  if (std::string link = resolveURLString(linkBase, text::TrimSpace(item.Link.String())); !link.empty()) {
    return link;
  }
  if (const std::string_view about = text::TrimSpace(item.About); absoluteHTTPURL(about)) return std::string(about);
  if (!guid.empty() && item.GUID.Permalink()) {
    if (absoluteHTTPURL(guid)) return std::string(guid);
    if (!text::IsBlank(item.GUID.base)) {
      return resolveURLString(resolveBaseURL(itemBase, item.GUID.base), guid);
    }
  }
  return {};
}

// Returns the first alternate link whose type is absent or contains "html". If there is none, the
// first alternate of another type serves, so a PDF listed before an HTML page loses to it but is
// used when it stands alone.
std::string atomLinkOf(std::string_view entryBase, const atomEntry& entry) {
  std::string firstAny;
  for (const atomLink& link : entry.Links) {
    const std::string rel = text::AsciiLower(text::TrimSpace(link.Rel));
    if (!rel.empty() && rel != "alternate") continue;
    std::string resolved = resolveURLString(resolveBaseURL(entryBase, link.Base), link.Href);
    // Skipped before firstAny is touched, so an unusable href cannot take the place of a later
    // good one.
    if (resolved.empty()) continue;
    const std::string type = text::AsciiLower(text::TrimSpace(link.Type));
    if (type.empty() || type.find("html") != std::string::npos) return resolved;
    if (firstAny.empty()) firstAny = std::move(resolved);
  }
  return firstAny;
}

bool isTagNameEnd(char c) {
  // The colon ends a name so that the caller can step over a prefix; "<" ends it so that broken
  // markup cannot swallow the tag that follows.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>' || c == ':' || c == '<';
}

// At least the number of start elements named item or entry that the reader
// would report: every such start tag appears in the bytes as "<item" or
// "<prefix:item" followed by white space, "/" or ">". Text and markup the
// reader does not report as elements only add to the count. Valid as long
// as the reader does not decode the bytes from UTF-16, the one encoding it
// knows that does not keep ASCII as it is.
std::size_t itemCountBound(std::string_view doc) {
  std::size_t count = 0;
  const char* p = doc.data();
  const char* end = p + doc.size();
  while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)))) != nullptr) {
    // The scan moves on by one byte only and goes on from there, so reading the name below never
    // hides a later "<". An end tag gives an empty name here, because "/" stops it at once.
    const char* name = ++p;
    const char* q = name;
    while (q < end && !isTagNameEnd(*q)) ++q;
    if (q < end && *q == ':') {
      name = ++q;
      while (q < end && !isTagNameEnd(*q)) ++q;
    }
    const std::string_view local(name, static_cast<std::size_t>(q - name));
    // A second colon, as in "a:b:item", rules the name out. A name cut off by the end of the bytes
    // still counts, which can only raise the bound.
    if ((local == "item" || local == "entry") && (q == end || *q != ':')) ++count;
  }
  return count;
}

// Reads to the root element and hands the reader, positioned on it, to
// `decode`.
Status decodeRoot(xml::Reader& r, const std::function<Status(xml::Reader&)>& decode) {
  // Whatever comes before the first start element is passed over. What follows the root is left to
  // `decode`, whose status is returned as it is.
  for (;;) {
    auto t = r.next();
    if (!t) return Fail(t.error());
    if (*t == xml::Token::StartElement) return decode(r);
    if (*t == xml::Token::End) return Fail("no root element");
  }
}

bool startsWithUTF16BOM(std::string_view doc) {
  return doc.size() >= 2 && ((doc[0] == '\xFF' && doc[1] == '\xFE') || (doc[0] == '\xFE' && doc[1] == '\xFF'));
}

}  // namespace

const Error& ErrNotFeed() {
  // One object for the whole process: callers recognise the error by this instance, so another
  // Error with the same text does not match it.
  static const Error e("not an RSS/Atom/XML feed");
  return e;
}

xml::Reader newXMLDecoder(std::string_view body, bool checkedUtf8) {
  xml::ReaderOptions options;
  options.htmlEntities = true;
  options.checkedUtf8 = checkedUtf8;
  return xml::Reader(body, options);
}

Status decodeXML(std::string_view body, const std::function<Status(xml::Reader&)>& decode) {
  xml::Reader r = newXMLDecoder(body);
  return decodeRoot(r, decode);
}

Status decodeXML(std::string_view body, feedDocument& doc) {
  return decodeXML(body, [&doc](xml::Reader& r) { return decodeFeedDocument(r, doc); });
}

Result<bool> exceedsFeedItemLimit(std::string_view body) {
  xml::Reader r = newXMLDecoder(body);
  std::size_t count = 0;
  for (;;) {
    auto t = r.next();
    if (!t) return Fail(t.error());
    if (*t == xml::Token::End) return false;
    if (*t == xml::Token::StartElement && (r.local() == "item" || r.local() == "entry")) {
      // Exactly 2000 elements are within the limit and the 2001st answers true at once. An error
      // further on in the body is then never met.
      if (++count > kMaxFeedItems) return true;
    }
  }
}

std::string normalizeDate(std::string_view date) {
  auto t = dateutil::Parse(date);
  if (!t) return {};
  // The zero drops the fraction of a second without rounding: 10:00:00.999 becomes 10:00:00.
  return dateutil::FormatRFC3339(dateutil::Time{t->seconds, 0});
}

ParsedItem fromRSS(std::string_view itemBase, const rssItem& item) {
  ParsedItem p;
  p.Title = cleanFeedTitle(item.Title.Value);
  p.Description = cleanFeedText(item.Description.Value);
  // The raw value decides here, so the description stands in only when the content element is
  // missing or empty.
  p.Content = item.Content.Value.empty() ? p.Description : cleanFeedText(item.Content.Value);
  p.PublishedAt = normalizeDate(item.PubDate);
  // Reached when PubDate is missing and also when it is there but cannot be parsed.
  if (p.PublishedAt.empty()) p.PublishedAt = normalizeDate(item.Date);
  p.GUID = text::TrimSpace(item.GUID.Value);
  if (p.GUID.empty()) p.GUID = text::TrimSpace(item.About);
  // Must come after the GUID is settled, since the link may be taken from it. The opposite case, a
  // GUID taken from the link, is left to parseWithBase.
  p.Link = rssLinkOf(itemBase, item, p.GUID);
  p.ImageURL = rssImage(itemBase, item);
  return p;
}

ParsedItem fromAtom(std::string_view entryBase, const atomEntry& entry) {
  ParsedItem p;
  p.Title = entry.Title.plain();
  p.Description = entry.Summary.plain();
  p.Content = entry.Content.plain();
  // Tested after conversion to plain text, so content that holds no text also falls back to the
  // summary.
  if (p.Content.empty()) p.Content = p.Description;
  p.PublishedAt = normalizeDate(entry.Published);
  if (p.PublishedAt.empty()) p.PublishedAt = normalizeDate(entry.Updated);
  p.GUID = text::TrimSpace(entry.ID);
  p.Link = atomLinkOf(entryBase, entry);
  p.ImageURL = atomImage(entryBase, entry);
  return p;
}

Result<std::vector<ParsedItem>> parseWithBase(std::string_view body, std::string_view baseURL,
                                              std::string_view contentType) {
  const PreparedBody prepared = prepareXMLBody(body, contentType);
  // `doc` is a view, so `prepared` and the caller's body have to outlive the reader below.
  const std::string_view doc = prepared.bytes();
  // The exact count is needed only when a cheap upper bound exceeds the
  // limit. A counting error is left to the decoding, which reports it.
  if (startsWithUTF16BOM(doc) || itemCountBound(doc) > kMaxFeedItems) {
    if (auto over = exceedsFeedItemLimit(doc); over && *over) {
      return Fail(fmt::format("feed has more than {} items", kMaxFeedItems));
    }
  }
  feedDocument feed;
  {
    // Built here instead of through decodeXML, which has no way to pass on what the preparation
    // found out about the encoding.
    xml::Reader reader = newXMLDecoder(doc, prepared.checkedUtf8());
    if (auto st = decodeRoot(reader, [&feed](xml::Reader& r) { return decodeFeedDocument(r, feed); }); !st) {
      return Fail(Wrap("parse feed xml", st.error()));
    }
  }

  const std::size_t rssCount =
      std::min(feed.Channel.Items.size() + feed.RootItems.size(), kMaxFeedItems);
  // Entries get the room the RSS items leave: 1500 items leave 500. The subtraction cannot wrap,
  // because rssCount was capped at the same limit just above.
  const std::size_t atomCount = std::min(feed.Entries.size(), kMaxFeedItems - rssCount);

  const std::string documentBase = resolveBaseURL(baseURL, feed.Base);
  const std::string channelBase = resolveBaseURL(documentBase, feed.Channel.Base);

  std::vector<ParsedItem> items;
  items.reserve(rssCount + atomCount);
  for (std::size_t i = 0; i < rssCount; ++i) {
    const std::size_t channelItems = feed.Channel.Items.size();
    // One index runs over both lists: with three channel items, i = 3 is the first root item.
    const rssItem& item = i < channelItems ? feed.Channel.Items[i] : feed.RootItems[i - channelItems];
    items.push_back(fromRSS(resolveBaseURL(channelBase, item.Base), item));
  }
  for (std::size_t i = 0; i < atomCount; ++i) {
    const atomEntry& entry = feed.Entries[i];
    items.push_back(fromAtom(resolveBaseURL(documentBase, entry.Base), entry));
  }

  // Has to run before the GUIDs are filled in: what survives has a GUID, a title or a link, so the
  // loop below leaves no GUID empty.
  std::erase_if(items, [](const ParsedItem& p) { return p.GUID.empty() && p.Title.empty() && p.Link.empty(); });
  for (ParsedItem& p : items) {
    if (p.GUID.empty()) p.GUID = p.Link.empty() ? p.Title : p.Link;
  }
  return items;
}

std::string parseFeedTitle(std::string_view body) {
  const PreparedBody prepared = prepareXMLBody(body, "");
  atomText channelTitle, rootTitle;
  auto st = decodeXML(prepared.bytes(), [&](xml::Reader& r) -> Status {
    for (;;) {
      auto t = r.next();
      if (!t) return Fail(t.error());
      // Child elements are consumed whole by decode or skip, so an end element seen here closes
      // the root. Reading stops there, and whatever follows the root is not checked.
      if (*t == xml::Token::EndElement || *t == xml::Token::End) return {};
      if (*t != xml::Token::StartElement) continue;
      if (r.local() == "title") {
        if (auto s = rootTitle.decode(r); !s) return s;
      } else if (r.local() == "channel") {
        for (;;) {
          auto c = r.next();
          if (!c) return Fail(c.error());
          if (*c == xml::Token::EndElement) break;
          if (*c != xml::Token::StartElement) continue;
          // Titles deeper in the channel, such as those of its items, are skipped with their
          // parents.
          if (auto s = r.local() == "title" ? channelTitle.decode(r) : r.skip(); !s) return s;
        }
      } else if (auto s = r.skip(); !s) {
        return s;
      }
    }
  });
  // A title already read is discarded when the document breaks later inside the root.
  if (!st) return {};
  if (std::string title(text::TrimSpace(cleanFeedTitle(channelTitle.Inner))); !title.empty()) return title;
  // Unlike the channel title, this one goes through plain(), which heeds the type: "&lt;b&gt;" in
  // a title without a type stays the visible text "<b>".
  return std::string(text::TrimSpace(rootTitle.plain()));
}

std::string parseSiteLink(std::string_view body) {
  const PreparedBody prepared = prepareXMLBody(body, "");
  std::string channelLink;
  struct RootLink {
    std::string href, rel;
  };
  // Collected instead of answered at once, because a channel link found later takes precedence and
  // the document must still read to its end.
  std::vector<RootLink> rootLinks;
  auto st = decodeXML(prepared.bytes(), [&](xml::Reader& r) -> Status {
    for (;;) {
      auto t = r.next();
      if (!t) return Fail(t.error());
      if (*t == xml::Token::End) return {};
      if (*t == xml::Token::EndElement) {  // the root's: the rest must read as well
        for (;;) {
          auto rest = r.next();
          if (!rest) return Fail(rest.error());
          if (*rest == xml::Token::End) return {};
        }
      }
      if (*t != xml::Token::StartElement) continue;
      // A child of the root; deeper content is skipped whole.
      if (r.local() == "channel") {
        for (;;) {
          auto c = r.next();
          if (!c) return Fail(c.error());
          if (*c == xml::Token::EndElement) break;
          if (*c != xml::Token::StartElement) continue;
          if (r.local() != "link") {
            if (auto s = r.skip(); !s) return s;
            continue;
          }
          // This relies on charData taking the link's end tag too; otherwise that tag would be
          // mistaken for the end of the channel.
          auto link = r.charData();
          if (!link) return Fail(link.error());
          channelLink = std::move(*link);  // the last one read decides
        }
        continue;
      }
      if (r.local() == "link") {
        rootLinks.push_back({std::string(r.attr("href").value_or("")), std::string(r.attr("rel").value_or(""))});
      }
      if (auto s = r.skip(); !s) return s;
    }
  });
  if (!st) return {};
  if (std::string_view link = text::TrimSpace(channelLink); !link.empty()) return std::string(link);
  for (const RootLink& l : rootLinks) {
    // An empty href is passed over, so a later usable link can still be chosen.
    if (l.href.empty()) continue;
    const std::string rel = text::AsciiLower(text::TrimSpace(l.rel));
    if (rel.empty() || rel == "alternate") return l.href;
  }
  return {};
}

}  // namespace tarvo::feedparse
