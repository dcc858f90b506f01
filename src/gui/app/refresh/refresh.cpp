// Feed refresh from the window: the entry points on the UI thread, the one
// counted worker of a run and its ends, handed back in the order the worker
// produces them.
#include <atomic>
#include <map>
#include <memory>
#include <utility>

#include "base/syserror.hpp"
#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/record_access.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"
#include "gui/app/worker_guard.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/app/icons/site_icon_loads.hpp"
#include "httpx/httpx.hpp"
#include "icons/icons.hpp"

namespace tarvo::gui {

namespace {

// What a run takes from the window once, on the UI thread.
struct refreshSnapshot {
  httpx::Client::Duration timeout{};
  std::string userAgent;
  int parallel = 1;
  std::shared_ptr<const rules::Rules> rules;
  std::string fingerprint;  // of `rules`; the start fingerprint
};

refreshSnapshot takeSnapshot(const desktop& d) {
  refreshSnapshot s;
  s.timeout = std::chrono::seconds(d.settings.fetchTimeout);
  s.userAgent = d.settings.userAgent;
  s.parallel = static_cast<int>(d.settings.parallelFeeds);
  s.rules = rules::Clone(d.ruleSet);
  s.fingerprint = rules::Fingerprint(s.rules);
  return s;
}

// One run: a full refresh reads "sources.yaml" itself; a refresh of given
// sources fetches the prepared list.
struct refreshRun {
  bool full = true;
  bool siteIcons = true;         // a site-icon pass beside the run
  bool retryIconMisses = false;  // that pass asks again sites remembered as having none
  std::vector<config::Source> sources;  // given sources only
  QString statusText;                   // the status line once the run has the store
  refreshSnapshot snapshot;
  Context ctx = Context::Background();
  CancelFunc cancel;
};

bool inFolder(std::string_view canonicalSourceFolder, const std::string& canonicalFolder) {
  if (canonicalSourceFolder == canonicalFolder) return true;
  return canonicalSourceFolder.size() > canonicalFolder.size() && canonicalSourceFolder.starts_with(canonicalFolder) &&
         canonicalSourceFolder[canonicalFolder.size()] == '/';
}

}  // namespace

httpx::Client desktop::newClient(httpx::Client::Duration timeout, std::string_view userAgent, bool safe) const {
  httpx::Client client = safe ? httpx::SafeClient(timeout, userAgent) : httpx::Client(timeout, userAgent);
  if (testDialer) client = client.WithDialer(testDialer);  // a safe client stays as safe
  return client;
}

httpx::Client desktop::newImageClient() const { return newClient(std::chrono::seconds(20), settings.userAgent, true); }

bool desktop::rulesChangedSince(const std::string& fingerprint) const {
  return !fingerprint.empty() && ruleSet && ruleSet->Fingerprint() != fingerprint;
}

std::vector<config::Source> desktop::sourcesInFolder(std::string_view folder) const {
  const std::string canonical = config::NormalizeFolder(folder);
  std::vector<config::Source> out;
  if (canonical.empty()) return out;
  for (const config::Source& s : sourceTree.sources) {
    if (inFolder(config::NormalizeFolder(s.Folder), canonical)) out.push_back(s);
  }
  return out;
}

int64_t desktop::folderUnreadCount(std::string_view folder) const {
  const std::string canonical = config::NormalizeFolder(folder);
  int64_t sum = 0;
  for (const config::Source& s : sourceTree.sources) {
    if (!canonical.empty() && !inFolder(config::NormalizeFolder(s.Folder), canonical)) continue;
    if (auto it = sourceTree.unreadByFeed.find(s.ID); it != sourceTree.unreadByFeed.end()) sum += it->second;
  }
  return sum;
}

// --- Entry points ---

namespace {

void startRefreshWorker(desktop& d, refreshRun run);

refreshRun prepareRun(desktop& d) {
  refreshRun run;
  run.snapshot = takeSnapshot(d);
  auto [ctx, cancel] = WithCancel(d.shutdownContext());
  run.ctx = std::move(ctx);
  run.cancel = cancel;
  return run;
}

// A mark as read still being written holds the store, and the run's first
// store step waits for it: the status bar says so instead of an empty bar
// at 0/0. The worker ends the wait (endStoreWait) once it has the store.
bool storeBusyWithReadMarks(const desktop& d) { return !d.sourceTree.readMarksPending.empty(); }

void beginRun(desktop& d, const refreshRun& run, int total) {
  const bool waiting = storeBusyWithReadMarks(d);
  d.beginRefresh(run.cancel, waiting ? 0 : total, waiting ? gui::tr("Čekam da baza završi upis...") : run.statusText);
  if (!waiting) return;
  refreshDisplay& m = writable(d).refresh.display;
  m.storeWait = true;
  m.counterText.clear();
  d.view->renderRefreshDisplay();
}

// Whether the run was waiting: then its start text and total are shown now.
bool endStoreWait(desktop& d, const QString& statusText, int total) {
  if (!d.refresh.refreshCancel || !d.refresh.display.storeWait) return false;
  d.view->setStatusLine(statusText);
  d.setRefreshTotal(total);
  return true;
}

}  // namespace

void desktop::fetchFeeds() {
  if (refresh.refreshCancel) return;
  if (sourceMutationInFlight()) {
    view->showOutcome(gui::tr("Sačekajte da se izmena izvora završi."));
    return;
  }
  refreshRun run = prepareRun(*this);
  run.statusText = gui::tr("Preuzimam feedove...");
  beginRun(*this, run, 0);
  startRefreshWorker(*this, std::move(run));
}

void desktop::refreshSources(std::vector<config::Source> requested, const QString& statusText, bool forceEnabled,
                             bool askIcons) {
  if (refresh.refreshCancel || requested.empty()) return;
  if (sourceMutationInFlight()) {
    view->showOutcome(gui::tr("Sačekajte da se izmena izvora završi."));
    return;
  }
  auto doc = loadSourceDocument();
  if (!doc) {
    view->showError(gui::tr("Greška u izvorima"), doc.error());
    return;
  }
  std::map<int64_t, const config::Source*> byID;
  for (const config::Source& s : doc->Sources) byID[s.ID] = &s;  // of two entries with one ID, the later counts
  std::vector<config::Source> sources;
  for (const config::Source& want : requested) {
    auto it = byID.find(want.ID);
    if (it == byID.end()) continue;
    config::Source s = *it->second;
    if (forceEnabled) s.Enabled = want.Enabled;
    sources.push_back(std::move(s));
  }
  if (sources.empty()) return;
  refreshRun run = prepareRun(*this);
  run.full = false;
  run.siteIcons = askIcons;
  run.retryIconMisses = askIcons;
  const int total = static_cast<int>(sources.size());
  run.sources = std::move(sources);
  run.statusText = statusText;
  beginRun(*this, run, total);
  startRefreshWorker(*this, std::move(run));
}

void desktop::refreshSource(config::Source source) {
  source.Enabled = true;
  const std::string name = source.Name;
  refreshSources({std::move(source)}, gui::trf("Osvežavam izvor %q...", name), true, true);
}

void desktop::refreshCurrentView() {
  if (sourceTree.activeFeed != 0) {
    for (const config::Source& s : sourceTree.sources) {
      if (s.ID == sourceTree.activeFeed) {
        refreshSource(s);
        return;
      }
    }
  }
  if (!sourceTree.activeFolder.empty()) {
    auto sources = sourcesInFolder(sourceTree.activeFolder);
    if (sources.empty()) {
      view->showOutcome(gui::tr("Nema izvora u izabranoj fascikli."));
      return;
    }
    refreshSources(std::move(sources), gui::trf("Osvežavam izvore u fascikli %q...", sourceTree.activeFolder), false);
    return;
  }
  fetchFeeds();
}

// --- The worker and the ends of a run ---

namespace {

// A site-icon pass and the client it asks through.
struct siteIconRun {
  siteIconRun(desktop& d, std::string_view userAgent, const icons::PassOptions& options)
      : client(d.newClient(std::chrono::seconds(10), userAgent, false)),
        pass(d.shutdownContext(), &client, d.dataDir, options) {}
  httpx::Client client;  // made safe by the pass
  icons::Pass pass;
};

}  // namespace

QString noSourcesYetText() {
  return gui::trf("Još nema izvora. Dodajte prvi dugmetom „%s“ u odeljku „%s“ levo, pa kliknite „%s“.",
                  gui::tr("Novi"), gui::tr("Izvori"), gui::tr("Osveži feedove"));
}

namespace {

// The cancelled end: reloads as after a run, no pruning error, no icons.
void cancelledEnd(desktop& d, const std::string& startFingerprint) {
  d.finishRefresh();
  d.view->showOutcome(gui::tr("Osvežavanje otkazano."));
  refreshUnreadCounts(d);
  reloadSources(d);
  if (d.takeReloadAllRequest() || d.rulesChangedSince(startFingerprint)) {
    d.reloadAll();
  } else {
    d.view->reloadItems();
  }
  d.view->refreshPreview();
}

struct runTotals {
  int64_t inserted = 0;
  int failed = 0;
  std::optional<Error> pruneErr;
};

void successEnd(desktop& d, const refreshRun& run, const runTotals& totals) {
  d.finishRefresh();
  refreshUnreadCounts(d);
  reloadSources(d);
  const QString summary =
      gui::trf("Osvežavanje završeno · novih: %d · grešaka: %d", totals.inserted, totals.failed);
  // A pruning error has its dialog; the status line keeps the summary, which
  // stays before the count line of the reloads below.
  if (totals.pruneErr) d.view->showError(gui::tr("Greška pri brisanju starih vesti"), *totals.pruneErr);
  if (run.full) {
    d.view->showOutcome(summary);
  } else {
    d.view->showOutcome(totals.failed == 0 ? gui::trf("Osveženo · %d novih", totals.inserted) : summary);
  }
  if (d.takeReloadAllRequest() || d.rulesChangedSince(run.snapshot.fingerprint)) {
    d.reloadAll();
  } else {
    d.view->reloadItems();
  }
  d.view->refreshPreview();
}

// The body of the counted worker. Every way out queues its last UI step
// and only then ends the run's context.
void runRefresh(desktop& d, refreshRun run) {
  const Context ctx = run.ctx;
  const CancelFunc cancel = run.cancel;
  const std::string fingerprint = run.snapshot.fingerprint;
  // A run that leaves without its last step (an exception) still ends:
  // otherwise refreshCancel would stay and refuse every later refresh and
  // filter reload without a word.
  workerEndGuard guard(
      d, "Feed refresh",
      [&d] {
        d.finishRefresh();
        d.view->showError(gui::tr("Greška pri preuzimanju"), Error("refresh stopped unexpectedly"));
        d.view->holdStatusLine();
      },
      [cancel] { cancel(); });
  auto last = [&d, &guard, cancel](std::move_only_function<void()> step) {
    guard.ended();
    d.post(std::move(step));
    cancel();
  };

  std::vector<config::Source> sources;
  config::Document given;
  if (run.full) {
    auto doc = d.loadSourceDocument();
    if (!doc) {
      last([&d, err = doc.error()] {
        d.finishRefresh();
        d.view->showError(gui::tr("Greška u izvorima"), err);
        d.view->holdStatusLine();
      });
      return;
    }
    given = std::move(*doc);
  } else {
    sources = std::move(run.sources);
  }

  // A refresh of given sources hands an empty document: the reconciliation reads the file itself.
  if (auto rec = d.reconcileDocumentFeedsContext(ctx, given); !rec) {
    const bool ended = ctx.Done();
    // No "sources.yaml" yet: no source was ever added. Not a fault of the
    // file; the user is told how to add the first one.
    const bool noFile = IsNotExist(rec.error());
    last([&d, ended, noFile, err = rec.error()] {
      d.finishRefresh();
      if (ended) {
        d.view->showOutcome(gui::tr("Osvežavanje otkazano."));
      } else if (noFile) {
        const QString text = noSourcesYetText();
        d.view->showOutcome(text);
        if (d.dialogs) d.dialogs->showInfo(gui::tr("Nema izvora"), text);
      } else {
        d.view->showError(gui::tr("Greška u izvorima"), err);
        d.view->holdStatusLine();
      }
    });
    return;
  }
  if (run.full) {
    sources = given.Sources;
    d.post([&d, total = static_cast<int>(sources.size())] {
      if (!endStoreWait(d, gui::tr("Preuzimam feedove..."), total)) d.setRefreshTotal(total);
    });
  } else {
    // The total was shown at the start, unless the run waited for the store.
    d.post([&d, text = run.statusText, total = static_cast<int>(sources.size())] { endStoreWait(d, text, total); });
  }

  if (d.db == nullptr) {
    last([&d] {
      d.finishRefresh();
      d.view->showError(gui::tr("Greška pri preuzimanju"), Error("no database"));
    });
    return;
  }
  const httpx::Client client = d.newClient(run.snapshot.timeout, run.snapshot.userAgent, true);
  // The site-icon pass runs beside the run, from the documents it downloads,
  // as many sites at once as feeds; it ends with the desktop, not with the run.
  std::unique_ptr<siteIconRun> iconRun;
  ingest::DocumentFunc onDocument;
  if (run.siteIcons && !d.dataDir.empty()) {
    icons::PassOptions options;
    options.Workers = run.snapshot.parallel;
    options.RetryMisses = run.retryIconMisses;
    iconRun = std::make_unique<siteIconRun>(d, run.snapshot.userAgent, options);
    onDocument = [pass = &iconRun->pass](const config::Source& src, const ingest::Download* fetched) {
      if (fetched == nullptr) return pass->Offer(src, nullptr);
      const icons::Document doc{fetched->Body, fetched->FinalURL};
      pass->Offer(src, &doc);
    };
  }
  std::atomic<int64_t> inserted{0};
  const ingest::FetchOutcome outcome = ingest::FetchAllParallelWithProgress(
      ctx, *d.db, sources, &client, run.snapshot.rules, run.snapshot.parallel,
      [&d, &inserted](const ingest::FetchProgress& event) {
        if (event.Finished) inserted.fetch_add(event.Result.Inserted);
        d.post([&d, event] { d.updateRefreshProgress(event); });
      },
      // A run cut short by the close drops its closing optimisation (on a big
      // store a whole-table ANALYZE); one the user cancelled still runs it.
      onDocument, d.shutdownContext());

  runTotals totals;
  totals.inserted = inserted.load();
  for (const ingest::fetchrun::Result& r : outcome.Results) {
    if (!r.Error.empty()) totals.failed += 1;
  }
  const bool cancelled = (outcome.Err && Is(*outcome.Err, ErrCanceled())) || ctx.Done();
  if (cancelled) {
    last([&d, fingerprint] { cancelledEnd(d, fingerprint); });
    return;
  }
  if (outcome.Err) {
    last([&d, err = *outcome.Err] {
      d.finishRefresh();
      d.view->showError(gui::tr("Greška pri preuzimanju"), err);
      d.view->holdStatusLine();
    });
    return;
  }

  if (run.full) {
    d.post([&d] {
      writable(d).refresh.display.barValue = writable(d).refresh.display.barMaximum;
      writable(d).refresh.display.stepText = gui::tr("Čistim stare vesti...");
      d.view->renderRefreshDisplay();
    });
  }
  totals.pruneErr = d.pruneWithCurrentSettings(ctx).err;
  if (ctx.Done()) {
    last([&d, fingerprint] { cancelledEnd(d, fingerprint); });
    return;
  }
  // The icon pass ends on a worker of its own, so the refresh is reported
  // done as soon as the feeds are in.
  if (iconRun) {
    d.background([&d, iconRun = std::move(iconRun), sources = std::move(sources)]() mutable {
      (void)iconRun->pass.Finish(sources);  // per-site failures are not shown
      iconRun.reset();
      d.runUI([&d, sources = std::move(sources)]() mutable { loadSiteIcons(d, std::move(sources)); });
    });
  }
  last([&d, run = std::move(run), totals]() mutable { successEnd(d, run, totals); });
}

void startRefreshWorker(desktop& d, refreshRun run) {
  const CancelFunc cancel = run.cancel;
  auto claim = std::make_shared<std::atomic<bool>>(false);
  writable(d).refresh.workerClaim = claim;
  writable(d).refresh.startFingerprint = run.snapshot.fingerprint;
  if (d.background([&d, claim, run = std::move(run)]() mutable {
        if (claim->exchange(true)) return;  // cancelled before it started: ended already
        runRefresh(d, std::move(run));
      })) {
    return;
  }
  // Not started: shutdown began, or no thread could be made.
  cancel();
  d.finishRefresh();
  if (d.isShuttingDown()) return;
  d.view->showError(gui::tr("Greška pri preuzimanju"), Error("could not start the refresh"));
  d.view->holdStatusLine();
}

}  // namespace

// --- The progress display: a model the status bar renders ---

progressView refreshProgressDisplay(const ingest::FetchProgress& event) {
  progressView v;
  if (event.CompletedSet) {
    v.barValue = event.Completed;
    v.done = event.Completed;
  } else {
    v.barValue = event.Index;
    v.done = event.Finished ? event.Index : event.Index - 1;
  }
  v.total = event.Total;
  if (!event.Finished && !event.Source.Name.empty()) v.step = event.Source.Name;
  return v;
}

namespace {

QString counter(int64_t done, int64_t total) { return QStringLiteral("%1/%2").arg(done).arg(total); }

}  // namespace

void desktop::beginRefresh(CancelFunc cancel, int total, const QString& statusText) {
  view->setStatusLine(statusText);
  refresh_.refreshCancel = std::move(cancel);
  refreshDisplay& m = refresh_.display;
  m.fetchEnabled = false;
  m.barMaximum = 1;
  m.barValue = 0;
  m.counterText = counter(0, 0);
  m.stepText.clear();
  m.cancelEnabled = true;
  m.cancelVisible = true;
  m.progressVisible = true;
  m.versionVisible = false;
  view->clearHoveredLink(0);
  if (total > 0) {
    setRefreshTotal(total);  // renders
  } else {
    view->renderRefreshDisplay();
  }
}

void desktop::setRefreshTotal(int total) {
  refreshDisplay& m = refresh_.display;
  m.storeWait = false;
  if (total <= 0) {
    m.barMaximum = 1;
    m.barValue = 1;  // nothing to fetch: a full bar
  } else {
    m.barMaximum = total;
    m.barValue = 0;
  }
  m.counterText = counter(0, total < 0 ? 0 : total);
  m.stepText.clear();
  view->renderRefreshDisplay();
}

void desktop::setStatusProgress(int done, int steps, const QString& text) {
  if (steps <= 0) steps = 1;
  refreshDisplay& m = refresh_.display;
  m.barMaximum = steps;
  m.barValue = done;
  m.counterText = counter(done, steps);
  if (!text.isEmpty()) m.stepText = text;
  view->renderRefreshDisplay();
}

void desktop::updateRefreshProgress(const ingest::FetchProgress& event) {
  const progressView v = refreshProgressDisplay(event);
  refreshDisplay& m = refresh_.display;
  m.barValue = v.barValue;  // the maximum stays
  m.counterText = counter(v.done, v.total);
  if (v.step) m.stepText = QString::fromStdString(*v.step);
  view->renderRefreshDisplay();
}

void desktop::finishRefresh() {
  refresh_.refreshCancel.reset();
  refresh_.workerClaim.reset();
  // A reload of all filters asked for while this run went on comes next,
  // unless the run's own end starts one first (takeReloadAllRequest).
  if (refresh.reloadAllRequested) {
    post([this] {
      if (takeReloadAllRequest()) reloadAll();
    });
  }
  refreshDisplay& m = refresh_.display;
  m.fetchEnabled = true;
  m.storeWait = false;
  m.progressVisible = false;
  m.cancelEnabled = false;
  m.cancelVisible = false;
  m.versionVisible = true;
  view->renderRefreshDisplay();
}

void desktop::cancelRefresh() {
  if (!refresh.refreshCancel) return;
  (*refresh.refreshCancel)();
  if (refresh.workerClaim && !refresh.workerClaim->exchange(true)) {
    // Its worker has not started: nothing else would end the run.
    cancelledEnd(*this, std::string(refresh.startFingerprint));
    return;
  }
  refresh_.display.cancelEnabled = false;  // no second request
  refresh_.display.stepText = gui::tr("Otkazivanje...");
  view->renderRefreshDisplay();
}

bool desktop::takeReloadAllRequest() {
  return std::exchange(refresh_.reloadAllRequested, false);
}

void desktop::hideRefreshCancel() {
  refresh_.display.cancelVisible = false;
  view->renderRefreshDisplay();
}

}  // namespace tarvo::gui
