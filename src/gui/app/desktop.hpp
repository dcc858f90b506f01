// The desktop controller: the one record every desktop operation works on,
// the worker threads it starts and the hand-off of their results to the UI
// thread.
//
// Threads. The UI thread (Qt's event loop) owns every widget and every
// view field. Slow work runs in workers started by background(); a worker
// never touches a widget and never waits for the UI thread, because
// shutdown() waits for the workers on the UI thread. Results come back only
// through runUI() (dropped once shutdown began) or post() (delivered while
// the hand-off object lives); both queue the call on one long-lived QObject.
// A queued callback reads widget pointers from the record when it runs: a
// rebuild replaces every widget, and QPointer turns a removed one into null.
//
// Lock order (a lock on the left may be held while the one on its right is
// taken, never the reverse):
//   filterWriteMu -> the store's membership write lock -> filterMu
//   filterWriteMu -> filterMu
//   filterMu -> filterFileMu -> the filter store's lock file
//   reconcileMu -> sourceMu
//   readLater.flagWriteMu -> readLater.flagMu
// settingsMu, icons.imageMu, icons.faviconDiskMu, news.reloadDoneMu,
// shutdownMu and workersMu are leaves: nothing else is taken while one of
// them is held.
#pragma once

#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appconfig/config.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"
#include "gui/app/change_signal.hpp"
#include "gui/app/icon_state.hpp"
#include "gui/app/navigation_state.hpp"
#include "gui/app/news_state.hpp"
#include "gui/app/readlater_state.hpp"
#include "gui/app/refresh_state.hpp"
#include "gui/app/settings.hpp"
#include "gui/app/sources_state.hpp"
#include "httpx/client.hpp"
#include "rules/rules.hpp"

class QApplication;
class QLabel;
class QObject;
class QString;

namespace tarvo::gui {

class desktop;
class mainWindow;

// Points of the start-up that benchmarks and tests observe. Each is
// optional; they run on the thread named.
struct runObserver {
  std::function<void(desktop&)> windowShown;      // UI thread, right before the event loop starts
  std::function<void(desktop&)> startupDone;      // UI thread, at the end of startup
  std::function<void(desktop&)> preparationDone;  // worker, when the database preparation has run
};

// The files the desktop works on.
struct desktopFiles {
  std::string configPath;   // "config.yaml"
  std::string filtersDir;   // "filters" beside it
  std::string sourcesPath;  // "sources.yaml"
  std::string dataDir;      // the database's folder (site-icon cache)
};

// Raises a generation counter and returns its new value.
inline uint64_t nextGeneration(std::atomic<uint64_t>& counter) { return counter.fetch_add(1) + 1; }
// Whether a result captured at `captured` is still current.
inline bool isCurrent(const std::atomic<uint64_t>& counter, uint64_t captured) { return counter.load() == captured; }

class desktop {
 public:
  // `db` stays owned by the caller and must outlive the record.
  desktop(database::DB* db, desktopFiles files, appconfig::Config config, std::shared_ptr<const rules::Rules> ruleSet);
  // Shuts down when that has not happened and joins every thread.
  ~desktop();
  desktop(const desktop&) = delete;
  desktop& operator=(const desktop&) = delete;

  // --- Workers and the hand-off to the UI thread ---

  // Runs `fn` on a new counted worker thread unless shutdown has begun (then
  // `fn` is dropped unrun). The count drops once `fn` and its captures are
  // destroyed; an exception leaving `fn` is logged. Never blocks on a worker.
  void background(std::move_only_function<void()> fn);
  // Queues `fn` for the UI thread; it is skipped when shutdown has begun by
  // the time it comes up. Any thread.
  void runUI(std::move_only_function<void()> fn);
  // Queues `fn` for the UI thread without the shutdown test. Any thread.
  void post(std::move_only_function<void()> fn);

  bool isShuttingDown() const;
  // The parent of every worker's store call and download; a context that
  // never ends until makeShutdownContext ran.
  Context shutdownContext() const;
  void makeShutdownContext();
  // Sets the flag, cancels the shutdown context and waits until no counted
  // worker runs. UI thread; safe to call more than once.
  void shutdown();
  // Counted workers running now.
  int64_t runningWorkers() const { return backgroundWG_.load(); }

  // Joins every thread the record started; after shutdown.
  void joinThreads();
  // Destroys the hand-off object: queued calls that have not run are
  // discarded. After joinThreads; runUI and post must not be called again.
  void discardPendingCalls();

  // Puts "<title>: <error>" into the status line and shows it in an error
  // dialog over the window, whose error wraps `err`. UI thread. Returns the
  // error the dialog shows.
  Error showError(const QString& title, const Error& err);

  // --- Start-up ---

  // The delayed start: a worker waits 150 ms, then startup runs on the UI thread.
  void scheduleStartup();
  void startup();
  void repairSourceIDs();
  // Starts the seasonal-theme watcher (not counted; ends with the shutdown context).
  void watchSeasonTheme();

  // --- Settings and pruning ---

  void setSettings(const appSettings& s);
  Status saveSettings(const appSettings& s);
  Status saveConfig();
  std::pair<appSettings, std::shared_ptr<changeSignal>> settingsSnapshotForPrune();
  pruneResult pruneWithCurrentSettings(const Context& ctx);

  // --- "sources.yaml" ---

  // The caller holds sourceMu. A missing file reads as an empty document; a
  // repaired one is saved back at once.
  Result<config::Document> readSourceDocument();
  // readSourceDocument under sourceMu.
  Result<config::Document> loadSourceDocument();
  Status reconcileFeedData(const Context& ctx);

  // --- Window ---

  void applyTheme();
  void build();
  void reloadItems();
  void reloadItemsWithScroll(bool toTop);
  void refreshUnreadCounts();
  void reloadSources();
  void prewarmFavicons();
  // Site icons: missing ones downloaded on a worker and shown; one
  // source's icon forgotten; every view made to re-read its icons.
  void backgroundFavicons(const httpx::Client& client, std::vector<config::Source> sources);
  void forgetSourceIcon(int64_t sourceID);
  void refreshFaviconViews();
  // The selected folder follows a rename or move of `from` to `to`.
  void remapActiveFolder(std::string_view from, std::string_view to);
  void ensureGroupMemberships();
  Status cleanupGroupTagsForCurrentRules(const Context& ctx);

  // --- The record ---

  QApplication* app = nullptr;
  QPointer<mainWindow> window;
  QPointer<QLabel> status;  // the status line
  database::DB* db;
  std::string configPath;
  std::string filtersDir;
  std::string sourcesPath;
  std::string rulesPath;  // the legacy rules file
  std::string dbPath;     // the database's file, for the export-path check
  std::string dataDir;
  appconfig::Config config;  // its settings block follows every saveSettings

  std::mutex filterMu;                          // guards ruleSet
  std::shared_ptr<const rules::Rules> ruleSet;  // replaced, never changed in place
  std::mutex filterWriteMu;                     // every membership write of the desktop
  std::mutex filterFileMu;                      // filter-file save, rename, delete, full load
  std::mutex sourceMu;                          // every read and read-modify-write of "sources.yaml"
  std::mutex reconcileMu;                       // one feed reconciliation at a time

  appSettings settings;  // written under settingsMu; UI-thread readers read without it
  std::mutex settingsMu;
  std::shared_ptr<changeSignal> settingsChanged;  // guarded by settingsMu; made by the first prune snapshot
  pruneCalls prune;                               // the store calls of a prune

  std::optional<httpx::Client> imageClient;

  newsListState news;
  navigationState navigation;
  sourceTreeState sourceTree;
  refreshState refresh;
  readLaterState readLater;
  iconState icons;

  // Generation counters: raised when an operation starts, compared when its
  // result arrives; a result whose value moved is dropped.
  std::atomic<uint64_t> reloadGeneration{0};
  std::atomic<uint64_t> previewGeneration{0};
  std::atomic<uint64_t> filterGeneration{0};
  std::atomic<uint64_t> unreadGeneration{0};
  std::atomic<uint64_t> readGeneration{0};
  std::atomic<uint64_t> errorGeneration{0};
  std::atomic<uint64_t> navCountGeneration{0};
  std::atomic<uint64_t> flagGeneration{0};
  std::atomic<uint64_t> faviconVersion{0};
  // The stored memberships match the current rules; set, never cleared.
  std::atomic<bool> filterTagsReady{false};

  const runObserver* observer = nullptr;

 private:
  void closeRequested();
  void runDatabasePreparation();

  struct worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void reapFinishedWorkers();

  mutable std::mutex shutdownMu;
  bool shuttingDown_ = false;                // guarded by shutdownMu; set once, never cleared
  std::optional<Context> shutdownCtx_;       // guarded by shutdownMu
  std::optional<CancelFunc> shutdownCancel_;  // guarded by shutdownMu
  std::atomic<int64_t> backgroundWG_{0};     // additions under shutdownMu

  std::mutex workersMu;          // guards workers_
  std::vector<worker> workers_;  // counted workers not joined yet

  std::unique_ptr<QObject> invoker_;  // the hand-off object, on the UI thread
  std::jthread seasonWatcher_;
};

}  // namespace tarvo::gui
