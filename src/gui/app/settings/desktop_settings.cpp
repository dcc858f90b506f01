// The desktop's settings: replacing and saving them, and the retention prune
// that stops when the retention policy changes while it runs.
#include <atomic>

#include "gui/app/desktop.hpp"

namespace tarvo::gui {

void desktop::setSettings(const appSettings& s) {
  std::shared_ptr<changeSignal> closed;
  {
    std::lock_guard lock(settingsMu);
    const appSettings old = settings;
    settings = s;
    if (settingsChanged && prunePolicyChanged(old, s)) {
      closed = std::move(settingsChanged);
      settingsChanged = std::make_shared<changeSignal>();
    }
  }
  // Closed after the lock is released: settingsMu stays a leaf.
  if (closed) closed->close();
}

Status desktop::saveSettings(const appSettings& s) {
  config.Settings = configSettings(s);
  return config.SaveContext(Context::Background(), configPath);
}

Status desktop::saveConfig() { return saveSettings(settings); }

Status desktop::setStickySearch(bool on) {
  {
    std::lock_guard lock(settingsMu);
    settings.stickySearch = on;
  }
  return saveConfig();
}

void desktop::renewImageClient() { imageClient = newImageClient(); }

std::pair<appSettings, std::shared_ptr<changeSignal>> desktop::settingsSnapshotForPrune() {
  std::lock_guard lock(settingsMu);
  if (!settingsChanged) settingsChanged = std::make_shared<changeSignal>();
  return {settings, settingsChanged};
}

pruneResult desktop::pruneWithCurrentSettings(const Context& ctx) {
  auto doc = loadSourceDocument();
  if (!doc || doc->Sources.empty()) return {};  // nothing is pruned while no source is configured
  auto [snapshot, changed] = settingsSnapshotForPrune();
  auto [pruneCtx, cancel] = WithCancel(ctx);
  std::atomic<bool> stoppedBySettings{false};
  const uint64_t ticket = changed->subscribe([&stoppedBySettings, cancel] {
    stoppedBySettings.store(true);
    cancel();
  });
  if (ticket == 0) {  // the policy changed before the prune began
    cancel();
    return {};
  }
  pruneResult result = pruneOldItems(pruneCtx, prune, snapshot);
  changed->unsubscribe(ticket);
  cancel();
  if (result.err && stoppedBySettings.load()) return {};
  return result;
}

}  // namespace tarvo::gui
