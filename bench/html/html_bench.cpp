// Throughput of Document::parse plus a full walk of its elements (MB/s of
// input): HTML-rich feed item bodies parsed one after another, a news page,
// hostile shapes and a flat page of the same size for each shape. A
// document the parser refuses is timed all the same and labelled
// "refused: <reason>"; its counter "refused" is 1.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inputs.hpp"
#include "walk.hpp"

namespace {

using namespace tarvo::htmlbench;

void BM_Items(benchmark::State& state) {
  const std::vector<std::string> items = itemBodies();
  std::int64_t bytes = 0;
  for (const std::string& b : items) bytes += static_cast<std::int64_t>(b.size());
  std::size_t elements = 0, refused = 0;
  for (auto _ : state) {
    elements = refused = 0;
    for (const std::string& b : items) {
      const WalkResult r = parseAndWalk(b, tarvo::html::Limits{});
      elements += r.elements;
      refused += r.parsed ? 0 : 1;
      benchmark::DoNotOptimize(r.hrefBytes);
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["docs"] = static_cast<double>(items.size());
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["refused"] = static_cast<double>(refused);
}

// The input of the last benchmark run, kept across its repetitions.
const std::string& cachedInput(const std::string& name) {
  static std::string cachedName, cached;
  if (cachedName != name) {
    cached.clear();
    cached.shrink_to_fit();
    cached = generate(name);
    cachedName = name;
  }
  return cached;
}

void BM_Input(benchmark::State& state, const std::string& name) {
  const std::string& input = cachedInput(name);
  WalkResult r;
  for (auto _ : state) {
    r = parseAndWalk(input, kNoByteLimit);
    benchmark::DoNotOptimize(r.hrefBytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
  state.counters["bytes"] = static_cast<double>(input.size());
  state.counters["elements"] = static_cast<double>(r.elements);
  state.counters["refused"] = r.parsed ? 0 : 1;
  if (!r.parsed) state.SetLabel("refused: " + r.error);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_Items", BM_Items)->Unit(benchmark::kMillisecond);
  for (const std::string& name : inputNames()) {
    benchmark::RegisterBenchmark(("BM_Input/" + name).c_str(), BM_Input, name)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
