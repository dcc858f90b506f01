// The RSS export of the current view and the file writing shared with the
// OPML export, without the dialogs: the export query, the document of at
// most 10,000 items, the check of a chosen path against the files the
// program manages, and writing through a small writer interface (a
// QSaveFile in the program, so a failed or cut write never replaces the
// old file and a FIFO never blocks).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "database/database.hpp"

namespace tarvo::gui {

class desktop;

inline constexpr int64_t kRSSExportLimit = 10'000;
inline constexpr const char* kRSSExportName = "tarvo.xml";
inline constexpr const char* kRSSChannelTitle = "tarvo";

// The view's query with Limit 10,001 (one more than is written, to learn
// whether the view holds more) and every column.
database::SearchQuery rssExportQuery(database::SearchQuery view);

// What the worker hands to the save dialog.
struct rssExport {
  std::vector<database::FeedItem> items;  // the first 10,000 at most, in view order
  std::string bytes;
  bool limited = false;  // the view held more than 10,000
};
// Keeps the first 10,000 items and builds the document over them.
Result<rssExport> prepareRSSExport(std::vector<database::FeedItem> found);

// The worker's outcome: a search that failed because the context ended or
// shutdown began ends silently.
struct rssExportOutcome {
  enum class Kind { Silent, Error, Ready } kind = Kind::Silent;
  std::optional<Error> err;
  rssExport ready;
};
using rssSearchFunc = std::function<Result<std::vector<database::FeedItem>>(const Context&, const database::SearchQuery&)>;
rssExportOutcome runRSSExport(const Context& ctx, const rssSearchFunc& search, const database::SearchQuery& view,
                              const std::function<bool()>& shuttingDown);

// "RSS spreman za izvoz (%d vesti)" or its limited form; "RSS izvezen (%d vesti)".
QString rssReadyText(int64_t items, bool limited);
QString rssExportedText(int64_t items);

// The destination of an export.
class exportWriter {
 public:
  virtual ~exportWriter() = default;
  // The number of bytes taken (0 or fewer without an error is a short write).
  virtual Result<int64_t> write(std::string_view bytes) = 0;
  // Ends the writing: a complete file replaces the old one.
  virtual Status close() = 0;
  // Called before close when the bytes were not all written: close then
  // leaves the old file as it was.
  virtual void abandon() {}
};

// Writes every byte, looping over partial writes; "short write" for a write
// that took nothing without an error. No bytes: no write at all.
Status writeAll(exportWriter& w, std::string_view bytes);
// writeAll, then close in every case: the write's error wins over the
// close's.
Status writeExportFile(exportWriter& w, std::string_view bytes);

// The files an export must never replace: the database and its "-wal" and
// "-shm", "config.yaml", "sources.yaml", the legacy rules file, the filters
// folder and the site-icon folder.
struct exportGuard {
  std::string db;
  std::string config;
  std::string sources;
  std::string rules;
  std::string iconsDir;
};
exportGuard exportGuardFor(const desktop& d);
// The database's file as SQLite opened it ("" for a store in memory). Waits
// for the connection: call it before any worker runs.
std::string databaseFilePath(database::DB& db);
// Refuses a path that is, or through links leads to, one of them.
Status validateExportTarget(const std::string& path, const exportGuard& guard);

// A QSaveFile writer for `path` after validateExportTarget.
Result<std::unique_ptr<exportWriter>> openExportFile(const std::string& path, const exportGuard& guard);

}  // namespace tarvo::gui
