// Feed-URL keys are computed for every source on every reconcile; URL
// parsing runs for every item link.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "feedurl/feedurl.hpp"
#include "url/url.hpp"

namespace {

const std::vector<std::string>& typicalURLs() {
  static const std::vector<std::string> urls = {
      "https://www.example.com/feed/",
      "http://blog.example.org/rss.xml",
      "HTTPS://News.Example.NET:443/Category/World/?format=rss&lang=en",
      "https://example.com/a/./b/../c/%7Euser/feed.atom",
      "http://feeds.example.com/~r/site/abc?utm_source=x#top",
      "https://user:pass@private.example.com/feed",
  };
  return urls;
}

void BM_KeyTypical(benchmark::State& state) {
  const auto& urls = typicalURLs();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvo::feedurl::Key(urls[i++ % urls.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyTypical);

void BM_KeyInternationalHost(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvo::feedurl::Key("https://Bücher.example/Neuigkeiten/feed"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyInternationalHost);

void BM_KeyNumericHost(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvo::feedurl::Key("http://[2001:DB8:0:0:0:0:0:1]:8080/feed"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyNumericHost);

void BM_KeyFallback(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvo::feedurl::Key("News.Example.com/Feed"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyFallback);

void BM_UrlParse(benchmark::State& state) {
  const auto& urls = typicalURLs();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvo::url::Parse(urls[i++ % urls.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UrlParse);

void BM_UrlResolveAndPrint(benchmark::State& state) {
  auto base = tarvo::url::Parse("https://www.example.com/blog/feed/index.xml").value();
  auto ref = tarvo::url::Parse("../posts/2024/05/hello world.html?x=1").value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(base.ResolveReference(ref).String());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UrlResolveAndPrint);

}  // namespace

BENCHMARK_MAIN();
