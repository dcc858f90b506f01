// What the benchmarks share: their flags, timing, failure, medians, memory
// figures, temporary and private working folders, and for the store-backed
// ones a generated store built once and kept.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/context.hpp"
#include "base/error.hpp"
#include "database/database.hpp"
#include "generator.hpp"

namespace tarvo::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// This thread's CPU time in ms: on a loaded machine the wall time also
// holds the waits for a core and for the disk; this is a step's own work.
inline double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One command-line flag: "--name=value" when `name` ends in "=", else the
// bare "--name"; `set` takes the value (empty for a bare flag). After a
// `last` flag the rest of the line is not read.
struct Flag {
  std::string_view name;
  std::function<void(std::string_view)> set;
  bool last = false;
};

inline Flag intFlag(std::string_view name, int& out) {
  return {name, [&out](std::string_view v) { out = std::stoi(std::string(v)); }};
}
inline Flag int64Flag(std::string_view name, int64_t& out) {
  return {name, [&out](std::string_view v) { out = std::stoll(std::string(v)); }};
}
inline Flag doubleFlag(std::string_view name, double& out) {
  return {name, [&out](std::string_view v) { out = std::stod(std::string(v)); }};
}
inline Flag textFlag(std::string_view name, std::string& out) {
  return {name, [&out](std::string_view v) { out = std::string(v); }};
}
inline Flag switchFlag(std::string_view name, bool& out, bool value) {
  return {name, [&out, value](std::string_view) { out = value; }};
}
// A bare word (no "--") that, given, becomes `out`: one of a bench's modes.
inline Flag wordFlag(std::string_view word, std::string& out) {
  return {word, [&out, word](std::string_view) { out = std::string(word); }};
}

// Reads argv[1..] in order, each argument by the first flag that takes it;
// false after printing "unknown argument A" for one that none takes, or
// "bad value in A" for a number that does not read.
inline bool parseFlags(int argc, char** argv, std::initializer_list<Flag> flags) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const Flag* taken = nullptr;
    for (const Flag& f : flags) {
      if (f.name.ends_with('=') ? a.starts_with(f.name) : a == f.name) {
        taken = &f;
        break;
      }
    }
    if (taken == nullptr) {
      fmt::print(stderr, "unknown argument {}\n", a);
      return false;
    }
    try {
      taken->set(taken->name.ends_with('=') ? a.substr(taken->name.size()) : std::string_view());
    } catch (const std::logic_error&) {  // std::stoi and kin: no number, or out of range
      fmt::print(stderr, "bad value in {}\n", a);
      return false;
    }
    if (taken->last) return true;
  }
  return true;
}

[[noreturn]] inline void die(const Error& e, std::string_view what) {
  fmt::print(stderr, "{}: {}\n", what, e.message());
  std::exit(1);
}

// The middle value (the upper one of an even count); -1 when there is none.
inline double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The value at fraction `p` (0..1) of the sorted values, nearest rank; -1
// when there is none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const double at = p * static_cast<double>(v.size() - 1) + 0.5;
  return v[std::min(v.size() - 1, static_cast<size_t>(at))];
}

// A field of /proc/self/status in KiB ("VmHWM:" the peak resident set,
// "VmRSS:" the current one); -1 when it is missing.
inline long procStatusKiB(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// A fresh folder "<name>-XXXXXX" in the temporary folder.
inline std::filesystem::path tempFolder(std::string_view name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / fmt::format("{}-XXXXXX", name)).string();
  if (::mkdtemp(tmpl.data()) == nullptr) die(Error("mkdtemp"), "temp");
  return tmpl;
}

// `dir`, or a fresh temporary folder (tempFolder), with private preference
// and runtime folders set in the environment, so that no real preference
// store is read.
inline std::filesystem::path desktopBenchRoot(const std::string& dir, std::string_view name) {
  namespace fs = std::filesystem;
  const fs::path root = dir.empty() ? tempFolder(name) : fs::path(dir);
  fs::create_directories(root / "xdg-config");
  fs::create_directories(root / "xdg-runtime");
  fs::permissions(root / "xdg-runtime", fs::perms::owner_all);
  setenv("XDG_CONFIG_HOME", (root / "xdg-config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "xdg-runtime").c_str(), 1);
  return root;
}

// Builds a store of `shape` with the bench rules at `path` unless the file
// exists already; prints "<label>: N items in S s" when it builds.
inline void ensureStore(const std::filesystem::path& path, const StoreShape& shape, std::string_view label) {
  if (std::filesystem::exists(path)) return;
  auto db = database::OpenContext(Context::Background(), path.string());
  if (!db) die(db.error(), "open");
  const auto t0 = Clock::now();
  auto built = buildStore(Context::Background(), *db, shape, benchRules());
  if (!built) die(built.error(), "build store");
  if (auto c = db->Close(); !c) die(c.error(), "close");
  fmt::print("{}: {} items in {:.1f} s\n", label, built->inserted, ms(Clock::now() - t0) / 1000);
}

}  // namespace tarvo::bench
