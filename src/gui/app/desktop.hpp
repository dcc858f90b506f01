// The desktop controller: the one record every desktop operation works on,
// the worker threads it starts and the hand-off of their results to the UI
// thread.
//
// The record holds no widget: the logic reaches the window and the dialogs
// only through `view` and `dialogs` (gui/app/view.hpp). Only app writes the
// record's sub-states; the window and the dialogs read them through const
// views and ask for changes through the functions named for them.
//
// Threads. The UI thread (Qt's event loop) owns every widget and every
// view field. Slow work runs in workers started by background(); a worker
// never touches a widget and never waits for the UI thread, because
// shutdown() waits for the workers on the UI thread. Results come back only
// through runUI() (dropped once shutdown began) or post() (delivered while
// the hand-off object lives); both queue the call on one long-lived QObject.
// A queued callback reads widget pointers from the window when it runs: a
// rebuild replaces every widget, and QPointer turns a removed one into null.
//
// Lock order (a lock on the left may be held while the one on its right is
// taken, never the reverse):
//   filterWriteMu -> the store's membership write lock -> filterMu
//   filterWriteMu -> filterMu
//   filterMu -> filterFileMu -> the filter store's lock file
//   reconcileMu -> sourceMu
//   readLater.flagWriteMu -> readLater's flagMu
// settingsMu, previewImages.imageMu, icons.faviconDiskMu, news.reloadDoneMu,
// shutdownMu and the worker pool's lock are leaves: nothing else is taken while one of
// them is held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "appconfig/config.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"
#include "gui/app/change_signal.hpp"
#include "gui/app/filters/filter_files.hpp"
#include "gui/app/icons/icon_state.hpp"
#include "gui/app/filters/navigation_state.hpp"
#include "gui/app/news/news_state.hpp"
#include "gui/app/news/preview_images.hpp"
#include "gui/app/news/readlater_state.hpp"
#include "gui/app/refresh/refresh_state.hpp"
#include "gui/app/settings/settings.hpp"
#include "gui/app/sources/source_store_calls.hpp"
#include "gui/app/sources/sources_state.hpp"
#include "gui/app/status_outcome.hpp"
#include "gui/app/view.hpp"
#include "gui/app/worker_pool.hpp"
#include "httpx/httpx.hpp"
#include "ingest/ingest.hpp"
#include "rules/rules.hpp"

class QObject;
class QString;

namespace tarvo::gui {

struct groupEditorInput;

class desktop;

// Points of the start-up that benchmarks and tests observe. Each is
// optional; they run on the thread named.
struct runObserver {
  std::function<void(desktop&)> windowShown;      // UI thread, right before the event loop starts
  std::function<void(desktop&)> startupDone;      // UI thread, at the end of startup
  std::function<void(desktop&)> preparationDone;  // worker, when the database preparation has run
  std::function<void(desktop&)> sourceDocumentRead;  // worker, after each read of the window's asynchronous reloads
};

// What an asynchronous change of "sources.yaml" hands to the UI thread.
struct sourceChangeOutcome {
  Status saved;                   // the change and its save; an error saved nothing
  Result<config::Document> read;  // after a save: the file as read back
};

// The files the desktop works on.
struct desktopFiles {
  std::string configPath;   // "config.yaml"
  std::string filtersDir;   // "filters" beside it
  std::string sourcesPath;  // "sources.yaml"
  std::string dataDir;      // the database's folder (site-icon cache)
};

// sourceMu held for as long as the value lives (desktop::lockSourceDocument).
class sourceDocumentLock {
 public:
  explicit sourceDocumentLock(std::mutex& mu) : lock_(mu) {}

 private:
  std::unique_lock<std::mutex> lock_;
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

  // Runs `fn` as a counted worker on the bounded pool unless shutdown has
  // begun (then `fn` is dropped unrun). Workers start in the order queued;
  // those given the same owner run one at a time in that order. The count
  // drops once `fn` and its captures are destroyed; an exception leaving
  // `fn` is logged. Never blocks on a worker. Returns whether `fn` was queued.
  bool background(std::move_only_function<void()> fn, workerPool::owner by = nullptr);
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
  // Sets the flag and cancels the shutdown context: new workers and runUI
  // calls are dropped from now on. Returns at once; any thread.
  void beginShutdown();
  // beginShutdown, then waits until no counted worker runs. UI thread; safe
  // to call more than once.
  void shutdown();
  // Counted workers queued or running now.
  int64_t runningWorkers() const { return backgroundWG_.load(); }
  // Threads of the worker pool, and its bound.
  int workerThreads() const { return pool_.threads(); }
  int workerBound() const { return pool_.bound(); }

  // Joins every thread the record started; after shutdown.
  void joinThreads();
  // Destroys the hand-off object: queued calls that have not run are
  // discarded. After joinThreads; runUI and post must not be called again.
  void discardPendingCalls();

  // --- Start-up ---

  // The delayed start: startup runs on the UI thread once a worker has
  // read "sources.yaml" and waited 150 ms and the loading screen has been
  // painted, so its frame is on the screen before the build takes the UI
  // thread. Without a paint (a window the system does not show) it runs 1 s
  // after the wait.
  void scheduleStartup();
  // The loading screen's first frame is on the screen. UI thread.
  void loadingScreenPainted();
  void startup();
  // Repairs "sources.yaml" on the spot; a repair reloads the source list on
  // the UI thread. Any thread; startup runs it on a worker.
  void repairSourceIDs();
  // Starts the seasonal-theme watcher (not counted; ends with the shutdown context).
  void watchSeasonTheme();

  // --- Settings and pruning ---

  void setSettings(const appSettings& s);
  Status saveSettings(const appSettings& s);
  Status saveConfig();
  // Keeps the search text over a change of view or not; saves "config.yaml".
  Status setStickySearch(bool on);
  // A new client for preview images (after its settings changed).
  void renewImageClient();
  std::pair<appSettings, std::shared_ptr<changeSignal>> settingsSnapshotForPrune();
  pruneResult pruneWithCurrentSettings(const Context& ctx);

  // --- "sources.yaml" ---

  // The caller holds sourceMu. A missing file reads as an empty document; a
  // repaired one is saved back at once.
  Result<config::Document> readSourceDocument();
  // readSourceDocument under sourceMu.
  Result<config::Document> loadSourceDocument();
  Status reconcileFeedData(const Context& ctx);
  // Read, change and save under sourceMu; an error of any step saves
  // nothing. `change` must not take sourceMu or reconcileMu.
  Result<config::Document> updateSourceDocument(const std::function<Status(config::Document&)>& change);
  Status moveSourceToFolder(int64_t sourceID, std::string_view folder);
  // sourceMu, held while the value lives: for a change that saves the file
  // itself and then starts a database step (readSourceDocument, Save,
  // beginSourceMutation, all under one lock).
  [[nodiscard]] sourceDocumentLock lockSourceDocument();
  // A saved source change whose database step is about to start. It needs
  // the lock of the save, so no reconciliation reads the saved file before
  // it sees the raise.
  void beginSourceMutation(const sourceDocumentLock& held);
  void endSourceMutation();
  bool sourceMutationInFlight() const;
  // Whether the store changed.
  Result<bool> reconcileDocumentFeedsContext(const Context& ctx, const config::Document& doc);
  void reconcileDocumentFeedsAsync(config::Document doc);
  // The window's reads and changes of "sources.yaml" off the UI thread. They
  // run on one worker owner, one at a time in the order started, and hand
  // their results back in that order.
  workerPool::owner sourceDocumentOwner() const { return &sourceMu; }
  // loadSourceDocument on a worker; `done` runs on the UI thread with the
  // result, or with none when a later read was started meanwhile (each read
  // raises sourceGeneration). UI thread.
  void loadSourceDocumentAsync(std::move_only_function<void(std::optional<Result<config::Document>>)> done);
  // updateSourceDocument on a worker, then a read of the saved file; `done`
  // runs on the UI thread. UI thread.
  void updateSourceDocumentAsync(std::function<Status(config::Document&)> change,
                                 std::move_only_function<void(sourceChangeOutcome)> done);

  // --- Feed refresh and its progress display ---

  void fetchFeeds();
  void refreshSource(config::Source source);
  // `askIcons`: the sources' sites are asked for icons again, even those
  // remembered as having none (the user's refresh of one source).
  void refreshSources(std::vector<config::Source> sources, const QString& statusText, bool forceEnabled,
                      bool askIcons = false);
  void refreshCurrentView();
  void cancelRefresh();
  void beginRefresh(CancelFunc cancel, int total, const QString& statusText);
  void setRefreshTotal(int total);
  void setStatusProgress(int done, int steps, const QString& text);
  void updateRefreshProgress(const ingest::FetchProgress& event);
  void finishRefresh();
  // Whether a reload of all filters waits for the end of the running one or
  // of a refresh; clears the request.
  bool takeReloadAllRequest();
  // Hides the cancel button of a run that offers none (the reload of all filters).
  void hideRefreshCancel();
  bool rulesChangedSince(const std::string& fingerprint) const;
  int64_t folderUnreadCount(std::string_view folder) const;
  std::vector<config::Source> sourcesInFolder(std::string_view folder) const;

  // The one factory of every HTTP client of the desktop (refresh, icons,
  // preview images, adding sources): restricted (`safe`) or plain, reaching
  // hosts through testDialer when a test set one.
  httpx::Client newClient(httpx::Client::Duration timeout, std::string_view userAgent, bool safe) const;
  httpx::Client newImageClient() const;
  std::shared_ptr<const httpx::Dialer> testDialer;  // tests only; set before any client is made

  // --- The news list (news_reload.cpp) ---

  // Whether the list shows unread items only (the setting or the check box).
  bool unreadFilterActive() const;
  // The search entry's text, kept as it is typed.
  void setSearchText(std::string text);
  // The store query of the current view.
  database::SearchQuery searchQuery() const;
  // Reloads the list of the current view on a worker. The items come back
  // first (news.newsItems, then view->itemsChanged), then the counts
  // (navigation.navCounts, then view->countsChanged when they differ), which end the reload:
  // the reload-done callbacks run then, or with the error in the status
  // line. A newer reload drops an older one's results; one that a read or
  // read-later change overtook starts again through the view. UI thread.
  void reloadNews(bool toTop);
  // The list's own options; the view reloads the list after each.
  void setUnreadOnly(bool on);
  void setSearchCaseSensitive(bool on);
  void setSearchDistinguishScripts(bool on);
  // The list's order by its sort key; "date_desc" while none is chosen.
  void setSortOrder(std::string key);
  void chooseDefaultSortOrder();
  // Queues fn for the end of the next applied (or failed) reload. Any thread.
  void addReloadDone(std::function<void()> fn);
  void flushReloadDone();
  // A reload's counts: stored when read, then the counts notice, unless
  // they are the numbers shown already.
  void setNewsCounts(Result<database::NavCountsResult> counts);

  // --- The listed items' read marks (news_items.cpp) ---

  // Shows the listed item `id` read before its store write: the item, its
  // source's unread badge (lowered) and the read generations (raised).
  // Returns whether the badge was lowered.
  bool showItemRead(int64_t id);
  // The store took the read mark of `id`: readGeneration raised again, the
  // item marked when it is still listed. Returns whether it is listed.
  bool itemReadStored(int64_t id);
  // Takes the read item `id` out of an unread-only list and lowers the
  // filter counts that counted it. Returns whether it was listed.
  bool dropListedItem(int64_t id);
  // A new preview starts: the results of older ones are dropped. Returns
  // its generation; dropPreview only drops.
  uint64_t beginPreview();
  void dropPreview();

  // The outcome of a user's action, held before the count line of the news
  // reloads that follow until the user's next input (status_outcome.cpp).
  void holdOutcome(const QString& text);

  // --- Read later ---

  void setItemFlagged(int64_t itemID, bool flagged);
  void finishFlagWrite(int64_t itemID);

  // --- Preview images ---

  // Starts the preview image of `item` (see previewImageRequest). UI thread.
  previewImageTicket requestPreviewImage(const database::FeedItem& item, const previewImageRequest& request);

  // The selected folder follows a rename or move of `from` to `to`.
  void remapActiveFolder(std::string_view from, std::string_view to);
  void ensureGroupMemberships();
  Status cleanupGroupTagsForCurrentRules(const Context& ctx);
  // The long-lived hand-off object: a context for UI-thread timers.
  QObject* uiObject() const { return invoker_.get(); }

  // --- Filter memberships and filter files (memberships.cpp, filter_files.cpp) ---

  // Worker. Whether the rebuilt memberships are current; not current when
  // the context ended or filterGeneration left `generation`.
  Result<bool> rebuildGroupMemberships(const Context& ctx, const std::vector<rules::Group>& groups,
                                       uint64_t generation);
  Status cleanupGroupTagsFor(const Context& ctx, const rules::Rules& rules);
  bool filterKeyExists(std::string_view key);
  Status deleteUnusedFilterMemberships(const Context& ctx, std::string_view key, bool wholeGroup);
  void setFilterStateIfCurrent(const Context& ctx, std::string_view signature);
  // UI thread, under filterFileMu; the store lock is waited for filterFiles.lockWait at most.
  Status saveFilterFile(const rules::Group& group);
  Status renameFilterFile(const std::string& oldKey, const rules::Group& group);
  Status deleteFilterFile(const std::string& key);
  void reloadAll();

  // --- Sidebar: navigation, source tree, read marking (nav_model.cpp, source_tree_model.cpp) ---

  void refreshNav();
  void refreshNavWithReload();
  // A selection of a filter (clearing the source selection), of the source
  // selection made in sourceTree (clearing the filter), or of a key (all
  // news when it is gone): the navigation notice, then the list's reload.
  void selectGroup(const std::string& key);
  void selectSource();
  void selectKey(const std::string& key);
  void toggleFilterGroup(const std::string& key);
  void collapseAllFilters();
  void expandAllFilters();
  void refreshNavCounts();
  std::string sourceSelectionUID() const;
  // The source selection: the row `uid` ("all" selects none), a folder or
  // a source; cleared; the folder left selected after `path` was deleted.
  void setSourceSelection(const std::string& uid, const std::string& folder, int64_t feedID, bool isFolder);
  void clearSourceSelection();
  void forgetDeletedFolder(std::string_view path);
  // Folds a folder of the source tree or unfolds it; unfolds one; folds or
  // unfolds every folder.
  void toggleFolder(const std::string& uid);
  void unfoldFolder(const std::string& uid);
  void foldAllFolders();
  void unfoldAllFolders();
  // The shown entries of the source tree, its nodes built first when there
  // are none.
  void flattenSourceTree();
  // The sources and folders of a document just read from "sources.yaml".
  void takeSourceLists(const config::Document& doc);
  // Every filter row binds again at its next binding.
  void invalidateFilterRows();
  // Unfolds a folded filter; whether it was folded.
  bool unfoldFilter(const std::string& key);

  // --- Filter editor, recomputation, deletions, adding sources ---

  // Save of the filter editor: reads the cards, applies them to a copy of
  // the rules (`oldKey` empty: a new filter), writes or moves the file,
  // installs the copy, keeps the selection and recomputes the filter.
  // Errors go to showError. Returns whether it saved. UI thread.
  bool saveGroup(const groupEditorInput& input, const std::string& oldKey);
  // Recomputes the stored memberships of the filter naming `key` (its
  // group for a subfilter key) on a worker. UI thread.
  void refilterGroup(const std::string& key);
  void refilterGroupAttempt(const std::string& key, int attempt);
  // The confirmed deletions: the filter (with its subfilters' memberships),
  // or one subfilter of a group. UI thread.
  void deleteGroupConfirmed(const std::string& key);
  void deleteSubfilterConfirmed(const rules::Group& group, const rules::Subfilter& subfilter);

  // Validates one feed and appends it to "sources.yaml"; the completion
  // runs after a successful add. `settled` (may be empty) runs once on the
  // UI thread with whether the feed was added (false: refused, a duplicate
  // or failed), so that the asking dialog can stay open until then; it is
  // dropped once shutdown began. UI thread.
  void addSource(const std::string& feedURL, const std::string& folder, std::function<void()> completion,
                 std::function<void(bool)> settled = {});
  // Probes and appends a list of addresses in one update; `settled` as for
  // addSource, true when at least one source was added. UI thread.
  void addSourcesWithFolder(const std::vector<std::string>& urls, const std::string& folder,
                            std::function<void()> completion, std::function<void(bool)> settled = {});
  // Discovers the feeds of a page, then offers them; `settled` as for
  // addSource, true when feeds were found (and offered). UI thread.
  void discoverSource(const std::string& pageURL, const std::string& folder, std::function<void()> completion,
                      std::function<void(bool)> settled = {});
  sourceStoreCalls sourceStore;            // the store steps of source edits and deletions

  // --- The record ---

  // The window and the dialogs over it, attached by the composition root
  // before startup; destroyed with the record (the dialogs first), after its
  // threads.
  void attach(std::unique_ptr<desktopView> v) { view_ = std::move(v); }
  void attach(std::unique_ptr<desktopDialogs> dl) { dialogs_ = std::move(dl); }

 private:
  friend struct recordAccess;

  std::unique_ptr<desktopView> view_;
  std::unique_ptr<desktopDialogs> dialogs_;

  // The sub-states below are app's: its members write these fields, its free
  // functions and the tests' fixtures reach them through recordAccess
  // (gui/app/record_access.hpp); the window and the dialogs read them
  // through the const views.
  newsListState news_;
  navigationState navigation_;
  sourceTreeState sourceTree_;
  refreshState refresh_;
  statusOutcomeState outcome_;
  readLaterState readLater_;
  iconState icons_;
  previewImageState previewImages_;
  filterFileState filterFiles_;
  // The first read of "sources.yaml", made by the start-up worker so the
  // decoding is off the UI thread; the first build binds it. UI thread.
  std::optional<Result<config::Document>> startupSources_;

 public:
  const std::unique_ptr<desktopView>& view = view_;
  const std::unique_ptr<desktopDialogs>& dialogs = dialogs_;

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
  std::timed_mutex reconcileMu;                 // one feed reconciliation at a time

  appSettings settings;  // written under settingsMu; UI-thread readers read without it
  std::mutex settingsMu;
  std::shared_ptr<changeSignal> settingsChanged;  // guarded by settingsMu; made by the first prune snapshot
  pruneCalls prune;                               // the store calls of a prune

  std::optional<httpx::Client> imageClient;

  const newsListState& news = news_;
  const navigationState& navigation = navigation_;
  const sourceTreeState& sourceTree = sourceTree_;
  const refreshState& refresh = refresh_;
  const statusOutcomeState& outcome = outcome_;
  const readLaterState& readLater = readLater_;
  const iconState& icons = icons_;
  const previewImageState& previewImages = previewImages_;
  const filterFileState& filterFiles = filterFiles_;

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
  std::atomic<uint64_t> sourceGeneration{0};  // the window's reads of "sources.yaml"
  // The start-up worker's read of "sources.yaml", taken by the first build
  // (none after that). UI thread.
  std::optional<Result<config::Document>> takeStartupSources();
  // The stored memberships match the current rules; set, never cleared.
  std::atomic<bool> filterTagsReady{false};

  const runObserver* observer = nullptr;

 private:
  void closeRequested();
  void runDatabasePreparation();
  // Runs startup once both the delay and the loading screen's paint are in. UI thread.
  void startWhenReady();
  // The rest of startup, once the build's steps are done. UI thread.
  void startupBuilt();
  // What every selection ends with: the navigation notice and the reload.
  void selectionChanged();
  // The end of a failed reload: the error in the status line, then the
  // reload-done callbacks.
  void endNewsReload(const QString& error);

  // The delayed start; UI thread only.
  bool startupDelayPassed_ = false;
  bool loadingPainted_ = false;
  bool startupBegun_ = false;

  mutable std::mutex shutdownMu;
  bool shuttingDown_ = false;                // guarded by shutdownMu; set once, never cleared
  std::optional<Context> shutdownCtx_;       // guarded by shutdownMu
  std::optional<CancelFunc> shutdownCancel_;  // guarded by shutdownMu
  std::atomic<int64_t> backgroundWG_{0};     // additions under shutdownMu

  workerPool pool_;  // runs the counted workers

  std::unique_ptr<QObject> invoker_;  // the hand-off object, on the UI thread
  std::jthread seasonWatcher_;
};

}  // namespace tarvo::gui
