/*
 * Works out the folder the program keeps its files in and builds the default paths under it. The
 * lookups are passed in as functions, so the order of fallbacks is separate from the real system
 * calls and variables behind them.
 */
#include "apppaths/apppaths.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "base/filepath.hpp"

namespace tarvo::apppaths {

namespace {

// A variable set to nothing counts as unset, so the next fallback applies.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> executablePath() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink adds no terminator and cuts long results silently. A completely filled buffer may
    // therefore be a cut path, so it is doubled and read again.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

// Falls back to the path as given when it cannot be resolved.
std::string resolveLinks(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out(real);
  std::free(real);
  return out;
}

}  // namespace

Paths DefaultsFor(const std::string& root) {
  using filepath::Join;
  return Paths{
      .Root = root,
      .DataDir = Join(root, "data"),
      .DBPath = Join(root, "data", "morvask.db"),
      .ConfigPath = Join(root, "config.yaml"),
      .SourcesPath = Join(root, "sources.yaml"),
      .RulesPath = Join(root, "rules", "groups.yaml"),
  };
}

Environment SystemEnvironment() {
  return Environment{
      .executable = executablePath,
      .userConfigDir = []() -> std::optional<std::string> {
        if (auto x = env("XDG_CONFIG_HOME")) return x;
        if (auto h = env("HOME")) return filepath::Join(*h, ".config");
        return std::nullopt;
      },
      .homeDir = [] { return env("HOME"); },
      .tempDir = [] { return env("TMPDIR").value_or("/tmp"); },
  };
}

std::string ExecutableDir(const Environment& e) {
  if (auto exe = e.executable(); exe && !exe->empty()) {
    // Links are resolved before the last part is dropped, so a program started through a link uses
    // the real file's folder.
    return filepath::Dir(resolveLinks(*exe));
  }
  if (auto c = e.userConfigDir(); c && !c->empty()) return filepath::Join(*c, "tarvo");
  if (auto h = e.homeDir(); h && !h->empty()) return filepath::Join(*h, ".tarvo");
  return filepath::Join(e.tempDir(), "tarvo");
}

std::string ExecutableDir() { return ExecutableDir(SystemEnvironment()); }

Paths Defaults() { return DefaultsFor(ExecutableDir()); }

}  // namespace tarvo::apppaths
