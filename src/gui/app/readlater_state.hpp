// Ordering of read-later writes: each item's latest wish wins, whatever
// order the workers finish in.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace tarvo::gui {

struct readLaterState {
  std::mutex flagWriteMu;  // one whole read-later database write; taken before flagMu
  std::mutex flagMu;       // guards the three maps

  std::map<int64_t, uint64_t> flagSeq;      // item ID -> sequence of its latest change
  std::map<int64_t, uint64_t> flagWritten;  // item ID -> sequence last written
  std::map<int64_t, int> flagActive;        // item ID -> writes in flight
};

}  // namespace tarvo::gui
