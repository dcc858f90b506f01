// Batch probing and planning of new sources: the probe pool, the plan of a
// batch under the sources lock, and the failure record shared with the
// OPML import.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/sources.hpp"
#include "httpx/httpx.hpp"

namespace tarvo::gui {

// The outcome of probing one address.
struct sourceProbeResult {
  std::string title;         // may be empty
  std::optional<Error> err;  // absent on success
};

// One rejected address of a batch.
struct sourceAddFailure {
  std::string URL;  // as passed in
  std::string Name;
  Error Err;
};

// Probes the addresses on at most `workers` threads (6 when 0 or less),
// each feed key once in its first written form; blocks until every probe
// ended. Returns the results by address text. An address that is not a
// valid source URL (user information included) is never requested: its
// result is the error "unesite ispravan http(s) URL". An ended context
// makes every remaining probe fail at once with its error.
std::map<std::string, sourceProbeResult> probeSourceURLs(const Context& ctx, const httpx::Client& client,
                                                         const std::vector<std::string>& urls, int workers);

// An address's probed title and error.
using sourceResolver = std::function<std::pair<std::string, std::optional<Error>>(const std::string& url)>;

struct sourcePlan {
  std::vector<config::Source> sources;  // new sources, in input order
  int64_t duplicates = 0;
  std::vector<sourceAddFailure> failures;  // in input order
};

// Plans the addresses against the document's sources: known keys count as
// duplicates, resolver errors as failures (using no ID), the others get
// names and free IDs from `next` on (below 1: NextSourceID of the sources),
// 999,999,999 wrapping to 1. When no ID is free the address fails with
// "nema slobodnih ID-jeva izvora" and planning stops. Without a resolver
// every title is empty and nothing fails a probe. `maxID` is the highest
// source ID (smaller only in tests of a full ID range).
sourcePlan planSourcesToAdd(const std::vector<config::Source>& sources, int64_t next,
                            const std::vector<std::string>& urls, std::string_view folder,
                            const sourceResolver& resolve, int64_t maxID = config::kMaxSourceID);

}  // namespace tarvo::gui
