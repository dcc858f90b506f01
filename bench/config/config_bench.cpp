// "sources.yaml" of N sources (default 1,000, in folders of 10): its YAML
// decoded and encoded alone, and the whole load with repair and save.
//
//   config_bench [--benchmark_filter=...] (N from the benchmark's argument)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "config/sources.hpp"
#include "yamlutil/yaml.hpp"

namespace {

using tarvo::config::Document;
using tarvo::config::Source;

// The result depends on n alone, so every benchmark with the same argument works on the same
// document. IDs run from 1 to n, which makes n + 1 the next free one.
Document makeDocument(int n) {
  Document doc;
  for (int i = 1; i <= n; ++i) {
    Source s;
    s.ID = i;
    s.Name = fmt::format("Source number {} — vesti", i);
    s.URL = fmt::format("https://news{}.example.com/feeds/category-{}/rss.xml?lang=sr", i, i % 17);
    s.Type = i % 5 == 0 ? "atom" : "auto";
    // Integer division groups the sources: number 123 lands in "Folder 1/Sub 12", together with
    // 120 to 129.
    s.Folder = fmt::format("Folder {}/Sub {}", i / 100, i / 10);
    if (i % 7 == 0) s.Enabled = false;
    doc.Sources.push_back(std::move(s));
  }
  // Derived from the sources' folder names, so it has to follow the loop that fills them.
  doc.Folders = tarvo::config::FoldersWithAncestors({}, doc.Sources);
  doc.NextID = n + 1;
  return doc;
}

// Owns a fresh directory for the life of one benchmark function and deletes it with its contents
// on leaving.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "config_bench.XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

void BM_Decode(benchmark::State& state) {
  const std::string yaml = tarvo::yamlutil::Encode(makeDocument(static_cast<int>(state.range(0)))).value();
  for (auto _ : state) {
    // A new document per iteration, so each decode starts from an empty one; its construction is
    // part of the time.
    Document doc;
    if (!tarvo::yamlutil::DecodeStrict(yaml, doc)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(doc);
  }
  // Iterations times the text's length lets the library report bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * yaml.size()));
}
BENCHMARK(BM_Decode)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  const Document doc = makeDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto yaml = tarvo::yamlutil::Encode(doc);
    if (!yaml) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(yaml);
  }
}
BENCHMARK(BM_Encode)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LoadWithRepair(benchmark::State& state) {
  TempDir dir;
  const std::string path = (dir.path / "sources.yaml").string();
  if (!makeDocument(static_cast<int>(state.range(0))).Save(path)) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto loaded = tarvo::config::LoadDocumentWithRepair(path);
    // A document just written by Save is expected to load unchanged. A reported repair counts as a
    // failure, since the iterations would then no longer time the same work.
    if (!loaded || loaded->Repaired) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadWithRepair)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
  TempDir dir;
  const std::string path = (dir.path / "sources.yaml").string();
  const Document doc = makeDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The path stays the same, so every iteration after the first saves over an existing file.
    if (!doc.Save(path)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_Save)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
