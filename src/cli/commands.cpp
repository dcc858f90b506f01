#include "cli/commands.hpp"

#include <fmt/format.h>

#include <ostream>

#include "apppaths/paths.hpp"
#include "base/filepath.hpp"

namespace tarvo::cli {

namespace {

using namespace std::chrono_literals;

constexpr int64_t maxTimeoutSeconds = 3600;
constexpr int64_t maxRetentionDays = 365000;
constexpr int64_t maxLimit = 1000000;

Status notAvailable(const std::string& command) { return Fail(command + ": not available yet"); }

Status checkLimit(int64_t limit) {
  if (limit <= 0) return Fail("--limit must be positive");
  if (limit > maxLimit) return Fail(fmt::format("--limit must be at most {}", maxLimit));
  return {};
}

// The steps every handler shares before its value checks.
Status prepare(FlagSet& fs, Invocation& inv) {
  if (auto st = parseFlags(fs, inv); !st) return st;
  return checkArgs(fs);
}

}  // namespace

commonFlags* addCommon(FlagSet& fs, commonFlags& c) {
  apppaths::Paths d = apppaths::Defaults();
  fs.String(&c.db, "db", d.DBPath, "path to the morvask SQLite database");
  fs.String(&c.config, "config", d.ConfigPath, "path to tarvo config.yaml");
  fs.String(&c.sources, "sources", d.SourcesPath, "path to sources.yaml");
  fs.String(&c.rules, "rules", d.RulesPath, "legacy rules file imported while filters/ is empty");
  return &c;
}

Status checkArgs(const FlagSet& fs) {
  const auto& rest = fs.Args();
  if (rest.empty()) return {};
  std::string joined;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i) joined += ' ';
    joined += rest[i];
  }
  return Fail("unexpected arguments: " + joined);
}

Status parseFlags(FlagSet& fs, Invocation& inv) {
  std::string diag;
  FlagSet::Outcome outcome = fs.Parse(inv.args, diag);
  inv.err << diag;
  switch (outcome) {
    case FlagSet::Outcome::Parsed:
      return {};
    case FlagSet::Outcome::Help:
      return Fail(Error::Typed(ExitRequest{0}, "help requested"));
    case FlagSet::Outcome::Failed:
      break;
  }
  return Fail(Error::Typed(ExitRequest{2}, "bad flags"));
}

Status validateExportPath(const std::string& out, const commonFlags& common) {
  std::string ext = filepath::Ext(out);
  auto lower = [](std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
  };
  if (lower(ext) != ".xml") return Fail("--out must use an .xml extension");
  auto absOut = filepath::Abs(out);
  if (!absOut) return Fail(absOut.error());
  for (const std::string* managed : {&common.db, &common.config, &common.sources, &common.rules}) {
    if (managed->empty()) continue;
    auto abs = filepath::Abs(*managed);
    if (abs && *abs == *absOut) return Fail("--out must not overwrite managed file " + *managed);
  }
  if (auto filters = filepath::Abs(filepath::Join(filepath::Dir(common.config), "filters"))) {
    if (auto rel = filepath::Rel(*filters, *absOut)) {
      if (*rel != ".." && !rel->starts_with("../")) return Fail("--out must not be inside the filters directory");
    }
  }
  return {};
}

Status runGUI(Invocation& inv) {
  FlagSet fs("gui");
  commonFlags common;
  addCommon(fs, common);
  if (auto st = prepare(fs, inv); !st) return st;
  return notAvailable("gui");
}

Status runInit(Invocation& inv) {
  FlagSet fs("init");
  commonFlags common;
  addCommon(fs, common);
  if (auto st = prepare(fs, inv); !st) return st;
  return notAvailable("init");
}

Status runFetch(Invocation& inv) {
  FlagSet fs("fetch");
  commonFlags common;
  addCommon(fs, common);
  Duration timeout;
  int64_t retentionDays = 0;
  fs.Duration(&timeout, "timeout", 25s, "per-feed HTTP timeout");
  fs.Int(&retentionDays, "retention-days", 0, "delete items older than N days (0 keeps all)");
  if (auto st = prepare(fs, inv); !st) return st;
  if (timeout <= Duration::zero()) return Fail("--timeout must be positive");
  if (timeout > std::chrono::seconds(maxTimeoutSeconds)) {
    return Fail(fmt::format("--timeout must be at most {}s", maxTimeoutSeconds));
  }
  if (retentionDays < 0) return Fail("--retention-days must not be negative");
  if (retentionDays > maxRetentionDays) {
    return Fail(fmt::format("--retention-days must be at most {}", maxRetentionDays));
  }
  return notAvailable("fetch");
}

Status runList(Invocation& inv) {
  FlagSet fs("list");
  commonFlags common;
  addCommon(fs, common);
  int64_t limit = 0;
  std::string q;
  fs.Int(&limit, "limit", 30, "maximum items to print");
  fs.String(&q, "q", "", "optional search text");
  if (auto st = prepare(fs, inv); !st) return st;
  if (auto st = checkLimit(limit); !st) return st;
  return notAvailable("list");
}

Status runMatch(Invocation& inv) {
  FlagSet fs("match");
  commonFlags common;
  addCommon(fs, common);
  std::string filter;
  int64_t limit = 0;
  fs.String(&filter, "filter", "", "only show one filter key");
  fs.String(&filter, "group", "", "alias of --filter");
  fs.Int(&limit, "limit", 500, "maximum morvask items to scan");
  if (auto st = prepare(fs, inv); !st) return st;
  if (auto st = checkLimit(limit); !st) return st;
  return notAvailable("match");
}

Status runGroups(Invocation& inv) {
  FlagSet fs("groups");
  commonFlags common;
  addCommon(fs, common);
  if (auto st = prepare(fs, inv); !st) return st;
  return notAvailable("filters");
}

Status runExport(Invocation& inv) {
  FlagSet fs("export");
  commonFlags common;
  addCommon(fs, common);
  std::string out, filter, q;
  int64_t limit = 0;
  fs.String(&out, "out", "tarvo.xml", "output RSS file");
  fs.String(&filter, "filter", "", "only export one filter key");
  fs.String(&filter, "group", "", "alias of --filter");
  fs.String(&q, "q", "", "optional search text");
  fs.Int(&limit, "limit", 500, "maximum items to export");
  if (auto st = prepare(fs, inv); !st) return st;
  if (auto st = checkLimit(limit); !st) return st;
  if (auto st = validateExportPath(out, common); !st) return st;
  return notAvailable("export");
}

Status runSidecars(Invocation& inv) {
  FlagSet fs("sidecars");
  commonFlags common;
  addCommon(fs, common);
  if (auto st = prepare(fs, inv); !st) return st;
  return notAvailable("sidecars");
}

}  // namespace tarvo::cli
