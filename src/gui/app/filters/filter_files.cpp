// The filter files: the editor's save, rename and delete under
// filterFileMu, and the reload of all filters from their folder with its
// staged progress.
#include "gui/app/filters/filter_files.hpp"

#include <memory>

#include "database/database.hpp"
#include "filterstore/store.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/record_access.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"
#include "gui/app/worker_guard.hpp"

namespace tarvo::gui {

namespace {

// The staged progress of the reload, kept in filterFiles.progress and shown
// through the refresh's progress display (a refresh and a reload exclude
// each other through refreshCancel): the run's text, "done/4" and the
// step, without a cancel button.
void notifyProgress(desktop& d) {
  if (d.filterFiles.progressChanged) d.filterFiles.progressChanged(d.filterFiles.progress);
}

void beginReloadProgress(desktop& d, CancelFunc cancel, const QString& statusText) {
  d.beginRefresh(std::move(cancel), 0, statusText);
  d.hideRefreshCancel();
  reloadProgress& p = writable(d).filterFiles.progress;
  p = reloadProgress{};
  p.running = true;
  p.cancelShown = false;  // this run offers no cancel; only shutdown ends it early
  p.statusText = statusText;
  notifyProgress(d);
}

void setReloadProgress(desktop& d, int done, int steps, const QString& stepText) {
  d.setStatusProgress(done, steps, stepText);
  reloadProgress& p = writable(d).filterFiles.progress;
  p.steps = steps <= 0 ? 1 : steps;
  p.done = done;
  if (!stepText.isEmpty()) p.stepText = stepText;
  notifyProgress(d);
}

void finishReloadProgress(desktop& d) {
  d.finishRefresh();
  writable(d).filterFiles.progress.running = false;
  writable(d).filterFiles.progress.cancelShown = false;
  notifyProgress(d);
}

}  // namespace

Status desktop::saveFilterFile(const rules::Group& group) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), filterFiles.lockWait);
  std::lock_guard files(filterFileMu);
  return filterstore::SaveContext(ctx, filtersDir, group);
}

Status desktop::renameFilterFile(const std::string& oldKey, const rules::Group& group) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), filterFiles.lockWait);
  std::lock_guard files(filterFileMu);
  return filterstore::RenameContext(ctx, filtersDir, oldKey, group);
}

Status desktop::deleteFilterFile(const std::string& key) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), filterFiles.lockWait);
  std::lock_guard files(filterFileMu);
  return filterstore::DeleteContext(ctx, filtersDir, key);
}

namespace {

// Filters that keep changing under a reload (each retry loses to a newer
// save) end it with an error after this many starts.
constexpr int kReloadAllAttempts = 4;

void startReloadAll(desktop& d, int attempt);

// The reload lost to a filter change (filterGeneration moved): the files
// hold that change too, so the reload runs again and installs them all.
void retryReloadAll(desktop& d, int attempt) {
  finishReloadProgress(d);
  if (d.isShuttingDown()) return;
  if (attempt + 1 >= kReloadAllAttempts) {
    const Error err("the filters changed during every reload attempt");
    logError("Reload of all filters gave up", err);
    d.view->showError(gui::tr("Greška u filterima"), err);
    d.view->holdStatusLine();
    return;
  }
  logError("Reload of all filters starts again", Error("the filters changed meanwhile"));
  startReloadAll(d, attempt + 1);
}

void startReloadAll(desktop& d, int attempt) {
  auto [ctx, cancel] = WithCancel(d.shutdownContext());
  beginReloadProgress(d, cancel, gui::tr("Ponovo učitavam pravila..."));
  setReloadProgress(d, 0, 4, gui::tr("Učitavam filtere..."));
  const uint64_t generation = d.filterGeneration.load();

  const bool started = d.background([&d, ctx = ctx, cancel = cancel, generation, attempt] {
    // Every way out hands one end step to the UI thread, so a worker left
    // by an exception still ends the progress and says so.
    workerEndGuard guard(
        d, "Reload of all filters",
        [&d] {
          finishReloadProgress(d);
          d.view->showError(gui::tr("Greška u filterima"), Error("filter reload stopped unexpectedly"));
          d.view->holdStatusLine();
        },
        [cancel] { cancel(); });
    const auto moved = [&] { return ctx.Done() || !isCurrent(d.filterGeneration, generation); };
    // The context ended (shutdown): a silent stop. Otherwise the rules moved: again.
    const auto stop = [&] {
      guard.ended();
      if (ctx.Done()) return d.post([&d] { finishReloadProgress(d); });
      d.post([&d, attempt] { retryReloadAll(d, attempt); });
    };
    // An error caused by the end of the context (shutdown) is a silent stop.
    const auto fail = [&](const Error& err) {
      if (ctx.Done()) return stop();
      guard.ended();
      logError("Reload of all filters failed", err);
      d.post([&d, err] {
        finishReloadProgress(d);
        if (d.isShuttingDown()) return;
        d.view->showError(gui::tr("Greška u filterima"), err);
        d.view->holdStatusLine();
      });
    };
    const auto step = [&d](int done, const char* text) {
      d.post([&d, done, text] { setReloadProgress(d, done, 4, gui::tr(text)); });
    };

    if (moved()) return stop();
    Result<rules::Rules> loaded;
    {
      // Bounded like the UI thread's file operations, which wait for
      // filterFileMu behind this load.
      auto [loadCtx, loadCancel] = WithTimeout(ctx, d.filterFiles.lockWait);
      std::lock_guard files(d.filterFileMu);
      loaded = filterstore::LoadContext(loadCtx, d.filtersDir);
    }
    if (!loaded) return fail(loaded.error());
    auto reloaded = std::make_shared<const rules::Rules>(std::move(*loaded));

    step(1, "Uklanjam stare oznake...");
    {
      std::unique_lock writers(d.filterWriteMu);
      {
        std::lock_guard rulesLock(d.filterMu);
        if (!isCurrent(d.filterGeneration, generation)) return stop();
      }
      auto st = d.cleanupGroupTagsFor(ctx, *reloaded);
      writers.unlock();
      if (!st) return fail(st.error());
    }
    if (moved()) return stop();

    step(1, "Primenjujem filtere...");
    auto current = d.rebuildGroupMemberships(ctx, reloaded->Groups, generation);
    if (!current) return fail(current.error());
    if (!*current || moved()) return stop();

    {
      std::lock_guard writers(d.filterWriteMu);
      bool unchanged = false;
      {
        std::lock_guard rulesLock(d.filterMu);
        unchanged = isCurrent(d.filterGeneration, generation);
      }
      if (unchanged) {
        if (auto st = d.cleanupGroupTagsFor(ctx, *reloaded); !st) {
          logError("Final filter membership cleanup failed", st.error());
        }
      }
    }
    if (moved()) return stop();

    guard.ended();
    d.post([&d, reloaded, generation, attempt] {
      std::unique_lock rulesLock(d.filterMu);
      if (!isCurrent(d.filterGeneration, generation)) {
        rulesLock.unlock();
        return retryReloadAll(d, attempt);
      }
      d.ruleSet = reloaded;
      nextGeneration(d.filterGeneration);
      d.filterTagsReady = true;
      if (std::string fingerprint = reloaded->Fingerprint(); !fingerprint.empty() && d.db != nullptr) {
        d.background([&d, fingerprint = std::move(fingerprint)] {
          (void)database::SetState(d.shutdownContext(), *d.db, database::FilterGroupsSignatureKey, fingerprint);
        });
      }
      setReloadProgress(d, 2, 4, gui::tr("Pripremam listu..."));
      d.refreshNav();
      setReloadProgress(d, 3, 4, gui::tr("Učitavam vesti..."));
      d.addReloadDone([&d] {
        setReloadProgress(d, 4, 4, gui::tr("Učitavam vesti..."));
        finishReloadProgress(d);
      });
      d.view->reloadItems();
    });
  });
  if (started) return;
  // Not started: shutdown began, or no thread could be made.
  cancel();
  finishReloadProgress(d);
  if (d.isShuttingDown()) return;
  d.view->showError(gui::tr("Greška u filterima"), Error("could not start the filter reload"));
  d.view->holdStatusLine();
}

}  // namespace

void desktop::reloadAll() {
  if (refresh.refreshCancel) {
    // A refresh or another reload runs: this one follows it (finishRefresh).
    refresh_.reloadAllRequested = true;
    return;
  }
  refresh_.reloadAllRequested = false;
  startReloadAll(*this, 0);
}

}  // namespace tarvo::gui
