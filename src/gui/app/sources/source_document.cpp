// The one way the window reaches "sources.yaml": under sourceMu, repaired on
// read; the guard of pending source changes; and the reconciliation of the
// stored feeds with the configured sources.
#include "gui/app/sources/source_document.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/syserror.hpp"
#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/sources/source_reload.hpp"

namespace tarvo::gui {

namespace {

// The status of the file, or the system's error for it.
Status statFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
  return {};
}

// What identifies the file's content as read: a repair is written back only
// while it still holds, so that a file another program is writing (truncated,
// or half written) is not replaced by the repair of what was read of it.
struct fileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNS = 0;
  bool operator==(const fileStamp&) const = default;
};

std::optional<fileStamp> stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return fileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Loads the file and writes its repair back when one is needed and the file
// is as it was read. An empty file is never written back: it reads as an
// empty document either way, and it is what an editor leaves for a moment
// while it rewrites the file in place.
Result<config::LoadedDocument> loadAndRepair(const std::string& path) {
  const std::optional<fileStamp> before = stampOf(path);
  auto loaded = config::LoadDocumentWithRepair(path);
  if (!loaded || !loaded->Repaired) return loaded;
  if (before && before->size > 0 && stampOf(path) == before) {
    if (auto st = loaded->Doc.Save(path); !st) return Fail(st.error());
  } else {
    loaded->Repaired = false;  // not written
  }
  return loaded;
}

}  // namespace

Status moveSourceInDocument(config::Document& doc, int64_t sourceID, std::string_view folder) {
  if (sourceID != 0) {
    for (config::Source& s : doc.Sources) {
      if (s.ID == sourceID) {
        s.Folder = config::NormalizeFolder(folder);
        return {};
      }
    }
  }
  return Fail(fmt::format("source id {} not found", sourceID));
}

Result<config::Document> desktop::readSourceDocument() {
  auto loaded = loadAndRepair(sourcesPath);
  if (!loaded) {
    if (IsNotExist(loaded.error())) return config::Document{};
    return Fail(loaded.error());
  }
  return std::move(loaded->Doc);
}

Result<config::Document> desktop::loadSourceDocument() {
  std::lock_guard lock(sourceMu);
  return readSourceDocument();
}

Result<config::Document> desktop::updateSourceDocument(const std::function<Status(config::Document&)>& change) {
  std::lock_guard lock(sourceMu);
  auto doc = readSourceDocument();
  if (!doc) return Fail(doc.error());
  if (auto st = change(*doc); !st) return Fail(st.error());
  // Save writes crash-safely: a failing save leaves the file as it was.
  if (auto st = doc->Save(sourcesPath); !st) return Fail(st.error());
  return std::move(*doc);
}

void desktop::loadSourceDocumentAsync(std::move_only_function<void(std::optional<Result<config::Document>>)> done) {
  const uint64_t generation = nextGeneration(sourceGeneration);
  background(
      [this, generation, done = std::move(done)]() mutable {
        std::optional<Result<config::Document>> doc;
        // A later read is queued behind this one and reads anew.
        if (isCurrent(sourceGeneration, generation)) {
          doc = loadSourceDocument();
          if (observer != nullptr && observer->sourceDocumentRead) observer->sourceDocumentRead(*this);
        }
        runUI([this, generation, done = std::move(done), doc = std::move(doc)]() mutable {
          if (!isCurrent(sourceGeneration, generation)) doc.reset();
          done(std::move(doc));
        });
      },
      sourceDocumentOwner());
}

void desktop::updateSourceDocumentAsync(std::function<Status(config::Document&)> change,
                                        std::move_only_function<void(sourceChangeOutcome)> done) {
  background(
      [this, change = std::move(change), done = std::move(done)]() mutable {
        sourceChangeOutcome out{{}, config::Document{}};
        if (auto saved = updateSourceDocument(change); !saved) {
          out.saved = Fail(saved.error());
        } else {
          out.read = loadSourceDocument();
        }
        if (observer != nullptr && observer->sourceDocumentRead) observer->sourceDocumentRead(*this);
        runUI([done = std::move(done), out = std::move(out)]() mutable { done(std::move(out)); });
      },
      sourceDocumentOwner());
}

Status desktop::moveSourceToFolder(int64_t sourceID, std::string_view folder) {
  auto doc = updateSourceDocument(
      [sourceID, folder](config::Document& d) { return moveSourceInDocument(d, sourceID, folder); });
  if (!doc) return Fail(doc.error());
  return {};
}

void desktop::repairSourceIDs() {
  if (!statFile(sourcesPath)) return;
  bool saved = false;
  {
    std::lock_guard lock(sourceMu);
    auto loaded = loadAndRepair(sourcesPath);
    saved = loaded && loaded->Repaired;
  }
  // Failures are left to the next read of the file, which reports them.
  if (saved) runUI([this] { reloadSources(*this); });
}

sourceDocumentLock desktop::lockSourceDocument() { return sourceDocumentLock(sourceMu); }

void desktop::beginSourceMutation(const sourceDocumentLock&) {
  // Raised while the lock of the save is held: a raise after it would let a
  // reconciliation read the saved file first and delete the items of a
  // source whose database step may still fail and put the entry back.
  sourceTree_.sourceMutationPending.fetch_add(1);
}

void desktop::endSourceMutation() { sourceTree_.sourceMutationPending.fetch_sub(1); }

bool desktop::sourceMutationInFlight() const { return sourceTree.sourceMutationPending.load() > 0; }

Result<bool> desktop::reconcileDocumentFeedsContext(const Context& ctx, const config::Document& given) {
  if (sourceMutationInFlight()) return false;
  // Another reconciliation may wait for a busy store: this one waits for it
  // only as long as its context lasts (a refresh's Cancel ends the wait).
  std::unique_lock reconcile(reconcileMu, std::defer_lock);
  if (auto st = LockUntilDone(ctx, reconcile); !st) return Fail(st.error());
  if (sourceMutationInFlight()) return false;
  if (auto st = statFile(sourcesPath); !st) return Fail(st.error());
  auto read = loadSourceDocument();  // sourceMu only for the read; no store call under it
  if (sourceMutationInFlight()) return false;
  const std::vector<config::Source>& sources = read ? read->Sources : given.Sources;
  std::map<int64_t, std::string> feeds;
  for (const config::Source& s : sources) feeds[s.ID] = s.URL;
  // Nothing is removed from the store while the document lists no source.
  if (feeds.empty()) return false;
  if (db == nullptr) return Fail(Error("no database"));
  return database::ReconcileFeedsChanged(ctx, *db, feeds);
}

void desktop::reconcileDocumentFeedsAsync(config::Document doc) {
  if (sourceMutationInFlight()) return;
  background([this, doc = std::move(doc)] {
    auto changed = reconcileDocumentFeedsContext(shutdownContext(), doc);
    if (!changed || !*changed || isShuttingDown()) return;
    runUI([this] {
      refreshUnreadCounts(*this);
      view->sourcesChanged();
      view->reloadItemsWithScroll(false);
    });
  });
}

Status desktop::reconcileFeedData(const Context& ctx) {
  if (auto st = statFile(sourcesPath); !st) {
    if (IsNotExist(st.error())) return {};
    return st;
  }
  auto doc = loadSourceDocument();
  if (!doc) return Fail(doc.error());
  auto changed = reconcileDocumentFeedsContext(ctx, *doc);
  if (!changed) return Fail(changed.error());
  return {};
}

}  // namespace tarvo::gui
