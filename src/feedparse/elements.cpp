/*
 * Fills the feed structures from a pull reader over the XML and offers the text and URL helpers
 * that turn the stored raw markup and references into usable values. decodeFeedDocument walks the
 * root's children and passes items and entries down to their own decoders; each level uses
 * eachChild, whose callback has to consume the element it is given. Attributes are read before the
 * element's content is consumed. Text elements are stored as raw inner XML, and CDATA sections and
 * references are resolved later by the cleaning functions. The URL helpers share one parsed base
 * per thread and mostly report an unusable reference as an empty string.
 */
#include "feedparse/internal.hpp"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/text.hpp"

namespace tarvo::feedparse {
namespace {

constexpr std::string_view kCDATAOpen = "<![CDATA[";
constexpr std::string_view kCDATAClose = "]]>";

// The comparable form of a namespace identifier, still in its letter case.
std::string_view namespaceKey(std::string_view ns) {
  ns = text::TrimSpace(ns);
  while (!ns.empty() && ns.back() == '/') ns.remove_suffix(1);
  return ns;
}

template <std::size_t N>
bool namespaceIn(std::string_view ns, const std::string_view (&set)[N]) {
  // Only the key is normalised, so an entry in a table must be written without a trailing slash or
  // it can never match. Letter case does not matter.
  const std::string_view key = namespaceKey(ns);
  for (std::string_view s : set) {
    if (text::AsciiEqualFold(key, s)) return true;
  }
  return false;
}

// A missing attribute and an empty one both come back as an empty string; where the difference
// matters, setIfPresent is used.
std::string attrOf(const xml::Reader& r, std::string_view local) {
  auto v = r.attr(local);
  return v ? std::string(*v) : std::string();
}

// A missing attribute leaves the field alone, so when an element is repeated, the later one
// replaces just those values it carries.
void setIfPresent(const xml::Reader& r, std::string_view local, std::string& field) {
  if (auto v = r.attr(local)) field.assign(*v);
}

// Calls `onChild` (which must consume the element) for each child element
// of the current one, and returns after its end tag.
template <class F>
Status eachChild(xml::Reader& r, F&& onChild) {
  for (;;) {
    auto t = r.next();
    if (!t) return Fail(t.error());
    switch (*t) {
      case xml::Token::StartElement:
        // The callback reads through the child's own end tag. If it left the child open, that end
        // tag would be taken below for the parent's, and the remaining children would be missed.
        if (auto st = onChild(r.local()); !st) return st;
        break;
      case xml::Token::EndElement:
      // The end of the input also ends the loop with success.
      case xml::Token::End:
        return {};
      case xml::Token::CharData:
        break;
    }
  }
}

Status readCharData(xml::Reader& r, std::string& field) {
  auto data = r.charData();
  if (!data) return Fail(data.error());
  // Assigned only after a successful read. A repeated element replaces the earlier value.
  field = std::move(*data);
  return {};
}

// Reads attributes and does not move the reader, so the caller still has to skip the element.
rssMedia readMedia(const xml::Reader& r) {
  return rssMedia{attrOf(r, "url"), attrOf(r, "type"), attrOf(r, "base")};
}

Status decodeMediaGroup(xml::Reader& r, rssMediaGroup& group) {
  group.Base = attrOf(r, "base");
  return eachChild(r, [&](std::string_view name) -> Status {
    if (name == "content") {
      group.Contents.push_back(readMedia(r));
    } else if (name == "thumbnail") {
      group.Thumbnails.push_back(readMedia(r));
    }
    // Reached for known and unknown children alike, since readMedia has not consumed anything.
    return r.skip();
  });
}

// Appends `s` with & ' < > " escaped as HTML text.
void appendHTMLEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c); break;
    }
  }
}

// Appends `s` with its HTML character references decoded, as
// text::UnescapeString does. Raw feed markup is mostly escaped with the
// five XML references, which are decoded here directly; from any other
// reference up to the next "&" the text goes through the full decoder (a
// reference never reaches past the next "&", so this is the same result).
// Room kept after the written bytes for whole sixteen-byte stores.
constexpr std::size_t kSlack = 16;

void appendUnescaped(std::string& out, std::string_view s) {
  // Written through a pointer into room for `s` as it is: the five XML
  // references only shrink; the full decoder's output is made room for.
  if (s.empty()) return;
  std::size_t w = out.size();
  // From here on `out` has room for w, the unread rest of `s` and kSlack bytes, which is why a
  // store of sixteen bytes at w fits even if few of them count. `s` must not point into `out`,
  // because resizing may move the buffer.
  out.resize(w + s.size() + kSlack);
  const char* const data = s.data();
  const std::size_t n = s.size();
  std::size_t pos = 0;
  for (;;) {
    // n stands for "no '&' found yet"; a real hit is always below n.
    std::size_t amp = n;
#if defined(__SSE2__)
    // Sixteen bytes are copied at a time; those from the next '&' on are
    // written over afterwards.
    for (; pos + 16 <= n;) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + w), x);
      // Bit i of the mask is set when byte i is '&', so the number of trailing zeros is the
      // distance to the first one. For a block starting "ab&lt;" that is 2, and both positions
      // advance by 2.
      const auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('&'))));
      const std::size_t k = m == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(m));
      pos += k;
      w += k;
      if (m != 0) {
        amp = pos;
        break;
      }
    }
#endif
    // Handles the last bytes, fewer than sixteen, or the whole text where SSE2 is not available.
    if (amp == n) {
      const void* hit = std::memchr(data + pos, '&', n - pos);
      amp = hit == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      std::memcpy(out.data() + w, data + pos, amp - pos);
      w += amp - pos;
      if (amp == n) break;
    }
    static constexpr struct {
      std::string_view name;
      char c;
    } kXMLReferences[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    const std::string_view rest = s.substr(amp + 1);
    bool done = false;
    // Decoding happens once: "&amp;lt;" becomes "&lt;", because pos moves behind "amp;" and
    // written output is not read again.
    for (const auto& r : kXMLReferences) {
      if (rest.starts_with(r.name)) {
        out[w++] = r.c;
        pos = amp + 1 + r.name.size();
        done = true;
        break;
      }
    }
    if (done) continue;
    const std::size_t next = s.find('&', amp + 1);
    const std::string_view segment = s.substr(amp, next == std::string_view::npos ? next : next - amp);
    const std::string decoded = text::UnescapeString(segment);
    pos = amp + segment.size();
    // The decoded segment may be longer than its source, so the room is worked out again from what
    // is still unread. This restores the condition the next block copy relies on.
    if (w + decoded.size() + (n - pos) + kSlack > out.size()) out.resize(w + decoded.size() + (n - pos) + kSlack);
    std::memcpy(out.data() + w, decoded.data(), decoded.size());
    w += decoded.size();
  }
  // Cuts off the slack and whatever the block copies wrote past the last byte that counts.
  out.resize(w);
}

bool httpScheme(const url::URL& u) { return u.Scheme == "http" || u.Scheme == "https"; }

// The parsed form of the base most recently resolved against on this
// thread: items of one feed share their bases, so most look-ups hit.
const url::URL* parsedBase(std::string_view base) {
  // The returned pointer leads into this cache and is good only until the next call with another
  // base on the same thread; callers use it at once and do not keep it.
  struct Cache {
    std::string text;
    url::URL parsed;
    bool ok = false;
    bool filled = false;
  };
  thread_local Cache cache;
  // `filled` is needed because the initial text is empty and would otherwise match an empty base
  // that was never parsed. A base that fails to parse is remembered too, so it is not parsed again
  // for each item.
  if (!cache.filled || cache.text != base) {
    auto u = url::Parse(base);
    cache.text.assign(base);
    cache.ok = u.has_value();
    cache.parsed = u ? std::move(*u) : url::URL{};
    cache.filled = true;
  }
  return cache.ok ? &cache.parsed : nullptr;
}

}  // namespace

bool isMediaNamespace(std::string_view ns) {
  static constexpr std::string_view kMedia[] = {
      "http://search.yahoo.com/mrss",
      "http://www.rssboard.org/media-rss",
      "http://purl.org/rss/1.0/modules/media",
  };
  return namespaceIn(ns, kMedia);
}

// Decides precedence in the decode methods: text from a listed namespace replaces what other
// namespaces supplied, and is not replaced by them. The entries are in lower case, but comparison
// ignores case.
bool isPrimaryTextNamespace(std::string_view ns) {
  static constexpr std::string_view kPrimary[] = {
      "",
      "http://www.w3.org/2005/atom",
      "http://purl.org/atom/ns#",
      "http://purl.org/rss/1.0",
      "http://my.netscape.com/rdf/simple/0.9",
      "http://backend.userland.com/rss2",
  };
  return namespaceIn(ns, kPrimary);
}

// An extension element such as a namespaced title fills in until a primary one has been seen, then
// is skipped; within the same rank the last one wins. With extension "A", primary "B", extension
// "C" the result is "B". Media elements never count. Value and Base change together, and only
// after the content was read without error.
Status feedText::decode(xml::Reader& r) {
  if (isMediaNamespace(r.space())) return r.skip();
  const bool fromPrimary = isPrimaryTextNamespace(r.space());
  if (!fromPrimary && primary) return r.skip();
  std::string base = attrOf(r, "base");
  auto inner = r.innerXML();
  if (!inner) return Fail(inner.error());
  Value.assign(*inner);
  Base = std::move(base);
  if (fromPrimary) primary = true;
  return {};
}

// Ranks elements as feedText does. Type, Base and Inner have to come from the same element, since
// Type decides how plain() reads Inner.
Status atomText::decode(xml::Reader& r) {
  if (isMediaNamespace(r.space())) return r.skip();
  const bool fromPrimary = isPrimaryTextNamespace(r.space());
  if (!fromPrimary && primary) return r.skip();
  std::string type = attrOf(r, "type");
  std::string base = attrOf(r, "base");
  auto inner = r.innerXML();
  if (!inner) return Fail(inner.error());
  Type = std::move(type);
  Base = std::move(base);
  Inner.assign(*inner);
  if (fromPrimary) primary = true;
  return {};
}

// The kinds differ in how many layers of escaping are undone. For text and XHTML, Inner is already
// the markup to read, and CDATA is escaped to fit it. For other types the markup is itself
// escaped, so cleanFeedText first turns "&lt;b&gt;" into "<b>" and then cleans the result.
std::string atomText::plain() const {
  const std::string kind = atomTextKind(Type);
  if (kind.empty() || kind == "text" || kind == "text/plain") return text::PlainText(protectCDATA(Inner));
  if (atomTextIsXHTML(kind)) return clean(protectCDATA(Inner));
  return cleanFeedText(Inner);
}

Status rssLink::decode(xml::Reader& r) {
  if (isMediaNamespace(r.space())) return r.skip();
  const bool fromPrimary = isPrimaryTextNamespace(r.space());
  // The trimmed view points into the temporary that attrOf returns, so it is copied within the
  // same expression; a view kept here would dangle.
  const std::string hrefAttr(text::TrimSpace(attrOf(r, "href")));
  const std::string rel = text::AsciiLower(text::TrimSpace(attrOf(r, "rel")));
  const std::string baseAttr(text::TrimSpace(attrOf(r, "base")));
  auto data = r.charData();
  if (!data) return Fail(data.error());
  const std::string_view linkText = text::TrimSpace(*data);
  // Text goes to Value and takes priority over an href on the same element, which is then ignored.
  // An element with neither is handled here as well.
  if (!linkText.empty() || hrefAttr.empty()) {
    if (fromPrimary) {
      Value.assign(linkText);
      base = baseAttr;
      primary = true;
    } else if (!primary && Value.empty()) {
      Value.assign(linkText);
      base = baseAttr;
    }
    return {};
  }
  // Relations such as "self" are ignored, and the first suitable href is kept.
  if ((rel.empty() || rel == "alternate") && href.empty()) {
    href = hrefAttr;
    base = baseAttr;
  }
  return {};
}

Status rssGUID::decode(xml::Reader& r) {
  std::string baseAttr(text::TrimSpace(attrOf(r, "base")));
  const std::string permalink = text::AsciiLower(text::TrimSpace(attrOf(r, "isPermaLink")));
  auto data = r.charData();
  if (!data) return Fail(data.error());
  Value.assign(text::TrimSpace(*data));
  base = std::move(baseAttr);
  // Any other value, or none, leaves the flag as it was, so the field's initial value is the
  // default.
  if (permalink == "true") {
    isPermaLink = true;
  } else if (permalink == "false") {
    isPermaLink = false;
  }
  return {};
}

Status decodeRSSItem(xml::Reader& r, rssItem& item) {
  item.About = attrOf(r, "about");
  item.Base = attrOf(r, "base");
  return eachChild(r, [&](std::string_view name) -> Status {
    // The length picks the few names worth comparing. A new name has to go under the case for its
    // own length, or it is never matched. Names are local ones without their namespace; for text
    // elements the decode methods check the namespace themselves.
    switch (name.size()) {
      case 4:
        if (name == "link") return item.Link.decode(r);
        if (name == "guid") return item.GUID.decode(r);
        if (name == "date") return readCharData(r, item.Date);
        break;
      case 5:
        if (name == "title") return item.Title.decode(r);
        if (name == "group") return decodeMediaGroup(r, item.MediaGroups.emplace_back());
        break;
      case 7:
        if (name == "encoded") return item.Content.decode(r);
        if (name == "pubDate") return readCharData(r, item.PubDate);
        if (name == "content") {
          item.MediaContents.push_back(readMedia(r));
          return r.skip();
        }
        break;
      case 9:
        if (name == "enclosure") {
          setIfPresent(r, "url", item.Enclosure.URL);
          setIfPresent(r, "type", item.Enclosure.Type);
          setIfPresent(r, "base", item.Enclosure.Base);
          return r.skip();
        }
        if (name == "thumbnail") {
          item.MediaThumbnails.push_back(readMedia(r));
          return r.skip();
        }
        break;
      case 11:
        if (name == "description") return item.Description.decode(r);
        break;
      default: break;
    }
    return r.skip();
  });
}

// A media content element directly in an entry reaches Content.decode, which skips it because of
// its namespace; only those inside a group are collected. Links are stored whatever their
// relation, and nothing is chosen here.
Status decodeAtomEntry(xml::Reader& r, atomEntry& entry) {
  entry.Base = attrOf(r, "base");
  return eachChild(r, [&](std::string_view name) -> Status {
    if (name == "title") return entry.Title.decode(r);
    if (name == "id") return readCharData(r, entry.ID);
    if (name == "link") {
      entry.Links.push_back(atomLink{attrOf(r, "href"), attrOf(r, "rel"), attrOf(r, "type"), attrOf(r, "base")});
      return r.skip();
    }
    if (name == "summary") return entry.Summary.decode(r);
    if (name == "content") return entry.Content.decode(r);
    if (name == "published") return readCharData(r, entry.Published);
    if (name == "updated") return readCharData(r, entry.Updated);
    if (name == "thumbnail") {
      entry.MediaThumbnails.push_back(readMedia(r));
      return r.skip();
    }
    if (name == "group") return decodeMediaGroup(r, entry.MediaGroups.emplace_back());
    return r.skip();
  });
}

// The reader must be on the root's start tag, since Base comes from its attributes. Items inside a
// channel and items beside it, as in RSS 1.0, go to separate lists. After an error, what was
// decoded so far stays in `doc`, including a last item that may be only partly filled.
Status decodeFeedDocument(xml::Reader& r, feedDocument& doc) {
  doc.Base = attrOf(r, "base");
  return eachChild(r, [&](std::string_view name) -> Status {
    if (name == "channel") {
      setIfPresent(r, "base", doc.Channel.Base);
      return eachChild(r, [&](std::string_view child) -> Status {
        if (child == "item") return decodeRSSItem(r, doc.Channel.Items.emplace_back());
        return r.skip();
      });
    }
    if (name == "entry") return decodeAtomEntry(r, doc.Entries.emplace_back());
    if (name == "item") return decodeRSSItem(r, doc.RootItems.emplace_back());
    return r.skip();
  });
}

// Undoes one layer of escaping outside CDATA and copies CDATA content literally:
// "&lt;i&gt;<![CDATA[&amp;]]>" gives "<i>&amp;".
std::string feedTextHTML(std::string_view raw) {
  if (raw.empty()) return {};
  std::string out;
  out.reserve(raw.size());
  if (raw.find(kCDATAOpen) == std::string_view::npos) {
    appendUnescaped(out, raw);
    return out;
  }
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = raw.find(kCDATAOpen, pos);
    if (open == std::string_view::npos) {
      appendUnescaped(out, raw.substr(pos));
      break;
    }
    appendUnescaped(out, raw.substr(pos, open - pos));
    const std::size_t content = open + kCDATAOpen.size();
    const std::size_t close = raw.find(kCDATAClose, content);
    // A section that is never closed runs to the end of the text.
    if (close == std::string_view::npos) {
      out.append(raw.substr(content));
      break;
    }
    out.append(raw.substr(content, close - content));
    pos = close + kCDATAClose.size();
  }
  return out;
}

// Keeps the text at its present level of escaping, the opposite of feedTextHTML: "<![CDATA[a<b]]>"
// becomes "a&lt;b", so a later decoding step gives back the literal characters and does not see a
// tag.
std::string protectCDATA(std::string_view raw) {
  if (raw.find(kCDATAOpen) == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size() + raw.size() / 8);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = raw.find(kCDATAOpen, pos);
    if (open == std::string_view::npos) {
      out.append(raw.substr(pos));
      break;
    }
    out.append(raw.substr(pos, open - pos));
    const std::size_t content = open + kCDATAOpen.size();
    const std::size_t close = raw.find(kCDATAClose, content);
    if (close == std::string_view::npos) {
      appendHTMLEscaped(out, raw.substr(content));
      break;
    }
    appendHTMLEscaped(out, raw.substr(content, close - content));
    pos = close + kCDATAClose.size();
  }
  return out;
}

std::string clean(std::string_view s) { return text::Plain(text::TrimSpace(s)); }

// No layer of escaping is undone before cleaning, unlike in cleanFeedText: "&lt;b&gt;" reaches
// clean still as references and not as a tag.
std::string cleanFeedTitle(std::string_view raw) {
  if (raw.empty()) return {};
  return clean(protectCDATA(raw));
}

std::string cleanFeedText(std::string_view raw) {
  // The HTML is a part of `raw` as it stands, with no copy made, when `raw`
  // is one CDATA section with only white space around it (which cleaning
  // trims), or has neither references nor CDATA.
  const std::string_view trimmed = text::TrimSpace(raw);
  if (trimmed.starts_with(kCDATAOpen)) {
    const std::size_t close = trimmed.find(kCDATAClose, kCDATAOpen.size());
    // The first close mark has to be the end of the text. "<![CDATA[a]]> b" or two sections in a
    // row fail this test and take the general path at the bottom.
    if (close != std::string_view::npos && close + kCDATAClose.size() == trimmed.size()) {
      return clean(trimmed.substr(kCDATAOpen.size(), close - kCDATAOpen.size()));
    }
  } else if (raw.find('&') == std::string_view::npos && raw.find(kCDATAOpen) == std::string_view::npos) {
    return clean(raw);
  }
  return clean(feedTextHTML(raw));
}

// Reduces a type to its bare lower-case form: " Text/HTML; charset=utf-8" gives "text/html".
std::string atomTextKind(std::string_view type) {
  std::string kind = text::AsciiLower(text::TrimSpace(type));
  if (const std::size_t semi = kind.find(';'); semi != std::string::npos) {
    kind = std::string(text::TrimSpace(std::string_view(kind).substr(0, semi)));
  }
  return kind;
}

bool atomTextIsXHTML(std::string_view kind) { return kind == "xhtml" || kind == "application/xhtml+xml"; }

// Unknown types count as possible HTML. The plain kinds listed here are the same as in
// atomText::plain, and the two lists have to stay in step.
bool atomTextMayContainHTML(std::string_view kind) {
  return !(kind.empty() || kind == "text" || kind == "text/plain");
}

std::string resolveURL(const url::URL* base, std::string_view reference) {
  const std::string_view ref = text::TrimSpace(reference);
  if (ref.empty()) return {};
  if (text::AsciiStartsWithFold(ref, "javascript:")) return {};
  auto parsed = url::Parse(ref);
  if (!parsed) return {};
  if (base != nullptr) {
    // Scheme and host are checked after resolving, because a relative reference gets both from the
    // base. Without a base, "b.html" has neither and gives an empty string.
    url::URL resolved = base->ResolveReference(*parsed);
    if (!httpScheme(resolved) || resolved.Host.empty()) return {};
    return resolved.String();
  }
  if (!httpScheme(*parsed) || parsed->Host.empty()) return {};
  return parsed->String();
}

std::string resolveURLString(std::string_view base, std::string_view reference) {
  if (reference.empty()) return {};
  const url::URL* b = parsedBase(base);
  // A base that cannot be parsed makes the result empty, even for an absolute reference;
  // resolveBaseURL treats that case as having no base.
  if (b == nullptr) return {};
  return resolveURL(b, reference);
}

std::string resolveBaseURL(std::string_view base, std::string_view xmlBase) {
  const std::string_view value = text::TrimSpace(xmlBase);
  if (value.empty()) return std::string(base);
  // A base that does not parse counts as none.
  const url::URL* b = base.empty() ? nullptr : parsedBase(base);
  std::string resolved = resolveURL(b, value);
  // An unusable inner base falls back to the outer one, so a bad attribute does not cost the
  // elements below it the base they inherit.
  return resolved.empty() ? std::string(base) : resolved;
}

bool absoluteHTTPURL(std::string_view s) {
  auto u = url::Parse(text::TrimSpace(s));
  return u && httpScheme(*u) && !u->Host.empty();
}

std::string stripURLFragment(std::string_view s) {
  // Text without '#' is returned byte for byte, since parsing and printing could change its
  // spelling.
  if (s.find('#') == std::string_view::npos) return std::string(s);
  auto u = url::Parse(s);
  if (!u) return std::string(s);
  u->Fragment.clear();
  u->RawFragment.clear();
  return u->String();
}

}  // namespace tarvo::feedparse
