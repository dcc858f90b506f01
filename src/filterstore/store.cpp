/*
 * Keeps filters in a folder, one per YAML file, and finds them by their effective key, not by file
 * name. The public calls take the store lock and hand over to the unlocked functions, which the
 * rename code shares. A load first recovers an interrupted rename, then reads the files in name
 * order; saving and deleting find their files through the same lookup. Files that do not decode or
 * validate still belong to a key through their names, so a save or a delete of that key clears
 * them too.
 */
#include "filterstore/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unordered_set>

#include <fmt/format.h>

#include "atomicfile/atomicfile.hpp"
#include "base/fileio.hpp"
#include "base/filepath.hpp"
#include "base/syserror.hpp"
#include "filterstore/internal.hpp"
#include "text/text.hpp"
#include "yamlutil/yaml.hpp"

namespace tarvo::filterstore {

namespace {

// Both lines are YAML comments, so they do not disturb decoding when the file is read back.
constexpr std::string_view kHeader =
    "# tarvo filter.\n"
    "# One filter per YAML file. Edit in the app or exchange files with other users.\n";

// The name without its extension and without a trailing ".filter".
std::string stem(std::string_view name) {
  // "News.filter.yaml" loses ".yaml" and then the 7 bytes of ".filter", leaving "News". A name
  // without a dot stays as it is.
  std::string s(name);
  if (auto dot = s.rfind('.'); dot != std::string::npos) s.erase(dot);
  if (s.ends_with(".filter")) s.erase(s.size() - 7);
  return s;
}

Status createDir(const std::string& dir) {
  if (auto st = atomicfile::MkdirAll(dir); !st) return Fail(Wrap("create filters directory", st.error()));
  return {};
}

Result<std::string> readFilter(const std::string& dir, const std::string& name) {
  const std::string path = filepath::Join(dir, name);
  // A link put in place after the listing is not followed either; a longer
  // file fails its decoding with the YAML limit's error.
  auto data = ReadFile(path, yamlutil::kMaxDocumentBytes, FollowLinks::No);
  if (!data) return Fail(Wrap("read filter " + name, data.error()));
  return data;
}

// Decodes one filter file and gives a blank key the file's stem.
Status decodeFilter(const std::string& name, std::string_view data, rules::Group& g) {
  // Starts from an empty group, so fields the file leaves out do not keep values from an earlier
  // use of g.
  g = rules::Group{};
  if (auto st = yamlutil::DecodeStrict(data, g); !st) return st;
  // The stem is filled in as it stands; effectiveKey turns it into a slug later.
  if (text::IsBlank(g.Key)) g.Key = stem(name);
  return {};
}

// Tests a group by itself, so one bad file can be skipped and does not spoil the validation of the
// whole set.
bool validAlone(const rules::Group& g) { return rules::New({g}).has_value(); }

// Valid files carry the key and pass validation. Invalid ones are named after the key and fail to
// decode or validate. Claiming ones decode and carry the key, whether or not they validate.
enum class Lookup { Valid, Invalid, Claiming };

// The filter files of `key` by one of the three lookups, in listing order.
Result<std::vector<std::string>> lookup(const std::string& dir, const std::string& key, Lookup kind) {
  auto names = yamlFiles(dir);
  if (!names) return names;
  std::vector<std::string> out;
  for (const std::string& name : *names) {
    // The contents of a broken file cannot be relied on for its key, so the name decides. Checking
    // it first also avoids reading unrelated files.
    if (kind == Lookup::Invalid && nameKey(name) != key) continue;
    auto data = readFilter(dir, name);
    // An unreadable file fails the whole lookup, because skipping it could hide a file that
    // belongs to the key.
    if (!data) return Fail(data.error());
    rules::Group g;
    const bool decoded = decodeFilter(name, *data, g).has_value();
    switch (kind) {
      case Lookup::Valid:
        if (decoded && effectiveKey(name, g) == key && validAlone(g)) out.push_back(name);
        break;
      case Lookup::Invalid:
        if (!decoded || !validAlone(g)) out.push_back(name);
        break;
      case Lookup::Claiming:
        if (decoded && effectiveKey(name, g) == key) out.push_back(name);
        break;
    }
  }
  return out;
}

Result<rules::Rules> loadContextUnlocked(const Context& ctx, const std::string& dir) {
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  if (auto st = createDir(dir); !st) return Fail(st.error());
  // Must run before the listing, since it moves and removes filter files.
  if (auto st = recoverRename(dir); !st) return Fail(st.error());
  auto names = yamlFiles(dir);
  if (!names) return Fail(names.error());
  std::vector<rules::Group> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& name : *names) {
    auto data = readFilter(dir, name);
    if (!data) return Fail(data.error());
    rules::Group g;
    if (auto st = decodeFilter(name, *data, g); !st) {
      // Tolerated only while another file that decodes carries the key
      // this file's name stands for.
      const std::string nk = nameKey(name);
      if (!nk.empty()) {
        // A broken news.yaml is passed over when, say, a.yaml decodes with the key "news";
        // otherwise the whole load fails. If this lookup itself fails, the parse error is
        // reported.
        auto claiming = lookup(dir, nk, Lookup::Claiming);
        if (claiming && !claiming->empty()) continue;
      }
      return Fail(Wrap("parse filter " + name, st.error()));
    }
    // A file that decodes but does not validate is left out without an error.
    if (!validAlone(g)) continue;
    // With several files for one key the first in byte order wins: a.yaml hides b.yaml.
    if (!seen.insert(effectiveKey(name, g)).second) continue;
    kept.push_back(std::move(g));
  }
  // A load cancelled during the reading returns the context's error and no partial result.
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  return rules::New(kept);
}

}  // namespace

Result<std::vector<DirEntry>> listDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(SysError("open", dir, errno));
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      // Saved at once because closedir may change errno.
      int err = errno;
      ::closedir(d);
      if (err != 0) return Fail(SysError("readdirent", dir, err));
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{name, EntryKind::Other};
    unsigned char type = e->d_type;
    // Some file systems do not report a type, so it is looked up, without following links. If that
    // fails too, the entry stays Other and is not taken for a filter.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
    }
    if (type == DT_REG) entry.kind = EntryKind::Regular;
    if (type == DT_DIR) entry.kind = EntryKind::Directory;
    out.push_back(std::move(entry));
  }
  // readdir promises no order. Sorting makes the choices that depend on the first file repeatable,
  // such as the winner among duplicates and the file a save overwrites.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::vector<std::string>> yamlFiles(const std::string& dir) {
  auto entries = listDir(dir);
  if (!entries) {
    // A missing folder counts as one without filters here, while listDir reports it.
    if (IsNotExist(entries.error())) return std::vector<std::string>{};
    return Fail(Wrap("read filters directory", entries.error()));
  }
  std::vector<std::string> out;
  for (const DirEntry& e : *entries) {
    // Skipping names with a leading dot keeps hidden backups such as ".tarvo-backup-a.yaml" out of
    // loads and lookups.
    if (e.kind != EntryKind::Regular || e.name.starts_with('.')) continue;
    const std::string ext = text::AsciiLower(filepath::Ext(e.name));
    if (ext == ".yaml" || ext == ".yml") out.push_back(e.name);
  }
  return out;
}

std::string nameKey(std::string_view name) { return rules::Slugify(stem(name)); }

std::string effectiveKey(std::string_view name, const rules::Group& g) {
  // A key written in the file outranks the file name, which counts only when the key is blank.
  std::string_view key = text::TrimSpace(g.Key);
  return key.empty() ? nameKey(name) : rules::Slugify(key);
}

Result<std::vector<std::string>> filesForKey(const std::string& dir, const std::string& key) {
  return lookup(dir, key, Lookup::Valid);
}

Result<std::vector<std::string>> invalidFilesForKey(const std::string& dir, const std::string& key) {
  return lookup(dir, key, Lookup::Invalid);
}

Status removeEntry(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  if (err == ENOENT) return {};
  // An empty folder goes too; a non-empty one reports why it stays.
  if (err == EISDIR || err == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
    // ENOTDIR means the entry was no folder after all, so the error from unlink is the one to
    // report.
    if (errno != ENOTDIR) err = errno;
  }
  return Fail(SysError("remove", path, err));
}

// Uses lstat, so a link counts even when its target is missing. Any lstat failure reads as absent.
bool entryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// rename silently replaces an existing file at the target, so callers that must keep it check or
// clear the name first.
Status moveEntry(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(SysError("rename", from + " " + to, errno));
  return {};
}

// Validates and encodes before choosing a file, so a group that fails either step leaves the
// existing filters as they were.
Status saveContextUnlocked(const Context& ctx, const std::string& dir, rules::Group group) {
  if (auto st = ctx.Check(); !st) return st;
  auto normalised = rules::New({std::move(group)});
  if (!normalised) return Fail(Wrap("validate filter", normalised.error()));
  const rules::Group& g = normalised->Groups.front();
  const std::string& key = g.Key;
  if (auto st = createDir(dir); !st) return st;
  auto yaml = yamlutil::Encode(g);
  if (!yaml) return Fail(Wrap("encode filter", yaml.error()));
  std::string data(kHeader);
  data += *yaml;

  std::string target;
  std::vector<std::string> remove;
  auto valid = filesForKey(dir, key);
  if (!valid) return Fail(valid.error());
  auto invalid = invalidFilesForKey(dir, key);
  if (!invalid) return Fail(invalid.error());
  if (!valid->empty()) {
    // Overwrites the first valid file under whatever name it has; other files of the key are
    // marked for removal as duplicates.
    target = valid->front();
    remove.assign(valid->begin() + 1, valid->end());
    remove.insert(remove.end(), invalid->begin(), invalid->end());
  } else if (!invalid->empty()) {
    // With no valid file, a broken one named after the key is replaced.
    target = invalid->front();
    remove.assign(invalid->begin() + 1, invalid->end());
  } else {
    target = key + ".yaml";
    // The name may belong to a file with another key, which must not be overwritten: if news.yaml
    // exists, news-2.yaml is tried, then news-3.yaml.
    for (int n = 2; entryExists(filepath::Join(dir, target)); ++n) target = fmt::format("{}-{}.yaml", key, n);
  }

  // The last point at which a cancellation has an effect; after the write the save is carried
  // through.
  if (auto st = ctx.Check(); !st) return st;
  if (auto st = atomicfile::WriteWithin(filepath::Join(dir, target), data, 0600, dir); !st) {
    return Fail(Wrap("write filter", st.error()));
  }
  // Removed only after the new content is written, so a failed write loses nothing. A leftover
  // does no harm to loading: valid duplicates sort after the target and lose to it, and
  // undecodable ones are tolerated while the target claims the key.
  for (const std::string& name : remove) (void)removeEntry(filepath::Join(dir, name));
  return {};
}

// Both lists are complete before the first removal, so a failed lookup deletes nothing. A failed
// removal stops the loop with the earlier files gone. A key without files is success.
Status deleteUnlocked(const std::string& dir, const std::string& key) {
  const std::string k = rules::Slugify(key);
  auto valid = filesForKey(dir, k);
  if (!valid) return Fail(valid.error());
  auto invalid = invalidFilesForKey(dir, k);
  if (!invalid) return Fail(invalid.error());
  valid->insert(valid->end(), invalid->begin(), invalid->end());
  for (const std::string& name : *valid) {
    if (auto st = removeEntry(filepath::Join(dir, name)); !st) return Fail(Wrap("delete filter " + name, st.error()));
  }
  return {};
}

Result<rules::Rules> LoadContext(const Context& ctx, const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    // A missing folder gives empty rules at once, without creating it or taking the lock.
    if (errno == ENOENT) return rules::Rules{};
    return Fail(Wrap("inspect filters directory", SysError("stat", dir, errno)));
  }
  auto lock = acquireStoreLock(ctx, dir);
  if (!lock) return Fail(lock.error());
  return loadContextUnlocked(ctx, dir);
}

Result<rules::Rules> Load(const std::string& dir) { return LoadContext(Context::Background(), dir); }

// Does a full load, so it can also finish an interrupted rename, and a file that makes the load
// fail makes this fail.
Result<bool> HasFilters(const std::string& dir) {
  auto r = Load(dir);
  if (!r) return Fail(r.error());
  return !r->Groups.empty();
}

// The longest key for which the hidden backup name, ".tarvo-backup-" plus key plus ".yaml", still
// fits into one file name. With a limit of 255 bytes and 14 + 5 reserved, 236 are left.
std::size_t MaxKeyBytes(const std::string& dir) {
  long nameMax = -1;
  std::string at = dir.empty() ? std::string(".") : dir;
  for (;;) {
    // pathconf also returns -1 when there is no limit and then leaves errno alone, so it is
    // cleared to recognise a real ENOENT.
    errno = 0;
    nameMax = ::pathconf(at.c_str(), _PC_NAME_MAX);
    if (nameMax > 0 || errno != ENOENT) break;
    // The folder may not exist yet, so the nearest existing parent is asked. The climb ends where
    // Dir returns its own argument.
    std::string parent = filepath::Dir(at);
    if (parent == at) break;
    at = std::move(parent);
  }
  if (nameMax <= 0) nameMax = NAME_MAX;  // unknown or unlimited: the system's usual limit
  constexpr std::size_t reserved = kBackupPrefix.size() + std::string_view(".yaml").size();
  const auto limit = static_cast<std::size_t>(nameMax);
  // Guards the unsigned subtraction, which would wrap to a huge value for a very small limit.
  return limit > reserved ? limit - reserved : 0;
}

// The lock is held from the lookup through the write and the removal of duplicates, so callers
// that take the lock see no state in between. A save does not run the rename recovery.
Status SaveContext(const Context& ctx, const std::string& dir, rules::Group group) {
  if (auto st = createDir(dir); !st) return st;
  auto lock = acquireStoreLock(ctx, dir);
  if (!lock) return Fail(lock.error());
  return saveContextUnlocked(ctx, dir, std::move(group));
}

Status Save(const std::string& dir, rules::Group group) { return SaveContext(Context::Background(), dir, std::move(group)); }

Status DeleteContext(const Context& ctx, const std::string& dir, const std::string& key) {
  if (auto st = ctx.Check(); !st) return st;
  if (auto st = createDir(dir); !st) return st;
  auto lock = acquireStoreLock(ctx, dir);
  if (!lock) return Fail(lock.error());
  return deleteUnlocked(dir, key);
}

Status Delete(const std::string& dir, const std::string& key) { return DeleteContext(Context::Background(), dir, key); }

// Adds the legacy groups whose keys the folder lacks. It holds no lock itself: the loads and saves
// it calls each take and release it, so other users of the store can get in between.
Result<rules::Rules> EnsureContext(const Context& ctx, const std::string& dir,
                                   const std::vector<rules::Group>& legacy) {
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  if (auto st = createDir(dir); !st) return Fail(st.error());
  auto loaded = LoadContext(ctx, dir);
  if (!loaded) return loaded;
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  if (legacy.empty()) return loaded;

  std::unordered_set<std::string> keys;
  for (const rules::Group& g : loaded->Groups) keys.insert(g.Key);
  for (const rules::Group& g : legacy) {
    // Groups saved before a cancellation stay in the folder, and a repeated call finds their keys
    // and skips them.
    if (auto st = ctx.Check(); !st) return Fail(st.error());
    auto normalised = rules::New({g});
    if (!normalised) return Fail(normalised.error());
    const rules::Group& n = normalised->Groups.front();
    // A filter already stored wins over a legacy one of the same key, and the first of two legacy
    // groups with one key wins over the second.
    if (keys.contains(n.Key)) continue;
    if (auto st = SaveContext(ctx, dir, n); !st) return Fail(st.error());
    keys.insert(n.Key);
  }
  // Loads again so that the result is what the folder holds now, not a merge made in memory.
  auto again = LoadContext(ctx, dir);
  if (!again) return again;
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  return again;
}

}  // namespace tarvo::filterstore
