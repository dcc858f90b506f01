// Parse throughput of feed documents, an HTML page as a source, and body
// preparation of a 15 MiB windows-1250 feed.
//
// The RSS and Atom documents (plain and HTML-rich) are also written to
// $TARVO_BENCH_DIR (default /tmp/tarvo-ingest-bench) so that other parsers
// can be timed on the very same bytes (bench/ingest/compare_feedparser.sh).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "feedparse/feedparse.hpp"

namespace {

using tarvo::feedparse::ParsedItem;

// Item count of the five generated RSS, Atom and RDF documents; the windows-1250 feed and the HTML
// page grow to a byte size instead. The builders assemble strings from fixed text and the item
// number, so each run parses the same bytes. Each document is built once behind an accessor, then
// handed to the timed loops, and main writes four of them to disk first. Changing this number
// changes those files too, so earlier timings no longer compare.
constexpr int kItems = 2000;

// Returns a std::string so that a literal can be joined to a number: "abc" + 7 would move the
// pointer, while "abc" + n(7) concatenates.
std::string n(int i) { return std::to_string(i); }

// Escaped HTML of about 2 KB, as feeds put it in descriptions.
std::string escapedHTML(int i) {
  std::string d;
  for (int p = 0; p < 5; ++p) {
    // Entities are escaped twice here: the XML parser turns &amp;mdash; into &mdash;, which is
    // then left for an HTML parser to decode. Escaping once would put an entity into the feed that
    // XML itself does not define.
    d += "&lt;p&gt;Beograd &amp;mdash; Народна скупштина је данас &lt;b&gt;усвојила&lt;/b&gt; zakon o "
         "&lt;a href=&quot;https://example.com/z/" +
         n(i) + "&quot;&gt;budžetu&lt;/a&gt; za narednu godinu, uz izjave poslanika i ministara.&lt;/p&gt;"
                "&lt;p&gt;Više detalja&amp;nbsp;u nastavku teksta, sa komentarima stručnjaka i građana koji su "
                "pratili sednicu.&lt;/p&gt;";
  }
  return d;
}

// Markup and entities stand unescaped because XML does not decode a CDATA section. The text must
// not contain the closing mark of the section, which would end it early. Links are relative, such
// as /v/7 for item 7.
std::string cdataHTML(int i) {
  return "<![CDATA[<p>Beograd &mdash; Народна скупштина је данас <b>усвојила</b> zakon o budžetu " + n(i) +
         ".</p><p>Ovo je duži tekst članka sa više pasusa, <a href=\"/v/" + n(i) +
         "\">linkova</a> i slika koji se ponavlja kroz ceo dokument.</p>]]>";
}

// Item images come from Media RSS unless `imagesInHTML`, when they come
// from the description's markup (each item's HTML is then parsed as a tree).
std::string rssDocument(bool imagesInHTML) {
  std::string d =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:media=\"http://search.yahoo.com/mrss/\" "
      "xmlns:atom=\"http://www.w3.org/2005/Atom\">\n<channel>\n<title>Вести &amp; news</title>\n"
      "<link>https://example.com/</link>\n<atom:link rel=\"self\" href=\"https://example.com/rss\"/>\n";
  for (int i = 0; i < kItems; ++i) {
    d += "<item>\n<title>Naslov " + n(i) + ": Влада &amp; skupština usvojili zakon</title>\n";
    d += "<link>https://example.com/vesti/" + n(i) + "?utm_source=rss&amp;utm_medium=feed</link>\n";
    d += "<guid isPermaLink=\"false\">tag:example.com,2024:" + n(i) + "</guid>\n";
    d += "<pubDate>Wed, 01 May 2024 10:00:00 +0200</pubDate>\n<dc:creator>Petar Petrović</dc:creator>\n";
    d += "<category>Politika</category><category>Skupština</category>\n";
    d += "<description>" + escapedHTML(i);
    // Appended before the description is closed, so the image is part of the item's escaped HTML.
    // Once decoded, item 7 holds an img with the relative source /i/7.jpg, which needs the base
    // URL given to the parser to become absolute.
    if (imagesInHTML) d += "&lt;img src=&quot;/i/" + n(i) + ".jpg&quot; alt=&quot;&quot;&gt;";
    d += "</description>\n<content:encoded>" + cdataHTML(i) + "</content:encoded>\n";
    if (!imagesInHTML) {
      d += "<media:content url=\"https://example.com/i/" + n(i) + ".jpg\" type=\"image/jpeg\" width=\"800\"/>\n";
    }
    d += "</item>\n";
  }
  d += "</channel>\n</rss>\n";
  return d;
}

std::string atomDocument() {
  std::string d =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:base=\"https://example.com/blog/\">\n"
      "<title>Вести &amp; news</title>\n<id>urn:example:feed</id>\n<updated>2024-05-01T10:00:00Z</updated>\n";
  for (int i = 0; i < kItems; ++i) {
    // A title of type html is decoded twice: &amp;amp; becomes &amp; in the XML step and a plain
    // ampersand in the HTML step.
    d += "<entry>\n<title type=\"html\">Naslov " + n(i) + ": Влада &amp;amp; skupština usvojili zakon</title>\n";
    d += "<id>tag:example.com,2024:" + n(i) + "</id>\n";
    d += "<link rel=\"alternate\" type=\"text/html\" href=\"vesti/" + n(i) + "\"/>\n";
    d += "<link rel=\"enclosure\" type=\"image/jpeg\" href=\"/i/" + n(i) + ".jpg\"/>\n";
    d += "<published>2024-05-01T10:00:00+02:00</published>\n<updated>2024-05-01T11:00:00+02:00</updated>\n";
    d += "<author><name>Petar Petrović</name></author>\n";
    d += "<summary type=\"html\">" + escapedHTML(i) + "</summary>\n";
    d += "<content type=\"html\">" + cdataHTML(i) + "</content>\n</entry>\n";
  }
  d += "</feed>\n";
  return d;
}

std::string rdfDocument() {
  std::string d =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">\n"
      "<channel rdf:about=\"https://example.com/\"><title>Вести</title><link>https://example.com/</link>"
      "<items><rdf:Seq>";
  // RSS 1.0 lists the items' addresses inside the channel and puts the items themselves after it,
  // as its siblings. Both loops must use the same count and address pattern, so that /v/7 in the
  // list matches the rdf:about of item 7.
  for (int i = 0; i < kItems; ++i) d += "<rdf:li rdf:resource=\"https://example.com/v/" + n(i) + "\"/>";
  d += "</rdf:Seq></items></channel>\n";
  for (int i = 0; i < kItems; ++i) {
    d += "<item rdf:about=\"https://example.com/v/" + n(i) + "\">\n<title>Naslov " + n(i) +
         ": Влада &amp; skupština</title>\n<link>https://example.com/v/" + n(i) + "</link>\n";
    d += "<dc:date>2024-05-01T10:00:00+02:00</dc:date>\n<dc:creator>Petar Petrović</dc:creator>\n";
    d += "<description>" + escapedHTML(i) + "</description>\n<content:encoded>" + cdataHTML(i) +
         "</content:encoded>\n</item>\n";
  }
  d += "</rdf:RDF>\n";
  return d;
}

// Feeds as news sites write them: each description holds 2 to 5 HTML
// paragraphs, mostly Cyrillic, with a link, inline markup and many
// entities (escaped as text), the full article is twice as long in a CDATA
// block, and the item names its author and a thumbnail. Paragraphs come
// from a Latin and a Cyrillic pool, chosen by a fixed pseudo-random
// sequence so every run sees the same bytes.
struct RichText {
  // Seed of the sequence. Each generator has its own copy, so a new RichText starts the same
  // sequence again, whichever document was built before.
  std::uint32_t state = 12345;
  // Steps a linear congruential generator, whose unsigned arithmetic wraps modulo 2^32, and
  // returns a number from 0 to n - 1; n must not be 0. The low 8 bits are dropped because they
  // repeat with short periods, the lowest one simply alternating. The first step from 12345 gives
  // state 87628868, shifted 342300, so pick(4) returns 0. The parameter hides the free function n
  // in here.
  std::uint32_t pick(std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  }

  // One HTML paragraph (unescaped), `i` being the item's number.
  std::string paragraph(int i) {
    // The Latin pool writes its accented letters as entities, the Cyrillic one as raw UTF-8, so
    // both forms occur in the parsed text. Each pool has four entries, matching the pick(4) that
    // indexes it.
    static const char* const kLatin[] = {
        "Beograd &mdash; Vlada je na dana&scaron;njoj sednici usvojila &laquo;predlog zakona&raquo; o bud&#382;etu, a "
        "ministar je rekao da &#263;e &#8220;plate i penzije&#8221; rasti od januara.",
        "Inflacija je u aprilu iznosila 4,9&nbsp;odsto &ndash; najni&#382;i nivo u poslednje dve godine&hellip; "
        "navodi se u saop&scaron;tenju RZS&#8209;a.",
        "Opozicija je najavila proteste ispred Skup&scaron;tine &amp; zatra&#382;ila raspravu, uz ocenu da "
        "&bdquo;gra&#273;ani zaslu&#382;uju odgovore&ldquo;.",
        "Stru&#269;njaci upozoravaju da &#263;e su&scaron;a smanjiti prinos za tre&#263;inu &#8211; "
        "poljoprivrednici tra&#382;e pomo&#263; dr&#382;ave&nbsp;&amp; odlaganje rokova.",
    };
    static const char* const kCyrillic[] = {
        "Народна скупштина је данас &mdash; после дводневне расправе &mdash; усвојила измене закона, а "
        "министарка је најавила нове &laquo;стипендије&raquo; за студенте.",
        "Према прогнози РХМЗ&#8209;а, у суботу ће бити сунчано уз температуру до 28&nbsp;&deg;C, а у недељу "
        "се очекују пљускови&hellip;",
        "Градоначелник је рекао да ће саобраћај бити пуштен &#8222;најкасније до краја године&#8220;, уз "
        "напомену да &quot;рокови нису упитни&quot;.",
        "Партизан је победио са 2:1 &ndash; голове су постигли Јовановић и Петровић, а тренер је похвалио "
        "игру одбране &amp; везног реда&#8230;",
    };
    // Most of it in Cyrillic, as the sites these feeds come from write.
    const bool cyrillic = pick(4) != 0;
    // Either branch draws exactly once, so a paragraph takes three draws whatever the script: the
    // script, the text and the link number. Adding or moving a draw changes all the text after it.
    const std::string text = cyrillic ? kCyrillic[pick(4)] : kLatin[pick(4)];
    // A link and other inline markup inside the sentence.
    const std::size_t cut1 = text.find(' ', text.size() / 3), cut2 = text.find(' ', 2 * text.size() / 3);
    std::string p = "<p>";
    // Both cuts fall on an ASCII space, so they split neither an entity nor a multi-byte letter. A
    // new pool text needs a space in its last third: otherwise cut2 is npos and the last substr
    // throws std::out_of_range.
    p += text.substr(0, cut1);
    p += " <a href=\"/tema/" + n(i) + "-" + n(pick(900)) + "\">" + (cyrillic ? "више" : "vi&scaron;e") + "</a>";
    p += text.substr(cut1, cut2 - cut1);
    // The std::string wrapper is needed because the conditional yields a plain char pointer, which
    // cannot be added to a literal.
    p += " <strong>" + std::string(cyrillic ? "ажурирано" : "a&#382;urirano") + "</strong>";
    p += text.substr(cut2);
    p += " <em>(Танјуг)</em></p>\n";
    return p;
  }

  // Moves the generator on by three draws per paragraph, so a second call for the same item
  // returns other text and not a repeat of the first.
  std::string paragraphs(int i, int count) {
    std::string html;
    for (int k = 0; k < count; ++k) html += paragraph(i);
    return html;
  }
};

// HTML escaped as XML text, as RSS descriptions and Atom html constructs
// carry it.
std::string escapeXML(std::string_view html) {
  std::string out;
  // Leaves room for a quarter more than the input; if escaping adds more than that, the string
  // grows as usual.
  out.reserve(html.size() + html.size() / 4);
  for (char c : html) {
    // Each input character is looked at once, so the ampersands written here are not escaped
    // again, while those of existing entities are: &mdash; becomes &amp;mdash;. UTF-8 letters pass
    // unchanged, since their bytes never equal these ASCII characters.
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

std::string richRSSDocument() {
  RichText gen;
  std::string d =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:media=\"http://search.yahoo.com/mrss/\" "
      "xmlns:atom=\"http://www.w3.org/2005/Atom\">\n<channel>\n<title>Вести &amp; news</title>\n"
      "<link>https://example.com/</link>\n<atom:link rel=\"self\" href=\"https://example.com/rss\"/>\n"
      "<description>Najnovije vesti iz zemlje i sveta</description>\n<language>sr</language>\n";
  for (int i = 0; i < kItems; ++i) {
    // From 2 to 5 paragraphs. The first item draws 0 and so gets 2 in its description and 4 in its
    // content, 19 draws in all: one for the count and three for each of six paragraphs.
    const int count = 2 + static_cast<int>(gen.pick(4));
    d += "<item>\n<title>" + std::string(i % 2 ? "Влада усвојила закон о буџету" : "Vlada usvojila zakon o budžetu") +
         " (" + n(i) + ")</title>\n";
    d += "<link>https://example.com/vesti/" + n(i) + "/vlada-usvojila-zakon</link>\n";
    d += "<guid isPermaLink=\"true\">https://example.com/vesti/" + n(i) + "/vlada-usvojila-zakon</guid>\n";
    // Minutes run from 10 to 59 and start over, so they have two digits without padding: item 49
    // gives 10:59 and item 50 gives 10:10.
    d += "<pubDate>Wed, 01 May 2024 10:" + n(10 + i % 50) + ":00 +0200</pubDate>\n";
    d += "<dc:creator><![CDATA[" + std::string(i % 3 ? "Петар Петровић" : "Jelena Jovanović") + "]]></dc:creator>\n";
    d += "<category><![CDATA[Politika]]></category>\n";
    d += "<description>" + escapeXML(gen.paragraphs(i, count)) + "</description>\n";
    // Kept in a statement of its own, after the description: within one expression the order of
    // the two calls, and with it the text each receives, would be up to the compiler.
    d += "<content:encoded><![CDATA[" + gen.paragraphs(i, 2 * count) + "]]></content:encoded>\n";
    d += "<media:thumbnail url=\"https://example.com/i/" + n(i) + "-300x200.jpg\" width=\"300\" height=\"200\"/>\n";
    d += "</item>\n";
  }
  d += "</channel>\n</rss>\n";
  return d;
}

// Draws in the same order and from the same seed as the rich RSS builder, so item for item both
// carry the same paragraphs. The difference lies in the wrapping: here the content is escaped text
// as well, not CDATA.
std::string richAtomDocument() {
  RichText gen;
  std::string d =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:media=\"http://search.yahoo.com/mrss/\" "
      "xml:lang=\"sr\">\n<title type=\"text\">Вести &amp; news</title>\n<id>urn:example:feed</id>\n"
      "<updated>2024-05-01T10:00:00Z</updated>\n<link rel=\"self\" href=\"https://example.com/atom\"/>\n";
  for (int i = 0; i < kItems; ++i) {
    const int count = 2 + static_cast<int>(gen.pick(4));
    d += "<entry>\n<title type=\"html\">" +
         std::string(i % 2 ? "Влада усвојила закон &amp;amp; буџет" : "Vlada usvojila zakon &amp;amp; budžet") + " (" +
         n(i) + ")</title>\n";
    d += "<id>tag:example.com,2024:vesti-" + n(i) + "</id>\n";
    d += "<link rel=\"alternate\" type=\"text/html\" href=\"https://example.com/vesti/" + n(i) + "\"/>\n";
    d += "<published>2024-05-01T10:00:00+02:00</published>\n<updated>2024-05-01T11:00:00+02:00</updated>\n";
    d += "<author><name>" + std::string(i % 3 ? "Петар Петровић" : "Jelena Jovanović") + "</name></author>\n";
    d += "<summary type=\"html\">" + escapeXML(gen.paragraphs(i, count)) + "</summary>\n";
    d += "<content type=\"html\">" + escapeXML(gen.paragraphs(i, 2 * count)) + "</content>\n";
    d += "<media:thumbnail url=\"https://example.com/i/" + n(i) + ".jpg\"/>\n</entry>\n";
  }
  d += "</feed>\n";
  return d;
}

// About 1 MB: a news portal's front page.
std::string htmlPage() {
  // The script holds bare < and & characters. An HTML parser must take them as script text, not as
  // the start of a tag or an entity.
  std::string d =
      "<!DOCTYPE html><html lang=\"sr\"><head><meta charset=\"utf-8\"><title>Portal</title>"
      "<style>body{font-family:sans-serif}.card{margin:1em}</style>"
      "<script>window.dataLayer=[];function t(){return 1<2&&3>2;}</script></head><body>"
      "<header><nav><ul>";
  for (int i = 0; i < 40; ++i) d += "<li><a href=\"/rubrika/" + n(i) + "\">Rubrika broj " + n(i) + "</a></li>";
  d += "</ul></nav></header><main>";
  for (int i = 0; d.size() < 1'000'000; ++i) {
    // The size is checked before an article is added, so the page ends a little above 1,000,000
    // bytes. Story links differ by article, whereas author links repeat after 30 (articles 1 and
    // 31 both point to /autor/1) and the tag link is the same throughout, which gives the parser
    // repeated addresses.
    d += "<article class=\"card\"><a href=\"/vesti/" + n(i) + "#top\"><img src=\"/i/" + n(i) +
         ".jpg\" alt=\"\" loading=\"lazy\"><h2>Скупштина усвојила буџет за " + n(i) +
         ". годину</h2></a><p class=\"lead\">Beograd &mdash; Народна скупштина је данас усвојила закон о буџету, "
         "uz izjave poslanika i ministara, a opozicija je najavila nove proteste.</p>"
         "<div class=\"meta\"><span>01.05.2024.</span> <a href=\"/autor/" +
         n(i % 30) + "\">Autor</a> <span class=\"tags\"><a href=\"/tag/politika\">politika</a></span></div>"
                     "</article>";
  }
  d += "</main><footer><p>&copy; Portal</p></footer></body></html>";
  return d;
}

// 15 MiB of a windows-1250 feed (the download limit).
std::string cp1250Document() {
  // Letters outside ASCII are written as single bytes in hex, because typing them in this UTF-8
  // source would store two bytes each.
  std::string d = "<?xml version=\"1.0\" encoding=\"windows-1250\"?><rss><channel><title>\x8A\x9A\xE8\xF0</title>";
  // The literal is broken before the "e" because a hex escape takes in all hex digits that follow:
  // without the break, \x9A and "e" would be read as one number too large for a char.
  const std::string item =
      "<item><title>\x8Akola \xE8\xE6 \x9E\xF0</title><description>Vi\x9A" "e detalja u nastavku teksta, sa izjavama "
      "poslanika i ministara \x96 \x84" "navodnici\x93.</description></item>";
  while (d.size() < 15u * 1024 * 1024 - item.size() - 32) d += item;
  // These 16 bytes fit in the 32 that the loop's bound sets aside, so the finished document stays
  // below 15 MiB.
  d += "</channel></rss>";
  return d;
}

// The static is built on the first call and lives until the program ends, so the file on disk and
// the timed loops share one copy and the reference stays valid. The accessors below work the same
// way.
const std::string& rss() {
  static const std::string d = rssDocument(false);
  return d;
}
const std::string& rssImagesInHTML() {
  static const std::string d = rssDocument(true);
  return d;
}
const std::string& atom() {
  static const std::string d = atomDocument();
  return d;
}
const std::string& richRSS() {
  static const std::string d = richRSSDocument();
  return d;
}
const std::string& richAtom() {
  static const std::string d = richAtomDocument();
  return d;
}
const std::string& rdf() {
  static const std::string d = rdfDocument();
  return d;
}

void writeFiles() {
  const char* dir = std::getenv("TARVO_BENCH_DIR");
  const std::filesystem::path out = dir ? dir : "/tmp/tarvo-ingest-bench";
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  // Each temporary stream closes at the end of its statement, so the file is complete before the
  // next starts. Binary mode keeps the bytes equal to those parsed here. An error in creating the
  // folder goes to ec and does not throw, so the benchmarks run even if no file could be written.
  std::ofstream(out / "rss2.xml", std::ios::binary) << rss();
  std::ofstream(out / "atom.xml", std::ios::binary) << atom();
  std::ofstream(out / "rss2-rich.xml", std::ios::binary) << richRSS();
  std::ofstream(out / "atom-rich.xml", std::ios::binary) << richAtom();
}

// Shared body of the feed benchmarks. The document is an argument, hence built before the timed
// loop starts. The RSS content type is passed for Atom and RDF documents as well.
void parseFeed(benchmark::State& state, const std::string& doc) {
  std::size_t items = 0;
  for (auto _ : state) {
    auto r = tarvo::feedparse::parseWithBase(doc, "https://example.com/feed", "application/rss+xml");
    // A failed parse ends the benchmark with its message; the function must return at once, as no
    // further iterations are to run.
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    items = r->size();
    // Keeps the compiler from dropping a parse whose result is otherwise hardly used. The items
    // are freed at the end of each iteration, so that cost is part of the time.
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["items"] = static_cast<double>(items);
  // Millions of bytes, not MiB.
  state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
}

void BM_ParseRSS(benchmark::State& state) { parseFeed(state, rss()); }
void BM_ParseRSSImagesInHTML(benchmark::State& state) { parseFeed(state, rssImagesInHTML()); }
void BM_ParseAtom(benchmark::State& state) { parseFeed(state, atom()); }
void BM_ParseRDF(benchmark::State& state) { parseFeed(state, rdf()); }
void BM_ParseRichRSS(benchmark::State& state) { parseFeed(state, richRSS()); }
void BM_ParseRichAtom(benchmark::State& state) { parseFeed(state, richAtom()); }
BENCHMARK(BM_ParseRSS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRSSImagesInHTML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAtom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRDF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRichRSS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRichAtom)->Unit(benchmark::kMillisecond);

// The counting pass alone, which every parse runs first.
void BM_ItemLimitCount(benchmark::State& state) {
  // The call to rss() inside the loop only returns the stored document, which writeFiles has
  // already built.
  for (auto _ : state) benchmark::DoNotOptimize(tarvo::feedparse::exceedsFeedItemLimit(rss()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rss().size()));
}
BENCHMARK(BM_ItemLimitCount)->Unit(benchmark::kMillisecond);

void BM_ParseHTMLPage(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count, and the page should be built only once.
  static const std::string page = htmlPage();
  std::size_t items = 0;
  for (auto _ : state) {
    auto r = tarvo::feedparse::parseHTML(page, "https://portal.example.rs/", "text/html");
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    items = r->size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["items"] = static_cast<double>(items);
  state.counters["MB"] = static_cast<double>(page.size()) / 1e6;
}
BENCHMARK(BM_ParseHTMLPage)->Unit(benchmark::kMillisecond);

void BM_PrepareXMLBodyCp1250(benchmark::State& state) {
  static const std::string body = cp1250Document();
  for (auto _ : state) {
    auto p = tarvo::feedparse::prepareXMLBody(body, "application/rss+xml");
    // Reads the prepared bytes so that the work of preparing them cannot be optimized away.
    benchmark::DoNotOptimize(p.bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PrepareXMLBodyCp1250)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs before the arguments are read, so the files are written even when a filter selects few
  // benchmarks or an argument is then rejected.
  writeFiles();
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv; whatever is left is reported and ends the
  // program with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
