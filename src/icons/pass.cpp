// The icon pass: many sources, several sites at once, each site at most
// once per pass, misses remembered beside the icon files.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "icons/icons.hpp"
#include "icons/internal.hpp"

namespace tarvo::icons {

namespace {

// The longest wait of Finish.
constexpr auto kFinishLimit = std::chrono::seconds(30);

// The search for one site's icon, made for the first source that needed it;
// later sources of the site share its outcome.
struct SiteJob {
  config::Source source;
  std::optional<SiteHint> hint;     // none: the source's document is downloaded by the job
  std::set<std::string> urls;       // digests of the URLs of the site's sources in this pass
  std::optional<MissRecord> fresh;  // the site's record when it had not yet expired
  std::optional<Error> err;  // set when the search ran and failed
};

}  // namespace

struct Pass::State {
  const Context parent;
  Context ctx;
  CancelFunc cancel;
  const httpx::Client* client;
  const std::string dataDir;
  PassOptions opt;

  std::mutex mu;  // guards everything below
  std::condition_variable work;  // a job was queued, or the pass stops
  std::condition_variable idle;  // a job is done
  std::deque<std::shared_ptr<SiteJob>> queue;
  std::map<std::string, std::shared_ptr<SiteJob>> sites;  // by icon stem
  std::map<std::int64_t, std::shared_ptr<SiteJob>> bySource;
  std::set<std::int64_t> seen;  // sources already looked at
  int running = 0, waiting = 0;
  bool finished = false, stopping = false, timedOut = false;
  std::vector<std::jthread> workers;

  State(const Context& c, const httpx::Client* cl, std::string dir, PassOptions o)
      : State(c, WithCancel(c), cl, std::move(dir), std::move(o)) {}
  State(const Context& c, std::pair<Context, CancelFunc> scope, const httpx::Client* cl, std::string dir,
        PassOptions o)
      : parent(c),
        ctx(std::move(scope.first)),
        cancel(std::move(scope.second)),
        client(cl),
        dataDir(std::move(dir)),
        opt(std::move(o)) {
    opt.Workers = std::max(opt.Workers, 1);
    if (!opt.Now) opt.Now = [] { return std::chrono::system_clock::now(); };
  }

  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(opt.Now().time_since_epoch()).count();
  }
  // Recorded no longer than RetryAfter ago (a record from the future, after
  // the clock was set back, does not hold).
  bool isFresh(const MissRecord& rec) const {
    const std::int64_t age = now() - rec.checked;
    return age >= -3600 && age < opt.RetryAfter.count();
  }

  void offer(const config::Source& src, const Document* fetched, bool ownDownload) {
    if (!src.IsEnabled()) return;  // a disabled source is not contacted
    {
      std::lock_guard lock(mu);
      if (finished || !seen.insert(src.ID).second) return;
    }
    if (ctx.Done() || cachedIcon(ctx, dataDir, src)) return;
    const std::string digest = urlDigest(src.URL);
    std::optional<MissRecord> rec = readMiss(dataDir, src);
    if (rec && !isFresh(*rec)) rec.reset();
    if (rec && !opt.RetryMisses && rec->urls.contains(digest)) return;  // remembered

    const std::string stem = iconKey(src);
    auto join = [&](const std::shared_ptr<SiteJob>& job) {
      job->urls.insert(digest);
      bySource[src.ID] = job;
    };
    {
      std::lock_guard lock(mu);
      if (auto it = sites.find(stem); it != sites.end()) return join(it->second);
    }
    auto job = std::make_shared<SiteJob>();
    job->source = src;
    job->fresh = std::move(rec);
    if (!ownDownload) {
      // Reading the document happens here, on the caller's thread, so the
      // body need not be kept.
      if (auto u = url::Parse(src.URL)) job->hint = hintFromDocument(*u, fetched);
    }
    std::lock_guard lock(mu);
    if (auto it = sites.find(stem); it != sites.end()) return join(it->second);  // came meanwhile
    sites.emplace(stem, job);
    join(job);
    queue.push_back(job);
    if (waiting == 0 && static_cast<int>(workers.size()) < opt.Workers) {
      try {
        workers.emplace_back([this] { loop(); });
      } catch (const std::system_error&) {
        // No thread to be had: the jobs wait for the running workers, or
        // for Finish when there is none.
      }
    }
    work.notify_one();
  }

  void loop() {
    std::unique_lock lock(mu);
    for (;;) {
      ++waiting;
      work.wait(lock, [&] { return stopping || !queue.empty(); });
      --waiting;
      if (queue.empty()) return;
      std::shared_ptr<SiteJob> job = std::move(queue.front());
      queue.pop_front();
      ++running;
      lock.unlock();
      std::optional<Error> err;
      // A job that has not begun when the pass ends is left undone, without an error.
      if (!ctx.Done()) {
        try {
          if (auto st = ensureWith(ctx, client, dataDir, job->source, job->hint ? &*job->hint : nullptr); !st) {
            err = st.error();
          }
        } catch (const std::exception& e) {
          err = Error(fmt::format("internal error: {}", e.what()));
        }
      }
      lock.lock();
      if (err && timedOut && Is(*err, ErrCanceled()) && !parent.Done()) err = ErrDeadlineExceeded();
      job->err = std::move(err);
      --running;
      idle.notify_all();
    }
  }

  // Ends the workers once every queued job has been taken and done.
  void stop() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    work.notify_all();
    for (auto& t : workers) {
      if (t.joinable()) t.join();
    }
  }
};

Pass::Pass(const Context& ctx, const httpx::Client* client, std::string dataDir, PassOptions options)
    : state_(std::make_unique<State>(ctx, client, std::move(dataDir), std::move(options))) {}

Pass::~Pass() {
  state_->cancel();
  state_->stop();
}

void Pass::Offer(const config::Source& source, const Document* fetched) { state_->offer(source, fetched, false); }

std::vector<Error> Pass::Finish(const std::vector<config::Source>& sources) {
  State& s = *state_;
  for (const config::Source& src : sources) s.offer(src, nullptr, true);
  {
    std::unique_lock lock(s.mu);
    s.finished = true;
    if (s.workers.empty() && !s.queue.empty()) {
      s.stopping = true;  // the loop below ends once the queue is empty
      lock.unlock();
      s.loop();
      lock.lock();
    }
    const auto idle = [&] { return s.queue.empty() && s.running == 0; };
    if (!s.idle.wait_for(lock, kFinishLimit, idle)) {
      s.timedOut = true;
      s.cancel();  // what runs ends now; what waits is dropped
      s.idle.wait(lock, idle);
    }
  }
  s.stop();

  // Misses are remembered for every URL the site was asked for, and for
  // those of its record that had not expired.
  const std::int64_t now = s.now();
  for (const auto& [stem, job] : s.sites) {
    if (!job->err || !Is(*job->err, ErrNoIcon())) continue;
    MissRecord rec;
    rec.checked = now;
    rec.urls = job->urls;
    if (job->fresh) rec.urls.insert(job->fresh->urls.begin(), job->fresh->urls.end());
    (void)writeMiss(s.dataDir, job->source, rec);  // a lost record only means another ask
  }

  std::vector<Error> errors;
  for (const config::Source& src : sources) {
    auto it = s.bySource.find(src.ID);
    if (it == s.bySource.end() || !it->second->err) continue;
    const Error& err = *it->second->err;
    errors.emplace_back(fmt::format("{}: {}", src.Name, err.message()), err);
  }
  return errors;
}

std::vector<Error> EnsureAll(const Context& ctx, const httpx::Client* client, const std::string& dataDir,
                             const std::vector<config::Source>& sources, PassOptions options) {
  Pass pass(ctx, client, dataDir, std::move(options));
  return pass.Finish(sources);
}

}  // namespace tarvo::icons
