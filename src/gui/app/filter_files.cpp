// The filter files: the editor's save, rename and delete under
// filterFileMu, and the reload of all filters from their folder with its
// staged progress.
#include "gui/app/filter_files.hpp"

#include <memory>

#include "database/database.hpp"
#include "filterstore/store.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/language.hpp"
#include "gui/app/log.hpp"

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
  reloadProgress& p = d.filterFiles.progress;
  p = reloadProgress{};
  p.running = true;
  p.cancelShown = false;  // this run offers no cancel; only shutdown ends it early
  p.statusText = statusText;
  notifyProgress(d);
}

void setReloadProgress(desktop& d, int done, int steps, const QString& stepText) {
  d.setStatusProgress(done, steps, stepText);
  reloadProgress& p = d.filterFiles.progress;
  p.steps = steps <= 0 ? 1 : steps;
  p.done = done;
  if (!stepText.isEmpty()) p.stepText = stepText;
  notifyProgress(d);
}

void finishReloadProgress(desktop& d) {
  d.finishRefresh();
  d.filterFiles.progress.running = false;
  d.filterFiles.progress.cancelShown = false;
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

void desktop::reloadAll() {
  if (refresh.refreshCancel) return;  // a refresh or another reload runs
  auto [ctx, cancel] = WithCancel(shutdownContext());
  beginReloadProgress(*this, cancel, gui::tr("Ponovo učitavam pravila..."));
  setReloadProgress(*this, 0, 4, gui::tr("Učitavam filtere..."));
  const uint64_t generation = filterGeneration.load();

  background([this, ctx = ctx, cancel = cancel, generation] {
    struct cancelAtEnd {
      CancelFunc cancel;
      ~cancelAtEnd() { cancel(); }
    } ended{cancel};
    const auto moved = [&] { return ctx.Done() || !isCurrent(filterGeneration, generation); };
    const auto stop = [this] { post([this] { finishReloadProgress(*this); }); };
    // An error caused by the end of the context (shutdown) is a silent stop.
    const auto fail = [&](const Error& err) {
      if (ctx.Done()) return stop();
      post([this, err] {
        finishReloadProgress(*this);
        if (!isShuttingDown()) showError(gui::tr("Greška u filterima"), err);
      });
    };
    const auto step = [this](int done, const char* text) {
      post([this, done, text] { setReloadProgress(*this, done, 4, gui::tr(text)); });
    };

    if (moved()) return stop();
    Result<rules::Rules> loaded;
    {
      // Bounded like the UI thread's file operations, which wait for
      // filterFileMu behind this load.
      auto [loadCtx, loadCancel] = WithTimeout(ctx, filterFiles.lockWait);
      std::lock_guard files(filterFileMu);
      loaded = filterstore::LoadContext(loadCtx, filtersDir);
    }
    if (!loaded) return fail(loaded.error());
    auto reloaded = std::make_shared<const rules::Rules>(std::move(*loaded));

    step(1, "Uklanjam stare oznake...");
    {
      std::unique_lock writers(filterWriteMu);
      {
        std::lock_guard rulesLock(filterMu);
        if (!isCurrent(filterGeneration, generation)) return stop();
      }
      auto st = cleanupGroupTagsFor(ctx, *reloaded);
      writers.unlock();
      if (!st) return fail(st.error());
    }
    if (moved()) return stop();

    step(1, "Primenjujem filtere...");
    auto current = rebuildGroupMemberships(ctx, reloaded->Groups, generation);
    if (!current) return fail(current.error());
    if (!*current || moved()) return stop();

    {
      std::lock_guard writers(filterWriteMu);
      bool unchanged = false;
      {
        std::lock_guard rulesLock(filterMu);
        unchanged = isCurrent(filterGeneration, generation);
      }
      if (unchanged) {
        if (auto st = cleanupGroupTagsFor(ctx, *reloaded); !st) {
          logError("Final filter membership cleanup failed", st.error());
        }
      }
    }
    if (moved()) return stop();

    post([this, reloaded, generation] {
      std::lock_guard rulesLock(filterMu);
      if (!isCurrent(filterGeneration, generation)) return finishReloadProgress(*this);
      ruleSet = reloaded;
      nextGeneration(filterGeneration);
      filterTagsReady = true;
      if (std::string fingerprint = reloaded->Fingerprint(); !fingerprint.empty() && db != nullptr) {
        background([this, fingerprint = std::move(fingerprint)] {
          (void)database::SetState(shutdownContext(), *db, database::FilterGroupsSignatureKey, fingerprint);
        });
      }
      setReloadProgress(*this, 2, 4, gui::tr("Pripremam listu..."));
      refreshNav();
      setReloadProgress(*this, 3, 4, gui::tr("Učitavam vesti..."));
      {
        std::lock_guard done(news.reloadDoneMu);
        news.reloadDone.push_back([this] {
          setReloadProgress(*this, 4, 4, gui::tr("Učitavam vesti..."));
          finishReloadProgress(*this);
        });
      }
      reloadItems();
    });
  });
}

}  // namespace tarvo::gui
