// Fetching one source: one GET of its URL, a bounded read of the answer and
// a parse chosen by the source's type (feed, web page, or either). The same
// download and bounded read serve feed probing and discovery. No state:
// any number of workers may fetch at once with one shared client.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/sources.hpp"
#include "httpx/client.hpp"
#include "feedparse/feedparse.hpp"

namespace tarvo::ingest {

// The "Accept" header of feed downloads.
inline constexpr std::string_view kFeedAccept =
    "application/rss+xml, application/atom+xml, application/xml, text/xml;q=0.9, text/html;q=0.8, */*;q=0.7";

// The largest body of a feed, page, probe or discovery download.
inline constexpr std::size_t kMaxBodyBytes = 15 * 1024 * 1024;

// The time-out of the client used when a caller gives none.
inline constexpr std::chrono::seconds kDefaultFetchTimeout{25};

// SafeClient with kDefaultFetchTimeout and DefaultUserAgent.
httpx::Client defaultClient();

// A body handed over in pieces: the stream calls `consume` with each piece
// in order until the body ends or `consume` returns false, and returns its
// read error.
using ByteStream = std::function<Status(const std::function<bool(std::string_view)>& consume)>;

// The whole stream, read through a limit of one byte more than `limit`:
// "response larger than <limit> bytes" when more came; a read error is
// returned unchanged.
Result<std::string> readLimitedBody(const ByteStream& stream, std::size_t limit);

struct Download {
  std::string Body;
  std::string ContentType;  // the "Content-Type" value, empty when absent
  std::string FinalURL;     // the URL that produced the response (after redirects)
};

// GET with `accept` as "Accept"; a status outside 200..299 gives
// "unexpected status <code and reason>"; the body is read with
// readLimitedBody and kMaxBodyBytes. `url` is sent as given; it is also the
// final URL when the response names none.
Result<Download> downloadWith(const Context& ctx, const httpx::Client& client, std::string_view url,
                                     std::string_view accept);

// downloadWith and the feed "Accept" header.
Result<Download> download(const Context& ctx, const httpx::Client& client, std::string_view url);

// The parsed items of one source, in the parser's order. Types "rss", "xml"
// and "atom" accept any feed document; "html" reads the body as a web page;
// any other type takes a feed when the body is one, else a web page. A
// body that fits no allowed reading fails with "<ErrNotFeed>: <source URL>"
// (Is(err, ErrNotFeed()) holds). With no client, defaultClient() is used.
Result<std::vector<feedparse::ParsedItem>> FetchSource(const Context& ctx, const httpx::Client* client,
                                                   const config::Source& source);

// The not-a-feed error for a URL: "<ErrNotFeed>: <url>", wrapping ErrNotFeed.
Error notFeedError(std::string_view url);

}  // namespace tarvo::ingest
