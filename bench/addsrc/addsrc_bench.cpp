// Figures of the filter editor's recomputation and of adding sources:
//   - one filter (4 rules, 3 subfilters) recomputed over a generated store
//     of N items: the item pass and the membership replacement, medians;
//   - parseSourceURLs of 10,000 pasted lines;
//   - a probe pass of 500 addresses against a loopback server answering
//     after 20 ms, beside the ideal ceil(500/6) x 20 ms.
//
//   addsrc_bench [--n=N] [--runs=R] [--only=urls|probe|refilter] [--store=PATH]
// N defaults to 200000, R to 3. With --store the generated store is kept at
// PATH and reused by later runs (its item count is then PATH's).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "database/database.hpp"
#include "generator.hpp"
#include "gui/app/sources/probe.hpp"
#include "gui/app/filters/refilter.hpp"
#include "gui/app/sources/source_urls.hpp"
#include "httpx/httpx.hpp"
#include "httpx/loopback_testing.hpp"

namespace {

using namespace tarvo;
using bench::Clock;
using bench::median;
using bench::ms;

// Takes the first rule of up to four generated groups as the filter's own rules, then the first
// rules of the first three groups again as its subfilters, so the same rules are matched at both
// levels. benchRules must supply at least three groups, each with a rule. The group returned is
// the one that has been through rules::New, not the raw one built here.
rules::Group benchGroup() {
  const rules::Rules all = bench::benchRules();
  rules::Group g;
  g.Key = "bench";
  g.Label = "Bench";
  for (std::size_t i = 0; i < 4 && i < all.Groups.size(); ++i) {
    rules::Rule r = all.Groups[i].Rules.front();
    g.Rules.push_back(rules::Rule{r.Fields, r.Include, r.Exclude});
  }
  for (std::size_t i = 0; i < 3; ++i) {
    rules::Subfilter s;
    s.Key = "sub" + std::to_string(i);
    s.Label = s.Key;
    const rules::Rule& r = all.Groups[i].Rules.front();
    s.Rules.push_back(rules::Rule{r.Fields, r.Include, r.Exclude});
    g.Subfilters.push_back(s);
  }
  auto prepared = rules::New({g});
  if (!prepared) bench::die(prepared.error(), "rules");
  return prepared->Groups.front();
}

}  // namespace

int main(int argc, char** argv) {
  int64_t n = 200000;
  int runs = 3;
  std::string only, storePath;
  if (!bench::parseFlags(argc, argv,
                         {bench::int64Flag("--n=", n), bench::intFlag("--runs=", runs), bench::textFlag("--only=", only),
                          bench::textFlag("--store=", storePath)})) {
    return 2;
  }
  // Without --only every part runs. Otherwise the name must match exactly, so an unknown name runs
  // nothing and the program still returns 0.
  auto part = [&only](const char* name) { return only.empty() || only == name; };
  const Context ctx = Context::Background();

  // parseSourceURLs of 10,000 lines.
  if (part("urls")) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += fmt::format("https://site{}.example.com/feed/{}\r\n", i % 3000, i);
    std::vector<double> t;
    size_t kept = 0;
    // Five passes whatever --runs says; that flag governs only the probe and refilter parts.
    for (int r = 0; r < 5; ++r) {
      const auto start = Clock::now();
      kept = gui::parseSourceURLs(text).size();
      t.push_back(ms(Clock::now() - start));
    }
    fmt::print("parseSourceURLs: 10000 lines, {} kept, median {:.2f} ms\n", kept, median(t));
  }

  // The probe pass at 20 ms latency (and at none, for the cost of a probe itself).
  for (int latency : {0, 20}) {
    if (!part("probe")) break;
    httpx::testing::LoopbackServer server;
    // Sixteen server threads exceed the six probe workers, so a handler that sleeps does not leave
    // other probes queueing for a thread. The factory has to be in place before Start, since
    // httplib calls it when it begins to listen.
    server.Server().new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.Server().Get(R"(/feed/(\d+))", [&server, latency](const httplib::Request&, httplib::Response& res) {
      if (latency > 0) server.Pause(std::chrono::milliseconds(latency));
      res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title></channel></rss>",
                      "application/rss+xml");
    });
    server.Start();
    auto dialer = std::make_shared<httpx::testing::LoopbackDialer>();
    const httpx::Client client = httpx::SafeClientFrom(httpx::Client(std::chrono::seconds(20), "").WithDialer(dialer));
    std::vector<std::string> urls;
    for (int i = 0; i < 500; ++i) urls.push_back(server.URL("/feed/" + std::to_string(i), "feeds.test"));
    {
      // A single worker on 50 addresses shows the cost of one probe without concurrency: 1100 ms
      // in total would print as 22.0 ms per probe.
      const std::vector<std::string> few(urls.begin(), urls.begin() + 50);
      const auto start = Clock::now();
      (void)gui::probeSourceURLs(ctx, client, few, 1);
      fmt::print("  one worker: {:.1f} ms per probe\n", ms(Clock::now() - start) / 50);
    }
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      auto results = gui::probeSourceURLs(ctx, client, urls, 6);
      t.push_back(ms(Clock::now() - start));
      // Errors are printed after the clock has stopped. A failed probe does not void its run,
      // whose time still enters the median.
      for (const auto& [u, res] : results) {
        if (res.err) fmt::print(stderr, "probe {}: {}\n", u, res.err->message());
      }
    }
    // Six workers need ceil(83.3) = 84 rounds, so 20 ms of latency gives an ideal of 1680 ms. At
    // no latency the ideal is 0, and the ratio is printed as 0 instead of dividing by it.
    const double ideal = std::ceil(500.0 / 6.0) * latency;
    fmt::print("probe pass at {} ms latency: 500 addresses, median {:.0f} ms, ideal {:.0f} ms, ratio {:.3f}\n", latency,
               median(t), ideal, ideal > 0 ? median(t) / ideal : 0.0);
  }

  if (!part("refilter")) return 0;
  // The recomputation on a generated store.
  const bool keep = !storePath.empty();
  std::string path = storePath;
  if (!keep) path = bench::tempFolder("tarvo-addsrc-bench").string();
  {
    // Must be tested before OpenContext below, because opening a new store creates the file and
    // every store would then look reused.
    const bool reuse = keep && std::filesystem::exists(path + "/store.db");
    if (keep) std::filesystem::create_directories(path);
    // The handle lives in this block, so it is destroyed before the temporary folder is removed at
    // the end.
    auto db = database::OpenContext(ctx, path + "/store.db");
    if (!db) return 1;
    if (reuse) {
      auto count = database::CountItems(ctx, *db);
      if (!count) return 1;
      n = *count;
    } else {
      bench::StoreShape shape;
      shape.items = n;
      auto built = bench::buildStore(ctx, *db, shape, bench::benchRules());
      if (!built) {
        fmt::print(stderr, "build: {}\n", built.error().message());
        return 1;
      }
    }
    const rules::Group group = benchGroup();
    std::vector<double> pass, write;
    size_t matched = 0, subMatched = 0;
    for (int r = 0; r < runs; ++r) {
      // Held from before the highest ID is read until the replacement is done, so that no other
      // holder of this lock changes memberships between the pass and the write built on it.
      database::LockMembershipWrites();
      // Read ahead of the pass and outside its timing. It is handed to the replacement as the
      // upper ID, which ties the write to the items present before matching began.
      auto maxID = database::MaxItemID(ctx, *db);
      const auto start = Clock::now();
      auto p = gui::matchGroupItems(ctx, *db, group, [] { return true; });
      const auto mid = Clock::now();
      if (!p || !maxID) return 1;
      auto st = database::ReplaceFilterMembershipsUpToLocked(ctx, *db, group.Key, p->memberships, *maxID);
      const auto end = Clock::now();
      // Released before st is checked, so a failed replacement does not return with the lock held.
      database::UnlockMembershipWrites();
      if (!st) return 1;
      pass.push_back(ms(mid - start));
      write.push_back(ms(end - mid));
      // at() throws on a missing key, hence the contains test; a filter without an entry counts as
      // 0.
      matched = p->memberships.contains("bench") ? p->memberships.at("bench").size() : 0;
      subMatched = 0;
      // Sums the list sizes of all other keys, so an item listed under two subfilters counts
      // twice.
      for (const auto& [k, v] : p->memberships) {
        if (k != "bench") subMatched += v.size();
      }
    }
    // The same walk over the store with a callback that does nothing. Set beside the pass median,
    // it shows how much of that time is reading and not matching.
    std::vector<double> walk;
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      (void)database::EachItem(ctx, *db, [](const database::FeedItem&) -> Result<bool> { return true; });
      walk.push_back(ms(Clock::now() - start));
    }
    fmt::print("EachItem alone: median {:.0f} ms\n", median(walk));
    {
      auto one = rules::New({group});
      std::vector<double> ev;
      size_t hits = 0;
      for (int r = 0; r < runs; ++r) {
        // Reset in each run, so the printed figure is one run's matches and not the sum of all
        // runs.
        hits = 0;
        const auto start = Clock::now();
        (void)database::EachItem(ctx, *db, [&](const database::FeedItem& it) -> Result<bool> {
          // Adds one per match returned, so a single item can add several.
          hits += one->Evaluate(rules::Item{it.Title, it.Description, it.Content}).size();
          return true;
        });
        ev.push_back(ms(Clock::now() - start));
      }
      fmt::print("EachItem with the indexed Evaluate: {} matches, median {:.0f} ms\n", hits, median(ev));
    }
    // The bound of 2000 is only printed for comparison; exceeding it does not change the exit
    // code.
    fmt::print("refilterGroup: {} items, group matched {}, subfilters {}; pass median {:.0f} ms (bound 2000), "
               "write median {:.0f} ms\n",
               n, matched, subMatched, median(pass), median(write));
  }
  if (!keep) std::filesystem::remove_all(path);
  return 0;
}
