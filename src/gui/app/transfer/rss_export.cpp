/*
 * Builds an RSS document in memory from the items a search returns and, as a separate stage,
 * writes finished bytes to a checked destination. runRSSExport asks the search for one item beyond
 * the limit, and prepareRSSExport reads that surplus as the sign of a cut before it builds the
 * bytes. Writing starts at openExportFile, which checks the path before it opens it;
 * writeExportFile then takes the returned writer through its writes and its close. Failures travel
 * back to the caller as values.
 */
#include "gui/app/transfer/rss_export.hpp"

#include <QSaveFile>

#include "apppaths/apppaths.hpp"
#include "export/rss.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "icons/icons.hpp"

namespace tarvo::gui {

database::SearchQuery rssExportQuery(database::SearchQuery view) {
  view.Limit = kRSSExportLimit + 1;
  view.Summary = false;
  return view;
}

Result<rssExport> prepareRSSExport(std::vector<database::FeedItem> found) {
  rssExport out;
  // Must be read before the resize hides the surplus: 10,001 found gives true and drops one item,
  // while exactly 10,000 gives false and drops none.
  out.limited = static_cast<int64_t>(found.size()) > kRSSExportLimit;
  if (out.limited) found.resize(static_cast<std::size_t>(kRSSExportLimit));
  // Built after the cut, so the bytes and the item list describe the same items.
  auto bytes = export_::Bytes(kRSSChannelTitle, found);
  if (!bytes) return Fail(bytes.error());
  out.bytes = std::move(*bytes);
  out.items = std::move(found);
  return out;
}

rssExportOutcome runRSSExport(const Context& ctx, const rssSearchFunc& search, const database::SearchQuery& view,
                              const std::function<bool()>& shuttingDown) {
  rssExportOutcome out;
  auto found = search(ctx, rssExportQuery(view));
  if (!found) {
    // Asked only once the search has failed, so a search that succeeds still yields its document
    // during shutdown. The null test matters because calling an empty std::function throws.
    if (ctx.Done() || (shuttingDown && shuttingDown())) return out;
    out.kind = rssExportOutcome::Kind::Error;
    out.err = found.error();
    return out;
  }
  auto ready = prepareRSSExport(std::move(*found));
  if (!ready) {
    out.kind = rssExportOutcome::Kind::Error;
    out.err = ready.error();
    return out;
  }
  out.kind = rssExportOutcome::Kind::Ready;
  out.ready = std::move(*ready);
  return out;
}

QString rssReadyText(int64_t items, bool limited) {
  return limited ? trf("RSS spreman za izvoz (%d vesti, ograničeno)", items) : trf("RSS spreman za izvoz (%d vesti)", items);
}

QString rssExportedText(int64_t items) { return trf("RSS izvezen (%d vesti)", items); }

Status writeAll(exportWriter& w, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = w.write(bytes);
    if (!n) return Fail(n.error());
    // Without this a zero count would loop forever, and a negative one would become a huge size in
    // the cast below.
    if (*n <= 0) return Fail("short write");
    // The min keeps remove_prefix within the view even if a writer reports more bytes than it was
    // given.
    bytes.remove_prefix(std::min(bytes.size(), static_cast<std::size_t>(*n)));
  }
  return {};
}

Status writeExportFile(exportWriter& w, std::string_view bytes) {
  Status written = writeAll(w, bytes);
  if (!written) {
    // Has to come before close, because close is what puts the file in place. The result of that
    // close is dropped so the caller gets the write's error.
    w.abandon();
    (void)w.close();
    return written;
  }
  return w.close();
}

std::string databaseFilePath(database::DB& db) { return database::FilePath(db); }

exportGuard exportGuardFor(const desktop& d) {
  exportGuard g;
  g.db = d.dbPath;
  g.config = d.configPath;
  g.sources = d.sourcesPath;
  g.rules = d.rulesPath;
  if (!d.dataDir.empty()) g.iconsDir = icons::Dir(d.dataDir);
  return g;
}

Status validateExportTarget(const std::string& path, const exportGuard& guard) {
  std::vector<std::string> folders;
  if (!guard.iconsDir.empty()) folders.push_back(guard.iconsDir);
  auto clash = apppaths::FindExportClash(path, {guard.db, guard.config, guard.sources, guard.rules}, {}, folders);
  if (!clash) return Fail(clash.error());
  // Two layers: the outer result says whether the check itself worked, the inner one is empty when
  // the path clashes with nothing.
  if (!*clash) return {};
  switch ((*clash)->kind) {
    case apppaths::ExportClash::Kind::ManagedFile:
      return Fail("export must not overwrite managed file " + (*clash)->path);
    case apppaths::ExportClash::Kind::FiltersFolder:
      return Fail("export must not be inside the filters directory");
    case apppaths::ExportClash::Kind::ManagedFolder:
      break;
  }
  return Fail("export must not be inside the site-icon directory");
}

namespace {

class saveFileWriter final : public exportWriter {
 public:
  explicit saveFileWriter(const QString& path) : file_(path) {}
  Status open() {
    if (!file_.open(QIODevice::WriteOnly)) return Fail("open " + file_.fileName().toStdString() + ": " +
                                                       file_.errorString().toStdString());
    return {};
  }
  Result<int64_t> write(std::string_view bytes) override {
    const qint64 n = file_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (n < 0) return Fail("write " + file_.fileName().toStdString() + ": " + file_.errorString().toStdString());
    return static_cast<int64_t>(n);
  }
  Status close() override {
    if (!file_.commit()) {
      // QSaveFile's commit returns false after cancelWriting, so here that is the expected end and
      // not a failure.
      if (abandoned_) return {};
      return Fail("write " + file_.fileName().toStdString() + ": " + file_.errorString().toStdString());
    }
    return {};
  }
  void abandon() override {
    abandoned_ = true;
    file_.cancelWriting();
  }

 private:
  QSaveFile file_;
  bool abandoned_ = false;
};

}  // namespace

Result<std::unique_ptr<exportWriter>> openExportFile(const std::string& path, const exportGuard& guard) {
  if (auto st = validateExportTarget(path, guard); !st) return Fail(st.error());
  auto w = std::make_unique<saveFileWriter>(QString::fromStdString(path));
  if (auto st = w->open(); !st) return Fail(st.error());
  return std::unique_ptr<exportWriter>(std::move(w));
}

}  // namespace tarvo::gui
