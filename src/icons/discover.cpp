// Where a site's icon may be, and how one is downloaded and recognised.
#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/version.hpp"
#include "feedparse/feedparse.hpp"
#include "html/html.hpp"
#include "httpx/httpx.hpp"
#include "icons/internal.hpp"
#include "imageutil/imageutil.hpp"
#include "text/text.hpp"

namespace tarvo::icons {

namespace {

// The order is the order in which candidatesFromHint offers these paths, after the links a page
// names itself. Each starts with a slash, so resolving one replaces the whole path of the base
// URL.
constexpr std::string_view kFixedPaths[] = {"/favicon.ico", "/favicon.png", "/apple-touch-icon.png",
                                            "/apple-touch-icon-precomposed.png", "/favicon.svg"};

// The lower-cased first 512 bytes of the data without its surrounding
// white space.
std::string lowerHead(std::string_view data) { return text::AsciiLower(text::TrimSpace(data).substr(0, 512)); }

// Folds an empty text and a parse failure into one empty result, so callers can fall back to a URL
// they already hold with a single test.
std::optional<url::URL> parseURL(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto u = url::Parse(text);
  if (!u) return std::nullopt;
  return *u;
}

}  // namespace

httpx::Client safeClient(const httpx::Client* client) {
  if (client) return httpx::SafeClientFrom(*client);
  return httpx::SafeClientFrom(httpx::SafeClient(std::chrono::seconds(15), DefaultUserAgent));
}

// The URL is parsed and validated before a client is touched, so an ftp address fails without a
// request. An answer outside 200 to 299 is a failure too, even when it carries a body.
Result<Download> downloadLimited(const Context& ctx, const httpx::Client* client, std::string_view urlText,
                                 std::size_t limit) {
  auto u = url::Parse(urlText);
  if (!u) return Fail(u.error());
  if (auto st = httpx::ValidateURL(*u); !st) return Fail(st.error());
  httpx::Request req{std::string(urlText), {}};
  if (!req.Header.Has("User-Agent")) req.Header.Set("User-Agent", DefaultUserAgent);
  // Holds the fallback client in this frame, because `client` is a plain pointer and must stay
  // valid until Get returns.
  std::optional<httpx::Client> own;
  if (!client) client = &own.emplace(safeClient(nullptr));
  auto resp = client->Get(ctx, req, limit);
  if (!resp) return Fail(resp.error());
  if (resp->StatusCode < 200 || resp->StatusCode > 299) return Fail(fmt::format("status {}", resp->Status));
  // A body of exactly `limit` bytes passes and one byte more fails; an oversized body is refused,
  // not cut short.
  if (resp->Body.size() > limit) return Fail(fmt::format("response larger than {} bytes", limit));
  // After a redirect this is the address that answered, which callers need for resolving relative
  // links. The requested text stands in when the response names no URL.
  std::string final = resp->URL.empty() ? std::string(urlText) : resp->URL;
  return Download{std::move(resp->Body), std::move(final)};
}

Result<std::string> download(const Context& ctx, const httpx::Client* client, std::string_view urlText) {
  auto d = downloadLimited(ctx, client, urlText, kIconLimit);
  if (!d) return Fail(d.error());
  return std::move(d->body);
}

// Goes by content alone. The binary signatures are anchored and tested first; the search for
// "<svg" comes last because it accepts a match anywhere in the lowered head, for instance after an
// XML declaration or a comment.
std::string detectExtension(std::string_view d) {
  auto at = [&](std::size_t off, std::string_view sig) {
    return d.size() >= off + sig.size() && d.substr(off, sig.size()) == sig;
  };
  if (at(0, "\x89PNG\r\n\x1a\n")) return "png";
  // The explicit length is needed: the literal begins with a zero byte, so a view built from it
  // alone would be empty and match any data.
  if (d.size() >= 6 && at(0, std::string_view("\0\0\1\0", 4))) return "ico";
  if (at(0, "\xff\xd8\xff")) return "jpg";
  if (at(0, "GIF87a") || at(0, "GIF89a")) return "gif";
  if (d.size() >= 12 && at(0, "RIFF") && at(8, "WEBP")) return "webp";
  if (lowerHead(d).find("<svg") != std::string::npos) return "svg";
  return "";
}

// An empty extension means no usable icon. Unrecognised data still comes back unchanged beside it,
// while an ICO that cannot be decoded or re-encoded gives two empty strings.
std::pair<std::string, std::string> normalizeIconData(std::string_view data) {
  std::string ext = detectExtension(data);
  if (ext != "ico") return {std::string(data), ext};
  auto img = imageutil::Decode(data);
  if (!img) return {};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  // The PNG may be larger than the ICO it came from, so the size limit is applied again to the
  // result.
  if (!writer.write(img->Image) || static_cast<std::size_t>(png.size()) > kIconLimit) return {};
  return {png.toStdString(), "png"};
}

// An XML declaration counts only at the very start, the root tags anywhere in the head. XHTML with
// such a declaration therefore counts as a feed as well.
bool looksLikeFeed(std::string_view data) {
  std::string head = lowerHead(data);
  return head.starts_with("<?xml") || head.find("<rss") != std::string::npos ||
         head.find("<feed") != std::string::npos || head.find("<rdf") != std::string::npos;
}

std::string siteURLFromFeed(std::string_view data, const url::URL& base) {
  const std::string link = feedparse::parseSiteLink(data);
  return link.empty() ? "" : resolveURL(base, link);
}

std::string resolveURL(const url::URL& base, std::string_view ref) {
  auto r = url::Parse(text::TrimSpace(ref));
  if (!r) return "";
  url::URL u = base.ResolveReference(*r);
  // Checked after resolving, since a relative reference takes scheme and host from the base. This
  // drops "javascript:", "data:" and "mailto:" references.
  if ((u.Scheme != "http" && u.Scheme != "https") || u.Host.empty()) return "";
  return u.String();
}

const html::ElementName kBaseElement("base"), kLinkElement("link");

std::vector<std::string> iconLinksFromHTML(std::string_view data, const url::URL& base) {
  return iconLinksFromHTML(Context::Background(), data, base);
}

std::vector<std::string> iconLinksFromHTML(const Context& ctx, std::string_view data, const url::URL& base) {
  auto doc = html::Document::parse(ctx, data);
  if (!doc) return {};
  url::URL effective = base;
  // A walk of its own, finished before links are collected, so the base element applies to links
  // standing before it too. An unusable href leaves the page's URL in force, and a second base
  // element is not consulted.
  html::walkElements(doc->document(), [&](const html::Node* e) {
    if (!kBaseElement.matches(e)) return true;
    std::string href = html::attribute(e, "href");
    if (!href.empty()) {
      if (auto u = parseURL(resolveURL(base, href))) effective = *u;
    }
    return false;  // only the first base element counts
  });
  std::vector<std::string> links;
  html::walkElements(doc->document(), [&](const html::Node* e) {
    if (kLinkElement.matches(e)) {
      std::string href = html::attribute(e, "href");
      // A substring test, so "shortcut icon" and "apple-touch-icon" match as well as "icon".
      if (!href.empty() && text::AsciiLower(html::attribute(e, "rel")).find("icon") != std::string::npos) {
        if (std::string u = resolveURL(effective, href); !u.empty()) links.push_back(std::move(u));
      }
    }
    return links.size() < kMaxPageLinks;
  });
  return links;
}

std::vector<std::string> pageIconLinks(const Context& ctx, const httpx::Client* client, const url::URL& page) {
  auto d = downloadLimited(ctx, client, page.String(), kPageLimit);
  if (!d) return {};
  auto final = parseURL(d->finalURL);
  return iconLinksFromHTML(ctx, d->body, final ? *final : page);
}

SiteHint hintFromDocument(const url::URL& source, const Document* fetched) {
  SiteHint hint;
  hint.base = source;
  const std::string sourceText = source.String();
  // A body beyond the page limit is one the icon search would not have read.
  if (fetched == nullptr || fetched->Body.size() > kPageLimit) return hint;
  auto final = parseURL(fetched->FinalURL);
  url::URL doc = final ? *final : source;
  hint.base = doc;
  if (looksLikeFeed(fetched->Body)) {
    std::string site = siteURLFromFeed(fetched->Body, doc);
    if (auto siteURL = parseURL(site)) {
      hint.base = *siteURL;
      // A feed naming its own address as its site sets no page, which saves downloading the same
      // document again.
      if (site != sourceText) hint.page = *siteURL;
    }
  } else {
    hint.links = iconLinksFromHTML(fetched->Body, doc);  // a base element does not move the fixed paths
  }
  return hint;
}

std::vector<std::string> candidatesFromHint(const Context& ctx, const httpx::Client* client, const SiteHint& hint) {
  // Only a feed's site page costs another download here; links from an HTML source were already
  // read by hintFromDocument.
  std::vector<std::string> links = hint.page ? pageIconLinks(ctx, client, *hint.page) : hint.links;
  std::vector<std::string> out;
  auto add = [&](std::string u) {
    // Duplicates are dropped before they can use up a slot, and the first occurrence keeps its
    // place.
    if (!u.empty() && out.size() < kMaxCandidates && std::find(out.begin(), out.end(), u) == out.end()) {
      out.push_back(std::move(u));
    }
  };
  for (auto& l : links) add(std::move(l));
  for (std::string_view path : kFixedPaths) {
    url::URL ref;
    // With only a path set, the resolved URL keeps the base's scheme and host but not its query.
    ref.Path = std::string(path);
    add(hint.base.ResolveReference(ref).String());
  }
  return out;
}

std::vector<std::string> iconCandidates(const Context& ctx, const httpx::Client* client, const url::URL& source) {
  auto d = downloadLimited(ctx, client, source.String(), kPageLimit);
  std::optional<Document> fetched;
  // The document only views the strings in `d`, which must therefore live until the hint has been
  // built.
  if (d) fetched = Document{d->body, d->finalURL};
  return candidatesFromHint(ctx, client, hintFromDocument(source, fetched ? &*fetched : nullptr));
}

}  // namespace tarvo::icons
