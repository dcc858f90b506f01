// State of a running feed refresh or reload of all filters, and the status
// bar that shows its progress. UI thread only.
//
// The status bar's look is a plain model (refreshDisplay) that the
// progress operations change and the window renders into whatever
// status-bar widgets exist; a rebuild renders the same model into its new
// widgets, so a running refresh keeps its bar, texts and cancel button
// (disabled while cancelling, hidden for a run that offers no cancel).
#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/context.hpp"
#include "ingest/ingest.hpp"

namespace tarvo::gui {

struct refreshDisplay {
  bool fetchEnabled = true;      // the toolbar's refresh button
  bool progressVisible = false;  // bar, counter and step label
  double barMaximum = 1;         // the bar's minimum is 0
  double barValue = 0;
  QString counterText;  // "%d/%d"
  QString stepText;
  bool cancelVisible = false;
  bool cancelEnabled = false;
  bool versionVisible = true;
  // The run waits for the store (a write of the window's holds it): the bar
  // runs without a value and the counter is empty until the wait ends.
  bool storeWait = false;

  bool operator==(const refreshDisplay&) const = default;
};

// What one progress event shows: the bar's value, the counter's two
// numbers and, for a source that has just started and has a name, the new
// step text (none leaves the label as it is).
struct progressView {
  double barValue = 0;
  int done = 0;
  int total = 0;
  std::optional<std::string> step;

  bool operator==(const progressView&) const = default;
};
progressView refreshProgressDisplay(const ingest::FetchProgress& event);

// What a refresh shows when there is no "sources.yaml" yet (no source was
// ever added): how to add the first source, with the window's own labels.
QString noSourcesYetText();

struct refreshState {
  // Present exactly while a refresh or a reload of all filters runs.
  std::optional<CancelFunc> refreshCancel;
  // Taken by a refresh's worker when it starts, or by a cancel before that:
  // the worker may wait in the pool behind calls that wait for the store,
  // and a cancel then ends the run at once (the worker, once it starts,
  // does nothing). Set for a refresh only; `startFingerprint` is its rules'.
  std::shared_ptr<std::atomic<bool>> workerClaim;
  std::string startFingerprint;
  // "Ponovo učitaj filtere" was asked for while a run went on: it runs once
  // that run has ended.
  bool reloadAllRequested = false;
  refreshDisplay display;
};

}  // namespace tarvo::gui
