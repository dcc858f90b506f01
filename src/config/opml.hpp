// OPML import and export: nested outlines, where an outline with a feed
// address is a feed and one with children is a folder. Pure functions over
// bytes and records. The per-source switch travels as "tarvoEnabled".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/sources.hpp"

namespace tarvo::config {

// Outline nesting on import (top-level outlines are level 1), outlines in
// one imported document, and folder-path segments on import and export.
inline constexpr int kMaxOPMLDepth = 256;
inline constexpr int kMaxOPMLOutlines = 10000;
inline constexpr int kMaxOPMLFolderSegments = 255;

struct ParsedOPML {
  // One per accepted feed outline in document order: ID 0, the outline's
  // name, the trimmed feed URL, its type, its parent's folder path.
  std::vector<Source> Sources;
  // Canonical folder paths, every ancestor listed, each once, in order of
  // first appearance.
  std::vector<std::string> Folders;
  // Feed outlines left out because an earlier one has the same feed key.
  int64_t Repeated = 0;
};

// Reads an OPML document (any declared encoding by its WHATWG label, HTML
// named entities known). Outlines that are neither feeds nor folders,
// unusable addresses and repeated feeds (counted) are skipped. Fails with
// "parse opml: ...", "opml nesting exceeds 256 levels" or "opml has more
// than 10000 outlines".
Result<ParsedOPML> ParseOPMLDocument(std::string_view document);

// An OPML 2.0 document of the folders (listed ones first, in order) and the
// sources grouped into them, with its XML declaration line. Fails with
// "folder nesting exceeds 256 levels" or "encode opml: ...".
Result<std::string> ExportOPML(const std::vector<Source>& sources, const std::vector<std::string>& folders);

// The source type of an outline's "type": "rss", "xml", "atom", "auto" or
// "html" as written (trimmed, any case), else "auto".
std::string opmlSourceType(std::string_view type);

// The number of segments of the canonical folder path (0 for the top level).
int opmlFolderDepth(std::string_view folder);

}  // namespace tarvo::config
