// Feed discovery: the feeds a web page offers, from its link elements and
// its anchors, or the page itself when it is a feed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "httpx/client.hpp"

namespace tarvo::ingest {

// One feed offered by a page.
struct DiscoveredFeed {
  std::string URL;    // absolute http(s)
  std::string Title;  // never empty: the feed's or link's title, else the URL

  friend bool operator==(const DiscoveredFeed&, const DiscoveredFeed&) = default;
};

// The "Accept" header of the page request.
inline constexpr std::string_view kPageAccept =
    "text/html,application/xhtml+xml,application/xml,application/rss+xml,application/atom+xml;q=0.9,*/*;q=0.8";

// At most this many feeds are collected from one page.
inline constexpr std::size_t kMaxDiscoveredFeeds = 50;

// The feeds of the page at `pageURL` (trimmed) in document order, each URL
// once with its first title: the page itself when it is a feed document;
// else the YouTubeVideoError for a video-site page; else feed links and
// anchors that look like feeds. Errors also: "unexpected status ...",
// "response larger than ... bytes", the feed parser's error,
// "parse page html: ...", "parse page url: ..." and
// "no RSS/Atom/XML feed links found". With no client, defaultClient().
Result<std::vector<DiscoveredFeed>> DiscoverFeeds(const Context& ctx, const httpx::Client* client,
                                                         std::string_view pageURL);

// Whether one of the relation's white-space separated words, lower-cased,
// is `token`.
bool linkRelHasToken(std::string_view rel, std::string_view token);
// Whether a type names a feed: it contains "rss", "atom", "rdf",
// "application/xml" or "text/xml".
bool isFeedContentType(std::string_view type);
// Whether a link's path (or query, or whole text) looks like a feed address.
bool looksLikeFeedLink(std::string_view link);
// Whether a link text has the word rss, atom, feed or feeds.
bool looksLikeFeedText(std::string_view text);

}  // namespace tarvo::ingest
