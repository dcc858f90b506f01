/*
 * Checks how feed elements become records, how raw markup becomes plain text and how links are
 * resolved, using small literal inputs and exact expected results. The two decode helpers wrap a
 * fragment in a minimal RSS or Atom document, run it through decodeXML and hand back the single
 * record, so the element tests see the same path as a whole feed. The cleaning and URL tests call
 * their functions directly. Two randomised tests compare the text functions with a reference
 * computation instead of fixed answers. The tests share no mutable state and may run in any order.
 */
#include "feedparse/internal.hpp"

#include <gtest/gtest.h>

#include "text/text.hpp"

namespace tarvo::feedparse {
namespace {

// Starts with a space because it is appended straight after "<rss". No default namespace is bound,
// so unprefixed elements in the item tests are in no namespace and rank as the feed format's own,
// while the prefixed ones bring in the competing namespaces.
constexpr std::string_view kNamespaces =
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:media=\"http://search.yahoo.com/mrss/\""
    " xmlns:atom=\"http://www.w3.org/2005/Atom\""
    " xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"";

// The first item of an RSS 2.0 document holding `itemXML`.
rssItem decodeItem(std::string_view itemXML) {
  const std::string doc = "<rss" + std::string(kNamespaces) + "><channel><item>" + std::string(itemXML) +
                          "</item></channel></rss>";
  feedDocument feed;
  // EXPECT rather than ASSERT, here and in decodeEntry: gtest's fatal assertions need a function
  // returning void. The test therefore runs on after a failed decode, and the final line must cope
  // with an empty list, where front() would be undefined behaviour.
  auto st = decodeXML(doc, feed);
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(feed.Channel.Items.size(), 1u);
  return feed.Channel.Items.empty() ? rssItem{} : feed.Channel.Items.front();
}

// The default namespace is Atom here, so unprefixed elements count as primary by their namespace,
// not by having none. Of the prefixes in kNamespaces only "media" is bound; a fragment using
// another one must declare it itself.
atomEntry decodeEntry(std::string_view entryXML) {
  const std::string doc = "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:media=\"http://search.yahoo.com/mrss/\">"
                          "<entry>" + std::string(entryXML) + "</entry></feed>";
  feedDocument feed;
  auto st = decodeXML(doc, feed);
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(feed.Entries.size(), 1u);
  return feed.Entries.empty() ? atomEntry{} : feed.Entries.front();
}

TEST(IngestElements, Namespaces) {
  EXPECT_TRUE(isMediaNamespace("http://search.yahoo.com/mrss/"));
  EXPECT_TRUE(isMediaNamespace(" HTTP://Search.Yahoo.com/mrss// "));
  EXPECT_TRUE(isMediaNamespace("http://www.rssboard.org/media-rss"));
  EXPECT_FALSE(isMediaNamespace("http://purl.org/dc/elements/1.1/"));
  EXPECT_FALSE(isMediaNamespace(""));
  EXPECT_TRUE(isPrimaryTextNamespace(""));
  EXPECT_TRUE(isPrimaryTextNamespace("http://www.w3.org/2005/Atom"));
  EXPECT_TRUE(isPrimaryTextNamespace("http://purl.org/atom/ns#"));
  EXPECT_TRUE(isPrimaryTextNamespace("http://purl.org/rss/1.0/"));
  EXPECT_TRUE(isPrimaryTextNamespace("http://my.netscape.com/rdf/simple/0.9/"));
  EXPECT_FALSE(isPrimaryTextNamespace("http://purl.org/dc/elements/1.1/"));
  EXPECT_FALSE(isPrimaryTextNamespace("dc"));  // an undeclared prefix
}

// Rank is decided before order. A plain title beats dc:title whether it comes first or second;
// between equals the later one wins, so DC1 then DC2 gives "DC2". A media:title is ignored
// outright, which is why it yields the empty text when alone instead of serving as a last resort.
TEST(IngestElements, TitlePrecedence) {
  struct Case {
    const char* xml;
    const char* want;
  } cases[] = {
      {"<dc:title>DC</dc:title><title>RSS</title>", "RSS"},
      {"<title>RSS</title><dc:title>DC</dc:title>", "RSS"},
      {"<dc:title>DC1</dc:title><dc:title>DC2</dc:title>", "DC2"},
      {"<title>One</title><title>Two</title>", "Two"},
      {"<media:title>Media</media:title>", ""},
      {"<media:title>Media</media:title><dc:title>DC</dc:title>", "DC"},
      {"<title>RSS</title><media:title>Media</media:title>", "RSS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeItem(c.xml).Title.String(), c.want) << c.xml;
  }
}

TEST(IngestElements, DescriptionAndContentSkipMedia) {
  rssItem item = decodeItem(
      "<media:description>M</media:description><description>D &amp; <![CDATA[x]]></description>"
      "<content:encoded><![CDATA[<p>C</p>]]></content:encoded>");
  // The reference and the section marks must both survive decoding. Cleaning treats "&amp;"
  // outside a CDATA section differently from the same characters inside one, and could not tell
  // them apart once they were merged into plain characters.
  EXPECT_EQ(item.Description.Value, "D &amp; <![CDATA[x]]>");  // raw inner markup
  EXPECT_EQ(item.Content.Value, "<![CDATA[<p>C</p>]]>");
  EXPECT_EQ(decodeItem("<media:description>M</media:description>").Description.Value, "");
}

// Text links beat href links in either order, as String() falls back to href only when Value is
// empty. Unlike titles, the first usable href stays: of "/1" and "/2" the result is "/1". A
// missing rel counts as usable, while "self" and "enclosure" are passed over and do not block a
// later link.
TEST(IngestElements, Links) {
  struct Case {
    const char* xml;
    const char* want;
  } cases[] = {
      {"<atom:link rel=\"self\" href=\"http://e.com/self\"/>", ""},
      {"<atom:link rel=\"alternate\" href=\" http://e.com/alt \"/>", "http://e.com/alt"},
      {"<atom:link href=\"http://e.com/norel\"/>", "http://e.com/norel"},
      {"<link>http://e.com/text</link><atom:link rel=\"alternate\" href=\"http://e.com/alt\"/>", "http://e.com/text"},
      {"<atom:link rel=\"alternate\" href=\"http://e.com/alt\"/><link>http://e.com/text</link>", "http://e.com/text"},
      {"<atom:link href=\"http://e.com/1\"/><atom:link href=\"http://e.com/2\"/>", "http://e.com/1"},
      {"<atom:link rel=\"enclosure\" href=\"http://e.com/a.mp3\"/><atom:link href=\"http://e.com/2\"/>",
       "http://e.com/2"},
      {"<media:link>http://e.com/media</media:link>", ""},
      {"<link> <![CDATA[http://e.com/cdata]]> </link>", "http://e.com/cdata"},
      {"<dc:link>http://e.com/dc</dc:link><link>http://e.com/rss</link>", "http://e.com/rss"},
      {"<link>http://e.com/rss</link><dc:link>http://e.com/dc</dc:link>", "http://e.com/rss"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeItem(c.xml).Link.String(), c.want) << c.xml;
  }
  rssItem item = decodeItem("<link xml:base=\" http://b.com/ \">x</link>");
  EXPECT_EQ(item.Link.base, "http://b.com/");
}

// The attribute is trimmed and compared without regard to case. An unrecognised value such as
// "yes" leaves the field as it was: alone, that means unset, which Permalink() reads as true;
// after an earlier guid with "false", it stays false.
TEST(IngestElements, GUIDPermalink) {
  struct Case {
    const char* xml;
    bool permalink;
  } cases[] = {
      {"<guid isPermaLink=\"false\">g</guid>", false},
      {"<guid>g</guid>", true},
      {"<guid isPermaLink=\" TRUE \">g</guid>", true},
      {"<guid isPermaLink=\"yes\">g</guid>", true},
      {"<guid isPermaLink=\"false\">a</guid><guid isPermaLink=\"yes\">b</guid>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeItem(c.xml).GUID.Permalink(), c.permalink) << c.xml;
  }
  // A guid has no namespace ranking, unlike titles and links, so the later media:guid replaces the
  // plain one.
  rssItem item = decodeItem("<guid> first </guid><media:guid> second </media:guid>");
  EXPECT_EQ(item.GUID.String(), "second");
}

TEST(IngestElements, RecordsAndLists) {
  rssItem item = decodeItem(
      "<enclosure url=\"http://e.com/a.jpg\" type=\"image/jpeg\"/><enclosure type=\"audio/mpeg\"/>"
      "<media:content url=\"1\"/><media:content url=\"2\" type=\"t\" xml:base=\"b\"/>"
      "<media:group xml:base=\"g\"><media:content url=\"3\"/><media:thumbnail url=\"4\"/></media:group>"
      "<pubDate>one</pubDate><pubDate>two <b>x</b></pubDate><dc:date>d</dc:date>");
  EXPECT_EQ(item.Enclosure.URL, "http://e.com/a.jpg");  // kept: the second lacks url
  // Repeated enclosures merge attribute by attribute: the second has only a type, so the result
  // pairs the first one's URL with the second one's type.
  EXPECT_EQ(item.Enclosure.Type, "audio/mpeg");
  // Two, although the item holds three media:content elements: the one inside media:group belongs
  // to that group's Contents and is not repeated at item level. ASSERT stops the test before the
  // indexing below could run past the end.
  ASSERT_EQ(item.MediaContents.size(), 2u);
  EXPECT_EQ(item.MediaContents[1].URL, "2");
  EXPECT_EQ(item.MediaContents[1].Base, "b");
  ASSERT_EQ(item.MediaGroups.size(), 1u);
  EXPECT_EQ(item.MediaGroups[0].Base, "g");
  EXPECT_EQ(item.MediaGroups[0].Contents.at(0).URL, "3");
  EXPECT_EQ(item.MediaGroups[0].Thumbnails.at(0).URL, "4");
  EXPECT_EQ(item.PubDate, "two ");  // nested element text left out
  EXPECT_EQ(item.Date, "d");

  atomEntry entry = decodeEntry(
      "<title type=\"html\" xml:base=\"tb\">T</title><id>urn:x</id>"
      "<link href=\"h\" rel=\"r\" type=\"t\" xml:base=\"b\"/><link href=\"h2\"/>"
      "<summary>S</summary><content type=\"xhtml\"><div>C</div></content>"
      "<published>p</published><updated>u</updated><media:thumbnail url=\"th\"/>");
  EXPECT_EQ(entry.Title.Type, "html");
  EXPECT_EQ(entry.Title.Base, "tb");
  EXPECT_EQ(entry.ID, "urn:x");
  ASSERT_EQ(entry.Links.size(), 2u);
  EXPECT_EQ(entry.Links[0].Rel, "r");
  EXPECT_EQ(entry.Links[0].Base, "b");
  // Inner keeps the child markup, div included; stripping tags is left to plain().
  EXPECT_EQ(entry.Content.Inner, "<div>C</div>");
  EXPECT_EQ(entry.Published, "p");
  EXPECT_EQ(entry.Updated, "u");
  EXPECT_EQ(entry.MediaThumbnails.at(0).URL, "th");
}

// Elements are taken by local name whatever the root is, so even an entry under rdf:RDF is
// collected. Both channels feed one rssChannel, giving items A and B, while the item beside them
// goes to RootItems. A channel without xml:base does not clear the base set by an earlier one.
TEST(IngestElements, DocumentShape) {
  feedDocument feed;
  ASSERT_TRUE(decodeXML(
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\" "
      "xml:base=\"http://root/\"><channel xml:base=\"c1/\"><item><title>A</title></item></channel>"
      "<item rdf:about=\"http://e.com/1\"><title>R</title></item>"
      "<channel><item><title>B</title></item></channel><entry><title>E</title></entry></rdf:RDF>",
      feed));
  EXPECT_EQ(feed.Base, "http://root/");
  EXPECT_EQ(feed.Channel.Base, "c1/");  // the second channel has no base
  ASSERT_EQ(feed.Channel.Items.size(), 2u);
  EXPECT_EQ(feed.Channel.Items[1].Title.Value, "B");
  ASSERT_EQ(feed.RootItems.size(), 1u);
  EXPECT_EQ(feed.RootItems[0].About, "http://e.com/1");
  EXPECT_EQ(feed.Entries.size(), 1u);
}

// Titles are decoded once. Real tags are stripped, but "&lt;b&gt;" becomes the visible text "<b>",
// and section contents stay literal, so "&amp;" within CDATA is still "&amp;" in the result.
TEST(IngestElements, CleanTitles) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"<![CDATA[Tom & Jerry <3 <b>]]>", "Tom & Jerry <3 <b>"},
      {"Tom &amp; Jerry &lt;b&gt;", "Tom & Jerry <b>"},
      {"A <b>bold</b> move", "A bold move"},
      {"  spaced \n  out  ", "spaced out"},
      {"", ""},
      {"x <![CDATA[&amp;]]> y", "x &amp; y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanFeedTitle(c.raw), c.want) << c.raw;
  }
}

// Descriptions are HTML carried inside XML, so escaped text is decoded twice: "&amp;amp;" becomes
// "&amp;" and then "&". Within CDATA the first step is skipped, so "&amp;" already gives "&".
// Script content is dropped with its tags, and the end of a paragraph separates words, hence "One
// Two".
TEST(IngestElements, CleanTexts) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"&lt;p&gt;Hello &lt;b&gt;world&lt;/b&gt;&lt;/p&gt;", "Hello world"},
      {"&lt;p&gt;Fish &amp;amp; chips&lt;/p&gt;", "Fish & chips"},
      {"<![CDATA[<p>One</p>]]>&lt;b&gt;Two&lt;/b&gt;", "One Two"},
      {"<![CDATA[<p>x &amp; y</p>]]>", "x & y"},
      {"&lt;script&gt;bad()&lt;/script&gt;Good", "Good"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanFeedText(c.raw), c.want) << c.raw;
  }
  // Shows the halfway stage of the fish and chips case: one level decoded, tags still in place.
  EXPECT_EQ(feedTextHTML("&lt;p&gt;Fish &amp;amp; chips"), "<p>Fish &amp; chips");
}

// Outside CDATA, feedTextHTML decodes exactly as the HTML decoder does.
TEST(IngestElements, FeedTextHTMLDecodesAsHTML) {
  // Pieces are chosen to join into new references: "&", "#", "x" and ";" can meet across
  // boundaries, and names occur with and without their semicolon.
  static constexpr std::string_view kPieces[] = {"&lt;", "&lt", "&gt;", "&amp;", "&amp;amp;", "&quot;", "&apos;",
                                                 "&notit;", "&not", "&#60;", "&#x3C", "&#0;", "&", ";", "x",
                                                 "&nbsp;", "&NotEqualTilde;", "&zz;", "é", "#", "<b>",
                                                 "&nGt;", "&nLt;"};  // these two decode longer than written
  std::uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    for (int i = 0; i < 12; ++i) {
      // A fixed seed keeps every run identical, so a failing string can be reproduced. The
      // unsigned product wraps by definition, and the index is taken from the high bits because
      // the low bits of such a generator repeat quickly.
      seed = seed * 1103515245u + 12345u;
      s += kPieces[(seed >> 16) % std::size(kPieces)];
    }
    ASSERT_EQ(feedTextHTML(s), text::UnescapeString(s)) << s;
  }
  // Each of these references is 5 bytes and decodes to two code points of 3 UTF-8 bytes each. The
  // last string grows from 22 to 26 bytes, which breaks any decoder that assumes its output fits
  // in the input's length.
  for (const std::string s : {"&nGt;", "&nGt;&nLt;", "x&nGt;&nGt;&nLt;&nGt;y"}) {
    EXPECT_EQ(feedTextHTML(s), text::UnescapeString(s)) << s;
  }
}

// cleanFeedText passes over feedTextHTML where its HTML is a part of the
// raw text; the result is the same.
TEST(IngestElements, CleanFeedTextAsFromFeedTextHTML) {
  // The mix aims at section boundaries: openings with and without a following blank, a stray "]]",
  // closings with no opening, and a no-break space, which is white space of two bytes.
  static constexpr std::string_view kPieces[] = {"<![CDATA[", "]]>", " ", "\n", "\xC2\xA0", "<p>", "</p>", "x",
                                                 "Народна", "&amp;", "&lt;b&gt;", "&", "]]", "<![CDATA[ ", "\t"};
  std::uint32_t seed = 99;
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    for (int i = 0; i < 7; ++i) {
      seed = seed * 1103515245u + 12345u;
      s += kPieces[(seed >> 16) % std::size(kPieces)];
    }
    ASSERT_EQ(cleanFeedText(s), clean(feedTextHTML(s))) << s;
  }
  // Edge cases for one section standing alone: blanks around it, a second "]]>" after it, text
  // after it, no closing, no content, and no section at all.
  for (const std::string s : {" <![CDATA[<p>a &amp; b</p>]]>\n", "<![CDATA[x]]>]]>", "<![CDATA[x]]> y", "<![CDATA[",
                              "<![CDATA[]]>", "plain <b>text</b>"}) {
    EXPECT_EQ(cleanFeedText(s), clean(feedTextHTML(s))) << s;
  }
}

// A section that is never closed runs to the end of the input. The first "&amp;" is outside it and
// is decoded, the second is inside and stays. protectCDATA does the reverse, leaving outside text
// alone and escaping the contents, quotes included.
TEST(IngestElements, UnclosedCDATA) {
  EXPECT_EQ(feedTextHTML("a &amp; <![CDATA[b &amp; <i>"), "a & b &amp; <i>");
  EXPECT_EQ(protectCDATA("a &amp; <![CDATA[b & <i>"), "a &amp; b &amp; &lt;i&gt;");
  EXPECT_EQ(protectCDATA("<![CDATA['\"]]>"), "&#39;&#34;");
  EXPECT_EQ(cleanFeedTitle("<![CDATA[open & <i>"), "open & <i>");
}

TEST(IngestElements, AtomTextPlain) {
  auto plain = [](const char* type, const char* inner) {
    atomText t;
    t.Type = type;
    t.Inner = inner;
    return t.plain();
  };
  // The same inner markup gives different results by type: html decodes it and then strips the
  // tags, while text, or no type, decodes it once and shows the tags as characters.
  EXPECT_EQ(plain("html", "&lt;b&gt;word&lt;/b&gt;"), "word");
  EXPECT_EQ(plain("text", "&lt;b&gt;word&lt;/b&gt;"), "<b>word</b>");
  EXPECT_EQ(plain("", "&lt;b&gt;word&lt;/b&gt;"), "<b>word</b>");
  EXPECT_EQ(plain("TEXT/HTML; charset=utf-8", "&lt;b&gt;word&lt;/b&gt;"), "word");
  EXPECT_EQ(plain("xhtml", "<div xmlns=\"http://www.w3.org/1999/xhtml\"><b>x</b> &amp; y</div>"), "x & y");
  EXPECT_EQ(plain("text", "<![CDATA[a <b> & c]]>"), "a <b> & c");
  EXPECT_EQ(plain("text", "  a \n b  "), "a b");

  EXPECT_EQ(atomTextKind(" TEXT/HTML ; charset=utf-8"), "text/html");
  EXPECT_EQ(atomTextKind(""), "");
  EXPECT_TRUE(atomTextIsXHTML("application/xhtml+xml"));
  EXPECT_FALSE(atomTextMayContainHTML("text/plain"));
  // An XML media type counts as possible markup even when it is not an HTML type.
  EXPECT_TRUE(atomTextMayContainHTML("image/svg+xml"));
}

TEST(IngestElements, AtomTextPrecedence) {
  atomEntry entry = decodeEntry("<media:title>M</media:title><title type=\"text\">T</title>");
  EXPECT_EQ(entry.Title.plain(), "T");
}

TEST(IngestElements, ResolveURL) {
  // The base ends in a file name and a query so that relative resolution shows: "item/1" replaces
  // "index.xml" and the query is dropped.
  auto base = url::Parse("http://example.com/feed/index.xml?q=1");
  ASSERT_TRUE(base);
  // A blank reference gives no URL, not the base itself. The "javascript:" test ignores case and
  // applies without a base too. The scheme comes back in lower case while the host keeps its
  // spelling, so results that differ only in host case are not equal strings.
  struct Case {
    const char* ref;
    bool withBase;
    const char* want;
  } cases[] = {
      {"item/1", true, "http://example.com/feed/item/1"},
      {"  /a b  ", true, "http://example.com/a%20b"},
      {"//cdn.example.org/x.png", true, "http://cdn.example.org/x.png"},
      {"https://other.example/p#frag", true, "https://other.example/p#frag"},
      {"JavaScript:alert(1)", true, ""},
      {"javascript:alert(1)", false, ""},
      {"mailto:me@example.com", true, ""},
      {"ftp://example.com/file", true, ""},
      {"http:///nohost", true, ""},
      {"", true, ""},
      {"   ", true, ""},
      {"relative", false, ""},
      {"HTTP://Example.COM/Path", false, "http://Example.COM/Path"},
      {"http://[::1", true, ""},
  };
  for (const Case& c : cases) {
    // A null pointer stands for "no base"; otherwise the pointer refers to the URL held in `base`,
    // which outlives the call.
    EXPECT_EQ(resolveURL(c.withBase ? &*base : nullptr, c.ref), c.want) << c.ref;
  }
  EXPECT_EQ(resolveURLString("", "http://a.example/x"), "http://a.example/x");
  EXPECT_EQ(resolveURLString("", "x"), "");
  EXPECT_EQ(resolveURLString("http://a.example/dir/", "x"), "http://a.example/dir/x");
  EXPECT_EQ(resolveURLString("http://a.example/%zz", "x"), "");  // base does not parse
  EXPECT_TRUE(absoluteHTTPURL(" https://a.example/x "));
  EXPECT_FALSE(absoluteHTTPURL("/x"));
  EXPECT_FALSE(absoluteHTTPURL("urn:uuid:1"));
}

// A blank, unparsable or non-http value leaves the old base in force, so one bad attribute does
// not spoil the links beneath it. An absolute value replaces even a base that does not parse, but
// "rel/" with no base has nothing to resolve against and the base stays empty.
TEST(IngestElements, ResolveBaseURL) {
  struct Case {
    const char* base;
    const char* xmlBase;
    const char* want;
  } cases[] = {
      {"http://e.com/feed/index.xml", "sub/", "http://e.com/feed/sub/"},
      {"http://e.com/feed/index.xml", "  ", "http://e.com/feed/index.xml"},
      {"http://e.com/feed/index.xml", "ftp://x.com/", "http://e.com/feed/index.xml"},
      {"http://e.com/feed/index.xml", "http://[bad", "http://e.com/feed/index.xml"},
      {"http://e.com/feed/index.xml", "https://cdn.e.com/a/", "https://cdn.e.com/a/"},
      {"", "http://e.com/", "http://e.com/"},
      {"", "rel/", ""},
      {"http://e.com/%zz", "http://x.com/", "http://x.com/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveBaseURL(c.base, c.xmlBase), c.want) << c.base << " + " << c.xmlBase;
  }
}

TEST(IngestElements, StripURLFragment) {
  EXPECT_EQ(stripURLFragment("http://e.com/a?b=1#top"), "http://e.com/a?b=1");
  // A bare "#" is removed as well, although the fragment is empty.
  EXPECT_EQ(stripURLFragment("http://e.com/a#"), "http://e.com/a");
  EXPECT_EQ(stripURLFragment("http://e.com/a b"), "http://e.com/a b");  // no "#": unchanged
  EXPECT_EQ(stripURLFragment("http://[bad#x"), "http://[bad#x");
}

}  // namespace
}  // namespace tarvo::feedparse
