// Store benchmark: builds a store of N items and prints the figures of the
// insert, the reopen, searches, counts and pruning.
//
//   database_bench [--n=N] [--dir=PATH] [--keep] [--reuse] [--insert=K] [--runs=R] [--baseline=0|1]
//                  [--analyze=0|1] [--statistics] [--only=TEXT] [--prune] [--cache-mib=M] [--delete-filter=KEY]
//                  [--insert-only] [--group=G] [--after-open=SQL] [--per-fetch=K]
//
// N defaults to 20000. Without --dir the store lives in a fresh temporary
// folder that is removed at the end. --keep keeps the store as built (the
// prune is left out); --reuse opens the kept store in --dir as it is and
// prints only the open, search and count figures; --insert=K instead adds K
// new items of the last day to that store (other items on every run) and
// prints only their insert and their merge with changed titles;
// --delete-filter=KEY times only DeleteFilterMemberships of KEY (the key and
// the keys below it) on that store, each run rolled back.
// --analyze=1 (the default)
// writes planner statistics before the reads, as the fetch run's closing
// optimize does in a user's store. --statistics analyses the store, then
// reads it and runs Optimize, twice, as two fetch runs end, and prints what
// each Optimize took; the figures then run on the statistics that leaves.
// --only=TEXT times only the read figures whose name holds TEXT. With
// --reuse, --prune also prunes the kept store as the full run does (it
// changes the store: give it a copy); the prune runs as background work
// while another thread reads an item every 20 ms, and the longest of those
// reads is printed (--prune-reads=0: the prune alone). --cache-mib sets a
// larger SQLite page cache on the benchmark's connections, to show what the
// default costs. --insert-only builds the store and prints only its insert
// figure; with --group=G the feeds' batches are written G at a time in one
// WriteBatch, each with its two fetch-state records and its derived text
// prepared beforehand, as the parallel fetch run's store writer does.
// --after-open runs SQL on the new store before the build, to show what a
// part of the schema costs (for example "DROP TRIGGER feed_items_fts_ai").
// --per-fetch sets the new items of one feed per fetch (25). With --group,
// --checkpointer=1 leaves the log's checkpoints to a LogCheckpointer, as
// the fetch run's writer does.
// --replay=PATH stores the items of the store at PATH (read only) into a
// fresh store instead of generated ones: each feed's items in their order
// with the memberships they have there, the feeds in the order of their
// first item, written as the fetch run's writer writes them (rename, fetch
// state, items, fetch state; --group feeds a batch, 64 unless given), and
// prints only that insert; so real fetched items, with their text lengths
// and memberships per item, can be timed without a network.
// --insert=K --fetches=F instead runs F fetches' ends on the kept store:
// K new items stored in the feeds' batches, then Optimize, as a fetch run
// ends, while another thread reads an item every 5 ms; prints each
// Optimize's time and the longest of those reads (the longest hold of the
// connection), then their medians.
// --reconcile-keep=K reconciles the kept store with a source list of its
// feeds 1 to K only, as a fetch does once the others left "sources.yaml"
// (it changes the store: give it a copy), while another thread reads an
// item every 20 ms; prints the removal's time, items per second and the
// longest of those reads.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "database/database.hpp"
#include "database/raw_testing.hpp"
#include "generator.hpp"
#include "text/text.hpp"

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Options {
  int64_t n = 20000;
  std::string dir;
  bool keep = false;
  bool reuse = false;
  int64_t insert = 0;
  int runs = 30;
  bool baseline = true;
  bool analyze = true;
  bool statistics = false;
  std::string only;
  bool prune = false;
  bool pruneReads = true;
  int cacheMiB = 0;  // 0: SQLite's default page cache (2 MiB)
  std::string deleteFilter;
  bool insertOnly = false;
  int group = 1;
  std::string afterOpen;
  int perFetch = 25;
  bool checkpointer = false;
  std::string replay;
  int fetches = 0;
  int reconcileKeep = 0;
};

Options parse(int argc, char** argv) {
  Options o;
  auto onOff = [](std::string_view name, bool& out) {
    return bench::Flag{name, [&out](std::string_view v) { out = v != "0"; }};
  };
  if (!bench::parseFlags(argc, argv,
                         {bench::int64Flag("--n=", o.n), bench::textFlag("--dir=", o.dir),
                          bench::switchFlag("--keep", o.keep, true), bench::switchFlag("--reuse", o.reuse, true),
                          bench::int64Flag("--insert=", o.insert), bench::intFlag("--runs=", o.runs),
                          onOff("--baseline=", o.baseline), onOff("--analyze=", o.analyze),
                          bench::switchFlag("--statistics", o.statistics, true), bench::textFlag("--only=", o.only),
                          bench::switchFlag("--prune", o.prune, true), onOff("--prune-reads=", o.pruneReads),
                          bench::intFlag("--cache-mib=", o.cacheMiB),
                          bench::textFlag("--delete-filter=", o.deleteFilter),
                          bench::switchFlag("--insert-only", o.insertOnly, true), bench::intFlag("--group=", o.group),
                          bench::textFlag("--after-open=", o.afterOpen), bench::intFlag("--per-fetch=", o.perFetch),
                          onOff("--checkpointer=", o.checkpointer), bench::textFlag("--replay=", o.replay),
                          bench::intFlag("--fetches=", o.fetches), bench::intFlag("--reconcile-keep=", o.reconcileKeep)})) {
    std::exit(2);
  }
  if ((o.reuse || o.insert > 0 || !o.deleteFilter.empty() || o.reconcileKeep > 0) && o.dir.empty()) {
    fmt::print(stderr, "--reuse, --insert and --delete-filter need --dir\n");
    std::exit(2);
  }
  return o;
}

using bench::die;

int gCacheMiB = 0;

std::string cachePragma() { return fmt::format("PRAGMA cache_size = -{}", int64_t{gCacheMiB} * 1024); }

void applyCache(database::DB& db) {
  if (gCacheMiB == 0) return;
  if (auto st = database::raw::Exec(Context::Background(), db, cachePragma()); !st) die(st.error(), "cache");
}

uintmax_t fileSize(const std::string& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// Runs fn `runs` times after two warm-ups; prints p50 and p95 in ms.
std::string gOnly;

template <class F>
void timed(std::string_view name, int runs, F&& fn) {
  if (!gOnly.empty() && name.find(gOnly) == std::string_view::npos) return;
  fn();
  fn();
  std::vector<double> ms;
  size_t rows = 0;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    rows = fn();
    ms.push_back(seconds(a, Clock::now()) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size())))]; };
  fmt::print("  {:<44} p50 {:8.2f} ms   p95 {:8.2f} ms   ({} rows)\n", name, pct(0.5), pct(0.95), rows);
}

// The plain loop: the same rows, derived values computed per row, one
// prepared INSERT in one transaction on a bare sqlite3 connection.
enum class Baseline { Full, NoFTS, Bare };
constexpr int64_t kPlainLoopItems = 200000;

void plainLoop(const std::string& path, const bench::StoreShape& shape, Baseline mode) {
  const bool withSchema = mode != Baseline::Bare;
  std::filesystem::remove(path);
  if (withSchema) {
    auto db = database::OpenContext(Context::Background(), path);
    if (!db) die(db.error(), "open baseline store");
  }
  sqlite3* h = nullptr;
  sqlite3_open(path.c_str(), &h);
  sqlite3_exec(h,
               "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY;"
               "PRAGMA foreign_keys = 1; PRAGMA secure_delete = 1;",
               nullptr, nullptr, nullptr);
  if (gCacheMiB) sqlite3_exec(h, cachePragma().c_str(), nullptr, nullptr, nullptr);
  if (mode == Baseline::NoFTS) {
    sqlite3_exec(h, "DROP TRIGGER feed_items_fts_ai; DROP TRIGGER feed_items_fts_ad; DROP TRIGGER feed_items_fts_au;",
                 nullptr, nullptr, nullptr);
  }
  if (!withSchema) {
    sqlite3_exec(h,
                 "CREATE TABLE feed_items (id INTEGER PRIMARY KEY AUTOINCREMENT, feed_id INTEGER NOT NULL, "
                 "feed_title TEXT NOT NULL DEFAULT '', feed_title_sort TEXT, guid TEXT NOT NULL, title TEXT NOT NULL "
                 "DEFAULT '', title_sort TEXT, link TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', "
                 "content TEXT NOT NULL DEFAULT '', content_full_at TEXT NOT NULL DEFAULT '', content_etag TEXT NOT "
                 "NULL DEFAULT '', content_last_modified TEXT NOT NULL DEFAULT '', search_text TEXT, search_text_case "
                 "TEXT, search_text_lower TEXT, search_text_exact TEXT, image_url TEXT NOT NULL DEFAULT '', "
                 "published_at TEXT NOT NULL DEFAULT '', fetched_at TEXT NOT NULL, flagged INTEGER NOT NULL DEFAULT "
                 "0, read INTEGER NOT NULL DEFAULT 0)",
                 nullptr, nullptr, nullptr);
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h,
                     "INSERT OR IGNORE INTO feed_items (feed_id, feed_title, feed_title_sort, guid, title, title_sort, "
                     "link, description, content, content_full_at, content_etag, content_last_modified, search_text, "
                     "search_text_case, search_text_lower, search_text_exact, image_url, published_at, fetched_at, "
                     "flagged, read) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '', '', '', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     -1, &st, nullptr);
  bench::ItemGenerator gen(shape);
  double derived = 0, sqlTime = 0;
  int64_t n = 0;
  auto t0 = Clock::now();
  sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
  for (;;) {
    auto batch = gen.nextBatch();
    if (batch.empty()) break;
    for (const auto& in : batch) {
      const auto& it = in.Item;
      auto d0 = Clock::now();
      database::raw::ItemTexts t = database::raw::SearchTexts(it.Title, it.Description, it.Content);
      std::string ts = text::Fold(it.Title), fts = text::Fold(it.FeedTitle);
      auto d1 = Clock::now();
      int i = 0;
      auto txt = [&](const std::string& s) { sqlite3_bind_text(st, ++i, s.c_str(), static_cast<int>(s.size()), SQLITE_STATIC); };
      sqlite3_bind_int64(st, ++i, it.FeedID);
      txt(it.FeedTitle);
      txt(fts);
      txt(it.GUID);
      txt(it.Title);
      txt(ts);
      txt(it.Link);
      txt(it.Description);
      txt(it.Content);
      txt(t.folded);
      txt(t.caseText);
      txt(t.lowerText);
      txt(t.exactText);
      txt(it.ImageURL);
      txt(it.PublishedAt);
      txt(it.FetchedAt);
      sqlite3_bind_int64(st, ++i, it.Flagged);
      sqlite3_bind_int64(st, ++i, it.Read);
      if (sqlite3_step(st) != SQLITE_DONE) {
        fmt::print(stderr, "plain loop: {}\n", sqlite3_errmsg(h));
        std::exit(1);
      }
      sqlite3_reset(st);
      derived += seconds(d0, d1);
      sqlTime += seconds(d1, Clock::now());
      ++n;
    }
  }
  sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
  double total = seconds(t0, Clock::now());
  sqlite3_finalize(st);
  sqlite3_close(h);
  fmt::print("  plain loop, one transaction, {:<22} {:9.0f} items/s  (derived text {:.1f} s, SQL {:.1f} s, total {:.1f} s)\n",
             mode == Baseline::Full ? "full schema + FTS:" : mode == Baseline::NoFTS ? "indexes, no FTS:" : "bare table:",
             static_cast<double>(n) / total, derived, sqlTime,
             total);
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
}

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The store built as the parallel fetch run's writer stores it: `group`
// feeds' writes in one WriteBatch, each feed's items prepared first.
Result<bench::BuildTimes> buildGrouped(const Context& ctx, database::DB& db, const bench::StoreShape& shape,
                                       const rules::Rules& rules, int group, bool checkpointer) {
  std::optional<database::LogCheckpointer> logs;
  if (checkpointer) logs.emplace(db);
  bench::ItemGenerator gen(shape);
  bench::BuildTimes t;
  for (bool more = true; more;) {
    std::vector<database::PreparedItems> feeds;
    auto r0 = Clock::now();
    while (static_cast<int>(feeds.size()) < group) {
      auto batch = gen.nextBatch();
      if (batch.empty()) {
        more = false;
        break;
      }
      for (auto& in : batch) {
        for (rules::Match& m : rules.Evaluate({in.Item.Title, in.Item.Description, in.Item.Content})) {
          in.GroupKeys.push_back(std::move(m.Key));
        }
      }
      feeds.emplace_back(std::move(batch), true);
    }
    if (feeds.empty()) break;
    auto r1 = Clock::now();
    const double c1 = threadSeconds();
    auto wb = database::WriteBatch::Begin(ctx, db, logs ? &*logs : nullptr);
    if (!wb) return Fail(wb.error());
    for (const database::PreparedItems& f : feeds) {
      const int64_t feedID = f.Items().front().Item.FeedID;
      const std::string& title = f.Items().front().Item.FeedTitle;
      if (auto st = wb->RecordFetch(feedID, title, "http://feeds.test/", ""); !st) return Fail(st.error());
      auto n = wb->InsertItems(f, &rules);
      if (!n) return Fail(n.error());
      t.inserted += *n;
      if (auto st = wb->RecordFetch(feedID, title, "http://feeds.test/", ""); !st) return Fail(st.error());
      ++t.batches;
    }
    if (auto st = wb->Commit(); !st) return Fail(st.error());
    t.insertCPUSeconds += threadSeconds() - c1;
    t.rulesSeconds += seconds(r0, r1);
    t.insertSeconds += seconds(r1, Clock::now());
  }
  return t;
}

database::DB openStore(const Context& ctx, const std::string& path) {
  auto db = database::OpenContext(ctx, path);
  if (!db) die(db.error(), "open");
  applyCache(*db);
  return std::move(*db);
}

// The items of a store as the fetch run hands them to its writer: one list
// per feed, in the order of each feed's first item, each item with the keys
// of its memberships there.
std::vector<std::vector<database::FeedItemWithGroups>> storedFeeds(const std::string& path) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    fmt::print(stderr, "--replay: cannot open {}: {}\n", path, h ? sqlite3_errmsg(h) : "out of memory");
    std::exit(1);
  }
  auto fail = [&](const char* what) {
    fmt::print(stderr, "--replay: {}: {}\n", what, sqlite3_errmsg(h));
    std::exit(1);
  };
  std::map<int64_t, std::vector<std::string>> keys;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "SELECT item_id, group_key FROM feed_item_groups ORDER BY rowid", -1, &st, nullptr) !=
      SQLITE_OK) {
    fail("read memberships");
  }
  auto text = [&](int col) {
    const unsigned char* p = sqlite3_column_text(st, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, col)))
             : std::string();
  };
  while (sqlite3_step(st) == SQLITE_ROW) keys[sqlite3_column_int64(st, 0)].push_back(text(1));
  sqlite3_finalize(st);
  if (sqlite3_prepare_v2(h,
                         "SELECT id, feed_id, feed_title, guid, title, link, description, content, image_url, "
                         "published_at, fetched_at FROM feed_items ORDER BY id",
                         -1, &st, nullptr) != SQLITE_OK) {
    fail("read items");
  }
  std::vector<std::vector<database::FeedItemWithGroups>> feeds;
  std::map<int64_t, size_t> position;
  while (sqlite3_step(st) == SQLITE_ROW) {
    database::FeedItemWithGroups in;
    database::FeedItem& it = in.Item;
    it.FeedID = sqlite3_column_int64(st, 1);
    it.FeedTitle = text(2);
    it.GUID = text(3);
    it.Title = text(4);
    it.Link = text(5);
    it.Description = text(6);
    it.Content = text(7);
    it.ImageURL = text(8);
    it.PublishedAt = text(9);
    it.FetchedAt = text(10);
    if (auto k = keys.find(sqlite3_column_int64(st, 0)); k != keys.end()) in.GroupKeys = std::move(k->second);
    auto [at, added] = position.try_emplace(it.FeedID, feeds.size());
    if (added) feeds.emplace_back();
    feeds[at->second].push_back(std::move(in));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return feeds;
}

// The stored feeds written into a fresh store as the fetch run's writer
// writes them: `group` feeds a batch, their items prepared beforehand.
void replay(const Context& ctx, const Options& opt, const std::string& path) {
  auto feeds = storedFeeds(opt.replay);
  std::vector<database::PreparedItems> prepared;
  int64_t items = 0, memberships = 0;
  for (auto& f : feeds) {
    items += static_cast<int64_t>(f.size());
    for (const auto& in : f) memberships += static_cast<int64_t>(in.GroupKeys.size());
    prepared.emplace_back(std::move(f), true);
  }
  std::filesystem::remove(path);
  database::DB db = openStore(ctx, path);
  if (!opt.afterOpen.empty()) {
    if (auto st = database::raw::Exec(ctx, db, opt.afterOpen); !st) die(st.error(), "--after-open");
  }
  const int group = opt.group > 1 ? opt.group : 64;
  std::optional<database::LogCheckpointer> logs;
  if (opt.checkpointer) logs.emplace(db);
  int64_t inserted = 0, batches = 0;
  const double c0 = threadSeconds();
  const auto t0 = Clock::now();
  for (size_t i = 0; i < prepared.size(); i += static_cast<size_t>(group)) {
    auto wb = database::WriteBatch::Begin(ctx, db, logs ? &*logs : nullptr);
    if (!wb) die(wb.error(), "begin");
    for (size_t k = i; k < std::min(prepared.size(), i + static_cast<size_t>(group)); ++k) {
      const database::FeedItem& first = prepared[k].Items().front().Item;
      if (auto st = wb->RenameFeed(first.FeedID, first.FeedTitle); !st) die(st.error(), "rename");
      if (auto st = wb->RecordFetch(first.FeedID, first.FeedTitle, "http://feeds.test/", ""); !st) {
        die(st.error(), "record fetch");
      }
      auto n = wb->InsertItems(prepared[k], nullptr);
      if (!n) die(n.error(), "insert");
      inserted += *n;
      if (auto st = wb->RecordFetch(first.FeedID, first.FeedTitle, "http://feeds.test/", ""); !st) {
        die(st.error(), "record fetch");
      }
    }
    if (auto st = wb->Commit(); !st) die(st.error(), "commit");
    ++batches;
  }
  const double took = seconds(t0, Clock::now()), cpu = threadSeconds() - c0;
  logs.reset();
  fmt::print("replay of {}: {} feeds, {} items, {:.2f} memberships per item\n", opt.replay, feeds.size(), items,
             items > 0 ? static_cast<double>(memberships) / static_cast<double>(items) : 0.0);
  fmt::print("  WriteBatch of {} feeds, derived text before  {:9.0f} items/s  ({} items in {} batches, {:.2f} s, "
             "{:.2f} s of them on the processor)\n",
             group, static_cast<double>(inserted) / took, inserted, batches, took, cpu);
  if (auto st = db.Close(); !st) die(st.error(), "close");
}

int64_t countOf(database::DB& db, const char* q) {
  auto n = database::raw::QueryInt(Context::Background(), db, q);
  if (!n) die(n.error(), "count");
  return *n;
}

// The figures of a built store: reopen, searches, sorts, counts, and the
// prune unless the store is kept.
void readFigures(const Context& ctx, const Options& opt, const std::string& path) {
  fmt::print("\nopen\n");
  {
    // The first open may create indexes that the store lacks.
    auto a = Clock::now();
    database::DB db = openStore(ctx, path);
    fmt::print("  first OpenContext                            {:8.1f} ms\n", seconds(a, Clock::now()) * 1000);
    if (opt.statistics) {
      // A full analysis first, so that every run starts from the same
      // statistics. The reads mark the tables as used, as a fetch run's
      // lookups do; PRAGMA optimize analyses only those.
      if (auto st = database::raw::Exec(ctx, db, "ANALYZE"); !st) die(st.error(), "analyze");
      for (const char* run : {"first", "again"}) {
        database::SearchQuery q;
        q.FeedIDs = std::vector<int64_t>{3, 17};
        q.UnreadOnly = true;
        q.Limit = 500;
        if (auto r = database::Search(ctx, db, q); !r) die(r.error(), "search");
        if (auto r = database::NavCounts(ctx, db, true); !r) die(r.error(), "nav counts");
        a = Clock::now();
        if (auto st = database::Optimize(ctx, db); !st) die(st.error(), "optimize");
        fmt::print("  Optimize, {}                              {:8.1f} ms\n", run,
                   seconds(a, Clock::now()) * 1000);
      }
    } else if (opt.analyze) {
      a = Clock::now();
      if (auto st = database::raw::Exec(ctx, db, "ANALYZE"); !st) die(st.error(), "analyze");
      fmt::print("  ANALYZE                                      {:8.1f} ms\n", seconds(a, Clock::now()) * 1000);
    }
    fmt::print("  {} items, {} memberships; planner statistics: {}\n", countOf(db, "SELECT COUNT(*) FROM feed_items"),
               countOf(db, "SELECT COUNT(*) FROM feed_item_groups"),
               countOf(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_stat1'") > 0 &&
                       countOf(db, "SELECT COUNT(*) FROM sqlite_stat1") > 0
                   ? "present"
                   : "none");
    if (auto st = db.Close(); !st) die(st.error(), "close");
  }
  timed("OpenContext + Close of the current store", std::min(opt.runs, 15), [&] {
    database::DB db = openStore(ctx, path);
    if (auto st = db.Close(); !st) die(st.error(), "close");
    return size_t{0};
  });
  database::DB db = openStore(ctx, path);

  fmt::print("\nsearch (limit 500, Summary) and counts, {} runs each\n", opt.runs);
  auto search = [&](database::SearchQuery q) {
    q.Limit = 500;
    q.Summary = true;
    return [&ctx, &db, q] {
      auto r = database::Search(ctx, db, q);
      if (!r) die(r.error(), "search");
      return r->size();
    };
  };
  {
    database::SearchQuery q;
    q.Text = "skupština";
    timed("full-text path: \"skupština\"", opt.runs, search(q));
    q.Text = "Ђ ваздух загађење";
    timed("full-text path, rare: \"ђ ваздух загађење\"", opt.runs, search(q));
    q.Text = "ša";
    timed("instr path: \"ša\" (2 code points)", opt.runs, search(q));
    q.Text = "Vlada";
    q.Options.CaseSensitive = true;
    timed("instr path: \"Vlada\" case-sensitive", opt.runs, search(q));
  }
  {
    database::SearchQuery q;
    q.GroupKey = "sport";
    timed("group key \"sport\"", opt.runs, search(q));
    q.UnreadOnly = true;
    timed("group key \"sport\", unread only", opt.runs, search(q));
  }
  const std::vector<int64_t> folder{3, 17, 42, 58, 77, 101, 123, 150, 170, 199};
  {
    database::SearchQuery q;
    q.FeedIDs = folder;
    timed("folder of 10 feeds", opt.runs, search(q));
    q.UnreadOnly = true;
    timed("folder of 10 feeds, unread only", opt.runs, search(q));
  }
  for (std::string_view sort : {database::SortDateDesc, database::SortDateAsc, database::SortTitleAsc,
                                database::SortSourceAsc}) {
    database::SearchQuery q;
    q.Sort = std::string(sort);
    timed(fmt::format("all items, sort {}", sort), opt.runs, search(q));
  }
  for (std::string_view sort : {database::SortTitleAsc, database::SortSourceAsc}) {
    database::SearchQuery q;
    q.Sort = std::string(sort);
    q.UnreadOnly = true;
    timed(fmt::format("unread only, sort {}", sort), opt.runs, search(q));
    q.UnreadOnly = false;
    q.FeedIDs = folder;
    timed(fmt::format("folder of 10 feeds, sort {}", sort), opt.runs, search(q));
    q.FeedIDs.reset();
    q.GroupKey = "sport";
    timed(fmt::format("group key \"sport\", sort {}", sort), opt.runs, search(q));
    q.GroupKey.clear();
    q.Text = "skupština";
    timed(fmt::format("\"skupština\", sort {}", sort), opt.runs, search(q));
  }
  {
    database::SearchQuery q;
    q.UnreadOnly = true;
    timed("unread only", opt.runs, search(q));
  }
  timed("SearchItemsFoldedSummary(\"\", 500) (list)", opt.runs, [&] {
    auto r = database::SearchItemsFoldedSummary(ctx, db, "", 500);
    if (!r) die(r.error(), "list");
    return r->size();
  });
  timed("NavCounts", opt.runs, [&] {
    auto r = database::NavCounts(ctx, db, false);
    if (!r) die(r.error(), "nav counts");
    return r->Groups.size();
  });
  timed("NavCounts unread only", opt.runs, [&] {
    auto r = database::NavCounts(ctx, db, true);
    if (!r) die(r.error(), "nav counts");
    return r->Groups.size();
  });
  timed("CountUnreadByFeed", opt.runs, [&] {
    auto r = database::CountUnreadByFeed(ctx, db);
    if (!r) die(r.error(), "count unread");
    return r->size();
  });

  fmt::print("\nprune and size\n");
  fmt::print("  store file {:.1f} MiB (+ wal {:.1f} MiB)\n", static_cast<double>(fileSize(path)) / 1048576.0,
             static_cast<double>(fileSize(path + "-wal")) / 1048576.0);
  if (opt.keep || (opt.reuse && !opt.prune)) {
    fmt::print("  PruneOldBy left out: the store is kept\n");
  } else {
    // As the desktop prunes: as background work, while the preview reads
    // an item now and then; its longest wait is what a user would see.
    const int64_t newest = countOf(db, "SELECT MAX(id) FROM feed_items");
    std::atomic<bool> done{false};
    double longestWait = 0;
    int reads = 0;
    std::jthread preview([&] {
      while (opt.pruneReads && !done.load()) {
        auto b = Clock::now();
        if (auto r = database::GetItem(ctx, db, newest); !r) die(r.error(), "get item");
        longestWait = std::max(longestWait, seconds(b, Clock::now()) * 1000);
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    auto a = Clock::now();
    Result<int64_t> n = 0;
    {
      database::BackgroundCalls background;
      n = database::PruneOldBy(ctx, db, 350, "published");
    }
    const double took = seconds(a, Clock::now()) * 1000;
    done = true;
    preview.join();
    if (!n) die(n.error(), "prune");
    fmt::print("  PruneOldBy(350 days, published)             {:8.1f} ms  ({} items deleted, Optimize included)\n",
               took, *n);
    fmt::print("  longest GetItem wait meanwhile               {:8.1f} ms  ({} reads, one every 20 ms)\n",
               longestWait, reads);
  }
  (void)db.Close();
}

// Fetches' ends on a kept store: new items, then the closing Optimize
// timed, while another thread reads an item every 5 ms.
void fetchEnds(const Context& ctx, const Options& opt, const std::string& path, const rules::Rules& rules) {
  database::DB db = openStore(ctx, path);
  const int64_t newest = countOf(db, "SELECT MAX(id) FROM feed_items");
  std::vector<double> optimizes, holds;
  for (int f = 0; f < opt.fetches; ++f) {
    bench::StoreShape more;
    more.items = opt.insert;
    more.daysSpan = 1;
    more.seed = 7 + static_cast<uint64_t>(f);
    more.guidSuffix = fmt::format("#fetch{}", Clock::now().time_since_epoch().count());
    more.now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count();
    auto built = bench::buildStore(ctx, db, more, rules);
    if (!built) die(built.error(), "insert");
    std::atomic<bool> done{false};
    double longest = 0;
    std::jthread reader([&] {
      while (!done.load()) {
        auto b = Clock::now();
        if (auto r = database::GetItem(ctx, db, newest); !r) die(r.error(), "get item");
        longest = std::max(longest, seconds(b, Clock::now()) * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto a = Clock::now();
    if (auto st = database::Optimize(ctx, db); !st) die(st.error(), "optimize");
    const double took = seconds(a, Clock::now()) * 1000;
    done = true;
    reader.join();
    optimizes.push_back(took);
    holds.push_back(longest);
    fmt::print("  fetch {:2}: {} new items in {:.2f} s, Optimize {:8.1f} ms, longest read meanwhile {:8.1f} ms\n", f + 1,
               built->inserted, built->insertSeconds, took, longest);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  fmt::print("  Optimize after {} new items, median of {}    {:8.1f} ms  (longest read: median {:.1f} ms, most {:.1f} ms)\n",
             opt.insert, opt.fetches, median(optimizes), median(holds), *std::max_element(holds.begin(), holds.end()));
  (void)db.Close();
}

// The reconciliation with a source list of the first feeds only.
void reconcileAway(const Context& ctx, const Options& opt, const std::string& path) {
  database::DB db = openStore(ctx, path);
  const int64_t before = countOf(db, "SELECT COUNT(*) FROM feed_items");
  const int64_t kept = countOf(db, "SELECT MAX(id) FROM feed_items");
  std::map<int64_t, std::string> configured;
  for (int64_t id = 1; id <= opt.reconcileKeep; ++id) configured.emplace(id, "http://feeds.test/");
  std::atomic<bool> done{false};
  double longest = 0;
  int reads = 0;
  std::jthread reader([&] {
    while (!done.load()) {
      auto b = Clock::now();
      if (auto r = database::CountFeedItems(ctx, db, 1); !r) die(r.error(), "count");
      longest = std::max(longest, seconds(b, Clock::now()) * 1000);
      ++reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto a = Clock::now();
  auto st = database::ReconcileFeeds(ctx, db, configured);
  const double took = seconds(a, Clock::now());
  done = true;
  reader.join();
  if (!st) die(st.error(), "reconcile");
  const int64_t removed = before - countOf(db, "SELECT COUNT(*) FROM feed_items");
  (void)kept;
  fmt::print("  ReconcileFeeds keeping {} feeds: {} of {} items removed in {:.2f} s, {:.0f} items/s "
             "(Optimize included); longest read meanwhile {:.1f} ms ({} reads, one every 20 ms)\n",
             opt.reconcileKeep, removed, before, took, static_cast<double>(removed) / took, longest, reads);
  (void)db.Close();
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  gCacheMiB = opt.cacheMiB;
  gOnly = opt.only;
  std::string dir = opt.dir;
  if (dir.empty()) dir = bench::tempFolder("tarvo-dbbench").string();
  const std::string path = dir + "/bench.db";
  const Context ctx = Context::Background();
  bench::StoreShape shape;
  shape.items = opt.n;
  shape.itemsPerFetch = opt.perFetch;
  // One clock for every generator, so that a second pass gives the same items.
  shape.now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
  const rules::Rules rules = bench::benchRules();

  if (!opt.replay.empty()) {
    replay(ctx, opt, path);
    if (opt.dir.empty() && !opt.keep) std::filesystem::remove_all(dir);
    return 0;
  }
  if (!opt.deleteFilter.empty()) {
    // A filter's memberships deleted, as removing the filter does; each
    // run's transaction is rolled back so that every run deletes as much.
    database::DB db = openStore(ctx, path);
    timed(fmt::format("DeleteFilterMemberships(\"{}\")", opt.deleteFilter), opt.runs, [&] {
      if (auto st = database::raw::Exec(ctx, db, "BEGIN"); !st) die(st.error(), "begin");
      if (auto st = database::DeleteFilterMemberships(ctx, db, opt.deleteFilter); !st) die(st.error(), "delete");
      auto n = database::raw::QueryInt(ctx, db, "SELECT changes()");
      if (!n) die(n.error(), "changes");
      if (auto st = database::raw::Exec(ctx, db, "ROLLBACK"); !st) die(st.error(), "rollback");
      return static_cast<size_t>(*n);
    });
    (void)db.Close();
    return 0;
  }
  if (opt.reuse) {
    fmt::print("kept store {}; page cache {}\n", path,
               gCacheMiB ? fmt::format("{} MiB", gCacheMiB) : std::string("SQLite's default (2 MiB)"));
    readFigures(ctx, opt, path);
    return 0;
  }
  if (opt.reconcileKeep > 0) {
    reconcileAway(ctx, opt, path);
    return 0;
  }
  if (opt.insert > 0 && opt.fetches > 0) {
    fetchEnds(ctx, opt, path, rules);
    return 0;
  }
  if (opt.insert > 0) {
    // New items of the last day into the kept store, as a fetch adds them.
    bench::StoreShape more = shape;
    more.items = opt.insert;
    more.daysSpan = 1;
    more.seed = 7;
    // New to the store on every run, so that repeated runs all insert.
    more.guidSuffix = fmt::format("#new{}", Clock::now().time_since_epoch().count());
    database::DB db = openStore(ctx, path);
    auto built = bench::buildStore(ctx, db, more, rules);
    if (!built) die(built.error(), "insert");
    fmt::print("  InsertItemsWithGroupsWithRules into the kept store {:9.0f} items/s  ({} items, {:.2f} s inside the "
               "calls, {:.2f} s of them on the processor)\n",
               static_cast<double>(built->inserted) / built->insertSeconds, built->inserted, built->insertSeconds,
               built->insertCPUSeconds);
    // The same items again with other titles, as a feed that edits them.
    bench::ItemGenerator gen(more);
    int64_t merged = 0;
    double mergeSeconds = 0;
    for (;;) {
      auto b = gen.nextBatch();
      if (b.empty()) break;
      for (auto& in : b) {
        in.Item.Title += " (dopuna)";
        for (rules::Match& m : rules.Evaluate(rules::Item{in.Item.Title, in.Item.Description, in.Item.Content})) {
          in.GroupKeys.push_back(std::move(m.Key));
        }
      }
      auto a = Clock::now();
      auto n = database::InsertItemsWithGroupsWithRules(ctx, db, b, &rules);
      mergeSeconds += seconds(a, Clock::now());
      if (!n) die(n.error(), "merge");
      merged += static_cast<int64_t>(b.size());
    }
    fmt::print("  merge, title changed, into the kept store      {:9.0f} items/s  ({} items)\n",
               static_cast<double>(merged) / mergeSeconds, merged);
    (void)db.Close();
    return 0;
  }
  fmt::print("store of {} items, {} feeds, {} new items per fetch, in {}; page cache {}\n", shape.items,
             shape.feeds, shape.itemsPerFetch, path,
             gCacheMiB ? fmt::format("{} MiB", gCacheMiB) : std::string("SQLite's default (2 MiB)"));

  std::filesystem::remove(path);
  auto db = database::OpenContext(ctx, path);
  if (!db) die(db.error(), "open");
  applyCache(*db);
  if (!opt.afterOpen.empty()) {
    if (auto st = database::raw::Exec(ctx, *db, opt.afterOpen); !st) die(st.error(), "--after-open");
  }
  auto start = Clock::now();
  auto built = opt.group > 1 ? buildGrouped(ctx, *db, shape, rules, opt.group, opt.checkpointer)
                             : bench::buildStore(ctx, *db, shape, rules, [&](int64_t n) {
                                 fmt::print(stderr, "\r  {} items, {:.0f} s", n, seconds(start, Clock::now()));
                               });
  fmt::print(stderr, "\n");
  if (!built) die(built.error(), "build");
  fmt::print("\ninsert\n");
  if (opt.group > 1) {
    fmt::print("  WriteBatch of {} feeds, derived text before  {:9.0f} items/s  ({} items in {} feeds, {:.1f} s inside "
               "the batches, {:.1f} s of them on the processor; rules and derived text before them {:.1f} s)\n",
               opt.group, static_cast<double>(built->inserted) / built->insertSeconds, built->inserted,
               built->batches, built->insertSeconds, built->insertCPUSeconds, built->rulesSeconds);
  } else {
    fmt::print("  InsertItemsWithGroupsWithRules              {:9.0f} items/s  ({} items in {} calls, {:.1f} s inside "
               "the calls, {:.1f} s of them on the processor; rule evaluation before them {:.1f} s)\n",
               static_cast<double>(built->inserted) / built->insertSeconds, built->inserted, built->batches,
               built->insertSeconds, built->insertCPUSeconds, built->rulesSeconds);
  }
  if (opt.insertOnly) {
    if (auto st = db->Close(); !st) die(st.error(), "close");
    if (opt.dir.empty() && !opt.keep) std::filesystem::remove_all(dir);
    return 0;
  }

  // Merges: the newest feeds' batches again, every item already stored:
  // first exactly as stored (a re-fetch of unchanged feeds), then with every
  // publication time moved, then with every title changed.
  {
    std::vector<std::vector<database::FeedItemWithGroups>> batches;
    {
      bench::ItemGenerator gen(shape);
      int64_t skip = std::max<int64_t>(0, shape.items - 10000);
      int64_t seen = 0;
      for (;;) {
        auto b = gen.nextBatch();
        if (b.empty()) break;
        seen += static_cast<int64_t>(b.size());
        if (seen > skip) batches.push_back(std::move(b));
      }
    }
    auto mergeAll = [&](std::string_view name) {
      int64_t merged = 0;
      auto a = Clock::now();
      for (auto& b : batches) {
        auto n = database::InsertItemsWithGroupsWithRules(ctx, *db, b, &rules);
        if (!n) die(n.error(), "merge");
        if (*n != 0) die(Error("a merged item was stored as new"), "merge");
        merged += static_cast<int64_t>(b.size());
      }
      fmt::print("  merge, {:<38} {:9.0f} items/s  ({} items)\n", name,
                 static_cast<double>(merged) / seconds(a, Clock::now()), merged);
    };
    mergeAll("unchanged items (refetch)");
    for (auto& b : batches) {
      for (auto& in : b) {
        if (!in.Item.PublishedAt.empty()) in.Item.PublishedAt = in.Item.FetchedAt;
      }
    }
    mergeAll("publication time changed");
    for (auto& b : batches) {
      for (auto& in : b) in.Item.Title += " (dopuna)";
    }
    mergeAll("title changed");
  }
  if (auto st = database::Optimize(ctx, *db); !st) die(st.error(), "optimize");

  if (opt.baseline) {
    // Of a larger store only the first items: one transaction of a million
    // rows takes the loop longer than the whole store's build.
    bench::StoreShape plain = shape;
    plain.items = std::min<int64_t>(shape.items, kPlainLoopItems);
    if (plain.items < shape.items) fmt::print("  plain loops of the first {} items:\n", plain.items);
    plainLoop(dir + "/baseline.db", plain, Baseline::Full);
    plainLoop(dir + "/baseline.db", plain, Baseline::NoFTS);
    plainLoop(dir + "/baseline.db", plain, Baseline::Bare);
  }

  {
    auto m = database::raw::QueryInt(ctx, *db, "SELECT COUNT(*) FROM feed_item_groups");
    if (!m) die(m.error(), "count");
    fmt::print("  memberships: {} ({:.2f} per item)\n", *m, static_cast<double>(*m) / static_cast<double>(shape.items));
  }

  if (auto st = db->Close(); !st) die(st.error(), "close");
  readFigures(ctx, opt, path);
  if (opt.dir.empty() && !opt.keep) std::filesystem::remove_all(dir);
  return 0;
}
