#include "ingest/run.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "database/feeds.hpp"
#include "database/insert.hpp"
#include "database/prune.hpp"
#include "dateutil/dateutil.hpp"

namespace tarvo::ingest {

namespace {

// The failure an exception stands for, so that none leaves a run.
tarvo::Error exceptionError(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return tarvo::Error(fmt::format("internal error: {}", ex.what()));
  } catch (...) {
    return tarvo::Error("internal error");
  }
}

// The context the closing optimisation runs under: the run's own while it
// lasts; once it was cancelled, one that cannot be, so the store is still
// optimised.
Context optimizeContext(const Context& ctx) { return ctx.Done() ? Context::Background() : ctx; }

// Everything one enabled source does after its start event. False when the
// download was cut off by the end of the context: the source then has no
// result.
bool fetchOne(const Context& ctx, database::DB& db, const httpx::Client& client, const rules::Rules* rules,
              const config::Source& src, ingest::Result& r) {
  if (auto st = database::RenameFeed(ctx, db, src.ID, src.Name); !st) {
    addResultError(r, Wrap("rename feed", st.error()));
  }
  auto parsed = FetchSource(ctx, &client, src);
  if (!parsed) {
    if (ctx.Done()) return false;
    addResultError(r, parsed.error());
    if (auto st = database::RecordFetch(ctx, db, src.ID, src.Name, src.URL, r.Error); !st) {
      addResultError(r, Wrap("record fetch state", st.error()));
    }
    return true;
  }

  r.Fetched = static_cast<std::int64_t>(parsed->size());
  const std::string fetchedAt = dateutil::FormatRFC3339(dateutil::Now());
  std::vector<database::FeedItemWithGroups> items;
  items.reserve(parsed->size());
  for (ParsedItem& p : *parsed) {
    database::FeedItemWithGroups& out = items.emplace_back();
    out.GroupKeys = matchingGroups(rules, p);
    database::FeedItem& it = out.Item;
    it.FeedID = src.ID;
    it.FeedTitle = src.Name;
    it.GUID = std::move(p.GUID);
    it.Title = std::move(p.Title);
    it.Link = std::move(p.Link);
    it.Description = std::move(p.Description);
    it.Content = std::move(p.Content);
    it.ImageURL = std::move(p.ImageURL);
    it.PublishedAt = std::move(p.PublishedAt);
    it.FetchedAt = fetchedAt;
  }

  if (auto st = database::RecordFetch(ctx, db, src.ID, src.Name, src.URL, ""); !st) {
    addResultError(r, Wrap("record fetch state", st.error()));
  }
  if (auto n = database::InsertItemsWithGroupsWithRules(ctx, db, items, rules); !n) {
    addResultError(r, Wrap("insert items", n.error()));
  } else {
    r.Inserted = *n;
  }
  if (auto st = database::RecordFetch(ctx, db, src.ID, src.Name, src.URL, r.Error); !st) {
    addResultError(r, Wrap("record fetch state", st.error()));
  }
  return true;
}

}  // namespace

void addResultError(ingest::Result& result, const std::optional<tarvo::Error>& err) {
  if (!err) return;
  if (result.Error.empty()) {
    result.Error = err->message();
  } else {
    result.Error += "; ";
    result.Error += err->message();
  }
}

std::vector<std::string> matchingGroups(const rules::Rules* rules, const ParsedItem& item) {
  std::vector<std::string> keys;
  if (rules == nullptr) return keys;
  for (rules::Match& m : rules->Evaluate(rules::Item{item.Title, item.Description, item.Content})) {
    keys.push_back(std::move(m.Key));
  }
  return keys;
}

FetchOutcome fetchAllWithProgress(const Context& ctx, database::DB& db, const std::vector<config::Source>& sources,
                                  const httpx::Client* client, const std::shared_ptr<const rules::Rules>& rules,
                                  const ProgressFunc& progress, bool optimize) {
  std::optional<httpx::Client> own;
  if (client == nullptr) client = &own.emplace(defaultClient());
  const int total = static_cast<int>(sources.size());

  FetchOutcome out;
  out.Results.reserve(sources.size());
  for (int k = 1; k <= total; ++k) {
    if (auto e = ctx.Err()) {
      out.Err = std::move(e);
      return out;
    }
    const config::Source& src = sources[static_cast<std::size_t>(k - 1)];
    ingest::Result r;
    r.FeedID = src.ID;
    r.Name = src.Name;
    r.URL = src.URL;
    r.Type = src.Type;

    auto event = [&](bool finished, const ingest::Result& result) {
      if (!progress) return;
      FetchProgress ev;
      ev.Index = k;
      ev.Total = total;
      ev.Source = src;
      if (finished) ev.Result = result;
      ev.Finished = finished;
      progress(ev);
    };

    bool appended = false, finishSent = false;
    try {
      event(false, r);
      if (src.IsEnabled() && !fetchOne(ctx, db, *client, rules.get(), src, r)) {
        out.Err = ctx.Err();
        return out;
      }
      out.Results.push_back(r);
      appended = true;
      finishSent = true;
      event(true, out.Results.back());
    } catch (...) {
      // An exception (the caller's callback, memory) becomes this source's
      // failure; the run goes on.
      const tarvo::Error e = exceptionError(std::current_exception());
      if (!appended) {
        addResultError(r, e);
        out.Results.push_back(r);
      } else {
        addResultError(out.Results.back(), e);
      }
      if (!finishSent) {
        try {
          event(true, out.Results.back());
        } catch (...) {
        }
      }
    }
  }

  if (optimize) {
    if (auto st = database::Optimize(optimizeContext(ctx), db); !st) {
      logLine("tarvo: optimize database after fetch: " + st.error().message());
    }
  }
  out.Err = ctx.Err();
  return out;
}

FetchOutcome FetchAllWithProgress(const Context& ctx, database::DB& db, const std::vector<config::Source>& sources,
                                  const httpx::Client* client, const std::shared_ptr<const rules::Rules>& rules,
                                  const ProgressFunc& progress) {
  return fetchAllWithProgress(ctx, db, sources, client, rules, progress, true);
}

FetchOutcome FetchAllParallelWithProgress(const Context& ctx, database::DB& db,
                                          const std::vector<config::Source>& sources, const httpx::Client* client,
                                          const std::shared_ptr<const rules::Rules>& rules, int parallel,
                                          const ProgressFunc& progress) {
  const std::size_t workers = std::min(static_cast<std::size_t>(std::max(parallel, 1)), sources.size());
  if (workers < 2) return fetchAllWithProgress(ctx, db, sources, client, rules, progress, true);

  std::optional<httpx::Client> own;
  if (client == nullptr) client = &own.emplace(defaultClient());

  std::map<std::int64_t, std::size_t> position;
  for (std::size_t i = 0; i < sources.size(); ++i) position.emplace(sources[i].ID, i);

  // Fixed before the start: source k goes to worker k modulo the count.
  std::vector<std::vector<config::Source>> shares(workers);
  for (std::size_t i = 0; i < sources.size(); ++i) shares[i % workers].push_back(sources[i]);

  const int total = static_cast<int>(sources.size());
  std::mutex mu;  // guards finished, runErr and every call of `progress`
  int finished = 0;
  std::optional<tarvo::Error> runErr;
  std::vector<FetchOutcome> slots(workers);

  const ProgressFunc wrapper = [&](const FetchProgress& ev) {
    std::lock_guard lock(mu);
    if (ev.Finished) ++finished;
    if (!progress) return;
    FetchProgress out;
    auto it = position.find(ev.Source.ID);
    out.Index = it != position.end() ? static_cast<int>(it->second) + 1 : ev.Index;
    out.Completed = finished;
    out.CompletedSet = true;
    out.Total = total;
    out.Source = ev.Source;
    out.Result = ev.Result;
    out.Finished = ev.Finished;
    progress(out);
  };

  auto work = [&](std::size_t w) {
    // The loop turns each source's exceptions into its error; this is the
    // last guard so that nothing leaves a worker.
    try {
      slots[w] = fetchAllWithProgress(ctx, db, shares[w], client, rules, wrapper, false);
    } catch (...) {
      slots[w].Err = exceptionError(std::current_exception());
    }
    if (slots[w].Err) {
      std::lock_guard lock(mu);
      if (!runErr) runErr = slots[w].Err;
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      if (shares[w].empty()) continue;
      try {
        threads.emplace_back(work, w);
      } catch (const std::system_error&) {
        work(w);  // no thread to be had: this share runs here
      }
    }
  }  // the workers are joined here

  if (auto st = database::Optimize(optimizeContext(ctx), db); !st) {
    logLine("tarvo: optimize database after parallel fetch: " + st.error().message());
  }

  std::map<std::int64_t, ingest::Result> byID;
  for (FetchOutcome& slot : slots) {
    for (ingest::Result& r : slot.Results) byID.insert_or_assign(r.FeedID, std::move(r));
  }
  FetchOutcome out;
  out.Results.reserve(byID.size());
  for (const config::Source& src : sources) {
    if (auto it = byID.find(src.ID); it != byID.end()) out.Results.push_back(it->second);
  }
  out.Err = std::move(runErr);
  return out;
}

}  // namespace tarvo::ingest
