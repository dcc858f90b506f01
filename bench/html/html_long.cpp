// Pages of one long token: what they cost and how soon a parse of them
// ends once its context has.
//
//   html_long [cost|cancel|all] [RUNS] [DEADLINE_MS]   (all, 5, 50)
//
// cost: the one-tag page (" a0=1 a1=1 ..." in one start tag) at 1, 4 and
// 16 MiB, each against a flat page of plain paragraphs of the same size:
// the median seconds of RUNS parses and walks, MB/s, the one-tag/flat ratio
// and the growth of the one-tag time per 4x of input.
// cancel: each long-token page parsed under a deadline (50 ms): the median
// delay past the deadline until the parse returned (negative: it ended
// before), and its error. A short deadline ends even a quick parse inside
// its one token.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "inputs.hpp"
#include "walk.hpp"

namespace {

using namespace tarvo::htmlbench;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double parseSeconds(const std::string& input, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const WalkResult r = parseAndWalk(input, kNoByteLimit);
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!r.parsed) std::printf("  refused: %s\n", r.error.c_str());
  }
  return median(t);
}

void cost(int runs) {
  std::printf("one-tag page against a flat page of the same size (median of %d)\n", runs);
  std::printf("%-14s %10s %9s %10s %9s %7s %12s\n", "input", "one_tag_s", "MB/s", "flat_s", "MB/s", "ratio",
              "growth_per_4x");
  double previous = 0;
  for (const char* name : {"one_tag_1mib", "one_tag_4mib", "one_tag_16mib", "one_tag_same_16mib"}) {
    const std::string page = generate(name);
    const double s = parseSeconds(page, runs);
    const std::string flat = flatPage(page.size());
    const double f = parseSeconds(flat, runs);
    const double mb = static_cast<double>(page.size()) / 1e6;
    const bool same = std::string_view(name).find("same") != std::string_view::npos;
    char growth[32] = "-";
    if (previous > 0 && !same) std::snprintf(growth, sizeof growth, "%.2fx", s / previous);
    if (!same) previous = s;
    std::printf("%-20s %10.4f %9.1f %10.4f %9.1f %6.2fx %12s\n", name, s, mb / s, f, mb / f, s / f, growth);
  }
}

void cancel(int runs, std::chrono::milliseconds kDeadline) {
  std::printf("delay past a %lld ms deadline (median of %d)\n", static_cast<long long>(kDeadline.count()), runs);
  for (const std::string& name : longTokenNames()) {
    const std::string page = generate(name);
    std::vector<double> late;
    std::string error;
    for (int i = 0; i < runs; ++i) {
      auto [ctx, stop] = tarvo::WithTimeout(tarvo::Context::Background(), kDeadline);
      const auto start = Clock::now();
      auto doc = tarvo::html::Document::parse(ctx, page);
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      late.push_back(took - std::chrono::duration<double>(kDeadline).count());
      error = doc ? "parsed" : doc.error().message();
      stop();
    }
    std::printf("%-24s %9.1f ms late  (%s)\n", name.c_str(), median(late) * 1e3, error.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "all";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const auto deadline = std::chrono::milliseconds(argc > 3 ? std::max(1, std::atoi(argv[3])) : 50);
  if (what != "cost" && what != "cancel" && what != "all") {
    std::fprintf(stderr, "usage: html_long [cost|cancel|all] [RUNS]\n");
    return 2;
  }
  if (what != "cancel") cost(runs);
  if (what != "cost") cancel(runs, deadline);
  return 0;
}
