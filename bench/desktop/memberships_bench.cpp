// The desktop's full rebuild of filter memberships on a generated store:
// 20 filters, 5 of them with 3 subfilters. Prints per run and as medians:
//   - the rebuild's wall time;
//   - the longest wait of a small store call (one row) issued every 5 ms by
//     another thread meanwhile: the longest hold of the store's connection
//     that another call ran into, and the worst latency of such a call;
//   - the recomputation of one filter (its pass and its write) and the
//     longest wait of the one-row call meanwhile;
//   - for comparison, one unchunked pass over all items (EachItem with the
//     matching of one filter inside it), which is what a pass held the
//     connection for before the walk went in chunks.
//
//   memberships_bench [--n=N] [--runs=R] [--dir=PATH] [--only=WHAT]
//
// N defaults to 200000, R to 3. --only=refilter times the one filter's
// recomputation alone; --only=refilter-every-item the same with its pass
// over every item (as when the filter gives no words for the full-text
// index); --only=rebuild the full rebuild alone; --only=paired alternates
// them R times in one process, each recomputation followed by a rebuild
// that writes back what it changed (none for the filter applied again as
// it stands, thousands for the filter given another filter's rules), and
// prints their medians and ratios.
// The store is built once in --dir (default a folder in the temporary
// folder) and kept for later invocations.

#include <QCoreApplication>
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "database/database.hpp"
#include "bench_support.hpp"
#include "generator.hpp"
#include "gui/app/desktop.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/app/filters/memberships.hpp"
#include "gui/app/filters/refilter.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using bench::Clock;
using bench::die;
using bench::median;
using bench::ms;

// The bench rules with three subfilters on each of the first five filters.
rules::Rules rebuildRules() {
  rules::Rules base = bench::benchRules();
  std::vector<rules::Group> groups = base.Groups;
  const char* words[][3] = {{"hitno", "važno", "ministar"},
                            {"glasanje", "kampanja", "rezultat"},
                            {"liga", "trener", "utakmica"},
                            {"banka", "kredit", "izvoz"},
                            {"struja", "gas", "cena"}};
  for (int g = 0; g < 5; ++g) {
    groups[g].Subfilters.clear();
    for (int s = 0; s < 3; ++s) {
      rules::Subfilter sub;
      sub.Key = fmt::format("s{}", s);
      sub.Label = words[g][s];
      rules::Rule r;
      r.Include = {words[g][s]};
      sub.Rules = {r};
      groups[g].Subfilters.push_back(std::move(sub));
    }
  }
  auto r = rules::New(groups);
  if (!r) die(r.error(), "rules");
  return *r;
}

// Issues a one-row store call every 5 ms on its own thread until stop(),
// which returns the slowest call's time in ms: the longest hold of the
// connection that another call ran into.
class slowestCall {
 public:
  explicit slowestCall(database::DB& db)
      : thread_([this, &db] {
          while (!done_.load()) {
            const auto t0 = Clock::now();
            auto r = database::MaxItemID(Context::Background(), db);
            if (!r) die(r.error(), "probe");
            {
              std::lock_guard lock(mu_);
              worst_ = std::max(worst_, Clock::now() - t0);
            }
            ++calls_;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  double stop() {
    done_ = true;
    thread_.join();
    return ms(worst_);
  }
  // The slowest call so far, and a fresh start for the next phase.
  double lap() {
    std::lock_guard lock(mu_);
    const double worst = ms(worst_);
    worst_ = {};
    return worst;
  }
  int64_t calls() const { return calls_; }

 private:
  std::atomic<bool> done_{false};
  std::mutex mu_;
  Clock::duration worst_{};
  int64_t calls_ = 0;
  std::jthread thread_;  // last: it starts once the others exist
};

}  // namespace

int main(int argc, char** argv) {
  int64_t n = 200000;
  int runs = 3;
  std::string dir, only;
  if (!bench::parseFlags(argc, argv,
                         {bench::int64Flag("--n=", n), bench::intFlag("--runs=", runs), bench::textFlag("--dir=", dir),
                          bench::textFlag("--only=", only)})) {
    return 2;
  }
  QCoreApplication app(argc, argv);
  const fs::path root = dir.empty() ? fs::temp_directory_path() / fmt::format("tarvo-memberships-bench-{}", n) : fs::path(dir);
  fs::create_directories(root);
  const fs::path dbPath = root / "store.db";
  bench::StoreShape shape;
  shape.items = n;
  bench::ensureStore(dbPath, shape, "store");
  auto db = database::OpenContext(Context::Background(), dbPath.string());
  if (!db) die(db.error(), "open");
  auto rules = std::make_shared<const rules::Rules>(rebuildRules());
  gui::desktop d(&*db, gui::desktopFiles{}, appconfig::Config{}, rules);
  attachRooms(d);

  // The recomputation of one filter as the worker runs it: its pass and
  // the write of its memberships in steps, while another thread issues a
  // one-row call every 5 ms. The runs alternate the first filter's key
  // between its own rules and the second filter's, so that every run but
  // the first replaces thousands of memberships, as after an edit.
  int refilterRun = 0;
  auto oneFilter = [&](bool everyItem, bool otherRules) -> double {
    const int run = refilterRun++;
    rules::Group group = rules->Groups[otherRules ? 1 : 0];
    group.Key = rules->Groups.front().Key;
    slowestCall probe(*db);
    database::BackgroundCalls background;  // as on the worker
    const auto t0 = Clock::now();
    auto maxID = database::MaxItemID(Context::Background(), *db);
    if (!maxID) die(maxID.error(), "max id");
    auto pass = everyItem ? gui::matchItemsUpTo(Context::Background(), *db, {group}, *maxID, [] { return true; })
                          : gui::matchGroupUpTo(Context::Background(), *db, group, *maxID, [] { return true; });
    if (!pass) die(pass.error(), "group pass");
    const auto t1 = Clock::now();
    const double passWorst = probe.lap();
    database::LockMembershipWrites();
    auto r = database::ReplaceFilterMembershipsUpToInStepsLocked(Context::Background(), *db, group.Key,
                                                                  pass->groups.front(), *maxID);
    database::UnlockMembershipWrites();
    if (!r) die(r.error(), "replace");
    const auto t2 = Clock::now();
    const double writeWorst = probe.stop();
    fmt::print("one filter's recomputation{}, run {}: {:.0f} ms (pass {:.0f} ms over {} items read, write {:.0f} ms, "
               "{} matches); longest wait of a one-row call {:.1f} ms in the pass, {:.1f} ms in the write\n",
               everyItem ? " (every item)" : "", run + 1, ms(t2 - t0), ms(t1 - t0), pass->itemsRead, ms(t2 - t1),
               pass->groups.front()[group.Key].size(), passWorst, writeWorst);
    return ms(t2 - t0);
  };
  auto rebuild = [&]() -> double {
    const auto t0 = Clock::now();
    auto current = d.rebuildGroupMemberships(Context::Background(), rules->Groups, d.filterGeneration.load());
    if (!current) die(current.error(), "rebuild");
    if (!*current) die(Error("not current"), "rebuild");
    return ms(Clock::now() - t0);
  };

  if (only == "paired") {
    // In turn, so that the machine's drift touches them alike: each
    // recomputation gives the first filter the second one's rules, and the
    // rebuild after it gives them back, so each writes the same changes.
    rebuild();
    std::vector<double> one, every, all, oneRatio, everyRatio, same, allSame, sameRatio;
    for (int run = 0; run < runs; ++run) {
      // Nothing to write: the filter applied again as it stands.
      same.push_back(oneFilter(false, false));
      allSame.push_back(rebuild());
      sameRatio.push_back(same.back() / allSame.back());
      one.push_back(oneFilter(false, true));
      all.push_back(rebuild());
      oneRatio.push_back(one.back() / all.back());
      every.push_back(oneFilter(true, true));
      all.push_back(rebuild());
      everyRatio.push_back(every.back() / all.back());
      fmt::print("rebuild of all filters, run {}: {:.0f} ms without changes, {:.0f} ms and {:.0f} ms with\n", run + 1,
                 allSame.back(), all[all.size() - 2], all.back());
    }
    fmt::print("medians with changes: one filter {:.0f} ms, one filter over every item {:.0f} ms, all filters {:.0f} ms; "
               "one/all {:.3f}, every-item one/all {:.3f}\n",
               median(one), median(every), median(all), median(oneRatio), median(everyRatio));
    fmt::print("medians without changes: one filter {:.0f} ms, all filters {:.0f} ms; one/all {:.3f}\n", median(same),
               median(allSame), median(sameRatio));
    return 0;
  }
  if (only == "rebuild") {
    std::vector<double> all;
    for (int run = 0; run < runs; ++run) {
      all.push_back(rebuild());
      fmt::print("rebuild of all filters, run {}: {:.0f} ms\n", run + 1, all.back());
    }
    fmt::print("rebuild of all filters: median {:.0f} ms\n", median(all));
    return 0;
  }
  if (only.empty() || only == "refilter" || only == "refilter-every-item") {
    std::vector<double> totals;
    for (int run = 0; run < runs; ++run) totals.push_back(oneFilter(only == "refilter-every-item", run % 2 == 1));
    fmt::print("one filter's recomputation: median {:.0f} ms\n", median(totals));
  }
  if (only == "refilter" || only == "refilter-every-item") return 0;

  // One unchunked pass, matching the first filter inside the walk.
  {
    const auto t0 = Clock::now();
    int64_t matched = 0;
    const rules::Group& g = rules->Groups.front();
    auto st = database::EachItem(Context::Background(), *db, [&](const database::FeedItem& it) -> Result<bool> {
      if (g.Match(rules::Item{it.Title, it.Description, it.Content})) ++matched;
      return true;
    });
    if (!st) die(st.error(), "each item");
    fmt::print("one unchunked pass (connection held throughout): {:.0f} ms, {} matches\n", ms(Clock::now() - t0),
               matched);
  }

  // The pieces of a rebuild, each one hold of the connection: the item
  // count, one chunk of the walk and each filter's replacement.
  {
    auto t0 = Clock::now();
    auto count = database::CountItems(Context::Background(), *db);
    if (!count) die(count.error(), "count");
    const double countMs = ms(Clock::now() - t0);
    std::vector<database::FeedItem> chunk;
    t0 = Clock::now();
    auto st = database::EachItemAfter(Context::Background(), *db, 0, INT64_MAX, 2000,
                                      [&](const database::FeedItem& it) -> Result<bool> {
                                        chunk.push_back(it);
                                        return true;
                                      });
    if (!st) die(st.error(), "chunk");
    const double chunkMs = ms(Clock::now() - t0);
    std::map<std::string, std::map<std::string, std::vector<int64_t>>> found;
    st = database::EachItem(Context::Background(), *db, [&](const database::FeedItem& it) -> Result<bool> {
      for (const auto& m : rules->Evaluate({it.Title, it.Description, it.Content})) {
        const std::string group = m.ParentKey.empty() ? m.Key : m.ParentKey;
        found[group][m.Key].push_back(it.ID);
      }
      return true;
    });
    if (!st) die(st.error(), "evaluate");
    auto maxID = database::MaxItemID(Context::Background(), *db);
    double worstReplace = 0;
    std::string worstKey;
    database::LockMembershipWrites();
    for (const auto& g : rules->Groups) {
      t0 = Clock::now();
      auto r = database::ReplaceFilterMembershipsUpToInStepsLocked(Context::Background(), *db, g.Key, found[g.Key], *maxID);
      if (!r) die(r.error(), "replace");
      if (ms(Clock::now() - t0) > worstReplace) {
        worstReplace = ms(Clock::now() - t0);
        worstKey = g.Key;
      }
    }
    database::UnlockMembershipWrites();
    fmt::print("holds: count {:.1f} ms, one chunk of 2000 items {:.1f} ms, slowest replacement {:.1f} ms ({}, {} items)\n",
               countMs, chunkMs, worstReplace, worstKey, found[worstKey][worstKey].size());
  }

  std::vector<double> walls, waits, probes;
  for (int run = 0; run < runs; ++run) {
    slowestCall probe(*db);
    // Gaps between items seen by the pass: inside a pass they are chunk
    // reads, across passes the replacement of a filter's memberships.
    Clock::duration inPass{}, acrossPasses{};
    int64_t lastID = 0;
    Clock::time_point lastAt = Clock::now();
    gui::membershipPassHookForTesting() = [&](int64_t id) {
      const auto now = Clock::now();
      if (lastID != 0) {
        auto& worstGap = id > lastID ? inPass : acrossPasses;
        worstGap = std::max(worstGap, now - lastAt);
      }
      lastID = id;
      lastAt = now;
    };
    const auto t0 = Clock::now();
    auto current = d.rebuildGroupMemberships(Context::Background(), rules->Groups, d.filterGeneration.load());
    const auto wall = Clock::now() - t0;
    const double worst = probe.stop();
    const int64_t calls = probe.calls();
    if (!current) die(current.error(), "rebuild");
    if (!*current) die(Error("not current"), "rebuild");
    walls.push_back(ms(wall));
    waits.push_back(worst);
    probes.push_back(static_cast<double>(calls));
    gui::membershipPassHookForTesting() = nullptr;
    fmt::print("run {}: rebuild {:.0f} ms; longest wait of a one-row call {:.1f} ms over {} calls; "
               "longest gap within a pass {:.1f} ms, between passes {:.1f} ms\n",
               run + 1, ms(wall), worst, calls, ms(inPass), ms(acrossPasses));
  }
  fmt::print("median: rebuild {:.0f} ms; longest wait {:.1f} ms; {:.0f} probe calls\n", median(walls), median(waits),
             median(probes));
  return 0;
}
