/*
 * Builds the fixed list of HTML pages that corpus() returns, each with a name, its bytes, a base
 * address and a content type. A table of small fragments feeds three stages in turn: each fragment
 * inside a whole page with probe links after it, each fragment alone, and random mixtures until
 * there are 300 pages; one page in another charset closes the list. A running index numbers the
 * pages across the stages. Since table positions drive names, variants and random picks, inserting
 * or moving a fragment changes many later pages.
 */
#include "corpus.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace tarvo::htmlresults {
namespace {

// Pseudo-random numbers that depend on nothing but the seed, so the mixtures come out the same in
// each run. Changing the constants or the number of draws gives different mixtures.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The result lies in [0, n). n must not be zero, since the remainder would then divide by zero.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// Literals with NUL bytes keep their whole length.
constexpr char kNulBytesText[] = "<p>nul\0byte</p><img src=\"/nul\0.png\">";
// Built from a plain pointer, the view would end at the first NUL. sizeof counts the whole array
// including the terminator the compiler adds, hence the minus 1. In such a literal the character
// after \0 must not be an octal digit, or it would become part of the escape.
constexpr std::string_view kNulBytes(kNulBytesText, sizeof kNulBytesText - 1);

// kind goes into the page's name and, through its prefix, decides in isHeadKind() whether html
// belongs in the head. Both views point at string literals, which live as long as the program.
struct Fragment {
  std::string_view kind;
  std::string_view html;
};

// Shapes pages take, each small; a page is one alone or several together.
constexpr Fragment kFragments[] = {
    // Base elements.
    {"base_abs", R"~(<base href="https://cdn.example.net/assets/">)~"},
    {"base_rel", R"~(<base href="/other/dir/">)~"},
    {"base_nohref", R"~(<base target="_blank">)~"},
    {"base_two", R"~(<base href="https://first.example.org/a/"><base href="https://second.example.org/b/">)~"},
    {"base_in_body", R"~(<p>text before</p><base href="https://late.example.com/x/"><img src="late.png">)~"},
    {"base_javascript", R"~(<base href="javascript:alert(1)">)~"},
    {"base_spaces", "<base href=\"  https://spaced.example.com/s/  \">"},
    // xml:base.
    {"xmlbase_div", R"~(<div xml:base="https://xb.example.com/dir/"><img src="xb.jpg"></div>)~"},
    {"xmlbase_nested",
     R"~(<div xml:base="https://xb.example.com/one/"><section xml:base="two/"><p><img src="deep.gif"></p></section></div>)~"},
    {"xmlbase_on_img", R"~(<img xml:base="https://imgbase.example.com/i/" src="self.png">)~"},
    {"xmlbase_with_base",
     R"~(<div xml:base="https://outer.example.com/o/"><base href="inner/"></div><img src="after-base.jpg">)~"},
    // Anchors.
    {"nested_anchors",
     R"~(<a href="/outer-link">Outer link text here <a href="/inner-link">Inner link text here</a> tail of outer</a>)~"},
    {"anchor_block", R"~(<a href="/block-link"><div><h3>A heading inside an anchor</h3><img src="/in-anchor.jpg"></div></a>)~"},
    {"anchor_fragment", R"~(<a href="/story/9#comments">Story nine with comments</a><a href="/story/9">Story nine again here</a>)~"},
    {"anchor_short", R"~(<a href="/short">Short</a><a href="/longer-one">This one is long enough</a>)~"},
    {"anchor_js_mail",
     R"~(<a href="javascript:void(0)">Load more stories now</a><a href="mailto:a@example.com">Write to the editors</a>)~"},
    {"anchor_entities", R"~(<a href="/q?a=1&amp;b=2&copy=3">Entities &amp; ampersands &lt;here&gt;</a>)~"},
    {"anchor_protocol_rel", R"~(<a href="//other.example.org/path">Protocol relative address</a>)~"},
    {"anchor_upper", R"~(<A HREF="/UPPER/Case">UPPER CASE ANCHOR TEXT</A>)~"},
    {"anchor_unquoted", R"~(<a href=/unquoted/path?x=1 class=x>Unquoted attribute value link</a>)~"},
    {"anchor_dup_href", R"~(<a href="/first-href" href="/second-href">Duplicate href attributes here</a>)~"},
    {"anchor_space_href", "<a href=\"\n  /spaced/href \t\">Spaced href value link text</a>"},
    {"anchor_feed_links",
     R"~(<a href="/feed/">Subscribe to our feed</a><a href="/rss.xml">RSS</a><a href="/news?format=atom">Atom</a>)~"},
    // Articles and mains.
    {"article_links",
     R"~(<article><h2><a href="/a/1"><img src="/thumb/1.jpg">First article headline</a></h2></article><article><a href="/a/2">Second article headline</a></article>)~"},
    {"main_links", R"~(<main><ul><li><a href="/m/1">Main list entry number one</a></li><li><a href="/m/2">Main list entry number two</a></li></ul></main>)~"},
    {"article_in_main",
     R"~(<main><article><a href="/am/1">Article inside main element</a></article><a href="/am/2">Link in main outside article</a></main>)~"},
    {"article_empty", R"~(<article><p>An article without any link at all.</p></article><a href="/outside">Link outside of every article</a>)~"},
    {"article_nested", R"~(<article><article><a href="/nested/art">Nested article link text</a></article></article>)~"},
    // Icons and feeds in head.
    {"link_icon", R"~(<link rel="icon" href="/favicon-32.png" sizes="32x32">)~"},
    {"link_shortcut_icon", R"~(<link rel="shortcut icon" href="favicon.ico">)~"},
    {"link_apple", R"~(<link rel="apple-touch-icon" href="/apple-180.png"><link rel="mask-icon" href="/mask.svg">)~"},
    {"link_icon_upper", R"~(<LINK REL="ICON" HREF="/UPPER.ico">)~"},
    {"link_icon_data", R"~(<link rel="icon" href="data:image/png;base64,iVBORw0KGgo=">)~"},
    {"link_icon_nohref", R"~(<link rel="icon"><link rel="icon" href="">)~"},
    {"link_alt_rss", R"~(<link rel="alternate" type="application/rss+xml" title="Main feed" href="/feed.rss">)~"},
    {"link_alt_atom", R"~(<link rel="alternate" type="application/atom+xml" href="https://feeds.example.com/atom">)~"},
    {"link_feed_rel", R"~(<link rel="feed" href="/all-posts">)~"},
    {"link_alt_untyped", R"~(<link rel="alternate" href="/comments/feed.xml"><link rel="alternate" hreflang="de" href="/de/">)~"},
    {"link_in_body", R"~(<p>para</p><link rel="icon" href="/body-icon.png"><link rel="alternate" type="application/rss+xml" href="/body.rss">)~"},
    {"many_icons",
     R"~(<link rel=icon href=/i1.png><link rel=icon href=/i2.png><link rel=icon href=/i3.png><link rel=icon href=/i4.png><link rel=icon href=/i5.png><link rel=icon href=/i6.png><link rel=icon href=/i7.png><link rel=icon href=/i8.png><link rel=icon href=/i9.png><link rel=icon href=/i10.png><link rel=icon href=/i11.png><link rel=icon href=/i12.png><link rel=icon href=/i13.png><link rel=icon href=/i14.png><link rel=icon href=/i15.png><link rel=icon href=/i16.png><link rel=icon href=/i17.png><link rel=icon href=/i18.png>)~"},
    // Images.
    {"img_data", R"~(<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw="><img src="/real-after-data.jpg">)~"},
    {"img_srcset_only", R"~(<img srcset="/s1.jpg 1x, /s2.jpg 2x"><img data-src="/lazy.jpg" src="">)~"},
    {"img_relative", R"~(<p><img src="rel/photo.webp" alt="relative"></p>)~"},
    {"img_protocol_rel", R"~(<img src="//images.example.org/pr.jpg">)~"},
    {"img_js", R"~(<img src="javascript:evil()"><img src="  /trimmed.png  ">)~"},
    {"img_entity_src", R"~(<img src="/img?w=100&amp;h=50&copy;">)~"},
    {"img_upper", R"~(<IMG SRC="/UPPER.JPG">)~"},
    {"img_unquoted", R"~(<img src=/unquoted.png alt=x>)~"},
    {"img_in_picture", R"~(<picture><source srcset="/p.avif" type="image/avif"><img src="/p.jpg"></picture>)~"},
    {"image_tag", R"~(<image src="/image-tag.png">)~"},
    {"input_image", R"~(<form action="/search"><input type="image" src="/submit.png"><input name=q></form>)~"},
    // Tables and forms.
    {"table_links",
     R"~(<table><tr><td><a href="/t/1">Table cell link number one</a></td><td><img src="/t/1.png"></td></tr></table>)~"},
    {"table_foster", R"~(<table><img src="/fostered.png"><a href="/fostered">Foster parented link text</a><tr><td>c</td></tr></table>)~"},
    {"table_unclosed", R"~(<table><tr><td>open cell<td><a href="/cell2">Second open cell link</a><tr><td>)~"},
    {"form_nested", R"~(<form><form><input value="x"></form><select><option>a<option>b</select></form>)~"},
    // Formatting.
    {"misnest_bi", R"~(<p><b>bold <i>both</b> italic</i> plain <a href="/after-misnest">Link after misnesting</a></p>)~"},
    {"misnest_a_div", R"~(<a href="/adopt"><p>Adoption agency paragraph <div>block</div> text</p></a>)~"},
    {"misnest_a_a", R"~(<a href="/aa1">First of two anchors<a href="/aa2">Second anchor opens</a></a>)~"},
    {"reconstruct", R"~(<p><b><i><u>formatted</p><p><a href="/reopened">Text with reopened formatting</a></p>)~"},
    {"font_nobr", R"~(<font color=red><nobr>a<nobr>b</nobr></font><center><a href="/center">Centered link text goes here</a></center>)~"},
    // Foreign content.
    {"svg_image", R"~(<svg width="10" height="10"><image href="/svg-image.png"/><a xlink:href="/svg-link"><text>SVG link text value</text></a></svg>)~"},
    {"svg_img_breakout", R"~(<svg><g><img src="/breakout.png"><p>after</p></g></svg>)~"},
    {"svg_foreign_object",
     R"~(<svg><foreignObject><div><img src="/fo.png"><a href="/fo">Foreign object link text</a></div></foreignObject></svg>)~"},
    {"svg_cdata", R"~(<svg><style><![CDATA[ .a{fill:red} <img src="/cdata.png"> ]]></style></svg>)~"},
    {"svg_link_icon", R"~(<svg><link rel="icon" href="/svg-icon.png"/></svg>)~"},
    {"math", R"~(<math><mi>x</mi><mo>=</mo><mtext><img src="/mtext.png"></mtext><annotation-xml encoding="text/html"><a href="/ann">Annotation link text here</a></annotation-xml></math>)~"},
    // Comments, CDATA and raw text.
    {"comment_markup", R"~(<!-- <img src="/commented.png"> <a href="/commented">Commented out link</a> --><p>after comment</p>)~"},
    {"comment_bogus", R"~(<! bogus comment <img src="/bogus.png"> ><?php echo '<a href="/php">'; ?>)~"},
    {"comment_unclosed", R"~(<p>before</p><!-- never closed <img src="/inside-open-comment.png">)~"},
    {"cdata_html", R"~(<![CDATA[<img src="/cdata-html.png">]]><img src="/after-cdata.png">)~"},
    {"script_markup", R"~(<script>document.write('<img src="/scripted.png"><a href="/scripted">x</a>');</script>)~"},
    {"noscript", R"~(<noscript><img src="/noscript.gif"><a href="/noscript">Noscript link for robots</a></noscript>)~"},
    {"template", R"~(<template><img src="/template.png"><a href="/template">Template content link</a></template>)~"},
    {"textarea_title", R"~(<textarea><img src="/textarea.png"></textarea><title><a href="/title">t</a></title>)~"},
    {"style_markup", R"~(<style>a::after{content:"<img src='/style.png'>"}</style>)~"},
    {"iframe_srcdoc", R"~(<iframe srcdoc="<img src=/srcdoc.png>"><a href="/iframe">Iframe fallback text link</a></iframe>)~"},
    {"xmp_plaintext", R"~(<xmp><img src="/xmp.png"></xmp>)~"},
    // Entities.
    {"entities",
     R"~(<p>&amp; &lt; &gt; &quot; &apos; &nbsp; &copy &reg; &notin; &notit; &#x41; &#65; &#0; &#x110000; &#128; &bogus; &AMP</p>)~"},
    {"entities_in_title",
     R"~(<a href="/ent">Caf&eacute; &amp; cr&egrave;me &mdash; &#8220;quoted&#8221; story</a>)~"},
    // Malformed.
    {"attr_no_value", R"~(<img src alt><a href>Empty href anchor text here</a>)~"},
    {"attr_dup_src", R"~(<img src="/dup-first.jpg" src="/dup-second.jpg">)~"},
    {"tag_junk", R"~(<p <img src="/junk.png"> </div></span></p></p><div/><br/></br><img/src="/slash.png">)~"},
    {"lt_text", R"~(<p>a < b and c > d, 3 <4 and <= 5</p><a href="/lt">Less than signs in text</a>)~"},
    {"eof_in_tag", R"~(<img src="/eof.png")~"},
    {"eof_in_attr", R"~(<a href="/eof-attr)~"},
    {"eof_in_entity", R"~(<img src="/x.png?a=1&amp)~"},
    {"null_bytes", kNulBytes},
    {"bad_utf8", "<p>bad \xff\xfe utf-8 \xc3</p><a href=\"/bad\">Bad bytes around this link</a>"},
    // Unclosed tags.
    {"unclosed_p_a", R"~(<p><a href="/unclosed">Unclosed anchor and paragraph)~"},
    {"unclosed_divs", R"~(<div><div><div><span><a href="/deep-unclosed">Deep unclosed link text)~"},
    {"unclosed_li", R"~(<ul><li><a href="/li1">List item one text<li><a href="/li2">List item two text)~"},
    // Document shapes.
    {"frameset", R"~(<frameset><frame src="/frame.html"><noframes><a href="/nf">No frames link</a></noframes></frameset>)~"},
    {"head_in_body", R"~(<body><head><link rel="icon" href="/late-head.ico"></head><title>late title</title></body>)~"},
    {"after_html", R"~(</body></html><a href="/after-html">Link after the end of html</a><img src="/after-html.png">)~"},
    {"select_img", R"~(<select><option><img src="/in-select.png"><a href="/in-select">Link inside select</a></select>)~"},
    {"button_a", R"~(<button><a href="/in-button">Link inside a button element</a></button>)~"},
    {"object_embed", R"~(<object data="/movie.swf"><embed src="/embed.png"><img src="/object-fallback.png"></object>)~"},
};

// Fragments inside a page alternate between the first two entries, while mixtures draw from the
// full list. Moving an entry into or out of the first two places therefore changes the first stage
// as well.
constexpr std::string_view kDoctypes[] = {
    "<!DOCTYPE html>\n",
    "",
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n",
    "<!doctype html system \"about:legacy-compat\">\n",
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n",
};

// The first address ends in a file name and the second in a slash, so a relative address replaces
// page.html in one and goes below post/ in the other.
constexpr std::string_view kBases[] = {
    "https://site.example.com/section/page.html",
    "http://blog.example.org/2024/05/post/",
    "https://example.net:8443/a/b?c=d",
    "https://xn--caf-dma.example/",
};

// The first two stages use only entries 0 and 1. Entry 3 names windows-1252 while wrap() writes a
// utf-8 meta element, so a mixture that draws it can carry two conflicting charsets.
constexpr std::string_view kContentTypes[] = {
    "text/html; charset=utf-8",
    "text/html",
    "application/xhtml+xml",
    "text/html; charset=windows-1252",
};

// Pads to three digits, so names sort in page order: 7 gives 007 and 42 gives 042. From 1000 on
// the number stays as it is, because min() keeps the unsigned subtraction from wrapping.
std::string num3(std::size_t i) {
  std::string s = std::to_string(i);
  return std::string(3 - std::min<std::size_t>(3, s.size()), '0') + s;
}

// A whole page around body fragments, with a title and the head fragments.
std::string wrap(std::string_view doctype, std::string_view head, std::string_view body) {
  // Nothing in head or body is escaped or closed here. The end tags are added regardless, so a
  // fragment with an unfinished comment swallows them.
  std::string d(doctype);
  d += "<html><head><meta charset=\"utf-8\"><title>Corpus page</title>";
  d += head;
  d += "</head><body>";
  d += body;
  d += "</body></html>\n";
  return d;
}

// Relative addresses after each shape, so that what it does to the base
// and to the tree shows in every reader's result.
constexpr std::string_view kHeadProbe = R"~(<link rel="icon" href="probe/icon.png">)~";
// The image sits inside the link, so one probe shows the effect on both kinds of address. After
// base_abs they resolve below /assets/ on that host by the HTML rules, instead of beside the page.
constexpr std::string_view kBodyProbe =
    R"~(<p><a href="probe/link.html"><img src="probe/image.jpg">Probe link after the shape</a></p>)~";

// Goes by the start of the name, apart from one exact match. base_in_body and link_in_body match
// too and land in the head part, where their opening paragraph makes an HTML parser begin the body
// early; svg_link_icon and the xmlbase_ kinds do not match and go to the body.
bool isHeadKind(std::string_view kind) {
  return kind.starts_with("link_") || kind.starts_with("base_") || kind == "many_icons";
}

}  // namespace

std::vector<Page> corpus() {
  std::vector<Page> pages;
  // Shared by add() and the direct pushes below, so numbers run on without gaps and equal the
  // page's position in the list.
  std::size_t index = 0;
  // variant picks both base and content type: 5 gives base 5 % 4 = 1 and, as 5 % 3 = 2, the
  // content type without a charset. The periods 4 and 3 share no factor, so twelve steps in a row
  // pair each base with each of the three cases.
  auto add = [&](std::string kind, std::string html, std::size_t variant) {
    pages.push_back(Page{"corpus/" + num3(index++) + "-" + kind, std::move(html),
                         std::string(kBases[variant % std::size(kBases)]),
                         std::string(kContentTypes[variant % 3 == 2 ? 1 : 0])});
  };
  // Each shape alone: inside a whole page, and as the whole document.
  std::size_t v = 0;
  // With the 97 fragments above, this loop makes pages 000 to 096 and the next one 097 to 193.
  for (const Fragment& f : kFragments) {
    const bool head = isHeadKind(f.kind);
    std::string headPart(head ? f.html : ""), bodyPart(head ? "" : f.html);
    // The probe follows the fragment, so an element the fragment leaves open can take the probe in
    // as its content. Head and body both get one, whichever of them holds the fragment.
    headPart += kHeadProbe;
    bodyPart += kBodyProbe;
    add(std::string(f.kind) + "-page", wrap(kDoctypes[v % 2], headPart, bodyPart), v);
    ++v;
  }
  // Without a wrapper the input ends with the fragment's last byte. That matters for eof_in_tag
  // and its like: in the first loop their unfinished tag runs on into the probe, while here the
  // parser meets the end of input inside it.
  for (const Fragment& f : kFragments) {
    // v carries on from the first loop, so a fragment meets another base here: base_abs had v = 0
    // and base 0, and now has v = 97 and base 97 % 4 = 1.
    add(std::string(f.kind) + "-bare", std::string(f.html), v);
    ++v;
  }
  // Mixtures, some cut off before their end.
  Random r(20240501);
  const std::size_t n = std::size(kFragments);
  // After 194 pages, 106 mixtures are left to make. A new fragment adds two pages above and so
  // takes two mixtures away; with 150 fragments or more there would be none.
  while (pages.size() < 300) {
    std::string head, body, kind = "mix";
    const std::size_t parts = 2 + r.below(6);
    for (std::size_t i = 0; i < parts; ++i) {
      // Picks may repeat within a mixture. Of the head kinds, about two in three go to the head
      // and the rest to the body. The && skips the below(3) draw for other kinds, so a fragment's
      // kind also affects the draws that follow.
      const Fragment& f = kFragments[r.below(n)];
      (isHeadKind(f.kind) && r.below(3) != 0 ? head : body) += f.html;
      body += "<p>Paragraph " + std::to_string(i) + " of the page with some words &amp; an entity.</p>\n";
    }
    std::string html = wrap(kDoctypes[r.below(std::size(kDoctypes))], head, body);
    // About one mixture in eight loses its end. The new length is below the old one, so at least
    // one byte goes and the page may even become empty; the cut can fall inside a tag, an
    // attribute or an entity.
    if (r.below(8) == 0) {
      html.resize(r.below(html.size()));
      kind = "mix_cut";
    }
    // Both tables have four entries, so one draw gives the same position in each: 7 picks base 3
    // and content type 3. 12 is a multiple of 4, which keeps the four pairs equally likely.
    const std::size_t variant = r.below(12);
    pages.push_back(Page{"corpus/" + num3(index++) + "-" + kind, std::move(html),
                         std::string(kBases[variant % std::size(kBases)]),
                         std::string(kContentTypes[variant % std::size(kContentTypes)])});
  }
  // A page in windows-1252 that says so only in its meta element.
  pages.push_back(Page{"corpus/" + num3(index++) + "-meta_charset_1252",
                       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
                       "</head><body><a href=\"/caf\xe9\">Caf\xe9 cr\xe8me \x93quoted\x94 link</a>"
                       "<img src=\"/\xe9t\xe9.png\"></body></html>",
                       std::string(kBases[0]), "text/html"});
  // With the charset page the list has 301 entries, numbered 000 to 300.
  return pages;
}

}  // namespace tarvo::htmlresults
