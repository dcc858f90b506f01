// OPML import and export of the source list, without the dialogs: reading
// the chosen file, placing the imported folders below a target, choosing
// the new feeds, probing them on a pool of threads with a progress count
// that only moves forward, the merge into a fresh "sources.yaml" and the
// texts of the result.
#pragma once

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/opml.hpp"
#include "config/sources.hpp"

namespace tarvo::gui {

// An imported file may hold 16 MiB; one byte more is read to tell.
inline constexpr std::size_t kMaxOPMLFileBytes = 16u << 20;
inline constexpr int kMaxOPMLProbeThreads = 8;
inline constexpr const char* kOPMLExportName = "tarvo-feeds.opml";

// --- Export ---

struct opmlExport {
  std::string bytes;
  int64_t sources = 0;  // disabled ones included
};
// The OPML document of the whole list.
Result<opmlExport> buildOPMLExport(const config::Document& doc);
// "OPML izvezen (%d izvora)".
QString opmlExportedText(int64_t sources);

// --- Reading the chosen file (worker) ---

struct opmlFileOutcome {
  enum class Kind {
    ReadError,   // "Greška pri uvozu" with err
    TooLarge,    // "Neispravan OPML": "OPML fajl je prevelik"
    ParseError,  // "Neispravan OPML" with err
    Empty,       // information "OPML": "OPML fajl ne sadrži nijedan ispravan feed."
    Document,    // on to the import
  } kind = Kind::ReadError;
  std::optional<Error> err;
  config::ParsedOPML doc;
};
// Reads at most kMaxOPMLFileBytes + 1 bytes (the open never waits; only a
// regular file is read) and parses them.
opmlFileOutcome readOPMLFile(const std::string& path);
// The same for bytes already read.
opmlFileOutcome parseOPMLBytes(std::string_view bytes);

// --- Import ---

// Every source folder and listed folder (order kept) placed below the
// normalised target: "" stays the target, p becomes target/p.
void rebaseOPML(config::ParsedOPML& doc, std::string_view target);

// The probe outcome of one candidate.
struct feedProbe {
  std::string title;
  std::optional<Error> err;
};

// A candidate that was not added: the OPML name (maybe empty) and why.
struct importFailure {
  std::string URL;
  std::string Name;
  Error Err;
};

// Sources of the file whose feed key is neither empty nor known, each key
// once, in file order; the rest are counted as skipped.
struct importCandidates {
  std::vector<config::Source> candidates;
  int64_t skipped = 0;
};
importCandidates chooseImportCandidates(const std::vector<config::Source>& existing,
                                        const std::vector<config::Source>& rebased);

// The shown count of a progress bar that only moves forward: workers count
// finished probes; a UI step is shown only when its count is above the
// shown one. Any thread.
class forwardProgress {
 public:
  // A probe finished; returns the new finished count.
  int64_t finishOne() { return finished_.fetch_add(1) + 1; }
  // Whether a step for `count` should be shown now; raises the shown count.
  bool show(int64_t count);
  // Probing is over: steps still on their way are dropped.
  void close(int64_t total) { show(total); }
  int64_t shown() const { return shown_.load(); }

 private:
  std::atomic<int64_t> finished_{0};
  std::atomic<int64_t> shown_{0};
};

// Probes every candidate on min(n, threads) threads, handing out positions
// in order; `onProbed` runs on a probe thread after each finished probe
// with the finished count and the URL.
using probeFunc = std::function<Result<std::string>(const std::string& url)>;
std::vector<feedProbe> probeCandidates(const std::vector<config::Source>& candidates, const probeFunc& probe,
                                       const std::function<void(int64_t finished, const std::string& url)>& onProbed,
                                       int threads = kMaxOPMLProbeThreads);

// The merge on the fresh document (never fails): failed probes become
// failures, keys known by now are skipped, the rest get the OPML name (or
// the probed title, or nameFromURL, or "feed-%d"), a free ID from the
// document's next ID on, "auto" for a blank type and enabled unless the
// file said otherwise. Added sources and the rebased folders go to the ends
// of the lists.
struct opmlMerge {
  std::vector<config::Source> added;
  std::vector<importFailure> failures;
  int64_t skipped = 0;
};
opmlMerge mergeOPMLImport(config::Document& doc, const std::vector<config::Source>& candidates,
                          const std::vector<feedProbe>& probes, const std::vector<std::string>& rebasedFolders,
                          const std::function<std::string(std::string_view url)>& nameFromURL);

// The free ID from `next` on (1 when outside 1..kMaxSourceID), wrapping
// after kMaxSourceID; 0 when every ID is used.
int64_t freeSourceID(int64_t next, const std::vector<int64_t>& usedSorted);

// What the import worker uses of the desktop.
struct opmlImportCalls {
  std::function<Result<config::Document>()> loadDocument;           // unlocked read
  std::function<void(const Context&, const config::Document&)> reconcile;  // outcome ignored
  std::function<Result<std::string>(const Context&, const std::string& url)> probe;
  // The locked read-modify-write of "sources.yaml".
  std::function<Status(const std::function<Status(config::Document&)>& change)> updateDocument;
  std::function<std::string(std::string_view url)> nameFromURL;
  // Hands a step to the UI thread (runUI).
  std::function<void(std::move_only_function<void()>)> toUI;
  // The progress dialog's step, on the UI thread.
  std::function<void(int64_t done, int64_t total, const QString& message, const QString& detail)> progress;
};

struct opmlImportOutcome {
  enum class End {
    SourceError,  // hide the dialog; "Greška u izvorima" with err
    Canceled,     // hide the dialog, nothing more
    SaveError,    // hide the dialog; "Greška pri čuvanju izvora" with err
    Done,
  } end = End::Canceled;
  std::optional<Error> err;
  opmlMerge merge;
  int64_t skipped = 0;  // repeated in the file, when choosing and in the merge
};

// The import worker after the file was parsed and rebased.
opmlImportOutcome runOPMLImport(const Context& ctx, const opmlImportCalls& calls, const config::ParsedOPML& rebased,
                                int threads = kMaxOPMLProbeThreads);

// How the UI ends an import that reached Done.
struct opmlImportReport {
  QString status;  // the status line's new text
  bool reload = false;        // reloadSources, then the completion callback
  bool failureList = false;   // showOPMLResult (else an information dialog)
  QString title;
  QString message;
  bool favicons = false;  // icons for the added sources
};
opmlImportReport opmlImportResult(const opmlImportOutcome& outcome, bool foldersListed);

// One failed source of the result dialog: the name and a line feed when
// there is a name, the URL, a line feed and the error's text.
QString opmlFailureText(std::string_view url, std::string_view name, const QString& errorText);

}  // namespace tarvo::gui
