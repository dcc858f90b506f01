/*
 * Turns an input's name into HTML bytes held in one string. generate() tries two fixed names, then
 * two tables whose entries pair a name with a function that builds the page on demand; a flat_
 * name builds the shape first and then plain text of the same length. Feed items, the news page
 * and flat pages draw from a small generator with a constant seed per builder, while the shapes
 * use repetition and counters. Adding, removing or reordering draws changes the text after that
 * point.
 */
#include "inputs.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace tarvo::htmlbench {
namespace {

constexpr std::size_t kMiB = 1 << 20;

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Steps the state, then scrambles a copy of it, so the output never feeds back into the state.
  // The additions and multiplications rely on unsigned arithmetic wrapping modulo 2^64.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [lo, hi].
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + next() % (hi - lo + 1); }
  bool chance(int percent) { return next() % 100 < static_cast<std::uint64_t>(percent); }

 private:
  std::uint64_t state_;
};

// Some entries take several bytes per character in UTF-8, so a cut at a byte offset can split a
// character. Adding an entry changes the modulus in word() and with it nearly all generated text.
constexpr std::string_view kWords[] = {
    "the",      "council",  "approved", "budget",   "after",   "long",     "debate",  "about",   "schools",
    "roads",    "and",      "housing",  "ministers", "said",   "next",     "year",    "would",   "bring",
    "changes",  "to",       "taxes",    "while",    "critics", "argued",   "that",    "plan",    "lacks",
    "detail",   "on",       "funding",  "Zürich",   "São",     "Paulo",    "Kraków",  "naïve",   "café",
    "Москва",   "новости",  "東京",     "ニュース", "données", "économie", "weather", "report",  "market",
};

std::string_view word(Random& r) { return kWords[r.next() % std::size(kWords)]; }

void words(Random& r, std::string& out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += word(r);
  }
}

std::string num(std::uint64_t n) { return std::to_string(n); }

// Inline content: words with links, formatting and entities.
void inlineText(Random& r, std::string& out, std::size_t n) {
  // n counts pieces, not words: one piece may be a link of four words or a run of entities. Values
  // 9 to 15 below fall to the default, so about 7 pieces in 16 are plain words.
  for (std::size_t i = 0; i < n; ++i) {
    out += ' ';
    switch (r.next() % 16) {
      case 0:
        out += "<a href=\"https://news.example.com/story/" + num(r.next() % 100000) + "?ref=feed&amp;utm=rss\">";
        words(r, out, r.between(1, 4));
        out += "</a>";
        break;
      case 1: out += "<b>"; words(r, out, 2); out += "</b>"; break;
      case 2: out += "<em>"; words(r, out, 2); out += "</em>"; break;
      case 3: out += "<strong><i>"; words(r, out, 2); out += "</i></strong>"; break;
      case 4: out += "&mdash;"; break;
      case 5: out += "&amp; &lt;tag&gt; &quot;quoted&quot; &#8220;curly&#8221; &#x20AC;5"; break;
      case 6: out += "&nbsp;&copy; 2024"; break;
      case 7: out += "<code>x &lt; y</code>"; break;
      case 8: out += "<span class=\"hl\">"; words(r, out, 3); out += "</span>"; break;
      default: out += word(r); break;
    }
  }
}

// The target is drawn first and checked before each block, and blocks are never cut, so a body
// ends on a finished block at or somewhat past its target.
std::string itemBody(Random& r) {
  const std::size_t target = r.between(2000, 20000);
  std::string d;
  while (d.size() < target) {
    switch (r.next() % 10) {
      case 0:
        d += "<p><img src=\"https://cdn.example.com/img/" + num(r.next() % 100000) +
             ".jpg\" alt=\"photo\" width=\"640\" height=\"360\" loading=\"lazy\"></p>\n";
        break;
      case 1: {
        d += "<table class=\"data\"><thead><tr><th>Name</th><th>Value</th><th>Change</th></tr></thead><tbody>";
        const std::size_t rows = r.between(2, 8);
        for (std::size_t i = 0; i < rows; ++i) {
          d += "<tr><td>";
          words(r, d, 2);
          d += "</td><td>" + num(r.next() % 1000) + "</td><td>&minus;" + num(r.next() % 10) + "%</td></tr>";
        }
        d += "</tbody></table>\n";
        break;
      }
      case 2:
        d += "<ul>";
        for (std::size_t i = r.between(2, 6); i > 0; --i) {
          d += "<li>";
          inlineText(r, d, 6);
          d += "</li>";
        }
        d += "</ul>\n";
        break;
      case 3:
        d += "<blockquote><p>";
        inlineText(r, d, 20);
        d += "</p></blockquote>\n";
        break;
      case 4:
        d += "<figure><a href=\"https://news.example.com/gallery/" + num(r.next() % 1000) +
             "\"><img src=\"/media/" + num(r.next() % 1000) +
             ".png\" srcset=\"/media/a.png 1x, /media/b.png 2x\"></a><figcaption>";
        words(r, d, 6);
        d += "</figcaption></figure>\n";
        break;
      case 5: d += "<h3>"; words(r, d, 5); d += "</h3>\n"; break;
      default:
        d += "<p>";
        inlineText(r, d, r.between(20, 80));
        d += "</p>\n";
        break;
    }
  }
  return d;
}

std::string newsPage() {
  Random r(2024);
  // The inline script below holds comparison signs and quoted div tags. A parser has to keep them
  // as raw text up to the script's end tag, or they would turn into elements.
  std::string d =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Example News &ndash; Latest headlines</title>\n"
      "<meta name=\"description\" content=\"Breaking news, politics &amp; weather\">\n"
      "<meta property=\"og:title\" content=\"Example News\"><meta property=\"og:image\" "
      "content=\"https://news.example.com/og.png\">\n"
      "<link rel=\"stylesheet\" href=\"/static/site.css\"><link rel=\"icon\" href=\"/favicon.ico\">\n"
      "<link rel=\"apple-touch-icon\" href=\"/apple-touch-icon.png\">\n"
      "<link rel=\"alternate\" type=\"application/rss+xml\" title=\"RSS\" href=\"/rss.xml\">\n"
      "<style>body{margin:0;font:16px/1.4 sans-serif}.story>a{display:block}nav li{display:inline}</style>\n"
      "<script>window.dataLayer=window.dataLayer||[];if(a<b&&c>d){document.write('<div>'+x+'</div>');}"
      "</script>\n"
      "<script type=\"application/ld+json\">{\"@type\":\"NewsMediaOrganization\",\"name\":\"Example\"}</script>\n"
      "</head>\n<body class=\"home\">\n<header><a class=\"logo\" href=\"/\"><img src=\"/logo.svg\" alt=\"Example\">"
      "</a>\n<nav><ul>";
  for (int i = 0; i < 40; ++i) d += "<li><a href=\"/section/" + num(i) + "/\">Section " + num(i) + "</a></li>";
  d += "</ul></nav></header>\n<main id=\"content\">\n";
  // The size is tested before a story is added, so the last story reaches or passes 290,000 bytes
  // and the site footer comes on top.
  for (int i = 0; d.size() < 290'000; ++i) {
    d += "<article class=\"story\" data-id=\"" + num(i) + "\">\n<a href=\"/2024/05/01/story-" + num(i) +
         ".html\"><img src=\"https://cdn.example.com/thumb/" + num(i) +
         ".jpg\" srcset=\"https://cdn.example.com/thumb/" + num(i) + "@2x.jpg 2x\" alt=\"\" width=\"300\"></a>\n"
         "<h2><a href=\"/2024/05/01/story-" + num(i) + ".html\">";
    words(r, d, r.between(5, 10));
    d += "</a></h2>\n<p class=\"summary\">";
    inlineText(r, d, r.between(15, 40));
    d += "</p>\n<footer><time datetime=\"2024-05-01T10:00:00Z\">1 May</time> &middot; <a href=\"/author/" +
         num(i % 17) + "\">Author</a></footer>\n</article>\n";
    if (i % 12 == 11) d += "<aside class=\"ad\"><div><div><span>Advertisement</span></div></div></aside>\n";
  }
  d += "</main>\n<footer class=\"site\"><ul>";
  for (int i = 0; i < 30; ++i) d += "<li><a href=\"/about/" + num(i) + "\">About " + num(i) + "</a></li>";
  d += "</ul><p>&copy; 2024 Example News</p></footer>\n"
       "<script src=\"/static/app.js\" defer></script>\n</body>\n</html>\n";
  return d;
}

// Appends whole units while they fit, so the result may fall short of size: 1 MiB of the 6-byte
// unit in misnest_a_p gives 174,762 units and 1,048,572 bytes, 4 fewer than asked. The unit must
// not be empty, as the loop would then never end.
std::string repeated(std::string_view unit, std::size_t size) {
  std::string d;
  d.reserve(size + unit.size());
  while (d.size() + unit.size() <= size) d += unit;
  return d;
}

// At five bytes per start tag, 5000 bytes make exactly 1,000 open elements. tailBytes does not
// include them, so div_then_p subtracts 5000 to keep its total at 15 MiB.
std::string divsThen(std::string_view tail, std::size_t tailBytes) {
  std::string d = repeated("<div>", 5000);
  d += repeated(tail, tailBytes);
  return d;
}

// Numbers both name and value, a0 with v0 up to a9999 with v9999 for n = 10000, so a parser that
// looks for repeated names finds none.
std::string manyAttributes(int n) {
  std::string d = "<!DOCTYPE html><div";
  for (int i = 0; i < n; ++i) d += " a" + num(i) + "=\"v" + num(i) + "\"";
  d += ">text</div>";
  return d;
}

// One start tag of `size` bytes: " a0=1 a1=1 ..." (or one name repeated)
// inside <p>, after a doctype and <body>.
std::string oneTag(std::size_t size, bool distinct) {
  std::string d = "<!doctype html><body><p";
  d.reserve(size + 32);
  // The last pass starts with at least 17 bytes free, and an attribute with a seven-digit index
  // takes 11, so at least 6 remain for the closing bracket and the padding. size must exceed the
  // 23-byte opening, or the subtraction below wraps.
  for (std::uint64_t i = 0; d.size() + 16 < size; ++i) d += distinct ? " a" + num(i) + "=1" : std::string(" a=1");
  d += '>';
  d.append(size - d.size(), ' ');
  return d;
}

// `open`, filler to `size` bytes, then `close`: one token as long as the input.
std::string oneLongToken(std::string_view open, std::string_view filler, std::string_view close,
                         std::size_t size) {
  std::string d = "<!doctype html><body>";
  d.reserve(size);
  d += open;
  while (d.size() + filler.size() + close.size() <= size) d += filler;
  // Filler stops when another unit would no longer fit beside the end marker, so a 5-byte
  // reference leaves 0 to 4 bytes. They become spaces ahead of the marker, which keeps them inside
  // the token and the total at exactly size.
  d.append(size - d.size() - close.size(), ' ');
  d += close;
  return d;
}

// The lambdas in the tables capture nothing and so convert to plain function pointers. Listing the
// names builds no page; the megabytes exist only once make() is called.
struct Shape {
  std::string_view name;
  std::string (*make)();
};

// Pages of one long token: the one-tag page at three sizes (and 15 MiB, the
// download limit, less a little), and each kind of long token at 16 MiB.
const Shape kLongTokens[] = {
    {"one_tag_1mib", [] { return oneTag(kMiB, true); }},
    {"one_tag_4mib", [] { return oneTag(4 * kMiB, true); }},
    {"one_tag_16mib", [] { return oneTag(16 * kMiB, true); }},
    {"one_tag_15mib", [] { return oneTag(15 * kMiB - 4096, true); }},
    {"one_tag_same_16mib", [] { return oneTag(16 * kMiB, false); }},
    {"comment_16mib", [] { return oneLongToken("<!--", "c", "-->", 16 * kMiB); }},
    {"dash_comment_16mib", [] { return oneLongToken("<!--", "-", "-->", 16 * kMiB); }},
    {"bogus_comment_16mib", [] { return oneLongToken("<?", "c", ">", 16 * kMiB); }},
    {"doctype_16mib", [] { return "<!doctype html PUBLIC \"" + std::string(16 * kMiB, 'd') + "\">"; }},
    {"attr_value_16mib", [] { return oneLongToken("<p title=\"", "v", "\">", 16 * kMiB); }},
    {"attr_value_refs_16mib", [] { return oneLongToken("<p title=\"", "&amp;", "\">", 16 * kMiB); }},
    {"script_16mib", [] { return oneLongToken("<script>", "<", "</script>", 16 * kMiB); }},
    {"textarea_16mib", [] { return oneLongToken("<textarea>", "&amp;", "</textarea>", 16 * kMiB); }},
    {"text_refs_16mib", [] { return oneLongToken("<p>", "&amp;", "</p>", 16 * kMiB); }},
};

// The hostile shapes, each with its size.
const Shape kShapes[] = {
    // 15 MiB of a void element.
    {"br", [] { return repeated("<br>", 15 * kMiB); }},
    // 1,000 open blocks, then end tags of a p that is never open, to 15 MiB.
    {"div_then_p", [] { return divsThen("</p>", 15 * kMiB - 5000); }},
    // The same with 1 MiB of end tags.
    {"div_then_p_1mib", [] { return divsThen("</p>", kMiB); }},
    // 100,000 nested blocks.
    {"deep_div", [] { return repeated("<div>", 100000 * 5); }},
    // Anchors and paragraphs misnested, 1 MiB.
    {"misnest_a_p", [] { return repeated("<a><p>", kMiB); }},
    // Text foster-parented out of tables, 15 MiB.
    {"table_foster", [] { return repeated("<table>foster text<tr><td>cell</td></tr>more text</table>", 15 * kMiB); }},
    // Formatting elements left open by a paragraph and re-opened by the next one's text, 1 MiB.
    {"reconstruct",
     [] {
       // One unit is 78 bytes, so 1 MiB holds 13,443 of them. The differing values of x matter:
       // the HTML standard keeps at most three identical formatting elements for re-opening, so
       // nine distinct ones let that list grow to 27 entries instead of 3.
       return repeated("<p><b x=1><b x=2><b x=3><b x=4><b x=5><b x=6><b x=7><b x=8><b x=9></p><p>x</p>", kMiB);
     }},
    // 10,000 attributes in one tag.
    {"attrs_10000", [] { return manyAttributes(10000); }},
};

}  // namespace

std::string flatPage(std::size_t size) {
  Random r(7);
  std::string d;
  d.reserve(size);
  while (size - d.size() > 1000) {
    d += "<p>";
    words(r, d, r.between(40, 90));
    d += "</p>\n";
  }
  // The last paragraph fills the rest exactly.
  const std::size_t rest = size - d.size();
  // The tags and newline take 8 bytes. With rest = 8 the paragraph is empty; with less, the final
  // append fills the gap with spaces.
  if (rest >= 8) {
    std::string text;
    while (text.size() < rest - 8) {
      text += ' ';
      text += word(r);
    }
    // Cut at a character boundary, then pad with spaces.
    std::size_t cut = rest - 8;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // With 10 bytes of room and a space followed by six two-byte letters, byte 10 is the second
    // half of a letter, so cut moves back to 9 and one space makes up the 10. When text already
    // has the wanted length, text[cut] is the terminating null and nothing is lost.
    text.resize(cut);
    text.append(rest - 8 - cut, ' ');
    d += "<p>" + text + "</p>\n";
  }
  d.append(size - d.size(), ' ');
  return d;
}

// One generator runs through the 300 bodies, so a body depends on those before it and cannot be
// rebuilt alone.
std::vector<std::string> itemBodies() {
  Random r(42);
  std::vector<std::string> items;
  for (int i = 0; i < 300; ++i) items.push_back(itemBody(r));
  return items;
}

const std::vector<std::string>& longTokenNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const Shape& s : kLongTokens) n.emplace_back(s.name);
    return n;
  }();
  return names;
}

const std::vector<std::string>& inputNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n{"news_page"};
    for (const Shape& s : kShapes) {
      n.emplace_back(s.name);
      n.push_back("flat_" + std::string(s.name));
    }
    return n;
  }();
  return names;
}

std::string generate(std::string_view name) {
  if (name == "news_page") return newsPage();
  if (name == "items") {
    std::string all;
    for (const std::string& b : itemBodies()) all += b;
    return all;
  }
  for (const auto& shapes : {std::span<const Shape>(kShapes), std::span<const Shape>(kLongTokens)}) {
    for (const Shape& s : shapes) {
      if (name == s.name) return s.make();
      // substr(5) throws for a name shorter than 5, so the prefix test must come first. flat_br
      // builds the whole 15 MiB br page just to learn its size. news_page is in neither table, so
      // flat_news_page counts as unknown.
      if (name.starts_with("flat_") && name.substr(5) == s.name) return flatPage(s.make().size());
    }
  }
  return {};
}

}  // namespace tarvo::htmlbench
