// The steps of a source edit and of a source deletion on "sources.yaml" and
// the store. Each changes the file under sourceMu, raising the pending
// source change inside that lock before the save when a store step follows,
// runs the store step on a worker and writes the previous entry back when
// the step fails. The guard, the questions and what the user sees of the
// outcome are the dialogs'.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/sources.hpp"
#include "gui/app/desktop.hpp"

namespace tarvo::gui {

// "sources.yaml" read under sourceMu, the lock held while `lock` holds it.
struct lockedSources {
  std::optional<sourceDocumentLock> lock;
  config::Document doc;
};

// The store steps through desktop::sourceStore, else the database. Any thread.
Result<int64_t> storeCountFeedItems(desktop& d, const Context& ctx, int64_t feedID);
Status storeDeleteFeed(desktop& d, const Context& ctx, int64_t feedID);
Status storeRenameFeed(desktop& d, const Context& ctx, int64_t feedID, std::string_view name);

// The checked values of one edit (a valid URL, a name, a normalised folder).
struct sourceEditValues {
  config::Source opened;  // the entry as the editor opened it
  std::string url, name, folder, type;
  bool enabled = true;
};

// What an applied edit changed.
struct appliedSourceEdit {
  config::Source previous;  // the file's entry before the change
  config::Source saved;
  bool urlChangedInFile = false;
  bool nameChanged = false;
  bool folderChanged = false;
};

struct sourceEditOutcome {
  enum class Step {
    Gone,         // no entry of the file has the edited ID: nothing saved
    Duplicate,    // another entry has the new feed key: nothing saved
    Stale,        // the file's entry changed its key behind the editor: nothing saved
    SaveFailed,   // nothing saved
    StoreFailed,  // saved, the store step failed, the previous entry written back
    Saved,
  };
  Step step = Step::Saved;
  std::optional<Error> err;   // every step but Saved
  appliedSourceEdit applied;  // StoreFailed and Saved
};

// Applies `e` to the entry with its ID in the held document and saves it,
// releasing the lock before `done` runs. A changed feed key deletes the
// feed's stored items (a rename would be lost with them), a changed name
// renames the feed; that store step runs on a worker, and `done` runs on the
// UI thread after it, with the pending source change ended only after
// `done`. Without a store step, or when nothing was saved, `done` runs
// before this returns. UI thread.
void applySourceEdit(desktop& d, lockedSources held, const sourceEditValues& e,
                     std::function<void(const sourceEditOutcome&)> done);

struct sourceDeleteOutcome {
  bool saved = false;  // false: the save failed and nothing changed
  Status status;       // the save's error, else the store step's result
};

// Removes every entry with `source`'s ID from the held document, saves it
// and deletes the feed's stored items on a worker. A failed store step
// appends `source` again when no entry has its ID. `done` runs on the UI
// thread: at once after a failed save, else after the store step, with the
// pending source change ended only after it. UI thread.
void deleteSource(desktop& d, lockedSources held, const config::Source& source,
                  std::function<void(const sourceDeleteOutcome&)> done);

}  // namespace tarvo::gui
