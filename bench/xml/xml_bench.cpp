// Reader throughput on a typical large feed, and preparation of a 15 MiB
// body in windows-1250 (the download limit).
#include <benchmark/benchmark.h>

#include <string>

#include "feedparse/feedparse.hpp"
#include "xml/xml.hpp"

namespace {

// About 5 MB of RSS 2.0 with escaped HTML descriptions and CDATA contents.
const std::string& rssDocument() {
  // Built once and shared by both reader benchmarks and the UTF-8 preparation one, so their rates
  // refer to the same bytes.
  static const std::string doc = [] {
    std::string d =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:media=\"http://search.yahoo.com/mrss/\">\n"
        "<channel>\n<title>Вести &amp; news</title>\n<link>https://example.com/</link>\n";
    // The byte count ends the loop, not `i`, so the document passes 5,000,000 bytes by less than
    // one item plus the closing tags.
    for (int i = 0; d.size() < 5'000'000; ++i) {
      const std::string n = std::to_string(i);
      d += "<item>\n<title>Naslov " + n + ": Влада &amp; skupština usvojili zakon</title>\n";
      d += "<link>https://example.com/vesti/" + n + "?utm_source=rss&amp;utm_medium=feed</link>\n";
      d += "<guid isPermaLink=\"false\">tag:example.com,2024:" + n + "</guid>\n";
      d += "<pubDate>Wed, 01 May 2024 10:00:00 +0200</pubDate>\n<dc:creator>Petar Petrović</dc:creator>\n";
      // The HTML is escaped once for XML, so its own references are escaped twice: &amp;mdash;
      // reads as &mdash; after XML decoding and becomes a dash only when the HTML is decoded.
      d += "<description>&lt;p&gt;Beograd &amp;mdash; Народна скупштина је данас &lt;b&gt;усвојила&lt;/b&gt; "
           "zakon o &lt;a href=&quot;https://example.com/z&quot;&gt;budžetu&lt;/a&gt; za narednu godinu.&lt;/p&gt;"
           "&lt;p&gt;Više detalja&amp;nbsp;u nastavku teksta, sa izjavama poslanika i ministara.&lt;/p&gt;"
           "&lt;img src=&quot;https://example.com/i/" +
           n + ".jpg&quot; alt=&quot;&quot;/&gt;</description>\n";
      // Inside CDATA the markup stands unescaped. &mdash; is allowed here only because CDATA is
      // not searched for references; XML itself does not define that name.
      d += "<content:encoded><![CDATA[<p>Beograd &mdash; Народна скупштина је данас <b>усвојила</b> zakon o "
           "budžetu.</p><p>Ovo je duži tekst članka sa više pasusa, linkova i slika koji se ponavlja.</p>]]>"
           "</content:encoded>\n";
      d += "<media:content url=\"https://example.com/i/" + n + ".jpg\" type=\"image/jpeg\" width=\"800\"/>\n";
      d += "</item>\n";
    }
    d += "</channel>\n</rss>\n";
    return d;
  }();
  return doc;
}

// Tokenize everything and look at every element.
void BM_ReaderWalk(benchmark::State& state) {
  const std::string& doc = rssDocument();
  // Declared outside the timed loop, so it adds up over all iterations and is divided by their
  // number at the end.
  std::size_t elements = 0;
  for (auto _ : state) {
    // A walk uses the reader up, so each iteration starts a new one on the same text.
    tarvo::xml::Reader r(doc);
    for (;;) {
      auto t = r.next();
      if (!t) {
        // Marks the run as failed and leaves at once, so no rate is reported for a document read
        // only in part.
        state.SkipWithError(t.error().message().c_str());
        return;
      }
      if (*t == tarvo::xml::Token::End) break;
      if (*t == tarvo::xml::Token::StartElement) {
        ++elements;
        benchmark::DoNotOptimize(r.local().data());
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  // Elements per document: nine for each item and four for rss, channel and the channel's title
  // and link, so 1000 items would give 9004. The escaped and CDATA tags are text and do not count.
  state.counters["elements"] = static_cast<double>(elements) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReaderWalk)->Unit(benchmark::kMillisecond);

// The feed parser's pattern: raw inner markup of texts, character data of
// the rest, subtrees it does not know skipped.
void BM_ReaderFeedPattern(benchmark::State& state) {
  const std::string& doc = rssDocument();
  for (auto _ : state) {
    tarvo::xml::Reader r(doc);
    // Starts at zero for each pass; the sum gives the sizes read below a use.
    std::size_t bytes = 0;
    for (;;) {
      auto t = r.next();
      if (!t) {
        state.SkipWithError(t.error().message().c_str());
        return;
      }
      if (*t == tarvo::xml::Token::End) break;
      if (*t != tarvo::xml::Token::StartElement) continue;
      const std::string_view l = r.local();
      // Containers are only entered: skipping one here would pass over all the items inside it.
      if (l == "rss" || l == "channel" || l == "item") continue;
      // Names are compared without their prefix, so content:encoded matches as "encoded", while
      // media:content is "content" and, like dc:creator, falls through to skip().
      if (l == "title" || l == "description" || l == "encoded") {
        bytes += r.innerXML()->size();
      } else if (l == "link" || l == "guid" || l == "pubDate") {
        bytes += r.charData()->size();
      } else {
        (void)r.skip();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ReaderFeedPattern)->Unit(benchmark::kMillisecond);

// 15 MiB of a windows-1250 feed with its declaration.
const std::string& windows1250Body() {
  static const std::string body = [] {
    std::string b = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<rss version=\"2.0\"><channel>\n";
    // The literals are split after the hex escapes because an escape takes every hex digit that
    // follows: "\xE8" joined to "etiri" would swallow the e.
    const std::string item =
        "<item><title>Vlada i skup\x9A" "tina usvojili zakon o bud\x9E" "etu</title>"
        "<description>\x8A" "ilo je \xE8" "etiri sata rasprave; \x8E" "eljko \xD0" "uri\xE6 i drugi poslanici "
        "govorili su o \x9A" "kolama, bolnicama i putevima.</description></item>\n";
    while (b.size() + item.size() + 20 < 15u * 1024 * 1024) b += item;
    // These 17 bytes fit in the 20 the loop condition keeps free, so the finished body stays just
    // under 15 MiB (15,728,640 bytes).
    b += "</channel></rss>\n";
    return b;
  }();
  return body;
}

void BM_PrepareXMLBodyWindows1250(benchmark::State& state) {
  const std::string& body = windows1250Body();
  for (auto _ : state) {
    // The content type carries no charset, so the XML declaration in the body is the only
    // statement of its encoding.
    auto p = tarvo::feedparse::prepareXMLBody(body, "application/rss+xml");
    benchmark::DoNotOptimize(p.bytes().data());
  }
  // Counts the windows-1250 bytes that go in, not the size of the prepared result.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PrepareXMLBodyWindows1250)->Unit(benchmark::kMillisecond);

// A body that is UTF-8 already: validity check only, no copy.
void BM_PrepareXMLBodyUTF8(benchmark::State& state) {
  const std::string& doc = rssDocument();
  for (auto _ : state) {
    // Same content type as in the windows-1250 case, so the two differ only in the body.
    auto p = tarvo::feedparse::prepareXMLBody(doc, "application/rss+xml");
    benchmark::DoNotOptimize(p.bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_PrepareXMLBodyUTF8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
