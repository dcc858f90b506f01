#include "ingest/internal.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "database/database.hpp"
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
// lasts; once it was cancelled, the caller's `afterCancel`, else one that
// cannot end, so the store is still optimised.
Context optimizeContext(const Context& ctx, const std::optional<Context>& afterCancel) {
  if (!ctx.Done()) return ctx;
  return afterCancel ? *afterCancel : Context::Background();
}

// The closing optimisation. When its context ended before or during it, it
// was dropped on purpose (an interrupted ANALYZE rolls back): not logged.
void optimizeAtEnd(const Context& ctx, const std::optional<Context>& afterCancel, database::DB& db,
                   std::string_view what) {
  const Context octx = optimizeContext(ctx, afterCancel);
  if (octx.Done()) return;
  if (auto st = database::Optimize(octx, db); !st && !octx.Done()) {
    logLine(fmt::format("tarvo: {}: {}", what, st.error().message()));
  }
}

// The store writes after a download, in this order: with items, the fetch
// state with no error, the items, then the fetch state with the errors so
// far; after a failed download only the last.
template <class Record, class Insert>
void storeOutcome(fetchrun::Result& r, bool withItems, const Record& record, const Insert& insert) {
  if (withItems) {
    if (auto st = record(""); !st) addResultError(r, Wrap("record fetch state", st.error()));
    if (auto n = insert(); !n) {
      addResultError(r, Wrap("insert items", n.error()));
    } else {
      r.Inserted = *n;
    }
  }
  if (auto st = record(r.Error); !st) addResultError(r, Wrap("record fetch state", st.error()));
}

// At most this many sources share one write transaction, and no source
// joins a group that began this long ago, so that finish events and new
// items follow their downloads promptly.
constexpr std::size_t kGroupSources = 64;
constexpr auto kGroupTime = std::chrono::milliseconds(150);
// Once no source waits, the group waits this long for another before it
// commits: the sources of one batch are staged in little time and stored
// by its commit, so sources whose downloads end together would otherwise
// each get a commit (and a full-text segment) of their own.
constexpr auto kGroupGap = std::chrono::milliseconds(10);

// The store writes of one source whose download is over: its rename (left
// to the writer, so that a worker never waits for the connection while a
// batch holds it), the download's failure, and the writes of storeOutcome.
struct WriteJob {
  const config::Source* src = nullptr;
  int k = 0;           // the source's place in its worker's list
  bool writes = true;  // false: the rename alone, for a download cut off by the end of the context
  std::optional<tarvo::Error> downloadError;
  std::optional<database::PreparedItems> items;  // none after a failed download
  fetchrun::Result result;  // as it stands before the writes; with their outcome once done
  enum class State { Queued, Done, HandedBack } state = State::Queued;
  bool finishSent = false;  // by the writer, once the job was stored
};

// A job's writes in their order, through the given store calls; their
// outcome goes to r.
template <class Rename, class Record, class Insert>
void jobWrites(const WriteJob& job, fetchrun::Result& r, const Rename& rename, const Record& record,
               const Insert& insert) {
  if (auto st = rename(); !st) addResultError(r, Wrap("rename feed", st.error()));
  if (!job.writes) return;
  if (job.downloadError) addResultError(r, *job.downloadError);
  storeOutcome(r, job.items.has_value(), record, insert);
}

// Lets the workers of a parallel run share write transactions. A worker
// hands its source's writes over and goes on with its next download; it
// collects the outcome later (done, wait). The writer's own thread writes
// the waiting sources' writes, each exactly as a source alone does them, in
// one WriteBatch, committed once no finished source waits any more or at
// the bounds above, so that the sources finished during one commit share
// the next. (One thread for all store writes also keeps SQLite's
// allocations in one heap arena.) The batch's new items are stored by its
// commit, all sources' together; a checkpointer writes the log back
// meanwhile. When the batch cannot begin, or fails as a whole, nothing of
// it is stored and each of its sources is handed back to be written alone;
// so is every source when the thread cannot be started.
//
// A stored source's finish event is sent by the writer (onStored, called
// before the worker can see the job done), so a finished source counts at
// once, not when its worker's next download is over.
class GroupWriter {
 public:
  using StoredFunc = std::function<void(const WriteJob&)>;
  GroupWriter(const Context& ctx, database::DB& db, const rules::Rules* rules, StoredFunc onStored = nullptr)
      : ctx_(ctx), db_(db), rules_(rules), onStored_(std::move(onStored)), checkpointer_(db) {
    try {
      thread_ = std::jthread([this] { loop(); });
    } catch (const std::system_error&) {
    }
  }
  // Ends the thread once every handed-over source is written.
  ~GroupWriter() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    work_.notify_one();
  }

  // Queues the job's writes; false when there is no writer thread (the job
  // is then the caller's to write).
  bool submit(WriteJob& job) {
    if (!thread_.joinable()) return false;
    std::lock_guard lock(mu_);
    queue_.push_back(&job);
    work_.notify_one();
    return true;
  }
  // Whether the job is written or handed back.
  bool done(const WriteJob& job) {
    std::lock_guard lock(mu_);
    return job.state != WriteJob::State::Queued;
  }
  void wait(const WriteJob& job) {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return job.state != WriteJob::State::Queued; });
  }

 private:
  using Clock = std::chrono::steady_clock;

  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      lock.unlock();
      writeGroup();
      lock.lock();
      done_.notify_all();
    }
  }

  void writeGroup() {
    std::vector<WriteJob*> group;
    std::deque<fetchrun::Result> results;  // the group's outcomes, stable while the group grows
    bool stored = false;
    try {
      auto batch = database::WriteBatch::Begin(ctx_, db_, &checkpointer_);
      if (batch) {
        const auto start = Clock::now();
        for (;;) {
          WriteJob* job;
          {
            std::unique_lock lock(mu_);
            if (queue_.empty() && !group.empty() && !stopping_) {
              const auto left = kGroupTime - (Clock::now() - start);
              if (left > Clock::duration::zero()) {
                work_.wait_for(lock, std::min<Clock::duration>(kGroupGap, left),
                               [&] { return !queue_.empty() || stopping_; });
              }
            }
            if (queue_.empty() || group.size() >= kGroupSources ||
                (!group.empty() && Clock::now() - start >= kGroupTime)) {
              break;
            }
            job = queue_.front();
            queue_.pop_front();
            group.push_back(job);
          }
          // Written on a copy, so that a job handed back starts afresh.
          fetchrun::Result& r = results.emplace_back(job->result);
          const config::Source& src = *job->src;
          jobWrites(
              *job, r, [&] { return batch->RenameFeed(src.ID, src.Name); },
              [&](std::string_view lastError) { return batch->RecordFetch(src.ID, src.Name, src.URL, lastError); },
              [&] { return batch->InsertItems(*job->items, rules_); });
          if (!batch->Open()) break;
        }
        stored = batch->Open() && batch->Commit().has_value();
      }
    } catch (...) {
      stored = false;  // the batch was rolled back; its sources are written alone
    }
    std::lock_guard lock(mu_);
    if (group.empty()) {
      // Not begun: every waiting source is written alone.
      group.assign(queue_.begin(), queue_.end());
      queue_.clear();
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (stored) {
        WriteJob& job = *group[i];
        job.result = std::move(results[i]);
        if (onStored_ && job.writes) {
          try {
            onStored_(job);
            job.finishSent = true;
          } catch (...) {
            // Its worker sends it, and records the callback's failure.
          }
        }
        job.state = WriteJob::State::Done;
      } else {
        group[i]->state = WriteJob::State::HandedBack;
      }
    }
  }

  const Context& ctx_;
  database::DB& db_;
  const rules::Rules* rules_;
  const StoredFunc onStored_;
  // The log is written back beside the writer, not inside its commits.
  database::LogCheckpointer checkpointer_;
  std::mutex mu_;  // guards queue_, stopping_ and the jobs' state
  std::condition_variable work_;  // a source waits, or the run ends
  std::condition_variable done_;  // a group was written
  std::deque<WriteJob*> queue_;
  bool stopping_ = false;
  std::jthread thread_;  // last: ends before the members it uses
};

// A job's writes on the store's own calls, each its own transaction: a
// source written alone.
void writeAlone(const Context& ctx, database::DB& db, const rules::Rules* rules, WriteJob& job) {
  const config::Source& src = *job.src;
  jobWrites(
      job, job.result, [&] { return database::RenameFeed(ctx, db, src.ID, src.Name); },
      [&](std::string_view lastError) {
        return database::RecordFetch(ctx, db, src.ID, src.Name, src.URL, lastError);
      },
      [&] { return database::InsertItemsWithGroupsWithRules(ctx, db, job.items->Items(), rules); });
}

// What a download gave: its failure, or the items built from it.
struct Downloaded {
  std::optional<tarvo::Error> error;
  std::int64_t fetched = 0;
  std::optional<std::vector<database::FeedItemWithGroups>> items;
};

// Downloads and parses one enabled source and builds its items; false when
// the download was cut off by the end of the context.
bool downloadOne(const Context& ctx, const httpx::Client& client, const rules::Rules* rules,
                 const DocumentFunc& onDocument, const config::Source& src, Downloaded& out) {
  Result<std::vector<feedparse::ParsedItem>> parsed = [&]() -> Result<std::vector<feedparse::ParsedItem>> {
    auto d = download(ctx, client, src.URL);
    if (onDocument && (d || !ctx.Done())) onDocument(src, d ? &*d : nullptr);
    if (!d) return Fail(d.error());
    return ParseSource(ctx, src, *d);
  }();
  if (!parsed) {
    if (ctx.Done()) return false;
    out.error = parsed.error();
    return true;
  }

  out.fetched = static_cast<std::int64_t>(parsed->size());
  const std::string fetchedAt = dateutil::FormatRFC3339(dateutil::Now());
  std::vector<database::FeedItemWithGroups> items;
  items.reserve(parsed->size());
  for (feedparse::ParsedItem& p : *parsed) {
    database::FeedItemWithGroups& built = items.emplace_back();
    built.GroupKeys = matchingGroups(rules, p);
    database::FeedItem& it = built.Item;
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
  out.items = std::move(items);
  return true;
}

// Everything one enabled source does after its start event, on its own
// (the sequential run). False when the download was cut off by the end of
// the context: the source then has no result.
bool fetchOne(const Context& ctx, database::DB& db, const httpx::Client& client, const rules::Rules* rules,
              const DocumentFunc& onDocument, const config::Source& src, fetchrun::Result& r) {
  if (auto st = database::RenameFeed(ctx, db, src.ID, src.Name); !st) {
    addResultError(r, Wrap("rename feed", st.error()));
  }
  Downloaded d;
  if (!downloadOne(ctx, client, rules, onDocument, src, d)) return false;
  if (d.error) addResultError(r, *d.error);
  r.Fetched = d.fetched;
  storeOutcome(
      r, d.items.has_value(),
      [&](std::string_view lastError) {
        return database::RecordFetch(ctx, db, src.ID, src.Name, src.URL, lastError);
      },
      [&] { return database::InsertItemsWithGroupsWithRules(ctx, db, *d.items, rules); });
  return true;
}

// The per-source loop; with a group writer, the store writes of finished
// sources share transactions with those of other workers.
FetchOutcome runLoop(const Context& ctx, database::DB& db, const std::vector<config::Source>& sources,
                     const httpx::Client* client, const std::shared_ptr<const rules::Rules>& rules,
                     const ProgressFunc& progress, bool optimize, GroupWriter* writer,
                     const DocumentFunc& onDocument, const std::optional<Context>& afterCancel = std::nullopt);

}  // namespace

void addResultError(fetchrun::Result& result, const std::optional<tarvo::Error>& err) {
  if (!err) return;
  if (result.Error.empty()) {
    result.Error = err->message();
  } else {
    result.Error += "; ";
    result.Error += err->message();
  }
}

std::vector<std::string> matchingGroups(const rules::Rules* rules, const feedparse::ParsedItem& item) {
  std::vector<std::string> keys;
  if (rules == nullptr) return keys;
  for (rules::Match& m : rules->Evaluate(rules::Item{item.Title, item.Description, item.Content})) {
    keys.push_back(std::move(m.Key));
  }
  return keys;
}

FetchOutcome fetchInTurn(const Context& ctx, database::DB& db, const std::vector<config::Source>& sources,
                         const httpx::Client* client, const std::shared_ptr<const rules::Rules>& rules,
                         const ProgressFunc& progress, bool optimize, const DocumentFunc& onDocument,
                         const std::optional<Context>& afterCancel) {
  return runLoop(ctx, db, sources, client, rules, progress, optimize, nullptr, onDocument, afterCancel);
}

namespace {

void sendEvent(const ProgressFunc& progress, int k, int total, const config::Source& src, bool finished,
               const fetchrun::Result& result) {
  if (!progress) return;
  FetchProgress ev;
  ev.Index = k;
  ev.Total = total;
  ev.Source = src;
  if (finished) ev.Result = result;
  ev.Finished = finished;
  progress(ev);
}

// A source of a worker whose writes may still be with the group writer.
struct PendingSource {
  int k = 0;
  const config::Source* src = nullptr;
  fetchrun::Result result;          // final unless job
  std::unique_ptr<WriteJob> job;    // the writes handed over, if any
};

// Sources whose writes a worker has handed over and not collected yet are
// at most this many: their items wait in memory.
constexpr std::size_t kPendingSources = 8;

FetchOutcome runLoop(const Context& ctx, database::DB& db, const std::vector<config::Source>& sources,
                     const httpx::Client* client, const std::shared_ptr<const rules::Rules>& rules,
                     const ProgressFunc& progress, bool optimize, GroupWriter* writer,
                     const DocumentFunc& onDocument, const std::optional<Context>& afterCancel) {
  std::optional<httpx::Client> own;
  if (client == nullptr) client = &own.emplace(defaultClient());
  const int total = static_cast<int>(sources.size());

  FetchOutcome out;
  out.Results.reserve(sources.size());
  // In list order; a source's result is appended and its finish event sent
  // once it and every source before it are done.
  std::deque<PendingSource> pending;
  auto settle = [&](PendingSource& p) {
    try {
      if (p.job) {
        if (p.job->state != WriteJob::State::Done) writeAlone(ctx, db, rules.get(), *p.job);
        if (!p.job->writes) return;  // a cut-off download: no result
        p.result = std::move(p.job->result);
      }
    } catch (...) {
      addResultError(p.result, exceptionError(std::current_exception()));
    }
    out.Results.push_back(std::move(p.result));
    if (p.job && p.job->finishSent) return;
    try {
      sendEvent(progress, p.k, total, *p.src, true, out.Results.back());
    } catch (...) {
      addResultError(out.Results.back(), exceptionError(std::current_exception()));
    }
  };
  // Settles the sources at the front whose writes are done; all of them
  // when wait.
  auto collect = [&](bool wait) {
    while (!pending.empty()) {
      PendingSource& p = pending.front();
      if (p.job && p.job->state == WriteJob::State::Queued) {
        if (!wait && !writer->done(*p.job)) return;
        writer->wait(*p.job);
      }
      settle(p);
      pending.pop_front();
    }
  };
  auto jobsPending = [&] {
    return static_cast<std::size_t>(std::ranges::count_if(pending, [](const PendingSource& p) { return p.job != nullptr; }));
  };

  for (int k = 1; k <= total; ++k) {
    collect(false);
    while (jobsPending() >= kPendingSources) {
      const PendingSource& front = pending.front();
      if (front.job) writer->wait(*front.job);
      collect(false);
    }
    if (auto e = ctx.Err()) {
      collect(true);
      out.Err = std::move(e);
      return out;
    }
    const config::Source& src = sources[static_cast<std::size_t>(k - 1)];
    PendingSource p;
    p.k = k;
    p.src = &src;
    fetchrun::Result& r = p.result;
    r.FeedID = src.ID;
    r.Name = src.Name;
    r.URL = src.URL;
    r.Type = src.Type;

    bool cutOff = false;
    try {
      sendEvent(progress, k, total, src, false, r);
      if (src.IsEnabled()) {
        if (writer == nullptr) {
          cutOff = !fetchOne(ctx, db, *client, rules.get(), onDocument, src, r);
        } else {
          Downloaded d;
          auto job = std::make_unique<WriteJob>();
          job->src = &src;
          job->k = k;
          if (!downloadOne(ctx, *client, rules.get(), onDocument, src, d)) {
            // The rename still happens, as it would have before the download.
            cutOff = true;
            job->writes = false;
          } else {
            job->downloadError = std::move(d.error);
            r.Fetched = d.fetched;
            // The derived texts are computed here, beside the other
            // downloads, not by the one writer.
            if (d.items) job->items.emplace(std::move(*d.items), rules != nullptr);
          }
          job->result = r;
          p.job = std::move(job);
          if (!writer->submit(*p.job)) p.job->state = WriteJob::State::HandedBack;
        }
      }
    } catch (...) {
      // An exception (the caller's callback, memory) becomes this source's
      // failure; the run goes on.
      const tarvo::Error e = exceptionError(std::current_exception());
      if (p.job && p.job->state == WriteJob::State::Queued) writer->wait(*p.job);
      p.job.reset();
      addResultError(r, e);
      cutOff = false;
    }
    if (cutOff && !p.job) {
      collect(true);
      out.Err = ctx.Err();
      return out;
    }
    pending.push_back(std::move(p));
    if (cutOff) {
      collect(true);
      out.Err = ctx.Err();
      return out;
    }
  }
  collect(true);

  if (optimize) optimizeAtEnd(ctx, afterCancel, db, "optimize database after fetch");
  out.Err = ctx.Err();
  return out;
}

}  // namespace

FetchOutcome FetchAllWithProgress(const Context& ctx, database::DB& db, const std::vector<config::Source>& sources,
                                  const httpx::Client* client, const std::shared_ptr<const rules::Rules>& rules,
                                  const ProgressFunc& progress, const DocumentFunc& onDocument) {
  return fetchInTurn(ctx, db, sources, client, rules, progress, true, onDocument);
}

FetchOutcome FetchAllParallelWithProgress(const Context& ctx, database::DB& db,
                                          const std::vector<config::Source>& sources, const httpx::Client* client,
                                          const std::shared_ptr<const rules::Rules>& rules, int parallel,
                                          const ProgressFunc& progress, const DocumentFunc& onDocument,
                                          const std::optional<Context>& afterCancel) {
  const std::size_t workers = std::min(static_cast<std::size_t>(std::max(parallel, 1)), sources.size());
  if (workers < 2) return fetchInTurn(ctx, db, sources, client, rules, progress, true, onDocument, afterCancel);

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
  // Ended before the closing optimisation, so that its checkpointer is not
  // copying the log while the optimisation's own checkpoint truncates it.
  std::optional<GroupWriter> writer(std::in_place, ctx, db, rules.get(), [&](const WriteJob& job) {
    sendEvent(wrapper, job.k, total, *job.src, true, job.result);
  });

  auto work = [&](std::size_t w) {
    // The loop turns each source's exceptions into its error; this is the
    // last guard so that nothing leaves a worker.
    try {
      slots[w] = runLoop(ctx, db, shares[w], client, rules, wrapper, false, &*writer, onDocument);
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
  writer.reset();

  optimizeAtEnd(ctx, afterCancel, db, "optimize database after parallel fetch");

  std::map<std::int64_t, fetchrun::Result> byID;
  for (FetchOutcome& slot : slots) {
    for (fetchrun::Result& r : slot.Results) byID.insert_or_assign(r.FeedID, std::move(r));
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
