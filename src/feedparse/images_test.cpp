/*
 * Checks how a feed item gets its one image address, from XML text through to the resolved URL.
 * Two helpers wrap an XML fragment in a minimal RSS or Atom document, decode it into the feed
 * records and pass the first item or entry, with its base already resolved, to the image
 * selection; the table tests run their cases through them. Other tests call the lower steps
 * directly: the extension check, the search for a base element, the image search in HTML and the
 * resolving of a single address. The tests share no state but the constant base address, and an
 * empty expected text means that no candidate qualified.
 */
#include "feedparse/internal.hpp"

#include <gtest/gtest.h>

#include "testing/status_testing.hpp"

namespace tarvo::feedparse {
namespace {

// The file name at the end matters for relative addresses: "c.png" replaces it and gives
// /feed/c.png, "../i/a.png" gives /i/a.png and "/a.png" starts at the root of the host.
constexpr std::string_view kBase = "http://example.com/feed/rss.xml";

// The image of the first item of an RSS 2.0 document holding `itemXML`,
// with the item's base computed as the feed parser does.
std::string rssItemImage(std::string_view itemXML, std::string_view base = kBase) {
  // The fragment goes in unescaped, so each case must be well-formed inside an item. The media and
  // content prefixes are bound here because the reader needs a declaration for them to give their
  // namespaces.
  const std::string doc =
      "<rss xmlns:media=\"http://search.yahoo.com/mrss/\" "
      "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><item>" +
      std::string(itemXML) + "</item></channel></rss>";
  feedDocument feed;
  auto st = decodeXML(doc, feed);
  // The helper returns a value, so the fatal ASSERT form cannot be used here; a decoding error is
  // recorded and the run goes on to the check for an empty list.
  EXPECT_OK(st);
  // The marker is neither empty nor a URL, so a lost item cannot pass for a case that expects no
  // image.
  if (feed.Channel.Items.empty()) return "<no item>";
  const rssItem& item = feed.Channel.Items.front();
  // Only the item's own base is joined here. Bases on the root and the channel are left to
  // RSSItemBase, which runs the whole parser.
  return rssImage(resolveBaseURL(base, item.Base), item);
}

// The Atom namespace is the default one, so unprefixed link, summary and content elements in a
// fragment belong to the feed format itself and only Media RSS needs a prefix.
std::string atomEntryImage(std::string_view entryXML, std::string_view base = kBase) {
  const std::string doc =
      "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:media=\"http://search.yahoo.com/mrss/\"><entry>" +
      std::string(entryXML) + "</entry></feed>";
  feedDocument feed;
  auto st = decodeXML(doc, feed);
  EXPECT_OK(st);
  if (feed.Entries.empty()) return "<no entry>";
  return atomImage(resolveBaseURL(base, feed.Entries.front().Base), feed.Entries.front());
}

TEST(IngestImages, LooksImageURL) {
  EXPECT_TRUE(looksImageURL("http://e.com/a/PHOTO.JPG"));
  // The path alone is judged: the query and the fragment are put aside, which leaves /x.webp.
  EXPECT_TRUE(looksImageURL("/x.webp?w=200#f"));
  EXPECT_TRUE(looksImageURL("x.avif"));
  // Here the path is /image, and the "jpg" in the query does not count as an extension.
  EXPECT_FALSE(looksImageURL("http://e.com/image?format=jpg"));
  EXPECT_FALSE(looksImageURL("http://e.com/a.jpg/"));
  EXPECT_FALSE(looksImageURL("http://e.com/video.mp4"));
  // The unclosed bracket makes the host invalid, so the address is refused although its text ends
  // in .png.
  EXPECT_FALSE(looksImageURL("http://[bad/x.png"));
}

// In the three "before" cases the expected winner comes later in the XML than its rival, so the
// result shows a ranking by kind of element and not by position: item content, then group content,
// then the enclosure. In the last case the bases add up from the outside in: the group gives /g/,
// the content's own "sub/" makes it /g/sub/, and the file ends up at /g/sub/a.png.
TEST(IngestImages, RSSCandidates) {
  struct Case {
    const char* what;
    const char* xml;
    const char* want;
  } cases[] = {
      {"video content loses to image enclosure",
       "<media:content url=\"http://e.com/v.mp4\" type=\"video/mp4\"/>"
       "<enclosure url=\"http://e.com/e.jpg\" type=\"image/jpeg\"/>",
       "http://e.com/e.jpg"},
      {"untyped content with upper-case JPG", "<media:content url=\"http://e.com/A.JPG\"/>", "http://e.com/A.JPG"},
      {"query hint only", "<media:content url=\"http://e.com/img?fmt=jpg\"/>", ""},
      {"audio enclosure passed over", "<enclosure url=\"http://e.com/a.mp3\" type=\"audio/mpeg\"/>", ""},
      {"thumbnail whatever its type",
       "<enclosure url=\"http://e.com/a.mp3\" type=\"audio/mpeg\"/>"
       "<media:thumbnail url=\"http://e.com/thumb\" type=\"text/plain\"/>",
       "http://e.com/thumb"},
      {"group content before enclosure",
       "<enclosure url=\"http://e.com/e.png\" type=\"image/png\"/>"
       "<media:group><media:content url=\"http://e.com/g.png\" type=\"image/png\"/></media:group>",
       "http://e.com/g.png"},
      {"item content before group content",
       "<media:group><media:content url=\"http://e.com/g.png\"/></media:group>"
       "<media:content url=\"http://e.com/c.png\"/>",
       "http://e.com/c.png"},
      {"item thumbnail before group thumbnail",
       "<media:group><media:thumbnail url=\"http://e.com/gt\"/></media:group>"
       "<media:thumbnail url=\"http://e.com/t\"/>",
       "http://e.com/t"},
      {"unresolvable candidate skipped",
       "<media:content url=\"javascript:x()\" type=\"image/png\"/><media:content url=\"http://e.com/2.gif\"/>",
       "http://e.com/2.gif"},
      {"relative against the feed", "<media:content url=\"../i/a.png\"/>", "http://example.com/i/a.png"},
      {"chain of bases",
       "<media:group xml:base=\"http://cdn.e.com/g/\"><media:content xml:base=\"sub/\" url=\"a.png\"/></media:group>",
       "http://cdn.e.com/g/sub/a.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rssItemImage(c.xml), c.want) << c.what;
  }
}

// Bases nest from the root inwards: r/, c/, i/ and m/ are each resolved against the result so far.
// The root's absolute base replaces the document's address, so nothing of the latter is left in
// the result. Each value needs its final slash, or the next step would replace that segment.
TEST(IngestImages, RSSItemBase) {
  const std::string doc =
      "<rss xmlns:media=\"http://search.yahoo.com/mrss/\" xml:base=\"http://root.e.com/r/\">"
      "<channel xml:base=\"c/\"><item xml:base=\"i/\"><guid>g</guid>"
      "<media:content url=\"x.png\" xml:base=\"m/\"/></item></channel></rss>";
  auto items = parseWithBase(doc, "http://final.e.com/feed", "");
  ASSERT_OK(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].ImageURL, "http://root.e.com/r/c/i/m/x.png");
}

// The description is searched before content:encoded. In the "img only as text" case, one round of
// decoding turns the doubly escaped markup into &lt;img, which an HTML parser reads as text, so
// there is no element to find. A base element applies even to an img ahead of it, so the base has
// to be known before the first src is resolved.
TEST(IngestImages, RSSHTMLFallback) {
  struct Case {
    const char* what;
    const char* xml;
    const char* want;
  } cases[] = {
      {"first img of the description",
       "<description>&lt;p&gt;x&lt;img src=\"/a.png\"&gt;&lt;img src=\"/b.png\"&gt;</description>",
       "http://example.com/a.png"},
      {"content when the description has none",
       "<description>no image</description><content:encoded><![CDATA[<img src='c.png'>]]></content:encoded>",
       "http://example.com/feed/c.png"},
      {"data and javascript srcs passed over",
       "<description><![CDATA[<img src=\"data:image/png;base64,AAAA\"><img src=\"javascript:x\">"
       "<img src=\"http://e.com/ok.png\">]]></description>",
       "http://e.com/ok.png"},
      {"base element after the img",
       "<description><![CDATA[<img src=\"pic.png\"><base href=\"http://other.e.com/dir/\">]]></description>",
       "http://other.e.com/dir/pic.png"},
      {"description xml:base",
       "<description xml:base=\"http://d.e.com/x/\"><![CDATA[<img src=\"pic.png\">]]></description>",
       "http://d.e.com/x/pic.png"},
      {"xml:base attribute in the HTML",
       "<description><![CDATA[<div xml:base=\"http://h.e.com/h/\"><img src=\"p.png\"></div>]]></description>",
       "http://h.e.com/h/p.png"},
      {"image tag name", "<description><![CDATA[<IMAGE SRC=\"/up.png\">]]></description>",
       "http://example.com/up.png"},
      {"img only as text", "<description>&amp;lt;img src=\"/a.png\"&amp;gt;</description>", ""},
      {"no candidates at all", "<title>t</title>", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rssItemImage(c.xml), c.want) << c.what;
  }
}

// Without a base, neither relative address can become absolute, so the media element and the HTML
// fallback are both passed over.
TEST(IngestImages, UnresolvableEverywhere) {
  EXPECT_EQ(rssItemImage("<media:content url=\"a.png\"/><description><![CDATA[<img src=\"b.png\">]]></description>",
                         ""),
            "");
}

TEST(IngestImages, DocumentBaseHref) {
  auto doc = html::Document::parse(
      "<div xml:base=\"http://x.e.com/a/\"><base href=\"b/\"></div>"
      "<section xml:base=\"http://y.e.com/\"><img src=\"i.png\"></section>");
  ASSERT_TRUE(doc);
  DocumentBase b = documentBaseHref(doc->document(), "http://e.com/");
  EXPECT_EQ(b.base, "http://x.e.com/a/b/");
  // Only the div encloses the base element, so it alone is recorded. Without this record its
  // xml:base would be applied a second time to images inside the div.
  EXPECT_EQ(b.applied.size(), 1u);
  // The div's xml:base is inside the base already; the section's still applies.
  EXPECT_EQ(firstImageURLFromHTML(
                "<div xml:base=\"http://x.e.com/a/\"><base href=\"b/\"></div>"
                "<section xml:base=\"http://y.e.com/\"><img src=\"i.png\"></section>",
                "http://e.com/"),
            "http://y.e.com/i.png");
  // An empty href leaves the given base in force, so the image stays under /d/.
  EXPECT_EQ(firstImageURLFromHTML("<base href=\"\"><img src=\"i.png\">", "http://e.com/d/"), "http://e.com/d/i.png");
  EXPECT_EQ(firstImageURLFromHTML("   ", "http://e.com/"), "");
}

// Atom is stricter about types than RSS: a thumbnail with a video type needs an image extension
// (/t.gif counts, /t does not), while RSS takes a thumbnail whatever its type. Untyped group
// content at /c does not count, but an untyped thumbnail does. Only html and xhtml constructs are
// searched for an img here, with the summary ahead of the content.
TEST(IngestImages, Atom) {
  struct Case {
    const char* what;
    const char* xml;
    const char* want;
  } cases[] = {
      {"enclosure link of image type", "<link rel=\"enclosure\" type=\"image/png\" href=\"http://e.com/p\"/>",
       "http://e.com/p"},
      {"enclosure of pdf type, not image-like", "<link rel=\"enclosure\" type=\"application/pdf\" href=\"/d.pdf\"/>",
       ""},
      {"enclosure of pdf type, image-like href",
       "<link rel=\" Enclosure \" type=\"application/pdf\" href=\"/d.png\"/>", "http://example.com/d.png"},
      {"image type without enclosure relation", "<link type=\"image/jpeg\" href=\"/pic\"/>",
       "http://example.com/pic"},
      {"alternate html link is no image", "<link href=\"/page.html\"/>", ""},
      {"untyped thumbnail", "<media:thumbnail url=\"/t\"/>", "http://example.com/t"},
      {"thumbnail of other type, not image-like", "<media:thumbnail url=\"/t\" type=\"video/mp4\"/>", ""},
      {"thumbnail of other type, image-like", "<media:thumbnail url=\"/t.gif\" type=\"video/mp4\"/>",
       "http://example.com/t.gif"},
      {"untyped group content does not count", "<media:group><media:content url=\"/c\"/></media:group>", ""},
      {"group thumbnail", "<media:group><media:content url=\"/c\"/><media:thumbnail url=\"/gt\"/></media:group>",
       "http://example.com/gt"},
      {"text summary never searched", "<summary type=\"text\">&lt;img src=\"/s.png\"&gt;</summary>", ""},
      {"untyped summary never searched", "<summary>&lt;img src=\"/s.png\"&gt;</summary>", ""},
      {"html content searched", "<content type=\"html\">&lt;img src=\"/c.png\"&gt;</content>",
       "http://example.com/c.png"},
      {"xhtml content searched",
       "<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\"><img src=\"/x.png\"/></div></content>",
       "http://example.com/x.png"},
      {"summary before content",
       "<summary type=\"html\">&lt;img src=\"/s.png\"&gt;</summary>"
       "<content type=\"html\">&lt;img src=\"/c.png\"&gt;</content>",
       "http://example.com/s.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(atomEntryImage(c.xml), c.want) << c.what;
  }
}

TEST(IngestImages, MediaImageURL) {
  // The same untyped address without an extension is tried with both values of the last argument,
  // which alone decides the outcome.
  EXPECT_EQ(mediaImageURL("http://e.com/", "a", "", "", true), "http://e.com/a");
  EXPECT_EQ(mediaImageURL("http://e.com/", "a", "", "", false), "");
  // The type is compared without outer spaces and in any letter case.
  EXPECT_EQ(mediaImageURL("http://e.com/", "a", " IMAGE/PNG ", "", false), "http://e.com/a");
  // The extension is enough even when the stated type is not an image type.
  EXPECT_EQ(mediaImageURL("http://e.com/", "a.svg", "text/xml", "", false), "http://e.com/a.svg");
  EXPECT_EQ(mediaImageURL("http://e.com/", "a", "", "http://b.com/x/", true), "http://b.com/x/a");
  // Type and extension both qualify, but a relative address with no base gives no URL.
  EXPECT_EQ(mediaImageURL("", "a.png", "image/png", "", true), "");
}

}  // namespace
}  // namespace tarvo::feedparse
