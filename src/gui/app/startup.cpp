// The start-up step on the UI thread, the database preparation it starts,
// and the close handler it installs.
#include <QTimer>
#include <chrono>
#include <optional>
#include <vector>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/app/icons/site_icon_loads.hpp"

namespace tarvo::gui {

void desktop::scheduleStartup() {
  background([this] {
    const auto begun = std::chrono::steady_clock::now();
    Result<config::Document> sources = loadSourceDocument();
    // The wait ends early only when shutdown began; startup is then moot.
    const auto waited = std::chrono::steady_clock::now() - begun;
    if (!Sleep(shutdownContext(), std::chrono::milliseconds(150) - waited)) return;
    post([this, sources = std::move(sources)]() mutable {
      startupSources_ = std::move(sources);
      startupDelayPassed_ = true;
      if (!loadingPainted_) {
        QTimer::singleShot(std::chrono::seconds(1), uiObject(), [this] { loadingScreenPainted(); });
      }
      startWhenReady();
    });
  });
}

std::optional<Result<config::Document>> desktop::takeStartupSources() {
  std::optional<Result<config::Document>> taken = std::move(startupSources_);
  startupSources_.reset();
  return taken;
}

void desktop::loadingScreenPainted() {
  loadingPainted_ = true;
  startWhenReady();
}

void desktop::startWhenReady() {
  if (startupBegun_ || !startupDelayPassed_ || !loadingPainted_) return;
  startupBegun_ = true;
  // A window closed meanwhile (a signal on the loading screen) has nothing to start.
  if (view->windowVisible()) startup();
}

void desktop::startup() {
  view->buildInSteps([this] { startupBuilt(); });
}

void desktop::startupBuilt() {
  view->setCloseIntercept([this] { closeRequested(); });
  watchSeasonTheme();
  // The repair reads and may rewrite "sources.yaml": on the worker, before
  // the preparation's reconciliation reads the file.
  background([this] {
    repairSourceIDs();
    runDatabasePreparation();
  });
  view->reloadItems();
  prewarmSiteIcons(*this);
  ensureGroupMemberships();
  if (observer && observer->startupDone) observer->startupDone(*this);
}

void desktop::closeRequested() {
  if (refresh.refreshCancel) (*refresh.refreshCancel)();
  view->stopSidebarSplit();
  // The window goes at once; the workers, cancelled here, are waited for
  // after the event loop has ended, with nothing left on the screen.
  beginShutdown();
  // Without an intercept the pending close goes through.
  view->setCloseIntercept(nullptr);
}

void desktop::runDatabasePreparation() {
  const Context ctx = shutdownContext();
  std::vector<Error> failed;
  // The window's open left what a removal that ended early set aside.
  if (db != nullptr) {
    if (auto st = database::MendStore(ctx, *db); !st) failed.push_back(st.error());
  }
  if (auto st = reconcileFeedData(ctx); !st) failed.push_back(st.error());
  if (auto st = cleanupGroupTagsForCurrentRules(ctx); !st) failed.push_back(st.error());
  if (auto pruned = pruneWithCurrentSettings(ctx); pruned.err) failed.push_back(*pruned.err);
  std::optional<Error> err;
  if (!failed.empty()) err = Join(std::move(failed));
  if (observer && observer->preparationDone) observer->preparationDone(*this);
  runUI([this, err] {
    if (err) {
      logError("Startup database preparation failed", *err);
      view->showError(gui::tr("Greška pri pripremi baze"), *err);
    }
    refreshUnreadCounts(*this);
    view->reloadItemsWithScroll(false);
  });
}

}  // namespace tarvo::gui
