// The source tree's model: nodes, visible rows, row looks and drop targets.
#include "gui/app/sources/source_tree_model.hpp"

#include <QChar>
#include <QList>
#include <QString>
#include <algorithm>
#include <cmath>
#include <utility>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/folders.hpp"

namespace tarvo::gui {

namespace {

// The label in Unicode simple lower case, as code points: compared as
// sequences this is code-point order (UTF-16 order differs above U+FFFF).
std::u32string lowerCodePoints(const std::string& label) {
  const QList<uint> ucs4 = QString::fromStdString(label).toUcs4();
  std::u32string out;
  out.reserve(static_cast<size_t>(ucs4.size()));
  for (uint c : ucs4) out.push_back(static_cast<char32_t>(QChar::toLower(static_cast<char32_t>(c))));
  return out;
}

// Creates the folder nodes of a path as needed; returns the deepest's ID.
std::string folderStep(sourceNodeMap& nodes, std::string_view folder) {
  const std::string path = config::NormalizeFolder(folder);
  if (path.empty()) return "";
  std::string parent;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string sofar = path.substr(0, end);
    const std::string id = folderNodeID(sofar);
    if (!nodes.contains(id)) {
      sourceNode n;
      n.label = path.substr(start, end - start);
      n.folder = sofar;
      n.isFolder = true;
      nodes.emplace(id, std::move(n));
      nodes[parent].children.push_back(id);
    }
    parent = id;
    if (slash == std::string::npos) return parent;
    start = slash + 1;
  }
}

void sortChildren(sourceNodeMap& nodes) {
  struct sortKey {
    int rank;  // "all", folders, sources
    std::u32string label;
    std::string id;
  };
  for (auto& [id, node] : nodes) {
    if (node.children.size() < 2) continue;
    std::vector<sortKey> keys;
    keys.reserve(node.children.size());
    for (const std::string& child : node.children) {
      const sourceNode& c = nodes.at(child);
      const int rank = child == "all" ? 0 : c.isFolder ? 1 : 2;
      keys.push_back({rank, rank == 0 ? std::u32string() : lowerCodePoints(c.label), child});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const sortKey& a, const sortKey& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      return a.label < b.label;
    });
    for (size_t i = 0; i < keys.size(); ++i) node.children[i] = std::move(keys[i].id);
  }
}

}  // namespace

std::string folderNodeID(const std::string& normalisedPath) {
  return normalisedPath.empty() ? std::string() : "folder:" + normalisedPath;
}

std::string feedNodeID(int64_t id) { return "feed:" + std::to_string(id); }

sourceNodeMap buildSourceNodes(const std::vector<config::Source>& sources, const std::vector<std::string>& folders,
                               bool withAll) {
  sourceNodeMap nodes;
  sourceNode& root = nodes[""];
  root.isFolder = true;
  if (withAll) {
    sourceNode all;
    all.label = gui::tr("Svi izvori").toStdString();
    nodes.emplace("all", std::move(all));
    nodes[""].children.push_back("all");
  }
  for (const std::string& f : folders) folderStep(nodes, f);
  for (const config::Source& s : sources) {
    const std::string parent = folderStep(nodes, s.Folder);
    const std::string id = feedNodeID(s.ID);
    sourceNode n;
    n.label = s.Name;
    n.feedID = s.ID;
    // A repeated ID keeps its first node; the row appears once.
    if (nodes.emplace(id, std::move(n)).second) nodes[parent].children.push_back(id);
  }
  sortChildren(nodes);
  return nodes;
}

std::vector<sourceListEntry> flattenSourceEntries(const sourceNodeMap& nodes, const std::set<std::string>& collapsed) {
  std::vector<sourceListEntry> out;
  auto root = nodes.find("");
  if (root == nodes.end()) return out;
  struct frame {
    const std::vector<std::string>* children;
    size_t next;
    int depth;
  };
  std::vector<frame> stack{{&root->second.children, 0, 0}};
  while (!stack.empty()) {
    frame& top = stack.back();
    if (top.next == top.children->size()) {
      stack.pop_back();
      continue;
    }
    const std::string& id = (*top.children)[top.next++];
    auto it = nodes.find(id);
    if (it == nodes.end()) continue;
    const int depth = top.depth;
    out.push_back({id, depth});
    if (it->second.isFolder && !it->second.children.empty() && !collapsed.contains(id)) {
      stack.push_back({&it->second.children, 0, depth + 1});
    }
  }
  return out;
}

int unreadBadgeWidth(int64_t count) {
  if (count <= 0) return 0;
  if (count < 100) return 20;
  if (count < 1000) return 26;
  return 30;
}

std::optional<int> sourceEntryIndexAt(double x, double y, double width, double height, double scrollY, double pitch,
                                      int rows) {
  if (rows <= 0 || pitch <= 0) return std::nullopt;
  if (x < 0 || x > width || y < 0 || y > height) return std::nullopt;
  const double index = std::floor((y + scrollY) / pitch);
  if (index < 0 || index >= rows) return std::nullopt;
  return static_cast<int>(index);
}

std::optional<sourceDropTarget> sourceFolderTarget(const std::vector<sourceListEntry>& rows,
                                                   const sourceNodeMap& nodes, int index) {
  if (index < 0 || index >= static_cast<int>(rows.size())) return std::nullopt;
  const sourceListEntry& row = rows[static_cast<size_t>(index)];
  auto node = nodes.find(row.uid);
  if (node == nodes.end()) return std::nullopt;
  if (node->second.isFolder) return sourceDropTarget{row.uid, node->second.folder};
  if (row.depth == 0) return sourceDropTarget{row.uid, ""};
  for (int i = index - 1; i >= 0; --i) {
    const sourceListEntry& up = rows[static_cast<size_t>(i)];
    if (up.depth != row.depth - 1) continue;
    auto parent = nodes.find(up.uid);
    if (parent != nodes.end() && parent->second.isFolder) return sourceDropTarget{up.uid, parent->second.folder};
  }
  return std::nullopt;
}

int64_t folderUnreadCount(const sourceTreeState& tree, const std::string& folder) {
  const std::string path = config::NormalizeFolder(folder);
  int64_t sum = 0;
  for (const config::Source& s : tree.sources) {
    const std::string f = config::NormalizeFolder(s.Folder);
    if (!path.empty() && f != path && !(f.size() > path.size() && f.starts_with(path) && f[path.size()] == '/')) {
      continue;
    }
    if (auto it = tree.unreadByFeed.find(s.ID); it != tree.unreadByFeed.end()) sum += it->second;
  }
  return sum;
}

std::optional<sourceRowLook> sourceRowLookFor(const desktop& d, const sourceListEntry& entry) {
  const sourceTreeState& tree = d.sourceTree;
  auto it = tree.sourceNodes.find(entry.uid);
  if (it == tree.sourceNodes.end()) return std::nullopt;
  const sourceNode& node = it->second;
  sourceRowLook look;
  look.indent = 18 * entry.depth;
  if (node.isFolder && !node.children.empty()) {
    look.expander = true;
    look.expanderCollapsed = tree.collapsedFolder.contains(entry.uid);
  }
  bool enabled = true;
  bool isSource = node.feedID != 0;
  if (isSource) {
    for (const config::Source& s : tree.sources) {
      if (s.ID == node.feedID) {
        enabled = s.IsEnabled();
        break;
      }
    }
  }
  const bool failing = isSource && enabled && tree.feedErrors.contains(node.feedID);
  look.icon = entry.uid == "all" ? sourceRowIcon::list : node.isFolder ? sourceRowIcon::folder : sourceRowIcon::source;
  look.disabledMark = isSource && !enabled;
  look.errorMark = failing;
  look.label = node.isFolder ? node.label + "/" : node.label;
  look.selected = entry.uid == d.sourceSelectionUID() && !(entry.uid == "all" && !d.navigation.active.empty());
  look.bold = look.selected || node.isFolder;
  look.colour = look.selected ? sourceLabelColour::primary
                : failing     ? sourceLabelColour::error
                              : sourceLabelColour::foreground;
  if (node.isFolder) {
    look.badge = folderUnreadCount(tree, node.folder);
  } else if (isSource) {
    if (auto u = tree.unreadByFeed.find(node.feedID); u != tree.unreadByFeed.end()) look.badge = u->second;
  }
  if (look.badge < 0) look.badge = 0;
  return look;
}

std::string desktop::sourceSelectionUID() const {
  if (sourceTree.activeFeed != 0) return feedNodeID(sourceTree.activeFeed);
  if (!sourceTree.activeFolder.empty()) return folderNodeID(sourceTree.activeFolder);
  return "all";
}

}  // namespace tarvo::gui

namespace tarvo::gui {

void desktop::setSourceSelection(const std::string& uid, const std::string& folder, int64_t feedID, bool isFolder) {
  if (uid == "all") {
    clearSourceSelection();
  } else if (isFolder) {
    sourceTree_.activeFolder = folder;
    sourceTree_.activeFeed = 0;
  } else {
    sourceTree_.activeFeed = feedID;
    sourceTree_.activeFolder.clear();
  }
}

void desktop::clearSourceSelection() {
  sourceTree_.activeFeed = 0;
  sourceTree_.activeFolder.clear();
}

void desktop::forgetDeletedFolder(std::string_view path) {
  sourceTree_.activeFolder = folderAfterDelete(sourceTree_.activeFolder, path);
}

void desktop::toggleFolder(const std::string& uid) {
  if (!sourceTree_.collapsedFolder.erase(uid)) sourceTree_.collapsedFolder.insert(uid);
}

void desktop::unfoldFolder(const std::string& uid) { sourceTree_.collapsedFolder.erase(uid); }

void desktop::foldAllFolders() {
  for (const auto& [id, node] : sourceTree.sourceNodes) {
    if (node.isFolder && !id.empty()) sourceTree_.collapsedFolder.insert(id);
  }
}

void desktop::unfoldAllFolders() { sourceTree_.collapsedFolder.clear(); }

void desktop::flattenSourceTree() {
  if (sourceTree.sourceNodes.empty()) {
    sourceTree_.sourceNodes = buildSourceNodes(sourceTree_.sources, sourceTree_.folders, true);
  }
  sourceTree_.sourceEntries = flattenSourceEntries(sourceTree_.sourceNodes, sourceTree_.collapsedFolder);
}

void desktop::takeSourceLists(const config::Document& doc) {
  sourceTree_.sources = doc.Sources;
  sourceTree_.folders = doc.Folders;
}

}  // namespace tarvo::gui
