// Throughput of folding, normalisation and plain-text extraction.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "text/text.hpp"

namespace {

using namespace tarvo::text;

// A news paragraph in both scripts, with the letters the folding table knows.
constexpr std::string_view kSerbian =
    "Влада Републике Србије усвојила је у четвртак предлог закона о изменама и допунама "
    "Закона о буџетском систему, којим се предвиђа повећање плата у јавном сектору од "
    "јануара наредне године. Министар финансија рекао је новинарима да ће пензије бити "
    "усклађене са растом потрошачких цена, а да ће дефицит остати испод три одсто бруто "
    "домаћег производа. Ђорђе Јовановић, председник Фискалног савета, упозорио је да "
    "љубав према јавној потрошњи не сме да угрози стабилност, док су представници "
    "синдиката најавили нове преговоре у Београду, Нишу и Крагујевцу.\n"
    "Gradsko veće Novog Sada odlučilo je da se radovi na rekonstrukciji Žeželjevog mosta "
    "nastave tokom zime. Prema rečima zamenika gradonačelnika, izvođač je obećao da će "
    "saobraćaj kroz Šumadijsku ulicu biti preusmeren najkasnije do petka. Đaci osnovnih "
    "škola iz Čačka i Užica učestvovaće u takmičenju iz matematike, a najbolji će putovati "
    "na međunarodnu olimpijadu. Meteorolozi najavljuju sneg u višim predelima, uz jak "
    "košavski vetar i temperature ispod nule; vozačima se savetuje oprez na putevima "
    "prema Zlatiboru i Kopaoniku.\n";

// Pure ASCII counterpart of the Serbian paragraph. Both end in a newline, so repeated copies stay
// separate lines.
constexpr std::string_view kAscii =
    "The city council approved the budget on Thursday after a long debate about public "
    "transport, school repairs and the new library. The mayor said that ticket prices "
    "would stay the same next year, while opposition members asked for an independent "
    "audit of the contracts signed in 2023. Work on the bridge will continue through the "
    "winter; drivers should expect delays on the main road to the airport.\n";

// Appends whole copies until the text holds at least `size` bytes, so no UTF-8 letter is cut at
// the end: a 1000-byte piece with size 4096 gives 5000 bytes. `piece` must not be empty, or the
// loop never ends.
std::string repeatTo(std::string_view piece, std::size_t size) {
  std::string s;
  while (s.size() < size) s.append(piece);
  return s;
}

// Built on the first call and kept for the life of the process. Callers get a reference to the
// same string, so its address and length stay the same between benchmarks.
const std::string& serbianText() {
  static const std::string s = repeatTo(kSerbian, 4096);
  return s;
}

const std::string& asciiText() {
  static const std::string s = repeatTo(kAscii, 4096);
  return s;
}

// The Serbian text with Č, Ć, Ž and Š written as a base letter and a
// combining caron or acute, so that NFC has work to do.
const std::string& decomposedText() {
  // The lambda runs once, on the first call, and pulls in serbianText() itself, so it does not
  // matter which benchmark runs first.
  static const std::string s = [] {
    std::string out;
    std::string_view in = serbianText();
    // Walks bytes, not letters. A match cannot start inside another letter, because each searched
    // letter begins with a UTF-8 lead byte.
    for (std::size_t i = 0; i < in.size(); ++i) {
      std::string_view rest = in.substr(i);
      // On a match, writes the replacement and moves `i` to the letter's last byte; the loop's own
      // ++i then steps past it. For a two-byte letter that is one step here and one there.
      auto swap = [&](std::string_view letter, std::string_view with) {
        if (!rest.starts_with(letter)) return false;
        out.append(with);
        i += letter.size() - 1;
        return true;
      };
      // The || chain stops at the first match, so at most one letter is replaced per position, and
      // `continue` keeps its original bytes out of the result. Each replacement is a base letter
      // plus a two-byte combining mark, so two bytes become three and the text grows.
      if (swap("č", "c\xCC\x8C") || swap("ć", "c\xCC\x81") || swap("ž", "z\xCC\x8C") ||
          swap("š", "s\xCC\x8C") || swap("Ž", "Z\xCC\x8C") || swap("Š", "S\xCC\x8C"))
        continue;
      // Everything else is copied one byte at a time; the bytes of a Cyrillic letter arrive in
      // successive turns and stay in order.
      out.push_back(in[i]);
    }
    return out;
  }();
  return s;
}

// A news site's page of about 1 MB: head with styles and scripts, navigation,
// articles with inline markup, references, comments and inline icons.
const std::string& htmlPage() {
  static const std::string s = [] {
    // The head's script holds bare < and && and the style holds braces, so extraction meets
    // characters that look like markup but are not.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"sr\"><head><meta charset=\"utf-8\">"
        "<title>Вести &ndash; Насловна</title>"
        "<link rel=\"stylesheet\" href=\"/static/site.css?v=3\">"
        "<style>body{font:16px/1.4 sans-serif}.nav a{color:#036}</style>"
        "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments)}"
        "if(a<b&&c>d){gtag('js',new Date())}</script></head><body>"
        "<nav class=\"nav\"><a href=\"/\">Почетна</a> | <a href=\"/politika\">Politika</a> | "
        "<a href=\"/ekonomija\">Ekonomija</a> | <a href=\"/sport\">Sport</a></nav>\n";
    // Numbers the articles from 1, giving each its own id, link and JSON record.
    int n = 0;
    // The size is tested before each article, so the page passes 1 MiB (1,048,576 bytes) by less
    // than one article, plus the footer.
    while (page.size() < (1u << 20)) {
      ++n;
      // Each article mixes named and numeric references, an escaped & inside an attribute, a title
      // nested in an svg, a comment and a JSON script, so these cases recur at the same rate
      // through the whole page.
      page += "<article class=\"story\" id=\"s" + std::to_string(n) +
              "\"><h2><a href=\"/vesti/" + std::to_string(n) +
              "?utm_source=rss&amp;utm_medium=feed\">Ђорђе Јовановић: буџет &bdquo;стабилан&ldquo;"
              "</a></h2><p class=\"meta\">Objavljeno <time datetime=\"2024-06-11T08:00:00+02:00\">"
              "11.&nbsp;jun 2024.</time> &middot; <span>Beograd</span></p>"
              "<svg class=\"icon\" viewBox=\"0 0 24 24\"><title>komentari</title>"
              "<path d=\"M4 4h16v12H5.17L4 17.17V4z\"/></svg>"
              "<p>Влада је у <b>четвртак</b> усвојила предлог закона, а министар је "
              "рекао да ће <em>пензије</em> бити усклађене са растом цена.</p>"
              "<!-- ad slot -->"
              "<p>Radovi na <a href=\"/tag/most\">Žeželjevom mostu</a> nastavljaju se tokom "
              "zime &#8211; saobraćaj će biti preusmeren do petka &amp; vozačima se savetuje "
              "oprez.<br/>Više na stranici 2.</p>"
              "<script type=\"application/ld+json\">{\"@type\":\"NewsArticle\",\"id\":" +
              std::to_string(n) + "}</script></article>\n";
    }
    page += "<footer>&copy; 2024 Вести</footer></body></html>\n";
    return page;
  }();
  return s;
}

// Shared body of the Normalize benchmarks; the two flags pick the work. Both false is the case
// named Fold, both true the one named NfcOnly, and one of each gives ScriptsOnly or CaseOnly.
void run(benchmark::State& state, const std::string& text, bool caseSensitive,
         bool distinguishScripts) {
  // DoNotOptimize makes the result count as used, so the compiler cannot drop the call.
  for (auto _ : state) benchmark::DoNotOptimize(Normalize(text, caseSensitive, distinguishScripts));
  // Counts input bytes, not output: 1000 iterations over 4,500 bytes report 4,500,000. The
  // decomposed text is therefore measured by its own, greater length.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

// The text is an argument, so it is built before run() starts its loop and its construction is not
// timed. The same holds for the six below.
void BM_FoldSerbian(benchmark::State& state) { run(state, serbianText(), false, false); }
void BM_FoldAscii(benchmark::State& state) { run(state, asciiText(), false, false); }
void BM_FoldDecomposed(benchmark::State& state) { run(state, decomposedText(), false, false); }
void BM_NormalizeScriptsOnly(benchmark::State& state) { run(state, serbianText(), true, false); }
void BM_NormalizeCaseOnly(benchmark::State& state) { run(state, serbianText(), false, true); }
void BM_NormalizeNfcOnly(benchmark::State& state) { run(state, serbianText(), true, true); }
void BM_NormalizeAsciiNfcOnly(benchmark::State& state) { run(state, asciiText(), true, true); }

// The page is fetched before the loop, so building it stays out of the timing.
void BM_Plain(benchmark::State& state) {
  const std::string& page = htmlPage();
  for (auto _ : state) benchmark::DoNotOptimize(Plain(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}

// Uses the same page and byte count as BM_Plain, so the two rates can be compared directly.
void BM_PlainText(benchmark::State& state) {
  const std::string& page = htmlPage();
  for (auto _ : state) benchmark::DoNotOptimize(PlainText(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}

BENCHMARK(BM_FoldSerbian);
BENCHMARK(BM_FoldAscii);
BENCHMARK(BM_FoldDecomposed);
BENCHMARK(BM_NormalizeScriptsOnly);
BENCHMARK(BM_NormalizeCaseOnly);
BENCHMARK(BM_NormalizeNfcOnly);
BENCHMARK(BM_NormalizeAsciiNfcOnly);
BENCHMARK(BM_Plain);
BENCHMARK(BM_PlainText);

}  // namespace

// Defines main, so it has to stand outside the anonymous namespace.
BENCHMARK_MAIN();
