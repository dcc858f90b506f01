// The steps of fetching, probing, discovery and fetch runs, shared by
// ingest's own files and tests; other modules include ingest/ingest.hpp.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "ingest/ingest.hpp"

namespace tarvo::ingest {

// ---- Downloads (fetch.cpp)

// A body handed over in pieces: the stream calls `consume` with each piece
// in order until the body ends or `consume` returns false, and returns its
// read error.
using ByteStream = std::function<Status(const std::function<bool(std::string_view)>& consume)>;

// The whole stream, read through a limit of one byte more than `limit`:
// "response larger than <limit> bytes" when more came; a read error is
// returned unchanged.
Result<std::string> readLimitedBody(const ByteStream& stream, std::size_t limit);

// GET with `accept` as "Accept"; a status outside 200..299 gives
// "unexpected status <code and reason>"; the body is read with
// readLimitedBody and kMaxBodyBytes. `url` is sent as given; it is also the
// final URL when the response names none.
Result<Download> downloadWith(const Context& ctx, const httpx::Client& client, std::string_view url,
                              std::string_view accept);

// The not-a-feed error for a URL: "<ErrNotFeed>: <url>", wrapping ErrNotFeed.
Error notFeedError(std::string_view url);

// ---- Feed recognition and video pages (feedvalidate.cpp)

// Feed recognition reads at most this many XML tokens.
inline constexpr std::size_t kMaxFeedRecognitionTokens = 100000;

// The channel feed suggested for a video-site page and whether `url` is one.
struct VideoPage {
  bool isVideoPage = false;
  std::string suggestedFeedURL;
};
VideoPage youtubeVideoSuggestion(std::string_view url, std::string_view body);

// Whether the (lower-case, "www."-less) host and path name a video,
// playlist, short, live stream, embed or clip.
bool isYouTubeVideoPath(std::string_view host, std::string_view path);

// Trimmed, lower-cased, every trailing "/" removed.
std::string normalizeNamespace(std::string_view ns);
// These take namespaces in normalised form.
bool isAtomFeedNamespace(std::string_view ns);
bool isRDFFeedNamespace(std::string_view ns);
bool isRSSFeedNamespace(std::string_view ns);
bool isRSS1Namespace(std::string_view ns);

// ---- Discovery (discover.cpp)

// The "Accept" header of the page request.
inline constexpr std::string_view kPageAccept =
    "text/html,application/xhtml+xml,application/xml,application/rss+xml,application/atom+xml;q=0.9,*/*;q=0.8";

// At most this many feeds are collected from one page.
inline constexpr std::size_t kMaxDiscoveredFeeds = 50;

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

// ---- Fetch runs (run.cpp)

// The per-source loop both runs share; `optimize` says whether the store is
// optimised at its end (not when it was cancelled before its last source;
// after a later cancellation under `afterCancel` as for the parallel run).
FetchOutcome fetchInTurn(const Context& ctx, database::DB& db, const std::vector<config::Source>& sources,
                         const httpx::Client* client, const std::shared_ptr<const rules::Rules>& rules,
                         const ProgressFunc& progress, bool optimize, const DocumentFunc& onDocument = {},
                         const std::optional<Context>& afterCancel = std::nullopt);

// Appends the error's message to result.Error, "; " between failures.
void addResultError(fetchrun::Result& result, const std::optional<tarvo::Error>& err);

}  // namespace tarvo::ingest
