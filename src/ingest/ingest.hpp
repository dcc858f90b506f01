// Ingestion over the network: probing a URL for a feed, discovering the
// feeds a page offers, fetching one source, and fetch runs that fetch every
// enabled source of a list, match its items against the filter rules and
// store them. Parsing itself is feedparse's. No state of its own: any
// number of workers may fetch at once with one shared client.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"
#include "feedparse/feedparse.hpp"
#include "httpx/httpx.hpp"
#include "rules/rules.hpp"

namespace tarvo::ingest {

// ---- Downloads and one source

// The "Accept" header of feed downloads.
inline constexpr std::string_view kFeedAccept =
    "application/rss+xml, application/atom+xml, application/xml, text/xml;q=0.9, text/html;q=0.8, */*;q=0.7";

// The largest body of a feed, page, probe or discovery download.
inline constexpr std::size_t kMaxBodyBytes = 15 * 1024 * 1024;

// The time-out of the client used when a caller gives none.
inline constexpr std::chrono::seconds kDefaultFetchTimeout{25};

// SafeClient with kDefaultFetchTimeout and DefaultUserAgent.
httpx::Client defaultClient();

// One answer: its body, read through kMaxBodyBytes.
struct Download {
  std::string Body;
  std::string ContentType;  // the "Content-Type" value, empty when absent
  std::string FinalURL;     // the URL that produced the response (after redirects)
};

// GET with kFeedAccept as "Accept"; a status outside 200..299 gives
// "unexpected status <code and reason>"; a body above kMaxBodyBytes
// "response larger than <limit> bytes". `url` is sent as given; it is also
// the final URL when the response names none. A fetch run's first step.
Result<Download> download(const Context& ctx, const httpx::Client& client, std::string_view url);

// The parsed items of one source, in the parser's order. Types "rss", "xml"
// and "atom" accept any feed document; "html" reads the body as a web page;
// any other type takes a feed when the body is one, else a web page. A
// body that fits no allowed reading fails with "<ErrNotFeed>: <source URL>"
// (Is(err, ErrNotFeed()) holds). With no client, defaultClient() is used.
Result<std::vector<feedparse::ParsedItem>> FetchSource(const Context& ctx, const httpx::Client* client,
                                                       const config::Source& source);
// The parsing half of FetchSource: the items of a body downloaded for the
// source. A page's parse stops when the context ends.
Result<std::vector<feedparse::ParsedItem>> ParseSource(const Context& ctx, const config::Source& source,
                                                       const Download& d);

// ---- Probing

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

// The feed's title (possibly empty) when the URL serves a feed document
// that parses. A video-site page gives the YouTubeVideoError; any other
// body "<ErrNotFeed>: <url>". With no client, defaultClient() is used.
Result<std::string> ProbeFeed(const Context& ctx, const httpx::Client* client, std::string_view url);

// Whether a body prepared by prepareXMLBody is an RSS, RDF or Atom document,
// judged by its root element and, for RSS and RDF, the first channel (or RDF
// item) in a known namespace. Reads only as far as it must.
bool isFeedDocument(std::string_view body);

// ---- Discovery

// One feed offered by a page.
struct DiscoveredFeed {
  std::string URL;    // absolute http(s)
  std::string Title;  // never empty: the feed's or link's title, else the URL

  friend bool operator==(const DiscoveredFeed&, const DiscoveredFeed&) = default;
};

// The feeds of the page at `pageURL` (trimmed) in document order, each URL
// once with its first title: the page itself when it is a feed document;
// else the YouTubeVideoError for a video-site page; else feed links and
// anchors that look like feeds. Errors also: "unexpected status ...",
// "response larger than ... bytes", the feed parser's error,
// "parse page html: ...", "parse page url: ..." and
// "no RSS/Atom/XML feed links found". With no client, defaultClient().
Result<std::vector<DiscoveredFeed>> DiscoverFeeds(const Context& ctx, const httpx::Client* client,
                                                  std::string_view pageURL);

// ---- Fetch runs
//
// Every enabled source of a list fetched, its items matched
// against the filter rules and stored, with one Result per source and
// optional progress events. A failing source never stops a run; only the
// end of the context does.

// The outcome of one source. In a namespace of its own, so that it does not
// hide tarvo::Result inside namespace ingest.
namespace fetchrun {
struct Result {
  std::int64_t FeedID = 0;  // the source's ID
  std::string Name;
  std::string URL;   // as configured
  std::string Type;  // as configured
  std::int64_t Fetched = 0;   // items the download returned
  std::int64_t Inserted = 0;  // new items the store reported
  std::string Error;          // every failure of the source in order, joined by "; "

  friend bool operator==(const Result&, const Result&) = default;
};
}  // namespace fetchrun

// One progress event: a source starts (Finished false) or is done.
struct FetchProgress {
  int Index = 0;              // 1-based position of the source in the caller's list
  int Completed = 0;          // sources finished so far, this one included; only when CompletedSet
  bool CompletedSet = false;  // true in a parallel run
  int Total = 0;              // length of the caller's list
  config::Source Source;
  fetchrun::Result Result;  // the final result in finish events; empty in start events
  bool Finished = false;
};

using ProgressFunc = std::function<void(const FetchProgress&)>;

// Called on the worker's thread right after a source's download, before
// its body is parsed and stored, with what came (nullptr when the download
// failed; not called when the context ended). Lets a caller read more from
// a body the run has anyway, such as the site it names. Calls of different
// workers may overlap.
using DocumentFunc = std::function<void(const config::Source&, const Download*)>;

// Results in the caller's order, and the context's error when the run was
// cut short (then only the sources finished before it have a result).
struct FetchOutcome {
  std::vector<fetchrun::Result> Results;
  std::optional<tarvo::Error> Err;
};

// The parallel run: the sources are split before the start over up to
// `parallel` workers (source k to worker k modulo the worker count), each
// a thread running the per-source loop over its share. Progress events
// arrive under one mutex on the workers' threads (a finish event on the
// store writer's, as soon as the source's writes are committed), with
// CompletedSet and Index in the caller's list. The store is optimised once after all workers
// ended, also after a cancellation; after one it runs under `afterCancel`
// when given (a caller that is shutting down passes its ended context and
// the optimisation is dropped), else under a context that cannot end.
// Fewer than two workers: the sequential run on the caller's thread. With
// no client, defaultClient(); with no rules, no filter keys.
FetchOutcome FetchAllParallelWithProgress(const Context& ctx, database::DB& db,
                                          const std::vector<config::Source>& sources, const httpx::Client* client,
                                          const std::shared_ptr<const rules::Rules>& rules, int parallel,
                                          const ProgressFunc& progress, const DocumentFunc& onDocument = {},
                                          const std::optional<Context>& afterCancel = std::nullopt);

// The sequential run, then the store's optimisation.
FetchOutcome FetchAllWithProgress(const Context& ctx, database::DB& db, const std::vector<config::Source>& sources,
                                  const httpx::Client* client, const std::shared_ptr<const rules::Rules>& rules,
                                  const ProgressFunc& progress, const DocumentFunc& onDocument = {});

// The keys of the filters and subfilters the item matches, in the order
// Evaluate gives them; none without rules. A fetch run's matching step.
std::vector<std::string> matchingGroups(const rules::Rules* rules, const feedparse::ParsedItem& item);

}  // namespace tarvo::ingest
