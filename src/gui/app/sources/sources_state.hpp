// State of the sidebar's source tree and of pending source changes. UI
// thread only, except the atomic counter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/sources.hpp"

namespace tarvo::gui {

// One node of the source tree: the root (""), "all", "folder:<path>" or
// "feed:<id>".
struct sourceNode {
  std::string label;   // a folder's last segment, a source's name, "Svi izvori"
  std::string folder;  // a folder's full path
  int64_t feedID = 0;
  bool isFolder = false;  // folders and the root
  std::vector<std::string> children;  // node IDs in display order
  bool operator==(const sourceNode&) const = default;
};
using sourceNodeMap = std::map<std::string, sourceNode>;

// One visible row of the tree.
struct sourceListEntry {
  std::string uid;
  int depth = 0;  // 0 for the root's children
  bool operator==(const sourceListEntry&) const = default;
};

struct sourceTreeState {
  std::vector<config::Source> sources;  // as last read by the source-list reload
  std::vector<std::string> folders;
  std::map<int64_t, int64_t> unreadByFeed;        // an absent feed counts 0
  // One unread count runs at a time; requests meanwhile drop its result and
  // fold into one that starts when it ends.
  bool unreadCountRunning = false;
  bool unreadCountQueued = false;
  // Sources whose mark as read is shown but still being written to the
  // store, by the number of such writes: counts and lists read before the
  // write ends show them read all the same.
  std::map<int64_t, int> readMarksPending;
  std::map<int64_t, std::string> feedErrors;      // last fetch error per feed
  std::set<std::string> collapsedFolder;
  sourceNodeMap sourceNodes;  // empty until the first build (the root always exists after it)
  std::vector<sourceListEntry> sourceEntries;

  int64_t activeFeed = 0;    // selected source ID, 0 for none
  std::string activeFolder;  // selected folder path, "" for none

  // Continuations of the source reloads whose read has not been applied
  // yet, and how many of those reads are on the worker.
  std::vector<std::function<void()>> sourcesReloadDone;
  int sourceReadsInFlight = 0;

  // Saved source changes whose database step still runs; workers read it.
  std::atomic<int64_t> sourceMutationPending{0};
};

}  // namespace tarvo::gui
