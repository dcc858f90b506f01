// Ordering of read-later writes: each item's latest toggle wins, whatever
// order the workers finish in, and only the latest toggle's outcome shows.
//
//   seq = state.toggle(id);                 // UI thread, at the toggle
//   std::lock_guard w(state.flagWriteMu);   // worker: one write at a time
//   if (!state.claimWrite(id, seq)) { state.finish(id); return; }  // overtaken
//   ... SetItemFlagged, count ...
//   latest = state.isLatest(id, seq);
//   ... outcome on the UI thread, then state.finish(id) ...
//
// An item's entries live while one of its toggles is in flight; the last
// finish removes them, so its next toggle counts from 1 again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace tarvo::gui {

class readLaterState {
 public:
  // One whole read-later store write and count; taken before flagMu.
  std::mutex flagWriteMu;

  // A new toggle of the item: its sequence number (from 1).
  uint64_t toggle(int64_t id);
  // Marks toggle `seq` as written unless the write of a later toggle of the
  // item has started (then false: the toggle is skipped).
  bool claimWrite(int64_t id, uint64_t seq);
  // Whether `seq` is still the item's latest toggle.
  bool isLatest(int64_t id, uint64_t seq);
  // Retires one toggle of the item.
  void finish(int64_t id);

  // Items with an entry in any of the three maps.
  std::size_t trackedItems();

 private:
  std::mutex flagMu;                         // guards the three maps
  std::map<int64_t, uint64_t> flagSeq;      // item ID -> sequence of its latest toggle
  std::map<int64_t, uint64_t> flagWritten;  // item ID -> sequence whose write started last
  std::map<int64_t, int> flagActive;        // item ID -> toggles not retired
};

}  // namespace tarvo::gui
