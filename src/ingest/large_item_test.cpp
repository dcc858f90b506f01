// The heap a fetch needs for one very large item: a small multiple of its
// size, measured as the live heap's high-water mark above what it was before
// the run.

#include "ingest/ingest.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "database/database.hpp"
#include "database/database_testing.hpp"
#include "ingest/fetch_testing.hpp"
#include "rules/rules.hpp"
#include "testing/status_testing.hpp"
#include "text/text.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer allocator's count of live bytes (its public interface; the
// compiler installs no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace tarvo::ingest {
namespace {

using namespace std::chrono_literals;

// Bytes of the heap in use: the sanitizer's allocator count when it runs,
// else the C library's (arenas and mapped blocks).
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// The highest heap in use above the level at its start, sampled by a thread
// of its own while it lives. A large item's copies each live for at least a
// pass over them, far longer than the sampling interval.
class HeapPeak {
 public:
  HeapPeak() : base_(heapInUse()), thread_([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      sample();
      std::this_thread::sleep_for(100us);
    }
  }) {}
  std::size_t stop() {
    thread_.request_stop();
    thread_.join();
    sample();
    return peak_.load() > base_ ? peak_.load() - base_ : 0;
  }

 private:
  void sample() {
    const std::size_t now = heapInUse();
    std::size_t seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
  }
  std::size_t base_;
  std::atomic<std::size_t> peak_{0};
  std::jthread thread_;
};

using Store = database::testing::TempStore;

// Answers GET `path` with `body` streamed from the one shared copy, so that
// the server adds no copy of its own to the heap measured.
void serveShared(testing::Site& site, const std::string& path, std::shared_ptr<const std::string> body) {
  site.server().Get(path, [body](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body->size(), "application/rss+xml; charset=utf-8",
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, std::min<std::size_t>(length, 1 << 16));
                             });
  });
}

// One item whose title is 10 MB of words, alone and beside an ordinary
// feed (the parallel run's shared writer), matched by a filter, stored
// whole and found; the heap of the run stays within a small multiple of
// the title (its row alone holds six texts of that size). Storing it before
// needed forty times its size.
TEST(IngestLargeItem, TenMegabyteTitleFetchedInBoundedMemory) {
  constexpr std::size_t kTitleBytes = 10'000'000;
  std::string title;
  title.reserve(kTitleBytes + 64);
  for (int i = 0; title.size() < kTitleBytes; ++i) title += fmt::format("Election night {} news ", i % 1000);
  auto big = std::make_shared<const std::string>(
      testing::rssDocument("Big", {{"big-1", title, "https://example.com/big", "Short description"}}));
  auto small = std::make_shared<const std::string>(
      testing::rssDocument("Small", {{"s-1", "Election results", "https://example.com/s1", "ordinary"},
                                     {"s-2", "Weather", "https://example.com/s2", "rain"}}));

  testing::Site site;
  serveShared(site, "/big", big);
  serveShared(site, "/small", small);
  site.start();

  rules::Group group;
  group.Key = "election";
  group.Label = "Election";
  rules::Rule rule;
  rule.Include = {"election"};
  group.Rules = {rule};
  auto rs = rules::New({group});
  ASSERT_OK(rs);
  const auto ruleSet = std::make_shared<const rules::Rules>(std::move(*rs));

  struct Case {
    const char* name;
    std::vector<std::string> paths;
    int parallel;
  };
  for (const Case& c : {Case{"alone", {"/big"}, 1}, Case{"parallel", {"/small", "/big"}, 2}}) {
    SCOPED_TRACE(c.name);
    Store store;
    std::vector<config::Source> sources;
    for (const std::string& path : c.paths) {
      config::Source& s = sources.emplace_back();
      s.ID = static_cast<std::int64_t>(sources.size());
      s.Name = path;
      s.URL = site.url(path);
      s.Type = "auto";
    }

    HeapPeak heap;
    FetchOutcome out = FetchAllParallelWithProgress(Context::Background(), store.db(), sources, &site.client(),
                                                    ruleSet, c.parallel, nullptr);
    const std::size_t peak = heap.stop();
    ASSERT_FALSE(out.Err) << out.Err->message();
    for (const auto& r : out.Results) EXPECT_EQ(r.Error, "") << r.URL;
    RecordProperty(fmt::format("peak_heap_{}", c.name), std::to_string(peak));
    EXPECT_LT(peak, 16 * kTitleBytes) << "peak heap " << peak / 1'000'000 << " MB for a " << kTitleBytes / 1'000'000
                                      << " MB title";

    // Found by its text among the filter's items, with its whole title.
    database::SearchQuery q;
    q.Text = "night 999 news election";
    q.GroupKey = "election";
    q.Limit = 10;
    auto found = database::Search(Context::Background(), store.db(), q);
    ASSERT_OK(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].GUID, "big-1");
    EXPECT_TRUE((*found)[0].Title == std::string(text::TrimSpace(title)));
  }
}

}  // namespace
}  // namespace tarvo::ingest
