// Fetch-run benchmark: a parallel fetch of N generated feeds of M items each
// from a loopback HTTP server (reached through the real safe client and the
// loopback test dialer), matched against generated filters and stored in a
// fresh store, for each worker count asked for.
//
//   fetch_run_bench [--feeds=N] [--items=M] [--delay-ms=D] [--workers=1,5,16]
//                   [--rounds=R] [--filters=F] [--connect=HOST:PORT] [--phases] [--dir=PATH]
//
// Prints per worker count and round: wall time, items stored, items fetched
// per second, the ratio of the wall time to the latency bound ceil(N/W) x D,
// and peak resident memory. The rounds of one worker count share one store,
// so every round after the first re-fetches the same unchanged feeds into a
// filled store. --connect sends every request for a name under ".test" to that
// server instead of starting one; the feed URLs are then
// http://feeds.test/feed/<n> for n = 0..N-1. --phases also times, on one
// thread over the same bodies, download, recognition, parsing, matching and
// storing, to show where the CPU time of a run goes.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/context.hpp"
#include "bench_support.hpp"
#include "database/database.hpp"
#include "dateutil/dateutil.hpp"
#include "feedparse/feedparse.hpp"
#include "httpx/httpx.hpp"
#include "httpx/loopback_testing.hpp"
#include "ingest/ingest.hpp"
#include "rules/rules.hpp"

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Options {
  int feeds = 500;
  int items = 50;
  int delayMs = 20;
  std::vector<int> workers = {1, 5, 16};
  int rounds = 1;
  int filters = 20;
  std::string connect;  // host:port of an outside server
  bool phases = false;
  std::string dir;
};

[[noreturn]] void usage(std::string_view bad) {
  fmt::print(stderr, "fetch_run: unknown argument {}\n", bad);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view flag) { return std::string(a.substr(flag.size())); };
    if (a.starts_with("--feeds=")) o.feeds = std::stoi(value("--feeds="));
    else if (a.starts_with("--items=")) o.items = std::stoi(value("--items="));
    else if (a.starts_with("--delay-ms=")) o.delayMs = std::stoi(value("--delay-ms="));
    else if (a.starts_with("--filters=")) o.filters = std::stoi(value("--filters="));
    else if (a.starts_with("--rounds=")) o.rounds = std::max(1, std::stoi(value("--rounds=")));
    else if (a.starts_with("--connect=")) o.connect = value("--connect=");
    else if (a.starts_with("--dir=")) o.dir = value("--dir=");
    else if (a == "--phases") o.phases = true;
    else if (a.starts_with("--workers=")) {
      o.workers.clear();
      std::string list = value("--workers=");
      for (std::size_t p = 0; p <= list.size();) {
        std::size_t comma = std::min(list.find(',', p), list.size());
        o.workers.push_back(std::stoi(list.substr(p, comma - p)));
        p = comma + 1;
      }
    } else {
      usage(a);
    }
  }
  return o;
}

[[noreturn]] void die(std::string_view what, const Error& e) {
  fmt::print(stderr, "fetch_run: {}: {}\n", what, e.message());
  std::exit(1);
}

using bench::procStatusKiB;

// Restarts the peak-resident count from the current size.
void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

// ---- generated content ----

const std::vector<std::string_view> kTopicWords = {
    "election", "parliament", "minister", "budget",  "inflation", "bank",      "court",    "police",
    "football", "tennis",     "league",   "match",   "school",    "hospital",  "vaccine",  "storm",
    "flood",    "railway",    "airport",  "traffic", "festival",  "concert",   "museum",   "software",
    "startup",  "factory",    "strike",   "robot",   "satellite", "telescope", "climate",  "energy",
    "solar",    "battery",    "market",   "exports", "housing",   "rent",      "tourism",  "harvest"};
const std::vector<std::string_view> kFiller = {
    "the",   "a",      "of",       "and",    "to",       "in",     "is",      "was",    "for",     "on",
    "with",  "as",     "by",       "at",     "from",     "after",  "before",  "new",    "first",   "last",
    "city",  "people", "year",     "week",   "today",    "said",   "report",  "local",  "council", "plans",
    "major", "small",  "national", "public", "official", "during", "between", "around", "several", "again"};

class Words {
 public:
  explicit Words(std::uint32_t seed) : rng_(seed) {}
  std::string sentence(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out += ' ';
      const auto& list = pick(12) == 0 ? kTopicWords : kFiller;
      out += list[pick(list.size())];
    }
    return out;
  }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
};

// An RSS 2.0 feed of `items` items with HTML descriptions, dates, images
// and categories, deterministic for each feed number.
std::string feedBody(int feed, int items) {
  Words w(static_cast<std::uint32_t>(feed) * 7919u + 1u);
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>\n"
      "<title>Feed {0}</title><link>https://news{0}.example.com/</link>"
      "<description>Generated feed {0}</description>\n",
      feed);
  const std::int64_t base = 1714564800;  // 2024-05-01T12:00:00Z
  for (int i = 0; i < items; ++i) {
    const std::string title = w.sentence(8);
    const std::string desc = w.sentence(40);
    const std::string more = w.sentence(30);
    out += fmt::format(
        "<item><title>{title}</title>"
        "<link>https://news{f}.example.com/{y}/story-{i}.html</link>"
        "<guid isPermaLink=\"false\">feed-{f}-item-{i}</guid>"
        "<pubDate>{date}</pubDate><dc:creator>Desk {d}</dc:creator>"
        "<category>{cat}</category>"
        "<description><![CDATA[<p>{desc}</p><p><a href=\"/{y}/more-{i}.html\">{more}</a> &amp; more.</p>"
        "<img src=\"/img/{i}.jpg\" alt=\"\">]]></description>"
        "<media:thumbnail url=\"https://cdn{f}.example.com/thumbs/{i}.jpg\" width=\"320\" height=\"180\"/>"
        "</item>\n",
        fmt::arg("title", title), fmt::arg("f", feed), fmt::arg("i", i), fmt::arg("y", 2024),
        fmt::arg("date", dateutil::FormatRFC1123Z(dateutil::Time{base - i * 600LL - feed, 0})),
        fmt::arg("d", i % 7), fmt::arg("cat", kTopicWords[static_cast<std::size_t>(i) % kTopicWords.size()]),
        fmt::arg("desc", desc), fmt::arg("more", more));
  }
  return out + "</channel>\n</rss>\n";
}

// `count` filters of three rules over the topic words, each with a
// subfilter.
std::shared_ptr<const rules::Rules> makeRules(int count) {
  Words w(42);
  std::vector<rules::Group> groups;
  for (int g = 0; g < count; ++g) {
    rules::Group group;
    group.Key = fmt::format("filter-{}", g);
    group.Label = fmt::format("Filter {}", g);
    for (int r = 0; r < 3; ++r) {
      rules::Rule rule;
      rule.Include.push_back(std::string(kTopicWords[w.pick(kTopicWords.size())]));
      rule.Include.push_back(fmt::format("{} {}", kTopicWords[w.pick(kTopicWords.size())],
                                         kFiller[w.pick(kFiller.size())]));
      rule.Exclude.push_back(std::string(kTopicWords[w.pick(kTopicWords.size())]) + "s");
      group.Rules.push_back(std::move(rule));
    }
    group.RequireAll = g % 4 == 0;
    rules::Subfilter sub;
    sub.Key = "sub";
    sub.Label = "Sub";
    rules::Rule subRule;
    subRule.Include = {std::string(kTopicWords[w.pick(kTopicWords.size())])};
    subRule.Fields = {"title"};
    sub.Rules = {subRule};
    group.Subfilters = {sub};
    groups.push_back(std::move(group));
  }
  auto rs = rules::New(groups);
  if (!rs) die("rules", rs.error());
  return std::make_shared<const rules::Rules>(std::move(*rs));
}

// ---- routing ----

// Sends every connection for a name under ".test" to one outside server.
class ForwardDialer final : public httpx::Dialer {
 public:
  ForwardDialer(netaddr::Addr addr, std::uint16_t port) : addr_(std::move(addr)), port_(port) {}
  Result<std::vector<netaddr::Addr>> Resolve(const Context&, const std::string& host) const override {
    if (host.ends_with(".test")) return std::vector<netaddr::Addr>{httpx::testing::LabelAddr()};
    return Fail(fmt::format("lookup {}: no such host", host));
  }
  Result<int> Connect(const Context& ctx, const netaddr::Addr&, std::uint16_t) const override {
    return httpx::SystemDialer()->Connect(ctx, addr_, port_);
  }

 private:
  netaddr::Addr addr_;
  std::uint16_t port_;
};

std::shared_ptr<const httpx::Dialer> forwardTo(std::string_view hostPort) {
  const std::size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) usage(hostPort);
  std::string host(hostPort.substr(0, colon));
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  auto addrs = httpx::lookupHost(Context::Background(), *httpx::SystemDialer(), host);
  if (!addrs || addrs->empty()) die("connect", addrs ? Error("no address") : addrs.error());
  return std::make_shared<ForwardDialer>(addrs->front(),
                                         static_cast<std::uint16_t>(std::stoi(std::string(hostPort.substr(colon + 1)))));
}

// ---- the run ----

struct Store {
  std::string dir;
  bool own = false;
  std::optional<database::DB> db;

  explicit Store(const std::string& parent) {
    if (parent.empty()) {
      dir = bench::tempFolder("tarvo-fetch-run").string();
      own = true;
    } else {
      dir = parent;
      std::filesystem::create_directories(dir);
      std::filesystem::remove(dir + "/tarvo.db");
      std::filesystem::remove(dir + "/tarvo.db-wal");
      std::filesystem::remove(dir + "/tarvo.db-shm");
    }
    auto opened = database::OpenContext(Context::Background(), dir + "/tarvo.db");
    if (!opened) die("open store", opened.error());
    db.emplace(std::move(*opened));
  }
  ~Store() {
    db.reset();
    if (own) std::filesystem::remove_all(dir);
  }
};

void runOnce(const Options& o, Store& store, const httpx::Client& client, const std::vector<config::Source>& sources,
             const std::shared_ptr<const rules::Rules>& rs, int workers, int round) {
  std::atomic<std::int64_t> inserted{0};
  resetPeakRSS();
  const auto start = Clock::now();
  auto out = ingest::FetchAllParallelWithProgress(
      Context::Background(), *store.db, sources, &client, rs, workers,
      [&inserted](const ingest::FetchProgress& ev) {
        if (ev.Finished) inserted += ev.Result.Inserted;
      });
  const double wall = seconds(Clock::now() - start);
  if (out.Err) die("run", *out.Err);

  int failed = 0;
  std::int64_t fetched = 0;
  std::string firstError;
  for (const auto& r : out.Results) {
    fetched += r.Fetched;
    if (!r.Error.empty() && failed++ == 0) firstError = r.Error;
  }
  const double bound =
      std::ceil(static_cast<double>(sources.size()) / std::max(workers, 1)) * (o.delayMs / 1000.0);
  fmt::print("W={:<3} ", workers);
  if (o.rounds > 1) fmt::print("round {:<2} ", round);
  fmt::print("wall {:7.3f} s  stored {:7} items  {:9.0f} fetched items/s", wall, inserted.load(),
             static_cast<double>(fetched) / wall);
  if (bound > 0) fmt::print("  bound {:6.3f} s  ratio {:5.2f}", bound, wall / bound);
  fmt::print("  peak RSS {:6.1f} MiB\n", procStatusKiB("VmHWM:") / 1024.0);
  if (failed) fmt::print("      {} sources failed, first: {}\n", failed, firstError);
}

// One thread, phase by phase, over every feed.
void phases(const Options& o, const httpx::Client& client, const std::vector<config::Source>& sources,
            const std::shared_ptr<const rules::Rules>& rs) {
  std::vector<ingest::Download> bodies;
  auto t0 = Clock::now();
  for (const auto& s : sources) {
    auto d = ingest::download(Context::Background(), client, s.URL);
    if (!d) die("download", d.error());
    bodies.push_back(std::move(*d));
  }
  auto t1 = Clock::now();
  std::size_t feedsSeen = 0;
  for (const auto& d : bodies) {
    const feedparse::PreparedBody p = feedparse::prepareXMLBody(d.Body, d.ContentType);
    feedsSeen += ingest::isFeedDocument(p.bytes()) ? 1 : 0;
  }
  auto t2 = Clock::now();
  std::vector<std::vector<feedparse::ParsedItem>> parsed;
  for (const auto& d : bodies) {
    auto items = feedparse::parseWithBase(d.Body, d.FinalURL, d.ContentType);
    if (!items) die("parse", items.error());
    parsed.push_back(std::move(*items));
  }
  auto t3 = Clock::now();
  std::vector<std::vector<database::FeedItemWithGroups>> built(parsed.size());
  std::size_t matches = 0, items = 0;
  const std::string now = dateutil::FormatRFC3339(dateutil::Now());
  for (std::size_t f = 0; f < parsed.size(); ++f) {
    for (const feedparse::ParsedItem& p : parsed[f]) {
      database::FeedItemWithGroups& it = built[f].emplace_back();
      it.GroupKeys = ingest::matchingGroups(rs.get(), p);
      matches += it.GroupKeys.size();
      ++items;
      it.Item.FeedID = sources[f].ID;
      it.Item.FeedTitle = sources[f].Name;
      it.Item.GUID = p.GUID;
      it.Item.Title = p.Title;
      it.Item.Link = p.Link;
      it.Item.Description = p.Description;
      it.Item.Content = p.Content;
      it.Item.ImageURL = p.ImageURL;
      it.Item.PublishedAt = p.PublishedAt;
      it.Item.FetchedAt = now;
    }
  }
  auto t4 = Clock::now();
  Store store(o.dir);
  for (std::size_t f = 0; f < built.size(); ++f) {
    auto n = database::InsertItemsWithGroupsWithRules(Context::Background(), *store.db, built[f], rs.get());
    if (!n) die("insert", n.error());
  }
  auto t5 = Clock::now();
  if (auto st = database::Optimize(Context::Background(), *store.db); !st) die("optimize", st.error());
  auto t6 = Clock::now();

  const double total = seconds(t6 - t0);
  auto line = [&](std::string_view name, Clock::duration d) {
    fmt::print("  {:<24} {:8.3f} s  {:5.1f} %  {:9.0f} items/s\n", name, seconds(d), 100 * seconds(d) / total,
               static_cast<double>(items) / seconds(d));
  };
  fmt::print("phases on one thread ({} feeds recognised, {} items, {} filter matches):\n", feedsSeen, items,
             matches);
  line("download", t1 - t0);
  line("prepare + recognise", t2 - t1);
  line("parse", t3 - t2);
  line("match + build", t4 - t3);
  line("insert", t5 - t4);
  line("optimize", t6 - t5);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const auto rs = o.filters > 0 ? makeRules(o.filters) : nullptr;

  // The feed server: on 127.0.0.1, reached under "feeds.test" through the
  // loopback test dialer. Its own httplib server rather than the tests'
  // LoopbackServer, so that TCP_NODELAY is set before the listening socket
  // exists: otherwise every body written after its head waits for the
  // client's delayed acknowledgement (about 40 ms per response).
  httplib::Server server;
  std::thread serverThread;
  std::shared_ptr<const httpx::Dialer> dialer;
  std::string prefix;
  std::size_t served = 0;
  if (o.connect.empty()) {
    auto bodies = std::make_shared<std::vector<std::string>>();
    for (int n = 0; n < o.feeds; ++n) {
      bodies->push_back(feedBody(n, o.items));
      served += bodies->back().size();
    }
    const auto delay = std::chrono::milliseconds(o.delayMs);
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_tcp_nodelay(true);
    server.Get(R"(/feed/(\d+))", [bodies, delay](const httplib::Request& req, httplib::Response& res) {
      const std::size_t n = std::stoul(req.matches[1]);
      if (n >= bodies->size()) {
        res.status = 404;
        return;
      }
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      res.set_content((*bodies)[n], "application/rss+xml; charset=utf-8");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) die("server", Error("cannot bind 127.0.0.1"));
    serverThread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dialer = std::make_shared<httpx::testing::LoopbackDialer>();
    prefix = fmt::format("http://feeds.test:{}/feed/", port);
  } else {
    dialer = forwardTo(o.connect);
    prefix = "http://feeds.test/feed/";
  }
  const httpx::Client client = httpx::SafeClient(std::chrono::seconds(60), "").WithDialer(dialer);

  std::vector<config::Source> sources;
  for (int n = 0; n < o.feeds; ++n) {
    config::Source s;
    s.ID = n + 1;
    s.Name = fmt::format("Feed {}", n);
    s.URL = prefix + std::to_string(n);
    s.Type = "auto";
    sources.push_back(std::move(s));
  }

  fmt::print("fetch_run: {} feeds x {} items, delay {} ms, {} filters, {}\n", o.feeds, o.items, o.delayMs, o.filters,
             o.connect.empty() ? fmt::format("own server ({:.1f} MiB of feeds)", served / 1048576.0)
                               : "server at " + o.connect);
  fmt::print("resident before the runs {:.1f} MiB\n", procStatusKiB("VmRSS:") / 1024.0);
  for (int w : o.workers) {
    Store store(o.dir);
    for (int round = 1; round <= o.rounds; ++round) runOnce(o, store, client, sources, rs, w, round);
  }
  if (o.phases) phases(o, client, sources, rs);
  if (serverThread.joinable()) {
    server.stop();
    serverThread.join();
  }
  return 0;
}
