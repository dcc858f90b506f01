// Changing a filter's key: the journal and hidden backups that let the next
// load finish or undo a change a crash interrupted.
//
// The journal ".tarvo-rename-journal" holds three lines: the state
// ("prepare", "commit" or "rollback"), the old key and the new key. Old
// files are hidden as ".tarvo-backup-<name>" until the change is complete.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "atomicfile/atomicfile.hpp"
#include "base/fileio.hpp"
#include "base/filepath.hpp"
#include "base/syserror.hpp"
#include "filterstore/internal.hpp"
#include "filterstore/store.hpp"
#include "text/text.hpp"
#include "yamlutil/yaml.hpp"

namespace tarvo::filterstore {

namespace {

// Kept in memory only for the undo inside the same call. After a crash the names of the hidden
// files alone must lead back to the originals.
struct RenameBackup {
  std::string original;  // full path the old file had
  std::string backup;    // full path it was moved to
};

// The hook is empty unless a test sets it, and calling an empty std::function would throw, hence
// the check.
void crashPoint(std::string_view point) {
  if (auto& hook = renameCrashHookForTesting(); hook) hook(point);
}

std::string join(const std::string& dir, std::string_view name) { return filepath::Join(dir, name); }

// Writes all three lines anew at each change of state, so "prepare\nk\nn\n" becomes
// "commit\nk\nn\n" under the same name.
Status writeJournal(const std::string& dir, std::string_view state, const std::string& oldKey,
                    const std::string& newKey) {
  const std::string text = fmt::format("{}\n{}\n{}\n", state, oldKey, newKey);
  return atomicfile::WriteWithin(join(dir, kJournalName), text, 0600, dir);
}

// A journal that is already gone counts as removed, because removeEntry accepts a missing entry.
// Recovery calls this as its last step.
Status removeJournal(const std::string& dir) {
  if (auto st = removeEntry(join(dir, kJournalName)); !st) {
    return Fail(Wrap("remove filter rename journal", st.error()));
  }
  return {};
}

// The journal holds a state word and two filter keys, each taken from a
// filter file, so the filter files' limit bounds it too.
Result<std::string> readJournal(const std::string& dir) {
  const std::string path = join(dir, kJournalName);
  auto data = ReadFile(path, yamlutil::kMaxDocumentBytes);
  if (data && data->size() > yamlutil::kMaxDocumentBytes) {
    return Fail(fmt::format("{}: file larger than {} MiB", path, yamlutil::kMaxDocumentBytes >> 20));
  }
  return data;
}

// No errors is success, a single error passes through unchanged, and several are merged into one.
Status joined(std::vector<Error> errs) {
  if (errs.empty()) return {};
  if (errs.size() == 1) return Fail(std::move(errs.front()));
  return Fail(Join(std::move(errs)));
}

// Moves every backup back to its name, or removes it when that name is
// taken again.
Status restoreRenameBackups(const std::string& dir) {
  auto entries = listDir(dir);
  if (!entries) {
    // Without a folder there is nothing to restore.
    if (IsNotExist(entries.error())) return {};
    return Fail(entries.error());
  }
  std::vector<Error> errs;
  for (const DirEntry& e : *entries) {
    // A bare ".tarvo-backup-" is skipped because no original name is left once the prefix is cut
    // off.
    if (e.kind == EntryKind::Directory || !e.name.starts_with(kBackupPrefix) || e.name.size() == kBackupPrefix.size()) {
      continue;
    }
    const std::string backup = join(dir, e.name);
    const std::string original = join(dir, std::string_view(e.name).substr(kBackupPrefix.size()));
    // ".tarvo-backup-a.yaml" goes back to "a.yaml". If "a.yaml" exists, it wins and the backup is
    // deleted. An error is noted and the loop goes on, so one stuck file does not keep the others
    // hidden.
    if (!entryExists(original)) {
      if (auto st = moveEntry(backup, original); !st) errs.push_back(st.error());
    } else if (auto st = removeEntry(backup); !st) {
      errs.push_back(st.error());
    }
  }
  return joined(std::move(errs));
}

// Unlike the restore, this also removes an entry named with the bare prefix, since no original
// name is needed. Folders are left alone here too.
Status removeRenameBackups(const std::string& dir) {
  auto entries = listDir(dir);
  if (!entries) {
    if (IsNotExist(entries.error())) return {};
    return Fail(entries.error());
  }
  std::vector<Error> errs;
  for (const DirEntry& e : *entries) {
    if (e.kind == EntryKind::Directory || !e.name.starts_with(kBackupPrefix)) continue;
    if (auto st = removeEntry(join(dir, e.name)); !st) errs.push_back(st.error());
  }
  return joined(std::move(errs));
}

// Moves a journal and backups left under the names of older versions to
// the current names, unless those are taken.
Status migrateLegacyFilterArtifacts(const std::string& dir) {
  const std::string legacyJournal = join(dir, kLegacyJournalName);
  const std::string journal = join(dir, kJournalName);
  struct stat st;
  // entryExists is false for any lstat failure, so the current name is tested directly: only
  // ENOENT shows that it is free and that the move will not replace a pending journal.
  if (entryExists(legacyJournal) && ::lstat(journal.c_str(), &st) != 0 && errno == ENOENT) {
    // The journal moves before the backups, because recoverRename deletes backups under the
    // current prefix when it finds no journal beside them.
    if (auto m = moveEntry(legacyJournal, journal); !m) return Fail(Wrap("migrate legacy filter journal", m.error()));
  }
  auto entries = listDir(dir);
  if (!entries) {
    if (IsNotExist(entries.error())) return {};
    return Fail(entries.error());
  }
  for (const DirEntry& e : *entries) {
    if (e.kind == EntryKind::Directory || !e.name.starts_with(kLegacyBackupPrefix)) continue;
    const std::string target =
        join(dir, std::string(kBackupPrefix) + e.name.substr(kLegacyBackupPrefix.size()));
    // A backup under the current name is kept, and the older one stays where it is under its own
    // prefix.
    if (entryExists(target)) continue;
    if (auto m = moveEntry(join(dir, e.name), target); !m) {
      return Fail(Wrap("migrate legacy filter backup", m.error()));
    }
  }
  return {};
}

// The backup path of an old file, cleared of any entry left there.
Result<std::string> reserveBackupPath(const std::string& dir, const std::string& name) {
  // Fails when the name is held by something removeEntry cannot remove, such as a folder with
  // content. renameUnlocked answers that by rolling back.
  const std::string path = join(dir, std::string(kBackupPrefix) + name);
  if (auto st = removeEntry(path); !st) return Fail(Wrap("remove stale filter backup", st.error()));
  return path;
}

// The old key's files: valid ones, then broken ones named after it, each once.
Result<std::vector<std::string>> keyFiles(const std::string& dir, const std::string& key) {
  // Valid files come first on purpose: renameUnlocked takes the permission bits from the front of
  // this list, so a broken file supplies them only when no valid one exists.
  auto valid = filesForKey(dir, key);
  if (!valid) return valid;
  auto invalid = invalidFilesForKey(dir, key);
  if (!invalid) return invalid;
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto* list : {&*valid, &*invalid}) {
    for (const std::string& n : *list) {
      if (seen.insert(n).second) out.push_back(n);
    }
  }
  return out;
}

}  // namespace

// One hook for the whole process, handed out by reference so that a test can assign to it.
std::function<void(std::string_view)>& renameCrashHookForTesting() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

// The state word decides the direction: "prepare" and "rollback" go back to the old files,
// "commit" goes on to the new one if it exists. The journal is removed last, so when a step
// returns an error the next call finds the journal and starts over. That works because files
// already gone count as removed.
Status recoverRename(const std::string& dir) {
  auto data = readJournal(dir);
  if (!data) {
    // With no journal no change is pending, so leftover backups are deleted and not restored.
    if (IsNotExist(data.error())) return removeRenameBackups(dir);
    return Fail(Wrap("read filter rename journal", data.error()));
  }

  std::vector<std::string> lines;
  std::string_view rest = text::TrimSpace(*data);
  // Splits at newlines. At the last line find returns npos, substr takes the rest and the loop
  // ends, so even an empty journal gives one (empty) line.
  for (;;) {
    std::size_t nl = rest.find('\n');
    lines.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string state = "commit";
  std::size_t first = 0;
  // A state word is looked for only when three lines exist, so a two-line journal is read as two
  // keys and a commit. An unknown first word is taken as a key: "x", "k", "n" means a commit from
  // x to k.
  if (lines.size() >= 3) {
    std::string_view word = text::TrimSpace(lines[0]);
    if (word == "prepare" || word == "commit" || word == "rollback") {
      state = std::string(word);
      first = 1;
    }
  }
  if (lines.size() < first + 2) return Fail("invalid filter rename journal");
  const std::string oldKey(text::TrimSpace(lines[first]));
  const std::string newKey(text::TrimSpace(lines[first + 1]));
  // A blank key cannot select any files. The journal stays in place, so the next call fails in the
  // same way.
  if (oldKey.empty() || newKey.empty()) return Fail("invalid filter rename journal");

  auto newFiles = filesForKey(dir, newKey);
  if (!newFiles) return Fail(newFiles.error());

  if (state != "commit") {
    // The change never completed: back to the old files.
    for (const std::string& n : *newFiles) (void)removeEntry(join(dir, n));
    // Runs after the new files are gone, because the restore drops a backup whose name is still
    // taken.
    if (auto st = restoreRenameBackups(dir); !st) return st;
    return removeJournal(dir);
  }
  if (!newFiles->empty()) {
    // Finds old files that were not hidden before the crash. Hidden ones begin with a dot, so the
    // listing passes over them and removeRenameBackups deals with them below.
    auto oldFiles = keyFiles(dir, oldKey);
    if (!oldFiles) return Fail(oldFiles.error());
    const std::unordered_set<std::string> keep(newFiles->begin(), newFiles->end());
    for (const std::string& n : *oldFiles) {
      if (keep.contains(n)) continue;  // a journal naming one key twice never removes the filter itself
      if (auto st = removeEntry(join(dir, n)); !st) return Fail(Wrap("remove old filter " + n, st.error()));
    }
    if (auto st = removeRenameBackups(dir); !st) return st;
    return removeJournal(dir);
  }
  // Committed, but the new file is gone: keep the old files.
  if (auto st = restoreRenameBackups(dir); !st) return st;
  return removeJournal(dir);
}

// The order is the guarantee: journal "prepare", save the new file, journal "commit", hide the old
// files, delete the backups, remove the journal. A crash before "commit" is undone by
// recoverRename, a later one is carried through.
Status renameUnlocked(const std::string& dir, const std::string& oldKey, rules::Group group) {
  auto normalised = rules::New({std::move(group)});
  if (!normalised) return Fail(Wrap("validate filter", normalised.error()));
  const rules::Group g = normalised->Groups.front();
  const std::string newKey = g.Key;
  const std::string from = rules::Slugify(oldKey);
  // No caller's context is used from here on, so a cancellation cannot stop the change halfway.
  const Context bg = Context::Background();
  // An empty old key or one with the same slug moves nothing: " K " to "k" is a plain save without
  // journal, migration or recovery.
  if (from.empty() || from == newKey) return saveContextUnlocked(bg, dir, g);

  // Migration comes first so that recovery sees an older journal too. Both must precede
  // writeJournal, which would overwrite the record of an unfinished change.
  if (auto st = migrateLegacyFilterArtifacts(dir); !st) return st;
  if (auto st = recoverRename(dir); !st) return st;
  // Listed after the recovery, which may have brought files back or removed some.
  auto oldFiles = keyFiles(dir, from);
  if (!oldFiles) return Fail(oldFiles.error());
  if (oldFiles->empty()) return saveContextUnlocked(bg, dir, g);

  // The save writes with mode 0600, so the bits of the first old file are remembered here and
  // applied after the commit; 0644 stands in when they cannot be read.
  mode_t perm = 0644;
  if (struct stat st; ::lstat(join(dir, oldFiles->front()).c_str(), &st) == 0) perm = st.st_mode & 0777;

  if (auto st = writeJournal(dir, "prepare", from, newKey); !st) {
    return Fail(Wrap("write filter rename journal", st.error()));
  }
  crashPoint("prepared");
  if (auto st = saveContextUnlocked(bg, dir, g); !st) {
    (void)removeEntry(join(dir, kJournalName));
    // No old file has been hidden yet, so dropping the journal is all the undo needed.
    return st;
  }
  crashPoint("saved");
  // Must follow the save: recovery reads "commit" as permission to delete the old files once it
  // finds a valid file for the new key.
  if (auto st = writeJournal(dir, "commit", from, newKey); !st) {
    return Fail(Wrap("commit filter rename journal", st.error()));
  }
  crashPoint("committed");
  if (auto newFiles = filesForKey(dir, newKey)) {
    for (const std::string& n : *newFiles) (void)::chmod(join(dir, n).c_str(), perm);
  }

  std::vector<RenameBackup> backups;
  for (const std::string& name : *oldFiles) {
    const std::string original = join(dir, name);
    std::optional<Error> failure;
    // Tells the two failures apart for the message: the reserving error is already worded, a
    // failed move still needs the file name in front.
    bool reserving = false;
    auto backup = reserveBackupPath(dir, name);
    if (!backup) {
      failure = backup.error();
      reserving = true;
    } else if (auto st = moveEntry(original, *backup); !st) {
      failure = st.error();
    }
    if (!failure) {
      // Recorded only after the move succeeded, so the undo does not try to move a file that never
      // left.
      backups.push_back({original, *backup});
      crashPoint("hid-one");
      continue;
    }

    // Undo: the new files go, the old ones come back.
    (void)writeJournal(dir, "rollback", from, newKey);
    // The journal has been switched from "commit" to "rollback" by now. Otherwise a crash during
    // the undo would be finished in favour of the new key.
    crashPoint("rolling-back");
    std::optional<Error> deleteErr;
    if (auto st = deleteUnlocked(dir, newKey); !st) deleteErr = st.error();
    std::vector<Error> restoreErrs;
    // Moves back in reverse order and tries every file even if one fails.
    for (auto it = backups.rbegin(); it != backups.rend(); ++it) {
      if (auto st = moveEntry(it->backup, it->original); !st) {
        restoreErrs.push_back(Wrap("restore " + it->original, st.error()));
      }
    }
    std::optional<Error> restoreErr;
    if (!restoreErrs.empty()) restoreErr = restoreErrs.size() == 1 ? restoreErrs.front() : Join(std::move(restoreErrs));
    // The journal goes only after a complete undo. Otherwise it stays with the error below, and
    // the next recovery tries again.
    if (!deleteErr && !restoreErr) {
      (void)removeEntry(join(dir, kJournalName));
      if (reserving) return Fail(*failure);
      return Fail(Wrap("hide filter " + name, *failure));
    }
    // Reports both halves of the undo, with "<nil>" for the one that worked, while the first
    // failure stays the cause of the returned error.
    std::string tail = fmt::format("; delete new: {}; restore old: {}", messageOrNil(deleteErr), messageOrNil(restoreErr));
    if (reserving) return Fail(Error(failure->message() + tail, *failure));
    return Fail(Error(fmt::format("hide filter {}: {}{}", name, failure->message(), tail), *failure));
  }
  crashPoint("hidden");
  // Failures are ignored because the new filter is already in place: the next recovery deletes
  // leftover backups, with a "commit" journal or with none.
  for (const RenameBackup& b : backups) (void)removeEntry(b.backup);
  (void)removeEntry(join(dir, kJournalName));
  return {};
}

// The context covers the wait for the lock but not the change itself. The lock is held until this
// returns.
Status RenameContext(const Context& ctx, const std::string& dir, const std::string& oldKey, rules::Group group) {
  if (auto st = ctx.Check(); !st) return st;
  if (auto st = atomicfile::MkdirAll(dir); !st) return Fail(Wrap("create filters directory", st.error()));
  auto lock = acquireStoreLock(ctx, dir);
  if (!lock) return Fail(lock.error());
  return renameUnlocked(dir, oldKey, std::move(group));
}

Status Rename(const std::string& dir, const std::string& oldKey, rules::Group group) {
  return RenameContext(Context::Background(), dir, oldKey, std::move(group));
}

}  // namespace tarvo::filterstore
