// The icon folder: naming, lookup, validation, download into place and
// removal of stale files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "atomicfile/atomicfile.hpp"
#include "base/fd.hpp"
#include "base/fileio.hpp"
#include "base/filepath.hpp"
#include "base/syserror.hpp"
#include "feedurl/feedurl.hpp"
#include "icons/icons.hpp"
#include "icons/internal.hpp"
#include "imageutil/imageutil.hpp"
#include "text/text.hpp"

namespace tarvo::icons {

namespace {

// An icon file is named by this prefix, 12 hex digits, a dot and an extension. kAnyVersionPrefix
// is itself the start of this prefix, so code that looks for older versions must also rule this
// one out.
constexpr std::string_view kStemPrefix = "domain-v4-";
constexpr std::string_view kAnyVersionPrefix = "domain-v";
// Begins with a dot, so no removal rule below selects a file that is still being written, and
// Lookup does not see it either.
constexpr std::string_view kTempPrefix = ".icon-";

// --- the process-wide state: each map has its own lock, held only for one
// access and never during file or network work.

struct iconValidation {
  // Size and time of a file at the moment it was judged valid. While both still match, the file
  // counts as valid without being read.
  std::int64_t size = 0;
  std::int64_t modTime = 0;  // nanoseconds since 1970
};

// Keyed by the file's path. Only files that passed are entered, so a missing entry means that the
// file has to be read.
struct ValidationCache {
  std::mutex mu;
  std::map<std::string, iconValidation> entries;
};
ValidationCache& validations() {
  static ValidationCache cache;
  return cache;
}

// One download in flight; `err` is set before `done` is raised.
struct iconDownload {
  // Guards `done` and `err`; it is separate from the lock of the InFlight map.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Still empty once `done` is set when the icon is in place.
  std::optional<Error> err;
};
struct InFlight {
  std::mutex mu;
  // Keyed by folder and icon stem. Shared ownership lets a waiter go on using its record after the
  // downloader has erased it from the map.
  std::map<std::string, std::shared_ptr<iconDownload>> entries;
};
InFlight& inFlight() {
  static InFlight map;
  return map;
}

// --- files

struct Entry {
  std::string name;
  bool isDir = false;
};

// The folder's entries in name order; nothing when it cannot be read.
std::optional<std::vector<Entry>> listDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<Entry> out;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems do not report a type here. The link itself is examined, so a symbolic link
    // to a folder counts as a plain entry, as it does when the type is known.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), isDir});
  }
  ::closedir(d);
  // readdir gives no fixed order, and Lookup relies on name order to settle equal times.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

std::int64_t modTimeOf(const struct stat& st) {
  // The cast comes first so that the product is computed in 64 bits: 1000 s and 1 ns give
  // 1000000000001.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Removes every plain entry of the icon folder that `match` selects,
// forgetting its validation when `forget` is set; failures are ignored.
template <class F>
void removeMatching(const std::string& dataDir, bool forget, F&& match) {
  std::string dir = Dir(dataDir);
  // The list is complete before the first removal, so unlinking cannot disturb the reading of the
  // folder.
  auto entries = listDir(dir);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.isDir || !match(std::string_view(e.name))) continue;
    std::string path = filepath::Join(dir, e.name);
    ::unlink(path.c_str());
    if (forget) forgetIconValidation(path);
  }
}

// Runs `f` when leaving the scope.
template <class F>
struct Finally {
  F f;
  // Destructors are noexcept by default, so an exception leaving `f` would end the program.
  ~Finally() { f(); }
};
template <class F>
Finally(F) -> Finally<F>;

}  // namespace

const Error& ErrNoIcon() {
  static const Error err("no usable icon found");
  return err;
}

std::string Dir(const std::string& dataDir) { return filepath::Join(dataDir, "source-icons"); }

std::string Domain(const config::Source& source) {
  auto u = url::Parse(feedurl::Key(text::TrimSpace(source.URL)));
  if (!u) return "";
  std::string host = text::AsciiLower(u->Hostname());
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

// Sources of one site share a stem because only the host name is hashed. Without a host the ID is
// hashed instead, so source 7 uses "source-7" and shares with no other ID. Changing the input or
// the length orphans the files already stored, since Lookup would no longer find them.
std::string iconKey(const config::Source& source) {
  std::string name = Domain(source);
  if (name.empty()) name = fmt::format("source-{}", source.ID);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(name.data(), name.size(), digest, &len, EVP_sha256(), nullptr);
  std::string key(kStemPrefix);
  for (int i = 0; i < 6; ++i) key += fmt::format("{:02x}", digest[i]);
  return key;
}

std::optional<std::string> Lookup(const Context& ctx, const std::string& dataDir, const config::Source& source) {
  if (ctx.Done()) return std::nullopt;
  // The dot ends the stem, so a longer name that merely starts with it does not match.
  std::string prefix = iconKey(source) + ".";
  std::string dir = Dir(dataDir);
  auto entries = listDir(dir);
  if (!entries) return std::nullopt;
  // ".miss" is not in this set, so the record of a failed search is never taken for an icon.
  static const std::set<std::string, std::less<>> extensions = {".png", ".svg", ".gif", ".jpg", ".jpeg", ".webp"};
  std::optional<std::string> best;
  std::int64_t bestTime = 0;
  for (const auto& e : *entries) {
    if (e.isDir || !e.name.starts_with(prefix)) continue;
    if (!extensions.contains(text::AsciiLower(filepath::Ext(e.name)))) continue;
    std::string path = filepath::Join(dir, e.name);
    // lstat gives the time of the entry itself, without following a link. A file that vanished
    // since the listing is skipped.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    // Name order breaks ties: only a strictly later file replaces the pick.
    if (!best || modTimeOf(st) > bestTime) {
      best = std::move(path);
      bestTime = modTimeOf(st);
    }
  }
  return best;
}

bool validCachedIcon(const Context& ctx, const std::string& path) {
  if (ctx.Done()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > kIconLimit) return false;
  // Taken before the file is read. If the file changes during the read, the stored values no
  // longer match it and the next call reads it again.
  const iconValidation seen{static_cast<std::int64_t>(st.st_size), modTimeOf(st)};
  {
    auto& cache = validations();
    std::lock_guard lock(cache.mu);
    auto it = cache.entries.find(path);
    if (it != cache.entries.end() && it->second.size == seen.size && it->second.modTime == seen.modTime) return true;
  }
  auto data = ReadFile(path, kIconLimit);
  // The file may have grown since stat, so the limit is tested once more on what was read.
  if (!data || data->size() > kIconLimit) return false;
  std::string ext = detectExtension(*data);
  if (ext.empty()) return false;
  if (ext == "svg") {
    if (!imageutil::ValidateSVG(*data)) return false;
  } else if (!imageutil::DecodeConfig(*data)) {
    return false;
  }
  auto& cache = validations();
  std::lock_guard lock(cache.mu);
  cache.entries[path] = seen;
  return true;
}

void forgetIconValidation(const std::string& path) {
  auto& cache = validations();
  std::lock_guard lock(cache.mu);
  cache.entries.erase(path);
}

// Judges only the newest file that Lookup picks, and removes it when it is invalid. An older file
// with another extension is left for the next call: if a bad .svg hides a good .png, this call
// returns false and the second call in ensureWith finds the .png.
bool cachedIcon(const Context& ctx, const std::string& dataDir, const config::Source& source) {
  auto path = Lookup(ctx, dataDir, source);
  if (!path) return false;
  if (validCachedIcon(ctx, *path)) return true;
  // A context that ended says nothing about the file: it stays.
  if (ctx.Done()) return false;
  ::unlink(path->c_str());
  forgetIconValidation(*path);
  return false;
}

// Removes every icon file, of any version, that belongs to none of `sources`; an empty list
// therefore clears them all. Sources of one site add the same prefix once. The context is tested
// for each name, so when it ends the remaining files stay.
void PruneCache(const Context& ctx, const std::string& dataDir, const std::vector<config::Source>& sources) {
  std::set<std::string> prefixes;
  for (const auto& s : sources) prefixes.insert(iconKey(s) + ".");
  removeMatching(dataDir, true, [&](std::string_view name) {
    if (ctx.Done() || !name.starts_with(kAnyVersionPrefix)) return false;
    return std::none_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return name.starts_with(p); });
  });
}

void removeOtherIconFiles(const std::string& dataDir, std::string_view keep, const config::Source& source) {
  std::string prefix = iconKey(source) + ".";
  removeMatching(dataDir, true, [&](std::string_view name) { return name.starts_with(prefix) && name != keep; });
}

void removeLegacySourceIconFiles(const std::string& dataDir, std::int64_t sourceID) {
  std::string id = std::to_string(sourceID);
  removeMatching(dataDir, false, [&](std::string_view name) {
    // The character after the number must end it: ID 7 selects 7.png and 7-1.ico but not 70.png.
    // Lookup does not return such names, so no validation needs to be forgotten.
    return name.starts_with(id) && name.size() > id.size() && (name[id.size()] == '.' || name[id.size()] == '-');
  });
}

void removeOldIconVersions(const std::string& dataDir) {
  removeMatching(dataDir, true, [](std::string_view name) {
    return name.starts_with(kAnyVersionPrefix) && !name.starts_with(kStemPrefix);
  });
}

// Writes a temporary file in the same folder and renames it over `name`. Readers therefore see
// either the old file or the complete new one, and a failure leaves the old one in place.
Status writeIconFolderFile(const std::string& dataDir, const std::string& name, std::string_view data) {
  const std::string dir = Dir(dataDir);
  if (auto st = atomicfile::MkdirAll(dir); !st) return st;
  std::string tmp = filepath::Join(dir, std::string(kTempPrefix) + "XXXXXX");
  // mkstemp replaces the X's inside `tmp`, which from here on holds the real name.
  UniqueFd fd(::mkstemp(tmp.data()));
  if (!fd.valid()) return Fail(SysError("open", tmp, errno));
  // Runs on each return below. After a successful rename the temporary name no longer exists and
  // unlink does nothing. The error values are built before this runs, so unlink cannot change the
  // errno they report.
  Finally removeTemp{[&] { ::unlink(tmp.c_str()); }};
  for (std::size_t done = 0; done < data.size();) {
    // write may take only part of the data, so the loop goes on from `done`.
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", tmp, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // Closed before the rename, so that an error reported only on closing still keeps the file from
  // being put in place.
  if (fd.close() != 0) return Fail(SysError("close", tmp, errno));
  std::string final = filepath::Join(dir, name);
  if (::rename(tmp.c_str(), final.c_str()) != 0) return Fail(SysError("rename", tmp + " " + final, errno));
  return {};
}

// Tries the candidates in order and stores the first that downloads, normalises and validates. A
// bad candidate only moves the loop on, while a failed write ends it. Old files are removed after
// the new one is in place, never before.
Status ensureDownload(const Context& ctx, const httpx::Client& client, const std::string& dataDir,
                      const config::Source& source, const SiteHint* hint) {
  auto u = url::Parse(source.URL);
  if (!u) return Fail(u.error());
  const std::string stem = iconKey(source);
  const std::vector<std::string> candidates =
      hint ? candidatesFromHint(ctx, &client, *hint) : iconCandidates(ctx, &client, *u);
  for (const std::string& candidate : candidates) {
    auto body = download(ctx, &client, candidate);
    if (!body) continue;
    // The extension comes from the data, not from the URL or the server's content type.
    auto [data, ext] = normalizeIconData(*body);
    if (ext.empty()) continue;
    if (!(ext == "svg" ? imageutil::ValidateSVG(data) : imageutil::ValidateRaster(data))) continue;

    std::string name = stem + "." + ext;
    if (auto st = writeIconFolderFile(dataDir, name, data); !st) return st;
    // Also drops the site's remembered miss.
    removeOtherIconFiles(dataDir, name, source);
    removeLegacySourceIconFiles(dataDir, source.ID);
    removeOldIconVersions(dataDir);
    return {};
  }
  // Candidates that failed because the context ended were never judged.
  if (auto err = ctx.Err()) return Fail(*err);
  return Fail(ErrNoIcon());
}

// --- remembered misses

std::string missName(const config::Source& source) { return iconKey(source) + ".miss"; }

std::string urlDigest(std::string_view url) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(url.data(), url.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  // 16 bytes give 32 hex digits, the exact length that readMiss demands of each line.
  for (int i = 0; i < 16; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Reads what writeMiss wrote: a decimal number on the first line, then one digest per line.
// Anything malformed makes the whole record count as absent.
std::optional<MissRecord> readMiss(const std::string& dataDir, const config::Source& source) {
  // Each digest line takes 33 bytes, so 1 MiB has room for more than 31,000 of them.
  constexpr std::size_t kMissLimit = 1 << 20;
  auto data = ReadFile(filepath::Join(Dir(dataDir), missName(source)), kMissLimit);
  if (!data || data->size() > kMissLimit) return std::nullopt;
  MissRecord rec;
  std::string_view rest = *data;
  bool first = true;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;  // cut short
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    if (first) {
      auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), rec.checked);
      // The whole line must be the number; "12x" is refused because parsing stops before the x.
      if (ec != std::errc() || p != line.data() + line.size()) return std::nullopt;
      first = false;
    } else {
      if (line.size() != 32 || line.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        return std::nullopt;
      }
      rec.urls.emplace(line);
    }
  }
  // An empty file has no first line and so is no record.
  if (first) return std::nullopt;
  return rec;
}

// The entries of `record.urls` must be digests from urlDigest; with any other text readMiss would
// reject the whole file.
Status writeMiss(const std::string& dataDir, const config::Source& source, const MissRecord& record) {
  std::string text = fmt::format("{}\n", record.checked);
  for (const std::string& u : record.urls) {
    text += u;
    text += '\n';
  }
  return writeIconFolderFile(dataDir, missName(source), text);
}

// Returns at once when a valid icon is stored. Otherwise the first caller for a folder and site
// registers a record and downloads, and later callers wait on that record and return its result.
// The downloader's `finish` publishes the result and removes the record on every way out.
Status ensureWith(const Context& ctx, const httpx::Client* client, const std::string& dataDir,
                  const config::Source& source, const SiteHint* hint) {
  const httpx::Client safe = safeClient(client);
  if (cachedIcon(ctx, dataDir, source)) return {};

  // Cleaning the path gives "data" and "data/" the same key; different folders do not share a
  // download.
  const std::string key = filepath::Clean(Dir(dataDir)) + "|" + iconKey(source);
  auto& flights = inFlight();
  std::shared_ptr<iconDownload> entry;
  bool mine = false;
  {
    std::lock_guard lock(flights.mu);
    // The new entry is empty until the next line fills it, and the lock keeps others from seeing
    // it in between.
    auto [it, inserted] = flights.entries.try_emplace(key);
    if (inserted) it->second = std::make_shared<iconDownload>();
    entry = it->second;
    mine = inserted;
  }

  if (!mine) {
    // Another caller downloads this site's icon: share its result, or give
    // up when our own context ends first.
    std::unique_lock lock(entry->mu);
    for (;;) {
      if (entry->done) {
        if (entry->err) return Fail(*entry->err);
        return {};
      }
      if (auto err = ctx.Err()) return Fail(*err);
      // The end of a context does not signal `cv`, so the wait wakes every 20 ms to look at it.
      entry->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

  // Waiters must never take an interrupted download for a success.
  Status result = Fail("icon download did not finish");
  // Declared after `result`, so it runs while `result` still exists. The outcome is published
  // before the record leaves the map: a caller arriving in between finds a finished record and
  // returns at once. The two locks are never held together.
  Finally finish{[&] {
    {
      std::lock_guard lock(entry->mu);
      if (!result) entry->err = result.error();
      entry->done = true;
    }
    entry->cv.notify_all();
    std::lock_guard lock(flights.mu);
    flights.entries.erase(key);
  }};
  // Another caller may have stored the icon since the first look.
  result = cachedIcon(ctx, dataDir, source) ? Status() : ensureDownload(ctx, safe, dataDir, source, hint);
  // A copy: `return result` would move it out before `finish` hands it to the waiters.
  return Status(result);
}

Status Ensure(const Context& ctx, const httpx::Client* client, const std::string& dataDir,
              const config::Source& source) {
  return ensureWith(ctx, client, dataDir, source, nullptr);
}

}  // namespace tarvo::icons
