// One generated input (or a file) parsed and walked as html_bench does,
// printing the time per parse and the process's peak resident memory, so
// that time and memory can also be taken from outside (/usr/bin/time -v).
//
//   html_peak NAME [REPEAT]    parse the input NAME REPEAT times (1)
//   html_peak --file PATH [REPEAT]
//   html_peak --write NAME PATH   write the input to a file
//   html_peak --list           the names ("items" is the item bodies joined;
//                              the long-token pages, as html_long has them, too)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "inputs.hpp"
#include "walk.hpp"

namespace {

using namespace tarvo::htmlbench;

long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int usage() {
  std::fprintf(stderr,
               "usage: html_peak NAME [REPEAT] | --file PATH [REPEAT] | --write NAME PATH | --list\n");
  return 2;
}

int run(const std::string& name, const std::string& input, int repeat) {
  const long before = peakKiB();
  WalkResult r;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) r = parseAndWalk(input, kNoByteLimit);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double perParse = took.count() / repeat;
  std::printf("input=%s bytes=%zu result=%s elements=%zu seconds_per_parse=%.6f mb_per_s=%.2f "
              "peak_rss_kib=%ld peak_rss_before_parse_kib=%ld\n",
              name.c_str(), input.size(), r.parsed ? "parsed" : ("refused(" + r.error + ")").c_str(), r.elements,
              perParse, static_cast<double>(input.size()) / 1e6 / perParse, peakKiB(), before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string first = argv[1];
  if (first == "--list") {
    std::puts("items");
    for (const std::string& n : inputNames()) std::puts(n.c_str());
    for (const std::string& n : longTokenNames()) std::puts(n.c_str());
    return 0;
  }
  if (first == "--write") {
    if (argc != 4) return usage();
    const std::string input = generate(argv[2]);
    if (input.empty()) return usage();
    std::ofstream out(argv[3], std::ios::binary);
    out << input;
    return out ? 0 : 1;
  }
  if (first == "--file") {
    if (argc < 3) return usage();
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "html_peak: cannot read %s\n", argv[2]);
      return 1;
    }
    std::ostringstream s;
    s << in.rdbuf();
    return run(argv[2], s.str(), argc > 3 ? std::atoi(argv[3]) : 1);
  }
  const std::string input = generate(first);
  if (input.empty()) return usage();
  const int repeat = argc > 2 ? std::atoi(argv[2]) : 1;
  return run(first, input, repeat < 1 ? 1 : repeat);
}
