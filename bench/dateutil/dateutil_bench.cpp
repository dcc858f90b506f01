// Feed dates are parsed for every item of every download.
#include <benchmark/benchmark.h>

#include <string>

#include "dateutil/dateutil.hpp"

namespace {

// Texts in the order of the layouts that read them: early, middle and late
// rows, and one that every layout refuses.
void BM_Parse(benchmark::State& state, const char* text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvo::dateutil::Parse(text));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Parse, rfc3339, "2024-05-01T10:00:00Z");
BENCHMARK_CAPTURE(BM_Parse, rfc3339_fraction, "2024-05-01T10:00:00.123456+02:00");
BENCHMARK_CAPTURE(BM_Parse, rfc1123_numeric, "Wed, 01 May 2024 10:00:00 +0000");
BENCHMARK_CAPTURE(BM_Parse, rfc1123_abbrev, "Wed, 01 May 2024 10:00:00 GMT");
BENCHMARK_CAPTURE(BM_Parse, rfc822, "01 May 24 10:00 EST");
BENCHMARK_CAPTURE(BM_Parse, unix_date, "Wed May  1 10:00:00 MSK 2024");
BENCHMARK_CAPTURE(BM_Parse, date_only, "2024-05-01");
BENCHMARK_CAPTURE(BM_Parse, refused, "1st of May 2024");

void BM_FormatRFC3339(benchmark::State& state) {
  tarvo::dateutil::Time t{1714557600, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvo::dateutil::FormatRFC3339(t));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatRFC3339);

}  // namespace

BENCHMARK_MAIN();
