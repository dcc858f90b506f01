/*
 * Tests the import, the export and the trip through both. The helpers build documents as strings
 * and flatten each source into one line, "name|url|type|folder|switch", so that whole lists can be
 * compared at once and a failure prints readably. The import tests cover how outlines are
 * classified, the exact edges of the limits, error prefixes and running time. The export tests
 * compare the output byte for byte where layout matters.
 */
#include "config/opml.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace tarvo::config {
namespace {

std::string opml(std::string_view body) {
  return "<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>x</title></head><body>" + std::string(body) +
         "</body></opml>";
}

// Uses EXPECT because ASSERT needs a function returning void. After a failure the caller goes on
// with an empty result, so its own checks fail too instead of reading a missing value.
ParsedOPML mustParse(std::string_view doc) {
  auto r = ParseOPMLDocument(doc);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : ParsedOPML{};
}

std::string describe(const Source& s) {
  // Keeps the three states of the switch apart: "-" is unset, which is not the same as "off".
  std::string e = s.Enabled ? (*s.Enabled ? "on" : "off") : "-";
  return s.Name + "|" + s.URL + "|" + s.Type + "|" + s.Folder + "|" + e;
}

std::vector<std::string> describe(const std::vector<Source>& sources) {
  std::vector<std::string> out;
  for (const Source& s : sources) out.push_back(describe(s));
  return out;
}

// Wraps `innermost` in `levels` folder outlines named f0, f1 and so on, so an outline passed as
// `innermost` stands at level `levels` + 1.
std::string nested(int levels, std::string_view innermost) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "<outline text=\"f" + std::to_string(i) + "\">";
  s += innermost;
  for (int i = 0; i < levels; ++i) s += "</outline>";
  return s;
}

TEST(OPMLImport, Outlines) {
  // Each outline takes a different path through the walk. "Blog" is a feed and a folder at once,
  // and its text wins over its title. "Link type" and "Auto type" have types that do not let "url"
  // stand in for "xmlUrl", so they become folders.
  ParsedOPML p = mustParse(opml(R"(
    <outline text=" Blog " title="ignored" xmlUrl=" https://blog.example/feed " type="RSS" tarvoEnabled="false">
      <outline title="Child" xmlUrl="https://child.example/rss"/>
    </outline>
    <outline text="Typed url" type="rss" url="https://typed.example/rss"/>
    <outline text="Link type" type="link" url="https://link.example/"/>
    <outline text="Auto type" type="auto" url="https://auto.example/">
      <outline text="Inside" xmlUrl="https://inside.example/atom" type="atom" tarvoEnabled="1"/>
    </outline>
    <outline text="Again" xmlUrl="HTTPS://BLOG.example/feed"/>
    <outline text="FTP" xmlUrl="ftp://files.example/feed"/>
    <outline text="FTP folder" xmlUrl="ftp://files.example/feed"><outline xmlUrl="https://f.example/"/></outline>
    <outline text="Secret" xmlUrl="https://user:pw@secret.example/feed"/>
    <outline xmlUrl="http://noname.example/"/>
    <outline><outline text="Orphan" xmlUrl="http://orphan.example/" type="html"/></outline>
    <outline text="Tech/News"><outline text="Deep" xmlUrl="http://deep.example/"/></outline>
    <outline text="Empty folder"/>
    <outline text="Not a url" xmlUrl="::"/>
  )"));
  // "FTP", "Secret" and "Not a url" are missing for their scheme, their user information and their
  // unusable address. "Orphan" lands at the top level because the outline around it has no name.
  EXPECT_EQ(describe(p.Sources), (std::vector<std::string>{
                                     "Blog|https://blog.example/feed|rss||off",
                                     "Child|https://child.example/rss|auto|Blog|-",
                                     "Typed url|https://typed.example/rss|rss||-",
                                     "Inside|https://inside.example/atom|atom|Auto type|on",
                                     "|https://f.example/|auto|FTP folder|-",
                                     "|http://noname.example/|auto||-",
                                     "Orphan|http://orphan.example/|html||-",
                                     "Deep|http://deep.example/|auto|Tech/News|-",
                                 }));
  // "Tech" has no outline of its own and is listed as an ancestor of "Tech/News". "FTP folder"
  // counts because it has a child, although its own address is refused.
  EXPECT_EQ(p.Folders, (std::vector<std::string>{"Blog", "Link type", "Auto type", "FTP folder", "Tech", "Tech/News",
                                                 "Empty folder"}));
  // "Again" is Blog's feed written differently; unusable addresses are no repeats.
  EXPECT_EQ(p.Repeated, 1);
}

TEST(OPMLImport, RepeatsAreCountedWhereverTheyStand) {
  // "A again" differs only in the case of its host and sits inside a folder; "A third" comes after
  // another feed. Both match the key of "A", which makes two repeats.
  ParsedOPML p = mustParse(opml(R"(
    <outline text="A" xmlUrl="https://a.example/feed"/>
    <outline text="Folder"><outline text="A again" xmlUrl="https://A.example/feed"/></outline>
    <outline text="B" xmlUrl="https://b.example/feed"/>
    <outline text="A third" xmlUrl="https://a.example/feed"/>
  )"));
  EXPECT_EQ(describe(p.Sources),
            (std::vector<std::string>{"A|https://a.example/feed|auto||-", "B|https://b.example/feed|auto||-"}));
  EXPECT_EQ(p.Repeated, 2);
}

TEST(OPMLImport, NestedFolderPaths) {
  // Three folder outlines give four segments: the backslash splits "B\C" in two, and the blank
  // text of the last one falls back to its title, "D".
  ParsedOPML p = mustParse(opml(R"(<outline text="A"><outline text="B\C"><outline text=" " title="D">
      <outline text="x" xmlUrl="http://x.example/"/></outline></outline></outline>)"));
  EXPECT_EQ(describe(p.Sources), std::vector<std::string>{"x|http://x.example/|auto|A/B/C/D|-"});
  EXPECT_EQ(p.Folders, (std::vector<std::string>{"A", "A/B", "A/B/C", "A/B/C/D"}));
}

TEST(OPMLImport, Limits) {
  // Outlines side by side are counted, not taken for nesting: 10,000 in
  // all pass, at the top level or in one folder (which is an outline too).
  std::string many;
  // Each address is different, so none of these feeds is dropped as a repeat.
  for (int i = 0; i < 9999; ++i) many += "<outline text=\"f\" xmlUrl=\"http://e.example/" + std::to_string(i) + "\"/>";
  const std::string one = "<outline text=\"f\" xmlUrl=\"http://e.example/last\"/>";
  // 9,999 feeds and one more are exactly 10,000 outlines, the largest number accepted.
  EXPECT_EQ(mustParse(opml(many + one)).Sources.size(), 10000u);
  ParsedOPML inFolder = mustParse(opml("<outline text=\"top\">" + many + "</outline>"));
  // The folder takes one place of the 10,000, which leaves 9,999 for feeds.
  EXPECT_EQ(inFolder.Sources.size(), 9999u);
  EXPECT_EQ(inFolder.Sources.back().Folder, "top");
  // Both documents hold 10,001 outlines: 9,999 + 1 + 1, and 1 + 9,999 + 1. In the first, the last
  // two share an address, so it also shows that a repeat counts towards the limit.
  for (const std::string& doc : {opml(many + one + one), opml("<outline text=\"top\">" + many + one + "</outline>")}) {
    auto r = ParseOPMLDocument(doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "opml has more than 10000 outlines");
  }

  const std::string feed = "<outline text=\"feed\" xmlUrl=\"http://deep.example/\"/>";
  // The feed stands at level 256, the deepest one read, inside a path of 255 segments, the longest
  // one accepted. Both limits are met exactly.
  ParsedOPML p = mustParse(opml(nested(255, feed)));
  ASSERT_EQ(p.Sources.size(), 1u);
  EXPECT_EQ(opmlFolderDepth(p.Sources[0].Folder), 255);
  EXPECT_EQ(p.Folders.size(), 255u);

  // Three ways to be one step too deep: a folder path of 256 segments, a feed at level 257, and a
  // folder outline at level 257.
  for (const std::string& doc : {opml(nested(256, "")), opml(nested(256, feed)), opml(nested(257, ""))}) {
    auto r = ParseOPMLDocument(doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "opml nesting exceeds 256 levels");
  }
  // Far deeper than any limit: refused, not crashed.
  auto r = ParseOPMLDocument(opml(nested(9000, feed)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "opml nesting exceeds 256 levels");
  // At this depth reading the XML already fails, before the outlines are walked, so the error has
  // the prefix for parsing instead of the nesting message.
  r = ParseOPMLDocument(opml(nested(20000, feed)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("parse opml: ")) << r.error().message();
}

// `levels` folders named `name` + level, `feeds` feeds in the innermost.
std::string deepFeeds(int levels, const std::string& name, int feeds) {
  std::string s;
  // The single digit makes each name exactly one byte longer than `name`, which the length checks
  // rely on. Names repeat after ten levels, but their paths still differ because each one is
  // longer than the last.
  for (int i = 0; i < levels; ++i) s += "<outline text=\"" + name + std::to_string(i % 10) + "\">";
  for (int i = 0; i < feeds; ++i) s += "<outline text=\"f\" xmlUrl=\"http://e.example/" + std::to_string(i) + "\"/>";
  for (int i = 0; i < levels; ++i) s += "</outline>";
  return opml(s);
}

TEST(OPMLImport, FolderLengthLimits) {
  const std::string longName(1023, 'n');  // 1024 bytes with its digit
  ParsedOPML p = mustParse(deepFeeds(3, longName, 1));
  ASSERT_EQ(p.Sources.size(), 1u);
  // Three names of 1,024 bytes and two slashes make 3,074 bytes, within the 4,096 allowed for a
  // path.
  EXPECT_EQ(p.Sources[0].Folder.size(), 3u * 1024 + 2);
  EXPECT_EQ(p.Folders.size(), 3u);

  // The first name is 1,025 bytes with its digit. In the second case four names and three slashes
  // make 4,099 bytes. In the third, four names come to 4,003 bytes and the fifth brings the path
  // to 5,004, so the walk stops there and never gets to the feeds.
  const struct {
    std::string doc, err;
  } cases[] = {
      {deepFeeds(1, longName + "n", 1), "opml folder name longer than 1024 bytes"},
      {deepFeeds(4, longName, 1), "opml folder path longer than 4096 bytes"},
      // 600 KB: 250 folders of 1,000 bytes around 9,000 feeds.
      {deepFeeds(250, std::string(999, 'n'), 9000), "opml folder path longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto r = ParseOPMLDocument(c.doc);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // was 97 s
    ASSERT_FALSE(r) << c.err;
    EXPECT_EQ(r.error().message(), c.err);
  }
  // A feed's own name is no folder, however long.
  p = mustParse(opml("<outline text=\"" + std::string(5000, 'f') + "\" xmlUrl=\"http://e.example/\"/>"));
  // A feed without children is finished before a folder path is built from its name, so the length
  // limits do not apply to it.
  EXPECT_EQ(p.Sources.size(), 1u);
}

TEST(OPMLImport, ManyFeedsInADeepFolderTakeLinearTime) {
  // 3,000 feeds inside 250 folders (a 999-byte path) take about as long as
  // inside one: each feed's folder is known already, its ancestors are not
  // walked again.
  auto timed = [](int levels) {
    const std::string doc = deepFeeds(levels, "dd", 3000);
    // The clock starts after the document is built, so only the parse is timed.
    const auto started = std::chrono::steady_clock::now();
    auto p = ParseOPMLDocument(doc);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(p) << p.error().message();
    if (p) {
      EXPECT_EQ(p->Sources.size(), 3000u);
      // A name is "dd" and a digit, three bytes, and a slash joins each pair: 250 levels give 750
      // + 249 = 999 bytes, and one level gives 3.
      EXPECT_EQ(p->Sources.back().Folder.size(), levels * 4u - 1);
      EXPECT_EQ(p->Folders.size(), static_cast<std::size_t>(levels));
    }
    return took;
  };
  // The fastest of three runs each, so other load on the machine does not
  // decide; the quadratic walk took about twenty times as long.
  auto fastest = [&timed](int levels) { return std::min({timed(levels), timed(levels), timed(levels)}); };
  const auto shallow = fastest(1);
  const auto deep = fastest(250);
  // The fixed half second keeps the bound usable when the shallow run is very short: at 20 ms the
  // limit is 600 ms, not 100 ms.
  EXPECT_LT(deep, 5 * shallow + std::chrono::milliseconds(500));
}

TEST(OPMLImport, Errors) {
  // These all fail while the document is being read, which is what the common prefix shows. The
  // one with 300 levels is also nested too deeply, but the bad boolean at the bottom is found
  // first, because attributes are read below the kept levels too.
  const std::string cases[] = {
      "",
      "<opml><body><outline text=\"x\"></body></opml>",
      "<rss><channel/></rss>",
      opml("<outline text=\"x\" tarvoEnabled=\"maybe\"/>"),
      opml(nested(300, "<outline tarvoEnabled=\"nope\"/>")),
      "<?xml version=\"1.0\" encoding=\"x-unknown\"?><opml/>",
      opml("<outline text=\"&bogus;\"/>"),
  };
  for (const std::string& doc : cases) {
    auto r = ParseOPMLDocument(doc);
    ASSERT_FALSE(r) << doc.substr(0, 80);
    EXPECT_TRUE(r.error().message().starts_with("parse opml: ")) << r.error().message();
  }
  auto root = ParseOPMLDocument("<rss/>");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message(), "parse opml: expected element type <opml> but have <rss>");
}

TEST(OPMLImport, BooleansEncodingsAndEntities) {
  // The spaces around TRUE are trimmed. An empty value sets the switch to off and does not leave
  // it unset, so the third source reads "off" and not "-".
  ParsedOPML p = mustParse(opml(R"(<outline xmlUrl="http://a.example/" tarvoEnabled=" TRUE "/>
      <outline xmlUrl="http://b.example/" tarvoEnabled="0"/><outline xmlUrl="http://c.example/" tarvoEnabled=""/>)"));
  EXPECT_EQ(describe(p.Sources), (std::vector<std::string>{"|http://a.example/|auto||on", "|http://b.example/|auto||off",
                                                           "|http://c.example/|auto||off"}));

  // In ISO-8859-2 the bytes A9 and E8 are Š and č. A hex escape takes in each hex digit after it,
  // so the letters following these two must not be in a to f; k and i are not.
  const std::string latin2 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><opml version=\"2.0\"><body>"
      "<outline text=\"\xA9koda&nbsp;\xE8itanje\" xmlUrl=\"http://l2.example/\"/></body></opml>";
  p = mustParse(latin2);
  ASSERT_EQ(p.Sources.size(), 1u);
  EXPECT_EQ(p.Sources[0].Name, "Škoda\u00A0čitanje");
}

TEST(OPMLExport, Empty) {
  auto doc = ExportOPML({}, {});
  ASSERT_TRUE(doc) << doc.error().message();
  // An element without children opens and closes on one line, and no newline follows the closing
  // root tag.
  EXPECT_EQ(*doc,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<opml version=\"2.0\">\n"
            "  <head>\n"
            "    <title>tarvo feeds</title>\n"
            "  </head>\n"
            "  <body></body>\n"
            "</opml>");
  // The declaration is 38 bytes and its newline makes 39.
  EXPECT_EQ(std::string_view(*doc).substr(0, doc->find('\n') + 1).size(), 39u);
}

TEST(OPMLExport, Layout) {
  // The first source has no name and is labelled with its URL, and its type " RSS " is trimmed and
  // lowered, so it needs no "tarvoType". The second has no type set and is written as "auto".
  std::vector<Source> sources(3);
  sources[0].Name = "";
  sources[0].URL = "http://a.example/feed?x=1&y=2";
  sources[0].Type = " RSS ";
  sources[0].Folder = "News/World";
  sources[1].Name = "Top <level>";
  sources[1].URL = "http://b.example/";
  sources[1].Enabled = false;
  sources[2].Name = "Sport";
  sources[2].URL = "http://c.example/";
  sources[2].Type = "atom";
  sources[2].Folder = "Sport";
  sources[2].Enabled = true;
  // The listed folders are created first, so "Empty" and "News" lead the body. "World" is then
  // added by the first source inside the existing "News", while "Sport" appears only when the
  // third source needs it, after the top-level feed. That feed and its folder share a name without
  // clashing.
  auto doc = ExportOPML(sources, {"Empty", "News"});
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(*doc,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<opml version=\"2.0\">\n"
            "  <head>\n"
            "    <title>tarvo feeds</title>\n"
            "  </head>\n"
            "  <body>\n"
            "    <outline text=\"Empty\" title=\"Empty\"></outline>\n"
            "    <outline text=\"News\" title=\"News\">\n"
            "      <outline text=\"World\" title=\"World\">\n"
            "        <outline text=\"http://a.example/feed?x=1&amp;y=2\" title=\"http://a.example/feed?x=1&amp;y=2\" "
            "type=\"rss\" xmlUrl=\"http://a.example/feed?x=1&amp;y=2\"></outline>\n"
            "      </outline>\n"
            "    </outline>\n"
            "    <outline text=\"Top &lt;level&gt;\" title=\"Top &lt;level&gt;\" type=\"rss\" "
            "xmlUrl=\"http://b.example/\" tarvoType=\"auto\" tarvoEnabled=\"false\"></outline>\n"
            "    <outline text=\"Sport\" title=\"Sport\">\n"
            "      <outline text=\"Sport\" title=\"Sport\" type=\"rss\" xmlUrl=\"http://c.example/\" "
            "tarvoType=\"atom\" tarvoEnabled=\"true\"></outline>\n"
            "    </outline>\n"
            "  </body>\n"
            "</opml>");
}

TEST(OPMLExport, FolderDepth) {
  std::string deep = "a";
  // One "a" and 255 times "/a" are 256 segments, one more than an export accepts.
  for (int i = 1; i < 256; ++i) deep += "/a";
  EXPECT_EQ(opmlFolderDepth(deep), 256);
  // Outer spaces and empty segments vanish in the canonical form, "x/y", whose one slash means two
  // segments.
  EXPECT_EQ(opmlFolderDepth(" /x//y/ "), 2);
  EXPECT_EQ(opmlFolderDepth(""), 0);
  auto r = ExportOPML({}, {deep});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "folder nesting exceeds 256 levels");
  // The same path is refused when only a source names it, so both loops of the export are covered.
  Source s;
  s.URL = "http://x.example/";
  s.Folder = deep;
  r = ExportOPML({s}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "folder nesting exceeds 256 levels");
  s.Folder = deep.substr(2);  // 255 segments
  EXPECT_TRUE(ExportOPML({s}, {}));
}

TEST(OPMLExport, RoundTrip) {
  std::vector<Source> sources;
  auto add = [&](std::string name, std::string url, std::string type, std::string folder, std::optional<bool> on) {
    Source s;
    // IDs start at 1, so the check for 0 further down shows that they were really dropped.
    s.ID = static_cast<std::int64_t>(sources.size() + 1);
    s.Name = std::move(name);
    s.URL = std::move(url);
    s.Type = std::move(type);
    s.Folder = std::move(folder);
    s.Enabled = on;
    sources.push_back(std::move(s));
  };
  add("Вести", "https://vesti.example/rss", "rss", "Vesti/Srbija", true);
  add("Top", "https://top.example/feed", "auto", "", std::nullopt);
  add("Page & more", "https://page.example/list?a=1&b=2", "html", "Vesti", false);
  add("Other", "https://other.example/atom", "atom", "Tech", std::nullopt);
  add("Second in Srbija", "https://s2.example/", "xml", "Vesti/Srbija", std::nullopt);
  // The order matters for the last check: each ancestor comes before its subfolder, and the list
  // follows the exported tree from top to bottom. With "Empty" ahead of "Vesti/Srbija" the import
  // would still return "Vesti/Srbija" right after "Vesti".
  const std::vector<std::string> folders = {"Vesti", "Vesti/Srbija", "Empty", "Tech"};

  auto doc = ExportOPML(sources, folders);
  ASSERT_TRUE(doc) << doc.error().message();
  ParsedOPML back = mustParse(*doc);
  // Grouped by folder in the order of the exported tree; IDs do not travel.
  EXPECT_EQ(describe(back.Sources), (std::vector<std::string>{
                                        "Вести|https://vesti.example/rss|rss|Vesti/Srbija|on",
                                        "Second in Srbija|https://s2.example/|xml|Vesti/Srbija|-",
                                        "Page & more|https://page.example/list?a=1&b=2|html|Vesti|off",
                                        "Other|https://other.example/atom|atom|Tech|-",
                                        "Top|https://top.example/feed|auto||-",
                                    }));
  for (const Source& s : back.Sources) EXPECT_EQ(s.ID, 0);
  EXPECT_EQ(back.Folders, folders);
}

// Other readers keep only outlines of type "rss" with an "xmlUrl"; the
// program's own type comes back from "tarvoType", and a file without it
// reads "type" as before.
TEST(OPMLExport, FeedsAreRSSOutlinesForOtherReaders) {
  std::vector<Source> sources(2);
  sources[0].Name = "Page";
  sources[0].URL = "https://page.example/";
  sources[0].Type = "html";
  sources[1].Name = "Plain";
  sources[1].URL = "https://plain.example/rss";
  sources[1].Type = "rss";
  auto doc = ExportOPML(sources, {});
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_NE(doc->find("<outline text=\"Page\" title=\"Page\" type=\"rss\" xmlUrl=\"https://page.example/\" "
                      "tarvoType=\"html\">"),
            std::string::npos)
      << *doc;
  // The closing bracket right after the address is part of the match, so a "tarvoType" written for
  // a plain RSS source would make this fail.
  EXPECT_NE(doc->find("<outline text=\"Plain\" title=\"Plain\" type=\"rss\" xmlUrl=\"https://plain.example/rss\">"),
            std::string::npos)
      << *doc;
  // The leading space and the small t keep the "tarvoType" attribute itself from matching.
  EXPECT_EQ(doc->find(" type=\"html\""), std::string::npos);
  ParsedOPML back = mustParse(*doc);
  ASSERT_EQ(back.Sources.size(), 2u);
  EXPECT_EQ(back.Sources[0].Type, "html");
  EXPECT_EQ(back.Sources[1].Type, "rss");

  // A blank "tarvoType" counts as absent, so "A" keeps the type from "type". For "B" the program's
  // own attribute wins over "rss" and is lowered.
  back = mustParse(R"(<opml version="2.0"><body>
    <outline text="A" type="atom" tarvoType=" " xmlUrl="https://a.example/"/>
    <outline text="B" type="rss" tarvoType="HTML" xmlUrl="https://b.example/"/>
  </body></opml>)");
  ASSERT_EQ(back.Sources.size(), 2u);
  EXPECT_EQ(back.Sources[0].Type, "atom");
  EXPECT_EQ(back.Sources[1].Type, "html");
}

// Known types are trimmed and lowered; an empty or unknown one becomes "auto" and is not an error.
TEST(OPMLImport, SourceTypes) {
  EXPECT_EQ(opmlSourceType(" Atom "), "atom");
  EXPECT_EQ(opmlSourceType("HTML"), "html");
  EXPECT_EQ(opmlSourceType(""), "auto");
  EXPECT_EQ(opmlSourceType("link"), "auto");
}

}  // namespace
}  // namespace tarvo::config
