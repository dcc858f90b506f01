// The theme registry and the themes folder.
#include "gui/theme/theme.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/quote.hpp"
#include "base/syserror.hpp"
#include "gui/theme/theme_internal.hpp"
#include "text/text.hpp"

namespace tarvo::gui {

namespace {

// Keeps the themes that can be chosen by key or label in one registry per process. The first
// access fills it with the built-ins; LoadDirectory then replaces the custom ones with those
// decoded from a folder, and Register adds single themes. Lookups take the lock shared and return
// copies, so a result stays usable after a reload. The seasonal theme is never stored: its key and
// label are answered before the registry is consulted, and registration refuses both.
constexpr std::string_view kSeasonKey = "season";
constexpr std::string_view kSeasonLabel = "Season";

// One per process; the lock guards all three members.
struct Registry {
  std::shared_mutex mu;
  std::map<std::string, Schema, std::less<>> themes;
  std::vector<std::string> order;
  std::set<std::string, std::less<>> custom;
};

bool isSeasonLabel(std::string_view label) {
  return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()))
             .compare(QLatin1StringView(kSeasonLabel.data(), static_cast<qsizetype>(kSeasonLabel.size())),
                      Qt::CaseInsensitive) == 0;
}

Status registerIn(Registry& r, Schema s) {
  // Validation trims before testing for blank, so key and label cannot become empty in the
  // trimming below.
  if (auto st = detail::validate(s); !st) return st;
  s.Key = std::string(text::TrimSpace(s.Key));
  s.Label = std::string(text::TrimSpace(s.Label));
  if (s.Key == kSeasonKey || isSeasonLabel(s.Label)) {
    return Fail("theme key or label is reserved for the seasonal theme");
  }
  // The duplicate checks and the insertion share one exclusive lock; otherwise two threads could
  // both find a key free.
  std::unique_lock lock(r.mu);
  if (r.themes.contains(s.Key)) return Fail("duplicate theme key " + quote(s.Key));
  // Labels must be unique too, because KeyForLabel turns a label back into a key.
  for (const auto& [key, theme] : r.themes) {
    if (theme.Label == s.Label) return Fail("duplicate theme label " + quote(s.Label));
  }
  r.order.push_back(s.Key);
  // The key is copied first because s is moved from in the same call.
  std::string key = s.Key;
  r.themes.emplace(std::move(key), std::move(s));
  return {};
}

// The registry with the built-ins, registered on first use; a built-in that
// fails stops the program. It lives until the process ends.
Registry& registry() {
  static Registry* const r = [] {
    auto* fresh = new Registry;
    for (std::string_view file : detail::builtinThemeFiles()) {
      auto schema = decodeThemeFile(file);
      // Goes to registerIn directly: Register would call registry() again while its static is
      // still being initialised.
      Status st = schema ? registerIn(*fresh, *std::move(schema)) : Fail(schema.error());
      if (!st) {
        std::fprintf(stderr, "tarvo: built-in colour theme: %s\n", st.error().message().c_str());
        std::abort();
      }
    }
    return fresh;
  }();
  return *r;
}

void clearCustomThemes(Registry& r) {
  std::unique_lock lock(r.mu);
  if (r.custom.empty()) return;
  for (const std::string& key : r.custom) r.themes.erase(key);
  // custom decides what leaves the order, so it is cleared last. The map and the order change
  // under one lock because Labels looks up each ordered key without checking that it was found.
  std::erase_if(r.order, [&](const std::string& key) { return r.custom.contains(key); });
  r.custom.clear();
}

// The extension from the last "." of the name, lower-cased.
std::string lowerExtension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

struct Entry {
  std::string name;
  bool folder = false;
};

// The folder's entries in byte order of their names; a missing folder has none.
Result<std::vector<Entry>> listFolder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return std::vector<Entry>{};
    return Fail(SysError("open", folder, errno));
  }
  std::vector<Entry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is reset before each call.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) {
        // Saved because closedir may overwrite errno.
        int e = errno;
        ::closedir(dir);
        return Fail(SysError("readdirent", folder, e));
      }
      break;
    }
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = d->d_type == DT_DIR;
    // Some file systems do not report the type. lstat does not follow links, so a link to a folder
    // counts as a non-folder here, as it does when the type is reported.
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = ::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::move(name), isFolder});
  }
  ::closedir(dir);
  // readdir has no fixed order; sorting makes the order of labels, and which of two files with the
  // same key wins, repeatable.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

namespace detail {

Result<std::string> readThemeFile(const std::string& path, std::size_t limit,
                                  const std::function<void(int fd)>& afterStat) {
  // The path's kind is checked before opening, so that no FIFO or device is
  // opened at all; the open descriptor is checked again.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limit) return Fail("theme file too large");
  // The path may have changed since the stat: O_NONBLOCK keeps the open from waiting on a FIFO,
  // and O_NOCTTY from taking a terminal as the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return Fail(SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limit) return Fail("theme file too large");
  // Lets a caller act between the size check and the read; an empty function is skipped.
  if (afterStat) afterStat(fd);
  // One byte more than allowed tells a file that grew since its size was read.
  std::string data(limit + 1, '\0');
  std::size_t have = 0;
  while (have < data.size()) {
    // A read may return less than asked, so the loop goes on until end of file or a full buffer.
    ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // With a limit of 10 the buffer holds 11 bytes; a file grown to 15 fills it, and 11 > 10 refuses
  // it.
  if (have > limit) return Fail("theme file too large");
  data.resize(have);
  return data;
}

}  // namespace detail

Status Register(Schema s) { return registerIn(registry(), std::move(s)); }

std::optional<Schema> Get(std::string_view key) { return GetAt(key, std::chrono::system_clock::now()); }

std::optional<Schema> GetAt(std::string_view key, std::chrono::system_clock::time_point t) {
  if (key == kSeasonKey) return seasonForDate(t);
  Registry& r = registry();
  std::shared_lock lock(r.mu);
  auto it = r.themes.find(key);
  if (it == r.themes.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Labels() {
  Registry& r = registry();
  std::vector<std::string> labels;
  {
    std::shared_lock lock(r.mu);
    labels.reserve(r.order.size() + 1);
    for (const std::string& key : r.order) labels.push_back(r.themes.find(key)->second.Label);
  }
  labels.emplace_back(kSeasonLabel);
  return labels;
}

std::string KeyForLabel(std::string_view label) {
  // The seasonal label matches in any case and with surrounding spaces; the others must match
  // exactly.
  if (isSeasonLabel(text::TrimSpace(label))) return std::string(kSeasonKey);
  Registry& r = registry();
  std::shared_lock lock(r.mu);
  for (const std::string& key : r.order) {
    if (r.themes.find(key)->second.Label == label) return key;
  }
  return "tarvo";
}

std::string LabelForKey(std::string_view key) {
  if (key == kSeasonKey) return std::string(kSeasonLabel);
  Registry& r = registry();
  std::shared_lock lock(r.mu);
  if (auto it = r.themes.find(key); it != r.themes.end()) return it->second.Label;
  if (auto it = r.themes.find(std::string_view("tarvo")); it != r.themes.end()) return it->second.Label;
  return "tarvo";
}

Status LoadDirectory(const std::string& folder) {
  Registry& r = registry();
  // Cleared before the folder is read, so after a missing or unreadable folder no theme of the
  // previous load remains.
  clearCustomThemes(r);
  auto entries = listFolder(folder);
  if (!entries) return Fail(entries.error());
  std::vector<Error> errors;
  for (const Entry& e : *entries) {
    if (e.folder) continue;
    const std::string ext = lowerExtension(e.name);
    if (ext != ".yaml" && ext != ".yml") continue;
    auto bytes = detail::readThemeFile(folder + "/" + e.name);
    if (!bytes) {
      errors.push_back(Wrap(e.name, bytes.error()));
      continue;
    }
    auto schema = decodeThemeFile(*bytes);
    if (!schema) {
      errors.push_back(Wrap(e.name, schema.error()));
      continue;
    }
    // Checked before the key lookup so that a file with a bad style is reported even when its key
    // is taken.
    if (auto st = detail::validate(*schema); !st) {
      errors.push_back(Wrap(e.name, st.error()));
      continue;
    }
    std::string key(text::TrimSpace(schema->Key));
    // A key already in use, by a built-in, an earlier file or the season, is skipped without an
    // error. If a.yaml and b.yaml share a key, a.yaml wins. A repeated label under a new key is
    // reported by Register.
    if (Get(key)) continue;
    if (auto st = Register(*std::move(schema)); !st) {
      errors.push_back(Wrap(e.name, st.error()));
      continue;
    }
    // Locked only now because Register takes the same non-recursive lock. Only keys added here
    // enter custom, so the next load leaves built-ins in place.
    std::unique_lock lock(r.mu);
    r.custom.insert(std::move(key));
  }
  if (errors.empty()) return {};
  // A failure does not undo the load: themes from the good files stay registered, and the error
  // joins those of the files that failed.
  return Fail(Join(std::move(errors)));
}

}  // namespace tarvo::gui
