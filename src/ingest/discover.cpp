/*
 * Turns a page address into a list of feeds. The address is downloaded once: a body that is itself
 * a feed gives a single result, a video page gives an error carrying a suggested feed, and other
 * content is parsed as HTML. Its a and link elements then pass through the word, type and
 * extension tests to a collector, which resolves addresses against the page's base, drops repeats
 * and caps the count. Finding nothing is an error, not an empty list.
 */
#include "ingest/internal.hpp"

#include <optional>
#include <unordered_set>
#include <utility>

#include "feedparse/feedparse.hpp"
#include "html/html.hpp"
#include "text/text.hpp"
#include "url/url.hpp"

namespace tarvo::ingest {

namespace {

// The comparison is exact, so callers split out whole words and lower-case the text first.
bool isFeedWord(std::string_view w) { return w == "rss" || w == "atom" || w == "feed" || w == "feeds"; }

// Collects resolved feed URLs in document order, each once.
class Collector {
 public:
  explicit Collector(const url::URL& base) : base_(base) {}

  // Whether `href` resolves to a feed not collected yet.
  bool wants(std::string_view href) const {
    const std::string resolved = feedparse::resolveURL(&base_, href);
    return !resolved.empty() && !seen_.contains(resolved);
  }
  // The first sighting of an address decides its place and title; later ones are dropped. The
  // title falls back to the address, which must happen before the address is moved into the
  // result.
  void add(std::string_view href, std::string title) {
    std::string resolved = feedparse::resolveURL(&base_, href);
    if (resolved.empty() || !seen_.insert(resolved).second) return;
    if (title.empty()) title = resolved;
    feeds_.push_back(DiscoveredFeed{std::move(resolved), std::move(title)});
  }
  bool full() const { return feeds_.size() >= kMaxDiscoveredFeeds; }
  // Callable only on an rvalue, since it empties the collector.
  std::vector<DiscoveredFeed> take() && { return std::move(feeds_); }

 private:
  // Held by reference, so the base must outlive the collector and be final before it is built.
  const url::URL& base_;
  std::unordered_set<std::string> seen_;
  std::vector<DiscoveredFeed> feeds_;
};

void visitElement(const html::Node* node, Collector& out) {
  const std::string name = html::elementName(node);
  if (name == "a") {
    const std::string href = html::attribute(node, "href");
    // Asking first avoids gathering the link text for an address that is already collected.
    if (href.empty() || !out.wants(href)) return;
    std::string title = feedparse::linkText(node);
    if (looksLikeFeedLink(href) || looksLikeFeedText(title)) out.add(href, std::move(title));
  } else if (name == "link") {
    const std::string rel = text::AsciiLower(html::attribute(node, "rel"));
    const std::string type = text::AsciiLower(html::attribute(node, "type"));
    const std::string href = html::attribute(node, "href");
    if (href.empty()) return;
    // A "feed" token is enough by itself. "alternate" also needs a feed type, or no type and an
    // address that looks like a feed: with type text/html even "/feed" is not taken.
    const bool feed = linkRelHasToken(rel, "feed") ||
                      (linkRelHasToken(rel, "alternate") &&
                       (isFeedContentType(type) || (type.empty() && looksLikeFeedLink(href))));
    if (feed) out.add(href, html::attribute(node, "title"));
  }
}

}  // namespace

// Compares whole tokens separated by white space, so "nofeed" does not match "feed". The token
// must be given in lower case, because only rel is lowered here.
bool linkRelHasToken(std::string_view rel, std::string_view token) {
  std::size_t i = 0;
  while (i < rel.size()) {
    std::size_t start = i;
    while (i < rel.size()) {
      const text::Rune r = text::DecodeRune(rel, i);
      if (text::IsSpace(r.cp)) break;
      i += r.size;
    }
    // Leading white space yields an empty piece, which is skipped.
    if (i > start && text::AsciiLower(rel.substr(start, i - start)) == token) return true;
    while (i < rel.size()) {
      const text::Rune r = text::DecodeRune(rel, i);
      if (!text::IsSpace(r.cp)) break;
      i += r.size;
    }
  }
  return false;
}

bool isFeedContentType(std::string_view type) {
  // A substring search over a type already in lower case, so parameters do no harm:
  // "application/rss+xml; charset=utf-8" matches on "rss".
  for (std::string_view part : {"rss", "atom", "rdf", "application/xml", "text/xml"}) {
    if (type.find(part) != std::string_view::npos) return true;
  }
  return false;
}

bool looksLikeFeedLink(std::string_view link) {
  const std::string lower = text::AsciiLower(text::TrimSpace(link));
  if (lower.empty()) return false;
  std::string subject = lower;
  if (auto u = url::Parse(lower)) {
    const std::string query = text::AsciiLower(u->RawQuery);
    for (std::string_view key : {"feed=", "rss=", "atom="}) {
      if (query.find(key) != std::string::npos) return true;
    }
    if (!u->Path.empty()) subject = u->Path;
  }
  std::string_view rest = subject;
  for (;;) {
    const std::size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    // A piece is judged by what precedes its first dot, so "rss.php" counts as "rss". A leading
    // dot is kept, as cutting there would leave nothing.
    if (const std::size_t dot = piece.find('.'); dot != std::string_view::npos && dot != 0) {
      piece = piece.substr(0, dot);
    }
    if (isFeedWord(piece)) return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (std::string_view ext : {".rss", ".atom", ".rdf", ".xml"}) {
    if (subject.ends_with(ext)) return true;
  }
  return false;
}

bool looksLikeFeedText(std::string_view s) {
  // Only ASCII letters can lower-case into the four words, so ASCII
  // lower-casing decides exactly as full lower-casing would.
  const std::string lower = text::AsciiLower(text::TrimSpace(s));
  std::size_t i = 0, start = 0;
  // Running one step past the end makes the end a boundary, so the last word is tested too.
  // "RSS-Feed" matches at the hyphen, while "feedback" is one word and does not.
  while (i <= lower.size()) {
    bool boundary = i == lower.size();
    std::size_t size = 1;
    if (!boundary) {
      const text::Rune r = text::DecodeRune(lower, i);
      size = r.size;
      boundary = !text::IsLetter(r.cp) && !text::IsDigit(r.cp);
    }
    if (boundary) {
      if (isFeedWord(std::string_view(lower).substr(start, i - start))) return true;
      // The next word starts after the separator, which may be several bytes long.
      start = i + size;
    }
    i += size;
  }
  return false;
}

Result<std::vector<DiscoveredFeed>> DiscoverFeeds(const Context& ctx, const httpx::Client* client,
                                                         std::string_view pageURL) {
  std::optional<httpx::Client> own;
  // The optional keeps the default client alive until the function returns.
  if (client == nullptr) client = &own.emplace(defaultClient());

  const std::string_view trimmed = text::TrimSpace(pageURL);
  auto d = downloadWith(ctx, *client, trimmed, kPageAccept);
  if (!d) return Fail(d.error());

  const feedparse::PreparedBody xmlBody = feedparse::prepareXMLBody(d->Body, d->ContentType);
  if (isFeedDocument(xmlBody.bytes())) {
    // A body recognised as a feed but failing to parse ends here with its error and is not retried
    // as HTML.
    if (auto items = feedparse::parseWithBase(xmlBody.bytes(), d->FinalURL, d->ContentType); !items) {
      return Fail(items.error());
    }
    std::string title = feedparse::parseFeedTitle(xmlBody.bytes());
    if (title.empty()) title = d->FinalURL;
    return std::vector<DiscoveredFeed>{DiscoveredFeed{d->FinalURL, std::move(title)}};
  }
  if (VideoPage v = youtubeVideoSuggestion(pageURL, d->Body); v.isVideoPage) {
    return Fail(YouTubeVideoError{std::move(v.suggestedFeedURL)}.AsError());
  }

  const feedparse::PreparedBody htmlBody = feedparse::prepareHTMLBody(d->Body, d->ContentType);
  auto doc = html::Document::parse(ctx, htmlBody.bytes());
  if (!doc) return Fail(Wrap("parse page html", doc.error()));
  auto base = url::Parse(d->FinalURL);
  if (!base) return Fail(Wrap("parse page url", base.error()));

  const auto bases = feedparse::findElementsDepth(doc->document(), "base", 0);
  // The first base element counts, resolved against the final address after redirects. If its href
  // is empty or cannot be resolved, the page's own address stays in use.
  if (!bases.empty()) {
    if (const std::string href = html::attribute(bases.front(), "href"); !href.empty()) {
      if (const std::string resolved = feedparse::resolveURL(&*base, href); !resolved.empty()) {
        if (auto u = url::Parse(resolved)) base = std::move(*u);
      }
    }
  }

  Collector found(*base);
  html::walkElements(doc->document(), [&](const html::Node* node) {
    visitElement(node, found);
    // The result turns false once the cap is reached, so the walk need not go on.
    return !found.full();
  });
  auto feeds = std::move(found).take();
  if (feeds.empty()) return Fail("no RSS/Atom/XML feed links found");
  return feeds;
}

}  // namespace tarvo::ingest
