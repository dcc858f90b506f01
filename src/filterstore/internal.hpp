// Internals of the filter store shared by the store, the lock and the
// rename journal. Every function here expects the store lock to be held
// by its caller, except the lock functions themselves.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/filelock.hpp"
#include "filterstore/lock_testing.hpp"
#include "rules/rules.hpp"

namespace tarvo::filterstore {

inline constexpr std::string_view kJournalName = ".tarvo-rename-journal";
inline constexpr std::string_view kBackupPrefix = ".tarvo-backup-";
inline constexpr std::string_view kLegacyJournalName = ".gorvi-rename-journal";
inline constexpr std::string_view kLegacyBackupPrefix = ".gorvi-backup-";

// The store lock: StoreLock, storeLockPath, acquireStoreLock (lock_testing.hpp).

enum class EntryKind { Regular, Directory, Other };
struct DirEntry {
  std::string name;
  EntryKind kind;  // of the entry itself; links are Other
};
// The entries of `dir` in byte order of their names; a missing folder is
// an error that IsNotExist recognises.
Result<std::vector<DirEntry>> listDir(const std::string& dir);

// Filter files of `dir` in byte order of their names: regular files whose
// name does not begin with "." and ends in ".yaml" or ".yml" (any case).
Result<std::vector<std::string>> yamlFiles(const std::string& dir);
// Slugify of the file name without extension and without ".filter".
std::string nameKey(std::string_view name);
std::string effectiveKey(std::string_view name, const rules::Group& g);

// Valid files whose effective key is `key`.
Result<std::vector<std::string>> filesForKey(const std::string& dir, const std::string& key);
// Files named after `key` that do not decode or do not validate.
Result<std::vector<std::string>> invalidFilesForKey(const std::string& dir, const std::string& key);

Status saveContextUnlocked(const Context& ctx, const std::string& dir, rules::Group group);
Status deleteUnlocked(const std::string& dir, const std::string& key);

// Finishes or undoes an interrupted rename and removes its journal.
Status recoverRename(const std::string& dir);
Status renameUnlocked(const std::string& dir, const std::string& oldKey, rules::Group group);

// Removes `path` (a file, a link or an empty folder); a missing entry
// counts as removed.
Status removeEntry(const std::string& path);
// Whether an entry of this name exists, of whatever kind (links not followed).
bool entryExists(const std::string& path);
Status moveEntry(const std::string& from, const std::string& to);

// Test hook: called at the named points of a rename ("prepared", "saved",
// "committed", "hid-one", "hidden", "rolling-back"); a test may end the
// process there to leave the folder as a crash would.
std::function<void(std::string_view point)>& renameCrashHookForTesting();

}  // namespace tarvo::filterstore
