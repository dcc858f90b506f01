#include "cli/internal.hpp"

#include <fmt/format.h>

#include <ostream>

#include "apppaths/apppaths.hpp"
#include "base/filepath.hpp"
#include "text/text.hpp"

namespace tarvo::cli {

namespace {

constexpr int64_t maxLimit = 1000000;

}  // namespace

Status checkLimit(int64_t limit) {
  if (limit <= 0) return Fail("--limit must be positive");
  if (limit > maxLimit) return Fail(fmt::format("--limit must be at most {}", maxLimit));
  return {};
}

Status prepare(FlagSet& fs, Invocation& inv) {
  if (auto st = parseFlags(fs, inv); !st) return st;
  return checkArgs(fs);
}

std::string padRight(std::string_view s, size_t width) {
  size_t runes = 0;
  for (size_t i = 0; i < s.size() && runes < width; i += text::DecodeRune(s, i).size) ++runes;
  std::string out(s);
  if (runes < width) out.append(width - runes, ' ');
  return out;
}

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
  return apppaths::ValidateExportPath(out, {common.db, common.config, common.sources, common.rules});
}

// The desktop is often started from a menu, where the error stream is seen
// by no one: a failure to start is also shown in a message box, when the
// desktop's library is there to show one.
Status startupFailure(Invocation& inv, const Error& err) {
  if (As<ExitRequest>(err) != nullptr) return Fail(err);
  inv.err << "error: " << err.message() << "\n";
  inv.err.flush();
  if (auto lib = desktopLibrary()) (*lib)->showStartupError(err.message());
  return Fail(Error::Typed(ExitRequest{1}, err.message()));
}

Status runGUI(Invocation& inv) {
  FlagSet fs("gui");
  commonFlags common;
  addCommon(fs, common);
  if (auto st = prepare(fs, inv); !st) return st;
  // First, so that a missing desktop fails before anything is read or created.
  auto lib = desktopLibrary();
  if (!lib) return startupFailure(inv, lib.error());
  CommandContext cc;
  if (auto st = validateExistingConfig(common); !st) return startupFailure(inv, st.error());
  if (auto st = cc.ctx().Check(); !st) return st;
  // What a removal that ended early left is mended on the desktop's
  // start-up worker (MendStore), not before the window shows.
  auto db = database::OpenContext(cc.ctx(), common.db, {.mend = false});
  if (!db) return startupFailure(inv, db.error());
  Status result = (*lib)->run(cc.ctx(), *db, common.config, common.rules, common.sources, filepath::Dir(common.db));
  cc.stop();
  if (!result) return startupFailure(inv, result.error());
  return result;
}

}  // namespace tarvo::cli
