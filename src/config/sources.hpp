// "sources.yaml": the feeds the user follows, their folders and the next
// free source ID. Read tolerantly (what cannot be used is repaired or
// dropped), written strictly (a document that would need repair is refused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "yamlutil/yaml.hpp"

namespace tarvo::config {

// Source IDs run from 1 to kMaxSourceID; 0 means "not numbered yet".
inline constexpr std::int64_t kMaxSourceID = 999'999'999;

// One feed. A source's ID is its feed ID in the item store.
struct Source {
  std::int64_t ID = 0;
  std::string Name;
  std::string URL;
  std::string Type;    // "auto" (default), "rss", "atom", "xml" or "html"
  std::string Folder;  // "/"-separated folder path; empty is the top level
  std::optional<bool> Enabled;

  // True unless Enabled is set to false.
  bool IsEnabled() const { return Enabled.value_or(true); }

  template <class V>
  void yamlFields(V& v) {
    v("id", ID);
    v("name", Name);
    v("url", URL);
    v("type", Type, yamlutil::OmitEmpty);
    v("folder", Folder, yamlutil::OmitEmpty);
    v("enabled", Enabled);
  }
};

// The whole file.
struct Document {
  std::vector<std::string> Folders;  // every folder and ancestor, each once
  std::vector<Source> Sources;       // in the user's order
  std::int64_t NextID = 0;           // the ID the next new source takes

  // The ID for the next new source, 0 when none is left. Changes nothing;
  // Save recomputes NextID.
  std::int64_t NextSourceID() const;

  // Writes the normalised document to `path` crash-safely (mode 0600, the
  // path's folder as trusted root). The caller's document is not changed:
  // IDs given to unnumbered sources reach only the file.
  Status Save(const std::string& path) const;

  template <class V>
  void yamlFields(V& v) {
    v("folders", Folders, yamlutil::OmitEmpty);
    v("sources", Sources);
    v("next_id", NextID, yamlutil::OmitEmpty);
  }
};

struct LoadedDocument {
  Document Doc;
  // The file differs from what a save would write in a way that matters
  // (a source dropped, an ID missing, out of range or repeated, or NextID
  // changed); callers then save the document back.
  bool Repaired = false;
};

// Reads `path`, drops sources with unusable URLs or types and repeated
// feeds (each named in a warning on the error stream), renumbers missing,
// out-of-range and repeated IDs, and normalises the rest. The result is a
// document that Save accepts.
Result<LoadedDocument> LoadDocumentWithRepair(const std::string& path);

// The canonical form of a folder path: trimmed, "\" as "/", empty and "."
// segments dropped, ".." removing the segment before it.
std::string NormalizeFolder(std::string_view folder);

// Every listed folder and every source's folder with all their ancestors,
// canonical, each once, in order of first appearance; in time linear in
// the new folders' lengths.
std::vector<std::string> FoldersWithAncestors(const std::vector<std::string>& folders,
                                              const std::vector<Source>& sources);

// Bounds of a canonical folder path: its segments (as OPML nests at most
// 256 outlines, a feed inside 255 folders), the bytes of one segment and
// of the whole path.
inline constexpr int kMaxFolderSegments = 255;
inline constexpr std::size_t kMaxFolderSegmentBytes = 1024;
inline constexpr std::size_t kMaxFolderBytes = 4096;

// Why a canonical folder path is beyond those bounds ("folder has more
// than 255 levels", "folder name longer than 1024 bytes", "folder path
// longer than 4096 bytes"), or nothing when it is within them. The
// tolerant load drops such a folder or source with a warning; a save
// refuses it.
std::optional<std::string> FolderBeyondBounds(std::string_view canonical);

// A free ID for a new source among `sources`: one above the largest, else
// the smallest free one; 0 when every ID is taken.
std::int64_t NextSourceID(const std::vector<Source>& sources);

}  // namespace tarvo::config
