// Whether a URL is a feed (ProbeFeed), the one test of whether a body is an
// RSS, RDF or Atom document (isFeedDocument), and the recognition of video
// pages of the video site, which are never feeds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "httpx/client.hpp"

namespace tarvo::ingest {

// The payload of the error for a video-site page. The error carrying it
// (made by AsError) wraps ErrNotFeed, so both
//   As<YouTubeVideoError>(err)   and   Is(err, ErrNotFeed())
// find it through any further wrapping.
struct YouTubeVideoError {
  std::string SuggestedFeedURL;  // the channel's feed, or empty when the page does not reveal it

  // The message.
  std::string Error() const;
  // ErrNotFeed.
  const tarvo::Error& Unwrap() const;
  // The error value carrying this payload.
  tarvo::Error AsError() const;
};

// Feed recognition reads at most this many XML tokens.
inline constexpr std::size_t kMaxFeedRecognitionTokens = 100000;

// The feed's title (possibly empty) when the URL serves a feed document
// that parses. A video-site page gives the YouTubeVideoError; any other
// body "<ErrNotFeed>: <url>". With no client, defaultClient() is used.
Result<std::string> ProbeFeed(const Context& ctx, const httpx::Client* client, std::string_view url);

// Whether a body prepared by prepareXMLBody is an RSS, RDF or Atom document,
// judged by its root element and, for RSS and RDF, the first channel (or RDF
// item) in a known namespace. Reads only as far as it must.
bool isFeedDocument(std::string_view body);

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

}  // namespace tarvo::ingest
