// The store commands: init, fetch, list and sidecars.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <ostream>

#include <fmt/format.h>

#include "base/fileio.hpp"
#include "base/filepath.hpp"
#include "base/log.hpp"
#include "base/syserror.hpp"
#include "cli/internal.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"
#include "httpx/httpx.hpp"
#include "ingest/ingest.hpp"

namespace tarvo::cli {

namespace {

using namespace std::chrono_literals;

// Both limits are inclusive: 3600s is accepted and 3601s refused.
constexpr int64_t maxTimeoutSeconds = 3600;
constexpr int64_t maxRetentionDays = 365000;

// Compared as prefixes, so whatever follows "orphan" in a file name is accepted.
constexpr std::string_view kSidecarPrefixes[] = {"zimbet.db-wal.orphan", "zimbet.db-shm.orphan",
                                                 "zimbet.db-journal.orphan"};

}  // namespace

// Members appear in the order of the calls here. "feeds" counts the results, failed ones included,
// and "error" is present only for a feed that failed.
std::string fetchSummary(const std::vector<ingest::fetchrun::Result>& results, int64_t pruned, int64_t retentionDays) {
  jsonWriter w;
  w.beginObject();
  w.key("feeds");
  w.integer(static_cast<int64_t>(results.size()));
  w.key("pruned");
  w.integer(pruned);
  w.key("result");
  w.beginArray();
  for (const ingest::fetchrun::Result& r : results) {
    w.beginObject();
    w.key("feed_id");
    w.integer(r.FeedID);
    w.key("name");
    w.string(r.Name);
    w.key("url");
    w.string(r.URL);
    w.key("type");
    w.string(r.Type);
    w.key("fetched");
    w.integer(r.Fetched);
    w.key("inserted");
    w.integer(r.Inserted);
    if (!r.Error.empty()) {
      w.key("error");
      w.string(r.Error);
    }
    w.endObject();
  }
  w.endArray();
  w.key("retention_days");
  w.integer(retentionDays);
  w.endObject();
  return w.text();
}

// Collects the whole entry and writes it in one go. A match with parent label P, label L and terms
// a and b prints as "* P / L (a, b)"; without a parent the "P / " is left out.
void printItem(std::ostream& out, const std::vector<rules::Match>& matches, const database::FeedItem& item) {
  std::string s = fmt::format("[{}] {}\n", item.ID, item.Title);
  if (!item.Link.empty()) {
    s += "    ";
    s += item.Link;
    s += '\n';
  }
  s += "    ";
  s += item.FeedTitle;
  s += "  ";
  s += item.PublishedAt;
  s += '\n';
  for (const rules::Match& m : matches) {
    s += "    * ";
    if (!m.ParentLabel.empty()) {
      s += m.ParentLabel;
      s += " / ";
    }
    s += m.Label;
    s += " (";
    for (size_t i = 0; i < m.Terms.size(); ++i) {
      if (i) s += ", ";
      s += m.Terms[i];
    }
    s += ")\n";
  }
  s += '\n';
  out << s;
}

Status runInit(Invocation& inv) {
  FlagSet fs("init");
  commonFlags common;
  addCommon(fs, common);
  // Comes before any file is touched, so -h or a wrong flag ends the command without creating
  // settings, sources or a database.
  if (auto st = prepare(fs, inv); !st) return st;
  CommandContext cc;
  const Context& ctx = cc.ctx();
  if (auto set = loadFilterSet(ctx, common); !set) return Fail(set.error());
  if (auto st = ctx.Check(); !st) return st;
  struct stat info {};
  // An existing sources file is left as it is. Only ENOENT leads to writing an empty document;
  // another stat error ends the command.
  if (::stat(common.sources.c_str(), &info) != 0) {
    if (errno != ENOENT) return Fail(SysError("stat", common.sources, errno));
    if (auto st = config::Document{}.Save(common.sources); !st) return st;
  }
  if (auto st = ctx.Check(); !st) return st;
  auto db = database::OpenContext(ctx, common.db);
  if (!db) return Fail(db.error());
  auto count = database::CountItems(ctx, *db);
  if (!count) return Fail(count.error());
  inv.out << fmt::format("morvask database ready: {} ({} items)\n", common.db, *count);
  return {};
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
  CommandContext cc;
  const Context& ctx = cc.ctx();

  // A missing sources file leaves doc empty and the run continues with no feeds, so reconciliation
  // and pruning still take place.
  config::Document doc;
  bool repaired = false;
  if (auto loaded = config::LoadDocumentWithRepair(common.sources)) {
    doc = std::move(loaded->Doc);
    repaired = loaded->Repaired;
  } else if (!IsNotExist(loaded.error())) {
    return Fail(loaded.error());
  }
  if (auto st = ctx.Check(); !st) return st;
  // Saved before the reconciliation uses the document's IDs, so that the file and the database
  // work from the same list.
  if (repaired) {
    if (auto st = doc.Save(common.sources); !st) return st;
  }
  auto set = loadFilterSet(ctx, common);
  if (!set) return Fail(set.error());
  if (auto st = ctx.Check(); !st) return st;
  // What a removal that ended early left is mended by the reconciliation
  // (which leaves aside what it sets aside again itself) or the run's
  // closing Optimize.
  auto db = database::OpenContext(ctx, common.db, {.mend = false});
  if (!db) return Fail(db.error());

  // Keyed by ID; if two sources shared one, the later URL would replace the earlier.
  std::map<int64_t, std::string> configured;
  for (const config::Source& src : doc.Sources) configured[src.ID] = src.URL;
  if (auto st = database::ReconcileFeeds(ctx, *db, configured); !st) return st;

  const httpx::Client client = httpx::SafeClient(timeout, set->Config.Settings.UserAgent);
  // Only the Rules member is moved out; set->Config is still read below.
  auto rules = std::make_shared<const rules::Rules>(std::move(set->Rules));
  // The icon pass runs beside the fetch run, with as many workers, from the
  // documents the run downloads. Its image checks need the toolkit, which
  // only the desktop's library loads; without it the icons are skipped.
  const desktoplib::Library* iconLib = nullptr;
  if (!doc.Sources.empty()) {
    if (auto lib = desktopLibrary()) {
      iconLib = *lib;
    } else {
      logLine("tarvo: site icons skipped: " + lib.error().message());
    }
  }
  // The deleter ends the pass on every way out, including the early error returns. unique_ptr does
  // not call it for a null pointer, so a null iconLib is never used. iconPass is declared after cc
  // and client and is thus destroyed before them, which matters because the pass was given the
  // context and the client's address.
  auto endPass = [iconLib](desktoplib::IconPass* p) { iconLib->endIconPass(p); };
  std::unique_ptr<desktoplib::IconPass, decltype(endPass)> iconPass(
      iconLib != nullptr
          ? iconLib->beginIconPass(ctx, &client, filepath::Dir(common.db), set->Config.Settings.ParallelFeeds)
          : nullptr,
      endPass);
  ingest::DocumentFunc onDocument;
  if (iconPass) {
    // Captures the raw pass pointer, which stays valid because iconPass outlives the run. A null
    // download is handed on as a null document; otherwise fetched exists only for the duration of
    // the call.
    onDocument = [iconLib, pass = iconPass.get()](const config::Source& src, const ingest::Download* d) {
      if (d == nullptr) return iconLib->offerIcon(pass, src, nullptr);
      const icons::Document fetched{d->Body, d->FinalURL};
      iconLib->offerIcon(pass, src, &fetched);
    };
  }
  ingest::FetchOutcome run = ingest::FetchAllParallelWithProgress(
      ctx, *db, doc.Sources, &client, rules, set->Config.Settings.ParallelFeeds, {}, onDocument);
  // Only a failure of the run as a whole ends the command here; errors of single feeds stay in
  // run.Results.
  if (run.Err) return Fail(*run.Err);

  std::vector<Error> warnings;
  // Icon warnings are logged and do not change the command's result.
  if (iconPass) warnings = iconLib->finishIconPass(iconPass.get(), doc.Sources);
  if (!warnings.empty()) {
    std::string list;
    for (size_t i = 0; i < warnings.size(); ++i) {
      if (i) list += ' ';
      list += warnings[i].message();
    }
    logLine("tarvo: favicon warnings: [" + list + "]");
  }

  if (auto st = ctx.Check(); !st) return st;
  auto pruned = database::PruneOld(ctx, *db, retentionDays);
  if (!pruned) return Fail(pruned.error());
  if (auto st = ctx.Check(); !st) return st;

  // Printed before the check below, so the record with each feed's error is available even when
  // the command then fails.
  inv.out << fetchSummary(run.Results, *pruned, retentionDays) << '\n';

  int64_t enabled = std::ranges::count_if(doc.Sources, [](const config::Source& src) { return src.IsEnabled(); });
  int64_t failed = std::ranges::count_if(run.Results, [](const ingest::fetchrun::Result& r) { return !r.Error.empty(); });
  // With 3 enabled feeds, 3 failures fail the command while 2 do not. With none enabled there is
  // nothing to fail, hence the test for more than zero.
  if (enabled > 0 && enabled == failed) return Fail(fmt::format("all {} enabled feeds failed", enabled));
  return {};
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
  // The limit is checked before the database is opened, so a bad value costs no file access.
  if (auto st = checkLimit(limit); !st) return st;
  CommandContext cc;
  const Context& ctx = cc.ctx();
  // Read as it is: what a removal that ended early left is the next
  // writer's to mend.
  auto db = database::OpenContext(ctx, common.db, {.mend = false});
  if (!db) return Fail(db.error());
  auto items = database::SearchItemsFoldedSummary(ctx, *db, q, limit);
  if (!items) return Fail(items.error());
  for (const database::FeedItem& item : *items) {
    // Checked per item so that an interrupt stops a long listing; the closing count is then not
    // printed.
    if (auto st = ctx.Check(); !st) return st;
    printItem(inv.out, {}, item);
  }
  inv.out << fmt::format("\n{} item(s)\n", items->size());
  return {};
}

// Lists the files set aside and changes nothing; the database itself is not opened.
Status runSidecars(Invocation& inv) {
  FlagSet fs("sidecars");
  commonFlags common;
  addCommon(fs, common);
  if (auto st = prepare(fs, inv); !st) return st;
  // The folder of the file the store's path leads to, where the open sets
  // the legacy files aside.
  auto store = ResolvePath(common.db);
  if (!store) return Fail(store.error());
  const std::string dir = filepath::Dir(*store);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    // A missing folder holds no sidecars, so it gives the same message and success as an empty
    // result.
    if (errno == ENOENT) {
      inv.out << "no quarantined sidecars\n";
      return {};
    }
    return Fail(SysError("open", dir, errno));
  }
  std::vector<std::string> names;
  int readErr = 0;
  for (;;) {
    // readdir returns null both at the end and on an error and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart; the value is saved at once because
    // closedir may change it.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      readErr = errno;
      break;
    }
    // Points into the directory entry, which the next readdir may overwrite; names keeps its own
    // copy.
    std::string_view name = e->d_name;
    if (!std::ranges::any_of(kSidecarPrefixes, [&](std::string_view p) { return name.starts_with(p); })) continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems do not report the type, so it is looked up. lstat does not follow links: a
    // link to a folder is still listed, as is an entry whose lookup fails.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      const std::string path = filepath::Join(dir, name);
      isDir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!isDir) names.emplace_back(name);
  }
  ::closedir(d);
  // Tested after closedir so that the handle is released on this path too. A partial listing is
  // not printed.
  if (readErr != 0) return Fail(SysError("readdirent", dir, readErr));
  // readdir gives no fixed order; sorting keeps the output stable between runs.
  std::ranges::sort(names);
  for (const std::string& name : names) inv.out << filepath::Join(dir, name) << '\n';
  if (names.empty()) {
    inv.out << "no quarantined sidecars\n";
  } else {
    inv.out << "Inspect these files before manual recovery; only reattach a sidecar when it belongs to the same "
               "database.\n";
  }
  return {};
}

}  // namespace tarvo::cli
