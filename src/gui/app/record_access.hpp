// Write access to the record's sub-states for app's own free functions and
// for the tests' fixtures. The window and the dialogs read the sub-states
// through the record's const views and change them through its functions;
// tools/check_rooms.py keeps this header out of their production files.
#pragma once

#include <optional>

#include "gui/app/desktop.hpp"

namespace tarvo::gui {

// The record's sub-states, writable.
struct recordState {
  newsListState& news;
  navigationState& navigation;
  sourceTreeState& sourceTree;
  refreshState& refresh;
  statusOutcomeState& outcome;
  readLaterState& readLater;
  iconState& icons;
  previewImageState& previewImages;
  filterFileState& filterFiles;
  std::optional<Result<config::Document>>& startupSources;
};

struct recordAccess {
  static recordState of(desktop& d) {
    return {d.news_,      d.navigation_, d.sourceTree_,    d.refresh_,     d.outcome_,
            d.readLater_, d.icons_,      d.previewImages_, d.filterFiles_, d.startupSources_};
  }
};

inline recordState writable(desktop& d) { return recordAccess::of(d); }

}  // namespace tarvo::gui
