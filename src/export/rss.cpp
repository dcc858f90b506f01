#include "export/rss.hpp"

#include "text/text.hpp"
#include "url/url.hpp"
#include "xml/xml.hpp"

namespace tarvo::export_ {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

struct rssItem {
  std::string title, link, description, pubDate, guid;
  bool hasGUID = false;
  bool permalink = false;
};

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

Result<std::string> BytesAt(std::string_view title, const std::vector<database::FeedItem>& items,
                            dateutil::Time now) {
  std::vector<rssItem> out;
  out.reserve(items.size());
  std::string channelLink;
  for (const database::FeedItem& it : items) {
    rssItem r;
    r.link = validatedHTTPURL(it.Link);
    if (channelLink.empty()) channelLink = r.link;
    r.title = it.Title;
    r.description = it.Description.empty() ? it.Content : it.Description;
    r.pubDate = rssDate(it.PublishedAt);
    if (!text::IsBlank(it.GUID)) {
      r.hasGUID = true;
      r.guid = it.GUID;
      r.permalink = guidPermalink(it.GUID);
    }
    out.push_back(std::move(r));
  }
  if (channelLink.empty()) return Fail("export needs at least one item with an http(s) link");

  xml::Writer w("", "  ");
  w.start("rss", {{"version", "2.0"}});
  w.start("channel");
  w.element("title", title);
  w.element("link", channelLink);
  w.element("description", "Exported by tarvo");
  w.element("lastBuildDate", dateutil::FormatRFC1123Z(now));
  for (const rssItem& r : out) {
    w.start("item");
    w.element("title", r.title);
    if (!r.link.empty()) w.element("link", r.link);
    if (!r.description.empty()) w.element("description", r.description);
    if (!r.pubDate.empty()) w.element("pubDate", r.pubDate);
    if (r.hasGUID) {
      if (r.permalink) {
        w.start("guid");
      } else {
        w.start("guid", {{"isPermaLink", "false"}});
      }
      w.text(r.guid);
      w.end();
    }
    w.end();
  }
  w.end();
  w.end();
  auto doc = w.finish();
  if (!doc) return Fail(doc.error());
  std::string bytes;
  bytes.reserve(kDeclaration.size() + doc->size());
  bytes.append(kDeclaration);
  bytes.append(*doc);
  return bytes;
}

Result<std::string> Bytes(std::string_view title, const std::vector<database::FeedItem>& items) {
  return BytesAt(title, items, dateutil::Now());
}

}  // namespace tarvo::export_
