/*
 * Decides whether a downloaded body is a feed and whether its address is a video page. ProbeFeed
 * ties the parts together: it downloads, refuses video pages, recognises the document, parses it
 * in full and returns its title. Recognition walks the XML tokens and compares normalised
 * namespaces with the constants below. Video pages are told by host and path alone, and the body
 * serves only to find a channel feed to suggest.
 */
#include "ingest/internal.hpp"

#include <array>
#include <optional>

#include <re2/re2.h>

#include "feedparse/feedparse.hpp"
#include "text/text.hpp"
#include "url/url.hpp"
#include "xml/xml.hpp"

namespace tarvo::ingest {

namespace {

// Compiled at program start, only read afterwards.
const RE2 kChannelPattern(R"re("(?:external)?[Cc]hannelId":"(UC[-_A-Za-z0-9]{22})")re");

constexpr std::string_view kShortLinkHost = "youtu.be";
constexpr std::array<std::string_view, 5> kVideoHosts = {"youtube.com", "m.youtube.com", "music.youtube.com",
                                                          "youtube-nocookie.com", kShortLinkHost};
constexpr std::string_view kChannelFeedPrefix = "https://www.youtube.com/feeds/videos.xml?channel_id=";

// The namespaces feed recognition knows, in normalised form.
constexpr std::string_view kAtom03 = "http://purl.org/atom/ns#";
// Lower-case and without a trailing slash, because normalizeNamespace() is applied before the
// comparison; a constant written as "2005/Atom" would never match.
constexpr std::string_view kAtom10 = "http://www.w3.org/2005/atom";
constexpr std::string_view kRDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kRSS10 = "http://purl.org/rss/1.0";
constexpr std::string_view kRSS20 = "http://backend.userland.com/rss2";
constexpr std::string_view kRSS090 = "http://my.netscape.com/rdf/simple/0.9";

}  // namespace

std::string YouTubeVideoError::Error() const {
  if (SuggestedFeedURL.empty()) {
    return "YouTube video/playlist URLs are not RSS feeds; use the channel's RSS feed URL";
  }
  return "YouTube video/playlist URLs are not RSS feeds; use " + SuggestedFeedURL;
}

const tarvo::Error& YouTubeVideoError::Unwrap() const { return feedparse::ErrNotFeed(); }

// The message is built once, here, from the suggestion held at this moment, and the cause makes
// Is(err, ErrNotFeed()) hold.
tarvo::Error YouTubeVideoError::AsError() const { return tarvo::Error::Typed(*this, Error(), Unwrap()); }

std::string normalizeNamespace(std::string_view ns) {
  std::string out = text::AsciiLower(text::TrimSpace(ns));
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool isAtomFeedNamespace(std::string_view ns) { return ns == kAtom03 || ns == kAtom10; }
bool isRDFFeedNamespace(std::string_view ns) { return ns == kRDF; }
// An empty namespace counts, since plain RSS 2.0 declares none. The RSS 1.0 test below leaves it
// out, so an unqualified channel under an RDF root is not enough.
bool isRSSFeedNamespace(std::string_view ns) { return ns.empty() || ns == kRSS10 || ns == kRSS20 || ns == kRSS090; }
bool isRSS1Namespace(std::string_view ns) { return ns == kRSS10 || ns == kRSS090; }

// The first start element must be a known root. Atom is settled there, while RSS and RDF go on to
// a matching channel, or item for RDF, at whatever depth it stands. Text after the deciding
// element is not looked at, so a true result does not mean that the document parses.
bool isFeedDocument(std::string_view body) {
  const feedparse::PreparedBody prepared = feedparse::prepareXMLBody(body, "");
  xml::Reader r = feedparse::newXMLDecoder(prepared.bytes());
  enum class Root { None, RDF, RSS } root = Root::None;
  for (std::size_t n = 0; n < kMaxFeedRecognitionTokens; ++n) {
    auto t = r.next();
    // Malformed XML and the end of input both mean that no deciding element was found.
    if (!t || *t == xml::Token::End) return false;
    if (*t != xml::Token::StartElement) continue;
    const std::string name = text::AsciiLower(r.local());
    const std::string ns = normalizeNamespace(r.space());
    switch (root) {
      case Root::None:
        if (name == "feed") return isAtomFeedNamespace(ns);
        if (name == "rdf" && isRDFFeedNamespace(ns)) {
          root = Root::RDF;
        } else if (name == "rss" && isRSSFeedNamespace(ns)) {
          root = Root::RSS;
        } else {
          return false;
        }
        break;
      case Root::RDF:
        if ((name == "channel" || name == "item") && isRSS1Namespace(ns)) return true;
        break;
      case Root::RSS:
        if (name == "channel" && isRSSFeedNamespace(ns)) return true;
        break;
    }
  }
  return false;
}

bool isYouTubeVideoPath(std::string_view host, std::string_view path) {
  std::string p = text::AsciiLower(path);
  // One slash is dropped, so "/watch/" equals "/watch". "/shorts/" becomes "/shorts", which
  // matches no prefix because no video is named, and "/" on the short-link host becomes empty and
  // is refused.
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (host == kShortLinkHost) return !p.empty();
  if (p == "/watch" || p == "/playlist") return true;
  for (std::string_view prefix : {"/shorts/", "/live/", "/embed/", "/clip/"}) {
    if (p.starts_with(prefix)) return true;
  }
  return false;
}

VideoPage youtubeVideoSuggestion(std::string_view rawURL, std::string_view body) {
  auto u = url::Parse(text::TrimSpace(rawURL));
  if (!u) return {};
  std::string host = text::AsciiLower(u->Hostname());
  if (host.starts_with("www.")) host.erase(0, 4);
  bool known = false;
  for (std::string_view h : kVideoHosts) known = known || host == h;
  if (!known || !isYouTubeVideoPath(host, u->Path)) return {};

  VideoPage page;
  page.isVideoPage = true;
  std::string id;
  // The closing quote is part of the pattern, so the ID must be exactly "UC" and 22 characters.
  // Without a match the suggestion stays empty and the page still counts as a video page.
  if (RE2::PartialMatch(body, kChannelPattern, &id)) page.suggestedFeedURL = std::string(kChannelFeedPrefix) + id;
  return page;
}

Result<std::string> ProbeFeed(const Context& ctx, const httpx::Client* client, std::string_view url) {
  std::optional<httpx::Client> own;
  // The optional lives in the function's scope so that the pointer stays valid for the download.
  if (client == nullptr) client = &own.emplace(defaultClient());

  auto d = download(ctx, *client, url);
  if (!d) return Fail(d.error());
  // Comes before recognition, so even a real feed at a video address is refused.
  if (VideoPage v = youtubeVideoSuggestion(url, d->Body); v.isVideoPage) {
    return Fail(YouTubeVideoError{std::move(v.suggestedFeedURL)}.AsError());
  }
  const feedparse::PreparedBody prepared = feedparse::prepareXMLBody(d->Body, d->ContentType);
  if (isFeedDocument(prepared.bytes())) {
    // The items are dropped; parsing only proves that the recognised document is sound, so a
    // broken feed gives the parser's error and not a title.
    if (auto items = feedparse::parseWithBase(prepared.bytes(), d->FinalURL, d->ContentType); !items) {
      return Fail(items.error());
    }
    return feedparse::parseFeedTitle(prepared.bytes());
  }
  return Fail(notFeedError(url));
}

}  // namespace tarvo::ingest
