/*
 * Renders stored feed items as an RSS 2.0 document with one xml::Writer and passes the text to a
 * sink in pieces. BytesAt looks for the channel link first, so a list without an acceptable link
 * fails before anything is written, and then gathers the pieces in one string; Bytes does the same
 * with the current time. The link and date helpers answer "" for a value that cannot be used, and
 * WriteDocument then leaves that item's element out.
 */
#include "export/rss.hpp"

#include "text/text.hpp"
#include "url/url.hpp"
#include "xml/xml.hpp"

namespace tarvo::export_ {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

std::string validatedHTTPURL(std::string_view link) {
  std::string_view trimmed = text::TrimSpace(link);
  auto u = url::Parse(trimmed);
  if (!u) return "";
  if (u->Scheme != "http" && u->Scheme != "https") return "";
  if (u->Hostname().empty() || u->User) return "";
  return std::string(trimmed);
}

std::string rssDate(std::string_view stored) {
  auto t = dateutil::Parse(stored);
  if (!t) return "";
  return dateutil::FormatRFC1123Z(*t);
}

bool guidPermalink(std::string_view guid) {
  auto u = url::Parse(text::TrimSpace(guid));
  if (!u) return false;
  return (u->Scheme == "http" || u->Scheme == "https") && !u->Host.empty();
}

Result<std::string> ChannelLink(const std::vector<database::FeedItem>& items) {
  for (const database::FeedItem& it : items) {
    std::string link = validatedHTTPURL(it.Link);
    if (!link.empty()) return link;
  }
  return Fail("export needs at least one item with an http(s) link");
}

Status WriteDocument(std::string_view title, std::string_view channelLink,
                     const std::vector<database::FeedItem>& items, dateutil::Time now, const Sink& sink) {
  // The writer's output is handed on in pieces of about this size.
  constexpr size_t kPiece = 256 * 1024;
  // The declaration goes out as a piece of its own, so even a document without items calls the
  // sink twice.
  if (auto s = sink(kDeclaration); !s) return s;
  xml::Writer w("", "  ");
  w.start("rss", {{"version", "2.0"}});
  w.start("channel");
  w.element("title", title);
  w.element("link", channelLink);
  w.element("description", "Exported by tarvo");
  w.element("lastBuildDate", dateutil::FormatRFC1123Z(now));
  std::string piece;
  for (const database::FeedItem& it : items) {
    w.start("item");
    w.element("title", it.Title);
    if (const std::string link = validatedHTTPURL(it.Link); !link.empty()) w.element("link", link);
    const std::string& description = it.Description.empty() ? it.Content : it.Description;
    if (!description.empty()) w.element("description", description);
    if (const std::string pubDate = rssDate(it.PublishedAt); !pubDate.empty()) w.element("pubDate", pubDate);
    if (!text::IsBlank(it.GUID)) {
      if (guidPermalink(it.GUID)) {
        w.start("guid");
      } else {
        w.start("guid", {{"isPermaLink", "false"}});
      }
      w.text(it.GUID);
      w.end();
    }
    w.end();
    piece.append(w.take());
    // The size is tested after a whole item, so a piece is at least kPiece long and can exceed it
    // by up to one item. An item is never split between two pieces.
    if (piece.size() >= kPiece) {
      if (auto s = sink(piece); !s) return s;
      piece.clear();
    }
  }
  w.end();
  w.end();
  auto rest = w.finish();
  if (!rest) return Fail(rest.error());
  piece.append(*rest);
  // The last piece holds the remaining items and the closing tags, whatever its size.
  return sink(piece);
}

Result<std::string> BytesAt(std::string_view title, const std::vector<database::FeedItem>& items,
                            dateutil::Time now) {
  auto channelLink = ChannelLink(items);
  if (!channelLink) return Fail(channelLink.error());
  std::string bytes;
  auto s = WriteDocument(title, *channelLink, items, now, [&bytes](std::string_view piece) -> Status {
    bytes.append(piece);
    return {};
  });
  if (!s) return Fail(s.error());
  return bytes;
}

Result<std::string> Bytes(std::string_view title, const std::vector<database::FeedItem>& items) {
  return BytesAt(title, items, dateutil::Now());
}

}  // namespace tarvo::export_
