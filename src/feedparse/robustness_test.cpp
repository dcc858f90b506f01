// Hostile and broken input: errors, never crashes.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "html/html.hpp"
#include "feedparse/internal.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::feedparse {
namespace {

// Binary mode keeps the fixture's bytes as stored, line ends included. A file that cannot be
// opened gives the empty text.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(TARVO_TESTDATA) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reserving the full size first avoids repeated copying; the largest use here builds 100000
// copies.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(IngestRobustness, MalformedFeeds) {
  // Each level multiplies by ten: lol3 stands for ten lol2 and so for 100 copies of lol. The
  // document is otherwise well-formed, so the expected error has to come from the entity
  // reference.
  const std::string billionLaughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
      "<rss><channel><item><title>&lol3;</title></item></channel></rss>";
  // The entity points at a local file; the reference must end in an error and not in the file's
  // text as a title.
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
      "<rss><channel><item><title>&xxe;</title></item></channel></rss>";
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"unclosed tags", "<rss><channel><item><title>x</title>"},
      {"mismatched tags", "<rss><channel><item><title>x</description></item></channel></rss>"},
      {"bad entity", "<rss><channel><item><title>&#xD800;</title></item></channel></rss>"},
      {"unterminated entity", "<rss><channel><item><title>&amp</title></item></channel></rss>"},
      {"entity expansion", billionLaughs},
      {"external entity", external},
      {"unterminated CDATA", "<rss><channel><item><description><![CDATA[x</description></item></channel></rss>"},
      {"unterminated comment", "<rss><!-- x"},
      {"attribute without quotes", "<rss><channel><item><enclosure url=x/></item></channel></rss>"},
      {"too deep", repeat("<x>", 10001) + repeat("</x>", 10001)},
      {"too deep inside an item",
       "<rss><channel><item><description>" + repeat("<b>", 10000) + "</description></item></channel></rss>"},
      {"UTF-16 mark before UTF-8 bytes", "\xFF\xFE<rss><channel></channel></rss>"},
      {"control character", std::string("<rss><channel><item><title>a\x01</title></item></channel></rss>")},
  };
  for (const Case& c : cases) {
    auto r = parseWithBase(c.body, "http://e.com/", "");
    // This check is fatal because the next line reads the error, which exists only on failure.
    ASSERT_FALSE(r) << c.what;
    // The fixed prefix shows that the failure came from reading the XML and not from a later step.
    EXPECT_TRUE(r.error().message().starts_with("parse feed xml: ")) << c.what << ": " << r.error().message();
    // Title parsing has no error to return, so a broken feed shows up as the empty text.
    EXPECT_EQ(parseFeedTitle(c.body), "") << c.what;
  }
}

TEST(IngestRobustness, AcceptedOddities) {
  // Nothing after the root element is read, so trailing junk is harmless.
  auto r = parseWithBase("<rss><channel><item><guid>g</guid></item></channel></rss>\n<junk>&bad; <<<", "http://e.com/",
                         "");
  ASSERT_OK(r);
  EXPECT_EQ(r->size(), 1u);
  // Invalid UTF-8 is read as windows-1252 by the body preparation.
  r = parseWithBase("<rss><channel><item><title>caf\xE9</title></item></channel></rss>", "http://e.com/", "");
  ASSERT_OK(r);
  // The byte E9 opens a longer UTF-8 sequence, but "<" follows, so the body is not valid UTF-8.
  // With no byte-order mark, charset or meta element either, detection ends at windows-1252, where
  // E9 is é.
  EXPECT_EQ(r->at(0).Title, "café");
  // Nesting up to the reader's limit is fine.
  r = parseWithBase("<rss>" + repeat("<x>", 9998) + repeat("</x>", 9998) + "<item><guid>g</guid></item></rss>",
                    "http://e.com/", "");
  // The root and 9998 nested elements make 9999 levels, while MalformedFeeds expects 10001 to
  // fail. The item lies directly under the root, outside a channel, and still counts.
  ASSERT_OK(r);
  EXPECT_EQ(r->size(), 1u);
}

// HTML that nests without end or piles up attributes parses in bounded
// time like any other; an anchor's text is gathered only for a link that is
// taken, and only so much of it.
TEST(IngestRobustness, HostileHTMLFinishesInBoundedTime) {
  // Taken before the inputs are built, so the limit at the end covers the whole test. A steady
  // clock is not moved by changes to the system time.
  const auto started = std::chrono::steady_clock::now();
  // The text has 19 characters, above the minimum of 12 for a link to be taken.
  const std::string top = "<a href=\"/top\">A link near the top</a>";
  const std::string deep = repeat("<div>", 100000);
  // The src comes first and the 100000 names after it all differ, so none can be dropped as a
  // duplicate.
  std::string attributes = "<img src=\"x.png\"";
  for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i);
  attributes += ">";
  std::string anchors = "<svg>";  // where anchors nest
  // Each of the 510 anchors stays open, so the 1 MiB of text added next lies inside all of them.
  // Gathering it in full for each would mean 510 MiB; 100 links of at most 4096 bytes need about
  // 400 KiB.
  for (int i = 0; i < 510; ++i) anchors += "<a href=\"/a" + std::to_string(i) + "\">";
  anchors += std::string(1 << 20, 'x');

  for (const std::string& page : {top + deep, top + attributes}) {
    auto items = parseHTML(page, "http://e.com/", "text/html");
    ASSERT_OK(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().Link, "http://e.com/top");
  }
  auto items = parseHTML(anchors, "http://e.com/", "text/html");
  ASSERT_OK(items);
  // The page offers 510 links and the list stops at the limit of 100, in document order, so /a0
  // comes first.
  ASSERT_EQ(items->size(), kMaxPageLinks);
  EXPECT_EQ(items->front().Link, "http://e.com/a0");
  EXPECT_EQ(items->front().Title, std::string(kMaxLinkTextBytes, 'x'));

  // Link text exactly as long as what is taken, ending where the input ends
  // and an unreadable page begins.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Four pages are mapped, and the last one is made unreadable below. The input is 4109 bytes, so
  // it fits in the three pages before it even when a page is 4096 bytes.
  void* mem = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* guard = static_cast<char*>(mem) + 3 * page;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
  const std::string exact = "<a href=\"/x\">" + std::string(kMaxLinkTextBytes, 'x');
  // The last byte of the input sits directly before the guard page, so reading a single byte past
  // the end stops the test with a fault. There is no terminating zero for the parser to rely on.
  char* at = guard - exact.size();
  std::memcpy(at, exact.data(), exact.size());
  items = parseHTML(std::string_view(at, exact.size()), "http://e.com/", "text/html");
  // Unmapped before the assertions, since a fatal one would return and leave the mapping behind.
  // The titles are read afterwards, so the items must hold their own copy of the text.
  munmap(mem, 4 * page);
  ASSERT_OK(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().Title, std::string(kMaxLinkTextBytes, 'x'));

  // Item HTML keeps its image, however deep and however long.
  EXPECT_EQ(firstImageURLFromHTML(deep + "<img src=\"/x.png\">", "http://e.com/"), "http://e.com/x.png");
  EXPECT_EQ(firstImageURLFromHTML(attributes, "http://e.com/"), "http://e.com/x.png");
  // The image comes first and 2 MiB of spaces follow, so length alone must not cost the item its
  // image.
  EXPECT_EQ(firstImageURLFromHTML("<img src=\"/x.png\">" + std::string(2 << 20, ' '), "http://e.com/"),
            "http://e.com/x.png");
  EXPECT_EQ(firstImageURLFromHTML(repeat("<span>", 400) + "<img src=\"/x.png\">", "http://e.com/"),
            "http://e.com/x.png");
  // The same through a feed item's description and an Atom entry's escaped HTML.
  auto feed = parseWithBase("<rss><channel><item><guid>g</guid><description><![CDATA[" + deep +
                                "<img src=\"/x.png\">]]></description></item></channel></rss>",
                            "http://e.com/", "");
  ASSERT_OK(feed);
  // The CDATA section passes the tags through literally; the Atom entry below escapes them
  // instead, and one round of decoding gives the same HTML.
  EXPECT_EQ(feed->at(0).ImageURL, "http://e.com/x.png");
  feed = parseWithBase("<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><id>e</id><content type=\"html\">" +
                           repeat("&lt;div&gt;", 100000) + "&lt;img src=\"/x.png\"&gt;</content></entry></feed>",
                       "http://e.com/", "");
  ASSERT_OK(feed);
  EXPECT_EQ(feed->at(0).ImageURL, "http://e.com/x.png");

  // A generous bound: it is there to catch work that grows out of proportion to the input, not to
  // measure speed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// A page just inside the limits parses as always.
TEST(IngestRobustness, HTMLJustInsideTheLimits) {
  // The src and a1 to a255 make exactly 256 attributes. The img is later placed inside the link,
  // which is how the link's item gets an image.
  std::string attributes = "<img src=\"/x.png\"";
  for (int i = 1; i < 256; ++i) attributes += " a" + std::to_string(i);
  attributes += ">";
  const std::string page = "<a href=\"/top\">A link near the top" + attributes + "</a>" + repeat("<div>", 1024);
  auto items = parseHTML(page, "http://e.com/", "text/html");
  ASSERT_OK(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().Link, "http://e.com/top");
  EXPECT_EQ(items->front().ImageURL, "http://e.com/x.png");
  // The same page is read as item HTML too, where the img is found without regard to the link
  // around it.
  EXPECT_EQ(firstImageURLFromHTML(page, "http://e.com/"), "http://e.com/x.png");
}

// Mutated fixtures through every entry point.
TEST(IngestRobustness, Mutations) {
  // The round number picks the seed, so each of the four fixtures is used in 150 of the 600
  // rounds. Every mutated text goes to all the functions below, XML to the HTML parser included.
  // Their results are discarded, since the test asks only that each call returns.
  const std::string seeds[] = {readFixture("rss2.xml"), readFixture("rss1.rdf"), readFixture("atom.xml"),
                               readFixture("page.html")};
  // The "\0" entry becomes an empty view, because its length is counted up to the first zero; the
  // insertion below puts a real zero byte in its place.
  static constexpr std::string_view kInserts[] = {"<", ">", "&", "&amp;", "]]>", "<![CDATA[", "<!--", "\"", "\xC3",
                                                  "\xFF", "\0", "<item>", "</", "<img src=x>", "xml:base=\"/\" "};
  // The seed is fixed and the standard defines this generator's sequence, so a failing round comes
  // back on the next run.
  std::mt19937 rng(20240501);
  for (int round = 0; round < 600; ++round) {
    std::string doc = seeds[round % std::size(seeds)];
    const int edits = 1 + static_cast<int>(rng() % 8);
    // The emptiness test is repeated before each edit because an erase or a cut at 0 can empty the
    // text, and the remainder by a size of 0 below would be undefined.
    for (int e = 0; e < edits && !doc.empty(); ++e) {
      const std::size_t at = rng() % doc.size();
      switch (rng() % 4) {
        case 0: doc[at] = static_cast<char>(rng()); break;
        // Removes 1 to 16 bytes; erase stops at the end of the text when fewer are left.
        case 1: doc.erase(at, 1 + rng() % 16); break;
        case 2: {
          const std::string_view ins = kInserts[rng() % std::size(kInserts)];
          doc.insert(at, ins.empty() ? std::string_view("\0", 1) : ins);
          break;
        }
        // Cuts the text off at the chosen position, as a broken download would.
        default: doc.resize(at); break;
      }
    }
    (void)parseWithBase(doc, "http://e.com/feed", "");
    (void)parseFeedTitle(doc);
    (void)exceedsFeedItemLimit(doc);
    (void)parseHTML(doc, "http://e.com/page", "");
    (void)looksHTML(doc, "");
    (void)firstImageURLFromHTML(doc, "http://e.com/");
  }
}

}  // namespace
}  // namespace tarvo::feedparse
