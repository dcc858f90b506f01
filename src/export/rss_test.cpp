/*
 * Checks the export at three levels: exact documents for a few items, the link, GUID and date
 * rules one by one, and a large export in pieces compared with a reference writer. Most documents
 * are built through BytesAt with the fixed time kNow, so that the expected text can be written out
 * in full; one test goes through Bytes and has to allow for the running clock. The reference,
 * wholeDocument, repeats the item logic of WriteDocument, so a deliberate change to the output has
 * to be made in both.
 */
#include "export/rss.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "text/text.hpp"
#include "xml/xml.hpp"

namespace tarvo::export_ {
namespace {

using database::FeedItem;

// Description and Content stay empty here; a test that needs them sets them on the result.
FeedItem item(std::string title, std::string link, std::string guid = "", std::string published = "") {
  FeedItem it;
  it.Title = std::move(title);
  it.Link = std::move(link);
  it.GUID = std::move(guid);
  it.PublishedAt = std::move(published);
  return it;
}

// 2024-05-01T10:00:00Z
constexpr dateutil::Time kNow{1714557600, 123};

TEST(RSSExport, WholeDocument) {
  // The mailto link is refused, so this item gets no <link> and the channel link comes from the
  // second item. Description is empty, so Content takes its place, and 12:00 at +02:00 comes out
  // as 10:00 +0000.
  FeedItem first = item("Mail & more", "mailto:a@example.com", "tag:example.com,2024:1", "2024-05-01T12:00:00+02:00");
  first.Content = "<p>Body</p>";
  // An empty title still gives a <title> element, while the unparsable date gives no <pubDate> at
  // all.
  FeedItem second = item("", "  https://example.com/a?x=1&y=2  ", "https://example.com/a", "not a date");
  second.Description = "Short";
  second.Content = "ignored while a description exists";
  // User information in the link, a blank GUID and an empty date each drop their element, which
  // leaves the title alone.
  FeedItem third = item("Третья", "http://user@example.com/", "   ", "");
  FeedItem fourth = item("Num", "http://example.com:8080/n", "42");
  // The byte FF is not valid UTF-8 and must come out as U+FFFD.
  fourth.Title = "bad \xFF byte";

  auto doc = BytesAt("tarvo", {first, second, third, fourth}, kNow);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(*doc,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<rss version=\"2.0\">\n"
            "  <channel>\n"
            "    <title>tarvo</title>\n"
            "    <link>https://example.com/a?x=1&amp;y=2</link>\n"
            "    <description>Exported by tarvo</description>\n"
            "    <lastBuildDate>Wed, 01 May 2024 10:00:00 +0000</lastBuildDate>\n"
            "    <item>\n"
            "      <title>Mail &amp; more</title>\n"
            "      <description>&lt;p&gt;Body&lt;/p&gt;</description>\n"
            "      <pubDate>Wed, 01 May 2024 10:00:00 +0000</pubDate>\n"
            "      <guid isPermaLink=\"false\">tag:example.com,2024:1</guid>\n"
            "    </item>\n"
            "    <item>\n"
            "      <title></title>\n"
            "      <link>https://example.com/a?x=1&amp;y=2</link>\n"
            "      <description>Short</description>\n"
            "      <guid>https://example.com/a</guid>\n"
            "    </item>\n"
            "    <item>\n"
            "      <title>Третья</title>\n"
            "    </item>\n"
            "    <item>\n"
            "      <title>bad \uFFFD byte</title>\n"
            "      <link>http://example.com:8080/n</link>\n"
            "      <guid isPermaLink=\"false\">42</guid>\n"
            "    </item>\n"
            "  </channel>\n"
            "</rss>");
  EXPECT_EQ(doc->find('\n'), 38u);  // the declaration line is 39 bytes with its line feed
}

TEST(RSSExport, NoAcceptableLinkIsRefused) {
  // One list per kind of refusal: no items, blank links, a missing or different scheme, user
  // information or no host, and a space in the host.
  const std::vector<std::vector<FeedItem>> lists = {
      {},
      {item("a", ""), item("b", "   ")},
      {item("relative", "/news/1"), item("other scheme", "ftp://example.com/f")},
      {item("user info", "https://me:pw@example.com/"), item("no host", "http:///path")},
      {item("unparsable", "http://exa mple.com/")},
  };
  for (const auto& list : lists) {
    auto doc = BytesAt("tarvo", list, kNow);
    ASSERT_FALSE(doc) << list.size();
    EXPECT_EQ(doc.error().message(), "export needs at least one item with an http(s) link");
  }
}

TEST(RSSExport, LinkGuidAndDateRules) {
  struct LinkCase {
    std::string in, want;
  } links[] = {
      {" \thttp://example.com/x \n", "http://example.com/x"},
      {"HTTPS://Example.com/", "HTTPS://Example.com/"},
      {"https://example.com:443", "https://example.com:443"},
      {"https://:443/", ""},
      {"https://@example.com/", ""},
      {"javascript:alert(1)", ""},
      {"example.com/page", ""},
  };
  for (const auto& c : links) EXPECT_EQ(validatedHTTPURL(c.in), c.want) << c.in;

  struct GuidCase {
    std::string in;
    bool permalink;
  } guids[] = {
      {"https://example.com/p/1", true},
      {"  http://example.com/p  ", true},
      {"http://user:pw@example.com/p", true},
      {"http://:80/p", true},  // the host with its port is not empty
      {"tag:example.com,2024:1", false},
      {"12345", false},
      {"urn:uuid:1", false},
      {"/relative/path", false},
  };
  for (const auto& c : guids) EXPECT_EQ(guidPermalink(c.in), c.permalink) << c.in;

  EXPECT_EQ(rssDate("2024-05-01T12:00:00+02:00"), "Wed, 01 May 2024 10:00:00 +0000");
  EXPECT_EQ(rssDate("2024-01-02T03:04:05Z"), "Tue, 02 Jan 2024 03:04:05 +0000");
  EXPECT_EQ(rssDate(""), "");
  EXPECT_EQ(rssDate("yesterday"), "");
}

// The document as a whole-document writer wrote it before the export was
// written in pieces, kept here as the reference.
std::string wholeDocument(std::string_view title, const std::vector<FeedItem>& items, dateutil::Time now) {
  std::string channelLink;
  for (const FeedItem& it : items) {
    // Later links are looked at only while none has been found, so the first acceptable one stays,
    // as in ChannelLink.
    if (channelLink.empty()) channelLink = validatedHTTPURL(it.Link);
  }
  xml::Writer w("", "  ");
  w.start("rss", {{"version", "2.0"}});
  w.start("channel");
  w.element("title", title);
  w.element("link", channelLink);
  w.element("description", "Exported by tarvo");
  w.element("lastBuildDate", dateutil::FormatRFC1123Z(now));
  for (const FeedItem& it : items) {
    w.start("item");
    w.element("title", it.Title);
    if (std::string l = validatedHTTPURL(it.Link); !l.empty()) w.element("link", l);
    const std::string& d = it.Description.empty() ? it.Content : it.Description;
    if (!d.empty()) w.element("description", d);
    if (std::string p = rssDate(it.PublishedAt); !p.empty()) w.element("pubDate", p);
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
  }
  w.end();
  w.end();
  // Nothing is taken from the writer before this point, so it has held the entire document, unlike
  // in WriteDocument.
  auto doc = w.finish();
  EXPECT_TRUE(doc);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doc.value_or("");
}

// Thousands of items, large texts among them (escapes, invalid UTF-8, the
// pieces' boundaries falling anywhere), written in pieces: the same bytes as
// the whole document, in more than one piece, none of them near the whole.
TEST(RSSExport, ManyItemsWrittenInPiecesGiveTheSameBytes) {
  std::vector<FeedItem> items;
  for (int i = 0; i < 3000; ++i) {
    // The remainders mix the cases: every fifth link is ftp and refused, GUIDs rotate between a
    // permalink, a blank and a urn, and every fourth item has no date.
    FeedItem it = item(fmt::format("Naslov {} & <{}>", i, i % 7), i % 5 == 0 ? "ftp://x.example/" + std::to_string(i)
                                                                           : fmt::format(" https://e.example/{} ", i),
                       i % 3 == 0 ? fmt::format("https://e.example/g/{}", i) : (i % 3 == 1 ? "  " : "urn:" + std::to_string(i)),
                       i % 4 == 0 ? "" : "2024-05-01T12:00:00+02:00");
    // Even items have a description of up to 96 * 13 = 1248 letters plus five characters that test
    // escaping and line ends. Odd items have none and fall back to Content.
    if (i % 2 == 0) it.Description = std::string(static_cast<size_t>(i % 97) * 13, 'd') + "\"'\t\r\n";
    // The two last bytes are invalid UTF-8: FF can never occur, and C3 starts a sequence that
    // nothing completes. The filler reaches 10 * 400 = 4000 bytes, so the document grows to
    // several megabytes and needs many pieces.
    it.Content = fmt::format("<p>sadržaj {}</p>", i) + std::string(static_cast<size_t>(i % 11) * 400, 'c') + "\xFF\xC3";
    items.push_back(std::move(it));
  }
  const std::string want = wholeDocument("tarvo", items, kNow);
  ASSERT_EQ(*BytesAt("tarvo", items, kNow), want);

  auto link = ChannelLink(items);
  ASSERT_TRUE(link);
  std::string got;
  size_t pieces = 0, largest = 0;
  ASSERT_TRUE(WriteDocument("tarvo", *link, items, kNow, [&](std::string_view piece) -> Status {
    got.append(piece);
    ++pieces;
    largest = std::max(largest, piece.size());
    return {};
  }));
  EXPECT_EQ(got, want);
  EXPECT_GT(pieces, 4u);
  // A piece is limited to about 256 KiB plus one item, far below half of this document. A writer
  // that held everything back until the end would fail here.
  EXPECT_LT(largest, want.size() / 2);

  // A failing sink ends the writing with its error.
  int calls = 0;
  auto st = WriteDocument("tarvo", *link, items, kNow, [&](std::string_view) -> Status {
    // Call 1 receives the declaration and call 2 the first full piece, so the failure falls in the
    // middle of the items. The count staying at 3 shows that the sink is not called again after
    // it.
    if (++calls == 3) return Fail(Error("disk full"));
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "disk full");
  EXPECT_EQ(calls, 3);
}

TEST(RSSExport, BytesUsesTheCurrentTime) {
  // The clock is read on both sides of the call, because the second may change while the document
  // is built; the date has to match one of the two readings.
  auto before = dateutil::Now();
  auto doc = Bytes("tarvo", {item("t", "https://example.com/")});
  auto after = dateutil::Now();
  ASSERT_TRUE(doc);
  std::string a = "<lastBuildDate>" + dateutil::FormatRFC1123Z(before) + "</lastBuildDate>";
  std::string b = "<lastBuildDate>" + dateutil::FormatRFC1123Z(after) + "</lastBuildDate>";
  EXPECT_TRUE(doc->find(a) != std::string::npos || doc->find(b) != std::string::npos) << *doc;
  // The document ends without a line feed.
  EXPECT_TRUE(doc->ends_with("</rss>"));
}

}  // namespace
}  // namespace tarvo::export_
