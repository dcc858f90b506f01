#include "config/sources.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "atomicfile/atomicfile.hpp"
#include "base/fileio.hpp"
#include "base/filepath.hpp"
#include "base/log.hpp"
#include "base/quote.hpp"
#include "feedurl/feedurl.hpp"
#include "text/text.hpp"
#include "url/url.hpp"

namespace tarvo::config {

namespace {

constexpr std::int64_t kIDLimit = kMaxSourceID + 1;  // the first ID outside the range

constexpr std::string_view kHeader =
    "# tarvo feed sources.\n"
    "# Add sources in the app (Izvori -> Dodaj izvore...) or edit by hand.\n"
    "# Each source has a folder path (uses \"/\" for nesting, e.g. Posao/Biznis).\n"
    "# The folders list keeps empty folders visible in the GUI tree.\n"
    "# type: auto (default), rss, atom, xml or html.\n";

bool inRange(std::int64_t id) { return id >= 1 && id <= kMaxSourceID; }

std::string trim(std::string_view s) { return std::string(text::TrimSpace(s)); }

bool knownType(std::string_view t) {
  return t == "auto" || t == "rss" || t == "atom" || t == "xml" || t == "html";
}

// An http(s) URL with a host name and without user information.
bool validFeedURL(std::string_view raw) {
  auto u = url::Parse(raw);
  if (!u) return false;
  return !u->Hostname().empty() && (u->Scheme == "http" || u->Scheme == "https") && !u->User.has_value();
}

// A text from the file as a warning quotes it: at most kWarningQuoteBytes
// of it (cut before a UTF-8 sequence), so that one warning stays one line
// of sane length whatever the file holds.
constexpr std::size_t kWarningQuoteBytes = 120;

std::string quoteForWarning(std::string_view s) {
  if (s.size() <= kWarningQuoteBytes) return quote(s);
  std::size_t cut = kWarningQuoteBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return quote(s.substr(0, cut)) + "...";
}

// Whether the IDs of the document as read need renumbering or a new NextID.
bool sourceIDsNeedRepair(const Document& doc) {
  if (!inRange(doc.NextID)) return true;
  if (doc.Sources.empty()) return false;
  std::int64_t maxID = doc.Sources.front().ID;
  bool nextIsTaken = false;
  for (const Source& s : doc.Sources) {
    if (s.ID < 1) return true;
    maxID = std::max(maxID, s.ID);
    if (s.ID == doc.NextID) nextIsTaken = true;
  }
  return maxID >= doc.NextID && (maxID < kMaxSourceID || nextIsTaken);
}

// Keeps the sources a save would accept as to URL, type and feed; clears
// out-of-range and repeated IDs so that they are numbered afresh. Reports
// whether anything was dropped or cleared. A dropped source is named in a
// warning: its stored items are removed by the next reconciliation. `keys`
// gets the feed key of each kept source, in order.
bool sanitizeSourcesTolerant(const std::string& path, std::vector<Source>& sources, std::vector<std::string>& keysOut) {
  struct Kept {
    std::size_t position;
    std::string name;
  };
  std::unordered_map<std::string, Kept> keys;
  std::unordered_set<std::int64_t> ids;
  std::vector<Source> kept;
  kept.reserve(sources.size());
  keysOut.clear();
  keysOut.reserve(sources.size());
  bool changed = false;
  auto drop = [&](std::size_t position, const Source& s, const std::string& reason) {
    changed = true;
    logLine(fmt::format("tarvo: {}: dropped source {} ({}): {}", path, position, quoteForWarning(s.Name), reason));
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Source& s = sources[i];
    std::string u = trim(s.URL);
    std::string type = text::SimpleLower(text::TrimSpace(s.Type));
    if (u.empty() || !validFeedURL(u)) {
      // A URL with user information may hold a password: never log it.
      auto parsed = url::Parse(u);
      drop(i + 1, s,
           parsed && parsed->User ? "url carries user information" : "invalid http(s) url " + quoteForWarning(s.URL));
      continue;
    }
    if (!type.empty() && !knownType(type)) {
      drop(i + 1, s, "unknown type " + quoteForWarning(type));
      continue;
    }
    if (auto why = FolderBeyondBounds(NormalizeFolder(s.Folder))) {
      drop(i + 1, s, *why);
      continue;
    }
    std::string key = feedurl::Key(u);
    if (key.empty()) {
      drop(i + 1, s, "invalid http(s) url " + quoteForWarning(s.URL));
      continue;
    }
    if (auto it = keys.find(key); it != keys.end()) {
      drop(i + 1, s, fmt::format("same url as source {} ({})", it->second.position, quoteForWarning(it->second.name)));
      continue;
    }
    keysOut.push_back(key);
    keys.emplace(std::move(key), Kept{i + 1, s.Name});
    if (!inRange(s.ID) || ids.contains(s.ID)) {
      s.ID = 0;
      changed = true;
    } else {
      ids.insert(s.ID);
    }
    kept.push_back(std::move(s));
  }
  sources = std::move(kept);
  return changed;
}

// Drops the listed folders beyond the bounds, each named in a warning.
// Reports whether any was dropped.
bool sanitizeFoldersTolerant(const std::string& path, std::vector<std::string>& folders) {
  std::vector<std::string> kept;
  kept.reserve(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (auto why = FolderBeyondBounds(NormalizeFolder(folders[i]))) {
      logLine(fmt::format("tarvo: {}: dropped folder {} ({}): {}", path, i + 1, quoteForWarning(folders[i]), *why));
      continue;
    }
    kept.push_back(std::move(folders[i]));
  }
  const bool changed = kept.size() != folders.size();
  folders = std::move(kept);
  return changed;
}

// Checks and completes the sources in place: trimmed texts, default names
// and types, canonical folders, distinct feeds and IDs, every source
// numbered from `start` on. `knownKeys`, when given, holds the feed key of
// each source, whose URL and type the tolerant load has checked already.
Status normalizeSources(std::vector<Source>& sources, std::int64_t start,
                        const std::vector<std::string>* knownKeys) {
  std::unordered_map<std::string, std::size_t> keys;  // feed key -> index
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Source& s = sources[i];
    const std::size_t n = i + 1;
    s.Name = trim(s.Name);
    s.URL = trim(s.URL);
    s.Folder = NormalizeFolder(s.Folder);
    if (s.Name.empty()) s.Name = fmt::format("feed-{}", n);
    if (auto why = FolderBeyondBounds(s.Folder)) return Fail(fmt::format("source {} ({}): {}", n, quote(s.Name), *why));
    if (s.URL.empty()) return Fail(fmt::format("source {} ({}) has no url", n, s.Name));
    if (!knownKeys && !validFeedURL(s.URL)) {
      return Fail(fmt::format("source {} has an invalid http(s) url: {}", quote(s.Name), s.URL));
    }
    s.Type = text::SimpleLower(text::TrimSpace(s.Type));
    if (s.Type.empty()) s.Type = "auto";
    if (!knownType(s.Type)) {
      return Fail(fmt::format("source {} has an unknown type {} (use auto, rss, atom, xml or html)", quote(s.Name),
                              quote(s.Type)));
    }
    auto [it, fresh] = keys.emplace(knownKeys ? (*knownKeys)[i] : feedurl::Key(s.URL), i);
    if (!fresh) {
      const Source& earlier = sources[it->second];
      return Fail(fmt::format("sources {} ({}) and {} ({}) have the same url", it->second + 1, quote(earlier.Name), n,
                              quote(s.Name)));
    }
  }

  std::unordered_set<std::int64_t> taken;
  std::int64_t maxID = 0;
  for (const Source& s : sources) {
    if (s.ID <= 0) continue;
    if (s.ID > kMaxSourceID) return Fail(fmt::format("source id {} is too large", s.ID));
    if (!taken.insert(s.ID).second) return Fail(fmt::format("duplicate source id {}", s.ID));
    maxID = std::max(maxID, s.ID);
  }

  start = std::clamp<std::int64_t>(start, 1, kIDLimit);
  std::int64_t candidate = maxID >= start ? maxID + 1 : start;
  for (Source& s : sources) {
    if (s.ID > 0) continue;
    while (candidate < kIDLimit && taken.contains(candidate)) ++candidate;
    if (candidate >= kIDLimit) {
      candidate = 1;
      while (candidate < kIDLimit && taken.contains(candidate)) ++candidate;
      if (candidate >= kIDLimit) return Fail(fmt::format("no source ids left below {}", kIDLimit));
    }
    s.ID = candidate;
    taken.insert(candidate);
  }
  return {};
}

Status normalizeDocument(Document& doc, const std::vector<std::string>* knownKeys = nullptr) {
  for (std::size_t i = 0; i < doc.Folders.size(); ++i) {
    if (auto why = FolderBeyondBounds(NormalizeFolder(doc.Folders[i]))) {
      return Fail(fmt::format("folder {} ({}): {}", i + 1, quoteForWarning(doc.Folders[i]), *why));
    }
  }
  const std::int64_t start = inRange(doc.NextID) ? doc.NextID : NextSourceID(doc.Sources);
  if (auto st = normalizeSources(doc.Sources, start, knownKeys); !st) return st;
  doc.Folders = FoldersWithAncestors(doc.Folders, doc.Sources);
  std::int64_t next = inRange(doc.NextID) ? doc.NextID : start;
  for (const Source& s : doc.Sources) {
    if (s.ID >= next) next = s.ID + 1;
  }
  if (next < 1) next = 1;
  if (next > kMaxSourceID) {
    next = NextSourceID(doc.Sources);
    if (next == 0) return Fail(fmt::format("no source ids left below {}", kIDLimit));
  }
  doc.NextID = next;
  return {};
}

}  // namespace

std::string NormalizeFolder(std::string_view folder) {
  std::string path = trim(folder);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::vector<std::string> taken;
  std::size_t pos = 0;
  for (;;) {
    std::size_t slash = path.find('/', pos);
    std::string_view seg = text::TrimSpace(std::string_view(path).substr(pos, slash - pos));
    if (seg == "..") {
      if (!taken.empty()) taken.pop_back();
    } else if (!seg.empty() && seg != ".") {
      taken.emplace_back(seg);
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  std::string out;
  for (const std::string& seg : taken) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

std::vector<std::string> FoldersWithAncestors(const std::vector<std::string>& folders,
                                              const std::vector<Source>& sources) {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Holds every ancestor of what it holds, all canonical.
  std::unordered_set<std::string, Hash, std::equal_to<>> seen;
  std::vector<std::string> out;
  auto add = [&](std::string_view raw) {
    if (seen.contains(raw)) return;  // canonical already, and known
    const std::string path = NormalizeFolder(raw);
    if (path.empty() || seen.contains(path)) return;
    // Only the prefixes below the deepest known one are new: looked up from
    // the deep end, so a folder in a known one costs its own length only.
    std::size_t from = 0;
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      if (seen.contains(std::string_view(path).substr(0, slash))) {
        from = slash + 1;
        break;
      }
    }
    for (std::size_t slash = path.find('/', from);; slash = path.find('/', slash + 1)) {
      std::string prefix = path.substr(0, slash);
      seen.insert(prefix);
      out.push_back(std::move(prefix));
      if (slash == std::string::npos) break;
    }
  };
  for (const std::string& f : folders) add(f);
  for (const Source& s : sources) add(s.Folder);
  return out;
}

std::optional<std::string> FolderBeyondBounds(std::string_view canonical) {
  if (canonical.size() > kMaxFolderBytes) return fmt::format("folder path longer than {} bytes", kMaxFolderBytes);
  int segments = 0;
  for (std::size_t pos = 0; !canonical.empty();) {
    std::size_t slash = canonical.find('/', pos);
    const std::size_t end = slash == std::string_view::npos ? canonical.size() : slash;
    if (end - pos > kMaxFolderSegmentBytes) {
      return fmt::format("folder name longer than {} bytes", kMaxFolderSegmentBytes);
    }
    if (++segments > kMaxFolderSegments) return fmt::format("folder has more than {} levels", kMaxFolderSegments);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return std::nullopt;
}

std::int64_t NextSourceID(const std::vector<Source>& sources) {
  std::unordered_set<std::int64_t> taken;
  std::int64_t maxID = 0;
  for (const Source& s : sources) {
    if (!inRange(s.ID)) continue;
    taken.insert(s.ID);
    maxID = std::max(maxID, s.ID);
  }
  if (maxID + 1 <= kMaxSourceID) return maxID + 1;  // above the largest, so never taken
  for (std::int64_t id = 1; id <= kMaxSourceID; ++id) {
    if (!taken.contains(id)) return id;
  }
  return 0;
}

std::int64_t Document::NextSourceID() const {
  std::int64_t maxID = 0;
  bool nextIsTaken = false;
  for (const Source& s : Sources) {
    if (inRange(s.ID)) maxID = std::max(maxID, s.ID);
    if (s.ID == NextID) nextIsTaken = true;
  }
  if (NextID > maxID && NextID <= kMaxSourceID && !nextIsTaken) return NextID;
  return config::NextSourceID(Sources);
}

Status Document::Save(const std::string& path) const {
  Document copy = *this;
  if (auto st = normalizeDocument(copy); !st) return Fail(Wrap("validate sources", st.error()));
  auto yaml = yamlutil::Encode(copy);
  if (!yaml) return Fail(Wrap("encode sources", yaml.error()));
  std::string data(kHeader);
  data += *yaml;
  if (auto st = atomicfile::WriteWithin(path, data, 0600, filepath::Dir(path)); !st) {
    return Fail(Wrap("write sources", st.error()));
  }
  return {};
}

Result<LoadedDocument> LoadDocumentWithRepair(const std::string& path) {
  auto data = ReadFile(path, yamlutil::kMaxDocumentBytes);
  if (!data) return Fail(Wrap("read sources", data.error()));
  LoadedDocument out;
  if (auto st = yamlutil::DecodeStrict(*data, out.Doc); !st) return Fail(Wrap("parse " + path, st.error()));
  const bool idsNeedRepair = sourceIDsNeedRepair(out.Doc);
  const std::int64_t nextAsRead = out.Doc.NextID;
  const bool foldersDropped = sanitizeFoldersTolerant(path, out.Doc.Folders);
  std::vector<std::string> keys;
  const bool sanitized = sanitizeSourcesTolerant(path, out.Doc.Sources, keys) || foldersDropped;
  if (auto st = normalizeDocument(out.Doc, &keys); !st) return Fail(Wrap("parse " + path, st.error()));
  out.Repaired = idsNeedRepair || sanitized || out.Doc.NextID != nextAsRead;
  return out;
}

}  // namespace tarvo::config
