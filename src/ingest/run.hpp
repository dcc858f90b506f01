// Fetch runs: every enabled source of a list fetched, its items matched
// against the filter rules and stored, with one Result per source and
// optional progress events. A failing source never stops a run; only the
// end of the context does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"
#include "httpx/client.hpp"
#include "ingest/fetch.hpp"
#include "feedparse/feedparse.hpp"
#include "rules/rules.hpp"

namespace tarvo::ingest {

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

// Results in the caller's order, and the context's error when the run was
// cut short (then only the sources finished before it have a result).
struct FetchOutcome {
  std::vector<fetchrun::Result> Results;
  std::optional<tarvo::Error> Err;
};

// The parallel run: the sources are split before the start over up to
// `parallel` workers (source k to worker k modulo the worker count), each
// a thread running the per-source loop over its share. Progress events
// arrive under one mutex on the workers' threads, with CompletedSet and
// Index in the caller's list. The store is optimised once after all workers
// ended, also after a cancellation. Fewer than two workers: the sequential
// run on the caller's thread. With no client, defaultClient(); with no
// rules, no filter keys.
FetchOutcome FetchAllParallelWithProgress(const Context& ctx, database::DB& db,
                                          const std::vector<config::Source>& sources, const httpx::Client* client,
                                          const std::shared_ptr<const rules::Rules>& rules, int parallel,
                                          const ProgressFunc& progress);

// The sequential run, then the store's optimisation.
FetchOutcome FetchAllWithProgress(const Context& ctx, database::DB& db, const std::vector<config::Source>& sources,
                                  const httpx::Client* client, const std::shared_ptr<const rules::Rules>& rules,
                                  const ProgressFunc& progress);

// The per-source loop both runs share; `optimize` says whether the store is
// optimised at its end (not when it was cancelled before its last source).
FetchOutcome fetchInTurn(const Context& ctx, database::DB& db, const std::vector<config::Source>& sources,
                                  const httpx::Client* client, const std::shared_ptr<const rules::Rules>& rules,
                                  const ProgressFunc& progress, bool optimize);

// Appends the error's message to result.Error, "; " between failures.
void addResultError(fetchrun::Result& result, const std::optional<tarvo::Error>& err);

// The keys of the filters and subfilters the item matches, in the order
// Evaluate gives them; none without rules.
std::vector<std::string> matchingGroups(const rules::Rules* rules, const feedparse::ParsedItem& item);

}  // namespace tarvo::ingest
