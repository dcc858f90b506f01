#include "gui/app/sources/source_edit.hpp"

#include <algorithm>
#include <utility>

#include "database/database.hpp"
#include "feedurl/feedurl.hpp"
#include "gui/app/log.hpp"
#include "gui/app/settings/language.hpp"

namespace tarvo::gui {

namespace {

Error textError(const char* key) { return Error(gui::tr(key).toStdString()); }

sourceEditOutcome refused(sourceEditOutcome::Step step, Error err) {
  sourceEditOutcome out;
  out.step = step;
  out.err = std::move(err);
  return out;
}

// The store step failed: the file's entry as it was before the edit.
void restoreEditedEntry(desktop& d, const config::Source& previous) {
  auto restored = d.updateSourceDocument([&previous](config::Document& doc) {
    for (config::Source& s : doc.Sources) {
      if (s.ID == previous.ID) {
        s = previous;
        break;
      }
    }
    return Status{};
  });
  if (!restored) logError("Failed to restore source after edit failure", restored.error());
}

// The store step failed: the entry as the deletion removed it returns at
// the end of the list.
void restoreDeletedEntry(desktop& d, const config::Source& source) {
  auto restored = d.updateSourceDocument([&source](config::Document& doc) {
    const bool present = std::any_of(doc.Sources.begin(), doc.Sources.end(),
                                     [&source](const config::Source& s) { return s.ID == source.ID; });
    if (!present) doc.Sources.push_back(source);
    return Status{};
  });
  if (!restored) logError("Failed to restore source after delete failure", restored.error());
}

}  // namespace

Result<int64_t> storeCountFeedItems(desktop& d, const Context& ctx, int64_t feedID) {
  if (d.sourceStore.countFeedItems) return d.sourceStore.countFeedItems(ctx, feedID);
  if (d.db == nullptr) return Fail(Error("no database"));
  return database::CountFeedItems(ctx, *d.db, feedID);
}

Status storeDeleteFeed(desktop& d, const Context& ctx, int64_t feedID) {
  if (d.sourceStore.deleteFeed) return d.sourceStore.deleteFeed(ctx, feedID);
  if (d.db == nullptr) return Fail(Error("no database"));
  return database::DeleteFeed(ctx, *d.db, feedID);
}

Status storeRenameFeed(desktop& d, const Context& ctx, int64_t feedID, std::string_view name) {
  if (d.sourceStore.renameFeed) return d.sourceStore.renameFeed(ctx, feedID, name);
  if (d.db == nullptr) return Fail(Error("no database"));
  return database::RenameFeed(ctx, *d.db, feedID, name);
}

void applySourceEdit(desktop& d, lockedSources held, const sourceEditValues& e,
                     std::function<void(const sourceEditOutcome&)> done) {
  using Step = sourceEditOutcome::Step;
  std::optional<sourceDocumentLock>& lock = held.lock;
  config::Document* doc = &held.doc;
  config::Source* entry = nullptr;
  if (e.opened.ID != 0) {
    for (config::Source& s : doc->Sources) {
      if (s.ID == e.opened.ID) {
        entry = &s;
        break;
      }
    }
  }
  if (entry == nullptr) {
    lock.reset();
    done(refused(Step::Gone, textError("izvor više nije u listi")));
    return;
  }
  const std::string newKey = feedurl::Key(e.url);
  for (const config::Source& s : doc->Sources) {
    if (&s != entry && feedurl::Key(s.URL) == newKey) {
      lock.reset();
      done(refused(Step::Duplicate, textError("Izvor je već u listi.")));
      return;
    }
  }
  const bool urlChangedInDialog = feedurl::Key(e.opened.URL) != newKey;
  appliedSourceEdit a;
  a.urlChangedInFile = feedurl::Key(entry->URL) != newKey;
  if (a.urlChangedInFile && !urlChangedInDialog) {
    lock.reset();
    done(refused(Step::Stale, textError("izvor je izmenjen; otvorite editor ponovo")));
    return;
  }
  a.nameChanged = e.name != entry->Name;
  a.folderChanged = e.folder != entry->Folder;
  a.previous = *entry;
  entry->Name = e.name;
  entry->URL = e.url;
  entry->Folder = e.folder;
  entry->Type = e.type;
  entry->Enabled = e.enabled;
  a.saved = *entry;
  const bool storeStep = a.urlChangedInFile || a.nameChanged;
  // Raised under the lock of the save: a reconciliation that reads the new
  // file must already see it, or it could delete the feed's items before a
  // store step that then fails and writes the old entry back.
  if (storeStep) d.beginSourceMutation(*lock);
  if (auto st = doc->Save(d.sourcesPath); !st) {
    if (storeStep) d.endSourceMutation();
    lock.reset();
    done(refused(Step::SaveFailed, st.error()));
    return;
  }
  lock.reset();

  if (!storeStep) {
    sourceEditOutcome out;
    out.applied = std::move(a);
    done(out);
    return;
  }
  d.background([&d, a, done = std::move(done)] {
    // A changed feed key deletes the feed (a rename too would be lost with it).
    const Status st = a.urlChangedInFile ? storeDeleteFeed(d, d.shutdownContext(), a.saved.ID)
                                         : storeRenameFeed(d, d.shutdownContext(), a.saved.ID, a.saved.Name);
    d.runUI([&d, a, done, st] {
      sourceEditOutcome out;
      out.applied = a;
      if (!st) {
        restoreEditedEntry(d, a.previous);
        out.step = Step::StoreFailed;
        out.err = st.error();
      }
      done(out);
      d.endSourceMutation();
    });
  });
}

void deleteSource(desktop& d, lockedSources held, const config::Source& source,
                  std::function<void(const sourceDeleteOutcome&)> done) {
  std::optional<sourceDocumentLock>& lock = held.lock;
  config::Document* doc = &held.doc;
  std::erase_if(doc->Sources, [&source](const config::Source& s) { return s.ID == source.ID; });
  d.beginSourceMutation(*lock);
  if (auto st = doc->Save(d.sourcesPath); !st) {
    d.endSourceMutation();
    lock.reset();
    done(sourceDeleteOutcome{false, Fail(st.error())});
    return;
  }
  lock.reset();
  d.background([&d, source, done = std::move(done)] {
    Status st = storeDeleteFeed(d, d.shutdownContext(), source.ID);
    d.runUI([&d, source, done, st] {
      if (!st) restoreDeletedEntry(d, source);
      done(sourceDeleteOutcome{true, st});
      d.endSourceMutation();
    });
  });
}

}  // namespace tarvo::gui
