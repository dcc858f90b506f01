/*
 * Checks feed parsing from bytes to finished items, through parseWithBase for the most part and
 * through the smaller functions where a rule can be seen alone. Three tests compare fixture files
 * with complete item lists; the others build short documents inline, so that a single rule decides
 * the outcome. mustParse and rssWithItems supply the common base URL and the RSS shell, and
 * expected links follow from that base unless a test passes another. The tests share no mutable
 * state and can run in any order.
 */
#include "feedparse/internal.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/context.hpp"

namespace tarvo::feedparse {
namespace {

std::string readFixture(const std::string& name) {
  // Binary mode keeps the bytes as stored, which matters for input whose encoding and line ends
  // are part of the test.
  std::ifstream in(std::string(TARVO_TESTDATA) + "/" + name, std::ios::binary);
  // A missing fixture is reported by name but does not stop the test; it goes on with an empty
  // string and fails again in the comparison.
  EXPECT_TRUE(in) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<ParsedItem> mustParse(std::string_view body, std::string_view base = "http://example.com/feed.xml",
                                  std::string_view contentType = "") {
  auto items = parseWithBase(body, base, contentType);
  // The message is evaluated only when the check fails, so error() is not called on a good result.
  // On failure the caller gets an empty list, and therefore has to assert the size before
  // indexing.
  EXPECT_TRUE(items) << items.error().message();
  return items ? *items : std::vector<ParsedItem>{};
}

std::string rssWithItems(std::string_view items) {
  // The dc prefix is declared here for items that use dc:date. Any other prefix has to be declared
  // by the item text itself.
  return "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>t</title>" +
         std::string(items) + "</channel></rss>";
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which searches the namespace of ParsedItem
// but not the unnamed one inside it. That is why the unnamed namespace is closed before it and
// opened again after it.
void PrintTo(const ParsedItem& p, std::ostream* os) {
  *os << "{GUID=" << p.GUID << " Title=" << p.Title << " Link=" << p.Link << " Description=" << p.Description
      << " Content=" << p.Content << " ImageURL=" << p.ImageURL << " PublishedAt=" << p.PublishedAt << "}";
}

namespace {

TEST(IngestRSS, RSS2Fixture) {
  // The rows follow the field order of ParsedItem: GUID, title, link, description, content, image,
  // date. The second and third show a link serving as the GUID, the last a title doing so, and a
  // description repeated as content stands for an item without content of its own.
  const std::vector<ParsedItem> want = {
      {"tag:news.example.com,2025:1", "Budget & taxes <2025>", "https://news.example.com/vesti/1?utm=rss&x=1",
       "Beograd — Народна скупштина је усвојила закон.", "Full text of the article.",
       "https://cdn.example.com/i/1.jpg", "2024-05-01T08:00:00Z"},
      {"https://news.example.com/vesti/2#comments", "No guid, only a link", "https://news.example.com/vesti/2#comments",
       "Short & plain text", "Short & plain text", "", "2024-05-02T08:30:00Z"},
      {"https://news.example.com/vesti/3", "", "https://news.example.com/vesti/3", "Picture story", "Picture story",
       "https://news.example.com/img/3.png", ""},
      {"Title only", "Title only", "", "", "", "", ""},
  };
  EXPECT_EQ(mustParse(readFixture("rss2.xml"), "https://news.example.com/rss.xml"), want);
  EXPECT_EQ(parseFeedTitle(readFixture("rss2.xml")), "Vesti & news");
}

TEST(IngestRSS, RDFFixture) {
  // The second item has a urn as its identity and an http URL as its link: the two fields are
  // filled separately and need not agree.
  const std::vector<ParsedItem> want = {
      {"http://blog.example.org/1", "First été post", "http://blog.example.org/1", "One & two", "One & two", "",
       "2024-06-01T10:00:00Z"},
      {"urn:example:2", "Second", "http://blog.example.org/2", "", "", "", ""},
  };
  EXPECT_EQ(mustParse(readFixture("rss1.rdf"), "http://blog.example.org/index.rdf"), want);
  EXPECT_EQ(parseFeedTitle(readFixture("rss1.rdf")), "An RDF blog");
}

TEST(IngestRSS, AtomFixture) {
  // The entry "urn:3" has neither link nor date and is still kept, because a GUID alone is enough
  // to pass the filter.
  const std::vector<ParsedItem> want = {
      {"urn:uuid:1225c695-cfb8-4ebb-aaaa-80da344efa6a", "Hello world", "https://atom.example.net/blog/posts/1",
       "Plain <summary>", "Rich content", "https://atom.example.net/img/1.png", "2024-07-01T08:00:00Z"},
      {"urn:2", "Second", "https://other.example.net/x/p/2", "Summary only", "Summary only",
       "https://other.example.net/x/s.jpg", "2024-07-03T00:00:00Z"},
      {"urn:3", "Self only", "", "", "", "", ""},
  };
  EXPECT_EQ(mustParse(readFixture("atom.xml"), "https://atom.example.net/feed.atom"), want);
  EXPECT_EQ(parseFeedTitle(readFixture("atom.xml")), "Atom blog");
}

TEST(IngestRSS, ItemLimit) {
  auto items = [](int n, std::string_view element) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<" + std::string(element) + "><guid>" + std::to_string(i) + "</guid></item>";
    return s;
  };
  // Exactly at the limit: the cheap bound is 2000, which is not above it, so the exact count is
  // not even made.
  EXPECT_EQ(mustParse(rssWithItems(items(2000, "item"))).size(), 2000u);

  // The 2001st element is an entry with a prefix inside an unrelated element, so neither namespace
  // nor depth may hide it from the count.
  const std::string over = rssWithItems(items(2000, "item") + "<x><a:entry xmlns:a=\"urn:a\"/></x>");
  auto r = parseWithBase(over, "http://example.com/", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "feed has more than 2000 items");
  // value_or(false) makes a reading error fail this check instead of passing for a yes.
  EXPECT_EQ(exceedsFeedItemLimit(over).value_or(false), true);

  // A nested item counts as well.
  std::string nested = rssWithItems(items(1999, "item") + "<item><description><item/></description></item>");
  // 1999 items, one more, and one inside its description make 2001: the limit is on elements, not
  // on finished records.
  EXPECT_FALSE(parseWithBase(nested, "http://example.com/", ""));

  // Element names in comments, CDATA sections and escaped text do not count.
  std::string hidden = rssWithItems(items(1999, "item") + "<!-- <item> <entry/> --><item><guid>last</guid><description><![CDATA[" +
                                    items(5, "item") + "]]>&lt;item&gt;</description></item>");
  // The cheap bound sees 2007 here: 2000 real items, two names in the comment and five in the
  // CDATA section. The exact count then finds 2000, so the document must be accepted.
  EXPECT_EQ(mustParse(hidden).size(), 2000u);

  // A UTF-16 document with too many items fails as well.
  std::string wide = "\xFF\xFE";
  // Puts a zero byte after each ASCII character, which is UTF-16 in little-endian order, as the
  // mark FF FE announces.
  for (char c : rssWithItems(items(2001, "item"))) wide += std::string{c, '\0'};
  r = parseWithBase(wide, "http://example.com/", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "feed has more than 2000 items");

  // The mismatched end tag comes long before the limit is reached, so the caller must see the
  // error and not an answer.
  auto err = exceedsFeedItemLimit("<rss><item></rss>");
  EXPECT_FALSE(err);
  // The default is true here so that an error cannot look like the expected false.
  EXPECT_EQ(exceedsFeedItemLimit("<rss/>").value_or(true), false);
}

TEST(IngestRSS, AtomEntriesAfterRSSItemsAndShareTheLimit) {
  std::string doc = "<rss xmlns:atom=\"http://www.w3.org/2005/Atom\"><atom:entry><atom:id>e1</atom:id></atom:entry>"
                    "<channel><item><guid>r1</guid></item></channel>"
                    "<atom:entry><atom:id>e2</atom:id></atom:entry><item><guid>r2</guid></item></rss>";
  std::vector<std::string> guids;
  for (const ParsedItem& p : mustParse(doc)) guids.push_back(p.GUID);
  // The document has them in the order e1, r1, e2, r2. The result puts the channel's item first,
  // then the root's item, then the entries in their own order.
  EXPECT_EQ(guids, (std::vector<std::string>{"r1", "r2", "e1", "e2"}));
}

TEST(IngestRSS, Identity) {
  struct Case {
    const char* what;
    const char* item;
    const char* guid;
    const char* link;
  } cases[] = {
      {"link becomes guid", "<item><link>/a</link></item>", "http://example.com/a", "http://example.com/a"},
      {"title becomes guid", "<item><title>Only &amp; title</title></item>", "Only & title", ""},
      {"guid only", "<item><guid> g1 </guid></item>", "g1", ""},
      {"absolute permalink guid is the link", "<item><guid>http://e.com/p</guid></item>", "http://e.com/p",
       "http://e.com/p"},
      {"not a permalink", "<item><guid isPermaLink=\"false\">http://e.com/p</guid></item>", "http://e.com/p", ""},
      {"relative permalink without xml:base", "<item><guid>p/1</guid></item>", "p/1", ""},
      {"relative permalink with xml:base", "<item><guid xml:base=\"http://g.com/d/\">p/1</guid></item>", "p/1",
       "http://g.com/d/p/1"},
      {"relative permalink with relative xml:base", "<item><guid xml:base=\"sub/\">p/1</guid></item>", "p/1",
       "http://example.com/sub/p/1"},
      {"link beats guid", "<item><guid>http://e.com/g</guid><link>http://e.com/l</link></item>", "http://e.com/g",
       "http://e.com/l"},
      {"unresolvable link falls back to guid", "<item><guid>http://e.com/g</guid><link>mailto:x@y</link></item>",
       "http://e.com/g", "http://e.com/g"},
  };
  for (const Case& c : cases) {
    auto items = mustParse(rssWithItems(c.item));
    // Must be an assertion that stops the test, since the next lines index the first item.
    ASSERT_EQ(items.size(), 1u) << c.what;
    EXPECT_EQ(items[0].GUID, c.guid) << c.what;
    EXPECT_EQ(items[0].Link, c.link) << c.what;
  }
  // A description gives no identity, so an item with nothing else is dropped and the list is
  // empty, though the parse succeeds.
  EXPECT_TRUE(mustParse(rssWithItems("<item><description>x</description></item>")).empty());
}

TEST(IngestRSS, BaseChain) {
  const std::string doc =
      "<rss xml:base=\"/r/\"><channel xml:base=\"c/\"><item xml:base=\"i/\">"
      "<link xml:base=\"l/\">x</link></item>"
      "<item xml:base=\"  \"><link>x</link></item>"
      "<item xml:base=\"ftp://f.com/\"><link>x</link></item>"
      "<item xml:base=\"http://other.com/o/\"><link>x</link></item></channel></rss>";
  auto items = mustParse(doc, "http://example.com/feeds/main.xml");
  ASSERT_EQ(items.size(), 4u);
  // Each level adds to the one outside it: "/r/" replaces the path of the download URL, then "c/",
  // "i/" and the link's own "l/" are appended in turn.
  EXPECT_EQ(items[0].Link, "http://example.com/r/c/i/l/x");
  // A blank xml:base counts as absent, which leaves the channel's base in force.
  EXPECT_EQ(items[1].Link, "http://example.com/r/c/x");
  // A base that is not http or https is ignored in the same way, so the ftp address does not reach
  // the link.
  EXPECT_EQ(items[2].Link, "http://example.com/r/c/x");
  // An absolute http base replaces the whole chain built so far.
  EXPECT_EQ(items[3].Link, "http://other.com/o/x");
}

TEST(IngestRSS, AtomLinks) {
  auto link = [](std::string_view links) {
    auto items = mustParse("<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><id>x</id>" + std::string(links) +
                               "</entry></feed>",
                           "http://example.com/atom");
    // The marker tells an entry that was lost from one that was kept without a link. The id in the
    // template keeps the entry alive in the second case.
    return items.empty() ? std::string("<none>") : items[0].Link;
  };
  // The PDF comes first in the document, yet the HTML link wins; the next check shows the PDF used
  // when nothing better exists.
  EXPECT_EQ(link("<link type=\"application/pdf\" href=\"/a.pdf\"/><link type=\"text/html\" href=\"/a\"/>"),
            "http://example.com/a");
  EXPECT_EQ(link("<link type=\"application/pdf\" href=\"/a.pdf\"/>"), "http://example.com/a.pdf");
  EXPECT_EQ(link("<link rel=\"self\" href=\"/s\"/>"), "");
  // Two rules at once: an href that does not resolve is passed over, and rel is compared without
  // regard to case.
  EXPECT_EQ(link("<link href=\"javascript:x\"/><link rel=\"ALTERNATE\" href=\"/b\"/>"), "http://example.com/b");
  // The type is trimmed and lowercased before the search for "html", and the link's own base takes
  // the place of the document's.
  EXPECT_EQ(link("<link type=\" Application/XHTML+XML \" href=\"/x\" xml:base=\"http://b.com/\"/>"),
            "http://b.com/x");
}

TEST(IngestRSS, Dates) {
  // 10:00 at two hours ahead of UTC is 08:00 in UTC.
  EXPECT_EQ(normalizeDate("Wed, 01 May 2024 10:00:00 +0200"), "2024-05-01T08:00:00Z");
  EXPECT_EQ(normalizeDate("2024-05-01T10:00:00.999Z"), "2024-05-01T10:00:00Z");
  EXPECT_EQ(normalizeDate("yesterday"), "");
  // The first item has a good second date to fall back on, the second has none. An unreadable date
  // leaves the field empty and does not cost the item its place.
  auto items = mustParse(rssWithItems(
      "<item><guid>a</guid><pubDate>bad</pubDate><dc:date>2024-01-02T03:04:05Z</dc:date></item>"
      "<item><guid>b</guid><pubDate>bad</pubDate><dc:date>also bad</dc:date></item>"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].PublishedAt, "2024-01-02T03:04:05Z");
  EXPECT_EQ(items[1].PublishedAt, "");
}

TEST(IngestRSS, Entities) {
  // Covers named HTML references and a numeric one: hexadecimal 41 is the letter A.
  auto items = mustParse(rssWithItems("<item><title>a&nbsp;b &eacute; &#x41;</title></item>"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Title, "a b é A");

  // One unknown reference fails the whole document, not just the item it stands in.
  auto bad = parseWithBase(rssWithItems("<item><title>&bogus;</title></item>"), "http://example.com/", "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parse feed xml: ")) << bad.error().message();
  // The HTML5-only reference is not an HTML 4 entity.
  EXPECT_FALSE(parseWithBase(rssWithItems("<item><title>&NotEqualTilde;</title></item>"), "http://e.com/", ""));
}

TEST(IngestRSS, Encodings) {
  // windows-1250 declared: prepareXMLBody converts it.
  const std::string cp1250 =
      "<?xml version=\"1.0\" encoding=\"windows-1250\"?><rss><channel><item><title>\x8A\x9A\xE8\xF0</title>"
      "</item></channel></rss>";
  auto items = mustParse(cp1250);
  ASSERT_EQ(items.size(), 1u);
  // The four bytes 8A, 9A, E8 and F0 are these four letters in windows-1250; they are not valid
  // UTF-8, so an unconverted body could not give this title.
  EXPECT_EQ(items[0].Title, "Šščđ");

  // A content type charset decides before the declaration.
  const std::string latin2 = "<rss><channel><item><title>\xA9\xB9</title></item></channel></rss>";
  // The body declares no encoding at all, so the charset in the content type is the only hint that
  // A9 and B9 mean these letters.
  items = mustParse(latin2, "http://e.com/", "application/rss+xml; charset=iso-8859-2");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Title, "Šš");

  // Preparation turns every body it can into UTF-8; the reader itself
  // converts what is left by the declared label, and fails on an unknown one.
  feedDocument feed;
  // decodeXML does not go through prepareXMLBody, which is what puts the reader's own conversion
  // to the test.
  ASSERT_TRUE(decodeXML(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><rss><item><title>\xC0</title></item></rss>", feed));
  // The expected letter is the Cyrillic capital A, U+0410, which is byte C0 in windows-1251, and
  // not the Latin one. The item stands directly under the root, hence RootItems.
  EXPECT_EQ(feed.RootItems.at(0).Title.Value, "А");
  EXPECT_FALSE(decodeXML("<?xml version=\"1.0\" encoding=\"x-no-such\"?><rss/>", feed));
}

TEST(IngestRSS, NotWellFormed) {
  // No text, plain text, a mismatched end tag, a bare ampersand and a missing end of the root.
  // None comes near the item limit, so the error has to come from decoding.
  const char* bodies[] = {
      "",
      "not xml at all",
      "<rss><channel><item><title>x</item></channel></rss>",
      "<rss><channel><item><title>a & b</title></item></channel></rss>",
      "<rss><channel><item><title>x</title></item></channel>",
  };
  for (const char* b : bodies) {
    auto r = parseWithBase(b, "http://e.com/", "");
    ASSERT_FALSE(r) << b;
    EXPECT_TRUE(r.error().message().starts_with("parse feed xml: ")) << r.error().message();
    // The same bodies give the title function an empty text, since it has no error to return.
    EXPECT_EQ(parseFeedTitle(b), "") << b;
  }
}

TEST(IngestRSS, FeedTitle) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {"<rss><channel><title><![CDATA[Tom & Jerry]]></title></channel></rss>", "Tom & Jerry"},
      {"<rss xmlns:media=\"http://search.yahoo.com/mrss/\"><channel><media:title>M</media:title><title> T </title>"
       "</channel></rss>",
       "T"},
      {"<feed xmlns=\"http://www.w3.org/2005/Atom\"><title type=\"html\">&lt;b&gt;Bold&lt;/b&gt; title</title>"
       "<entry><title>entry</title></entry></feed>",
       "Bold title"},
      {"<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>&lt;b&gt;</title></feed>", "<b>"},
      {"<rss><channel><title>  </title></channel><title>Root</title></rss>", "Root"},
      {"<rss><channel><item><title>Item</title></item></channel></rss>", ""},
      {"<html><body>hi</body></html>", ""},
  };
  for (const Case& c : cases) {
    // A blank channel title gives way to the root's, an item's title is never taken for the
    // feed's, and a document with neither gives empty text. Markup is removed from the title
    // marked as html but kept as text in the one without a type.
    EXPECT_EQ(parseFeedTitle(c.doc), c.want) << c.doc;
  }
}

TEST(IngestRSS, ErrNotFeedIsASentinel) {
  Error wrapped = Wrap("fetch", ErrNotFeed());
  // Wrapping must keep the link to the original object, while an equal message alone must not
  // match.
  EXPECT_TRUE(Is(wrapped, ErrNotFeed()));
  EXPECT_FALSE(Is(Error("not an RSS/Atom/XML feed"), ErrNotFeed()));
  EXPECT_EQ(ErrNotFeed().message(), "not an RSS/Atom/XML feed");
}

}  // namespace
}  // namespace tarvo::feedparse
