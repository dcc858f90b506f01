// Adding sources to "sources.yaml": one feed after its probe, a list of
// addresses after two probe passes, and the discovery of a page's feeds.
// The dialogs are shown by the dialogs room; everything slow runs on
// counted workers and comes back through runUI.
#include <optional>
#include <set>

#include "feedparse/feedparse.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/probe.hpp"
#include "gui/app/sources/source_urls.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/app/icons/site_icon_loads.hpp"
#include "httpx/httpx.hpp"
#include "ingest/ingest.hpp"
#include "text/text.hpp"

namespace tarvo::gui {

namespace {

// The locked update's refusal of a key already in the file.
const Error& errDuplicateSource() {
  // One shared instance, so that addSource can use Is to tell this refusal from a failed save and
  // show a notice instead of an error.
  static const Error e("source already exists");
  return e;
}

// Compares keys and not the written addresses, so different spellings with the same sourceURLKey
// count as one source. The key argument has to come from sourceURLKey too.
bool hasKey(const std::vector<config::Source>& sources, const std::string& key) {
  for (const config::Source& s : sources) {
    if (sourceURLKey(s.URL) == key) return true;
  }
  return false;
}

// What a worker needs from the settings, copied before it starts so that it does not read the
// desktop's settings while the UI may be changing them.
struct clientSettings {
  std::chrono::seconds timeout;
  std::string userAgent;
};

// A negative timeout becomes 0 seconds; 20 stays 20.
clientSettings clientSettingsOf(const appSettings& s) {
  return {std::chrono::seconds(s.fetchTimeout > 0 ? s.fetchTimeout : 0), s.userAgent};
}

// The start of an add on its worker: "sources.yaml" read (a read error
// shown) and the store reconciled with it. Nothing when the read failed or
// `ctx` ended; the progress is hidden then.
std::optional<config::Document> sourcesForAdd(desktop& d, const Context& ctx,
                                              const std::function<void()>& hideProgress,
                                              const std::function<void(bool)>& settled) {
  // A snapshot: the lock is released when this returns, and the file can change while addresses
  // are probed. Callers therefore check again inside updateSourceDocument.
  auto doc = d.loadSourceDocument();
  if (!doc) {
    // The error is copied into the lambda, since doc may be gone by the time the UI thread runs
    // it.
    d.runUI([&d, hideProgress, settled, err = doc.error()] {
      hideProgress();
      d.view->showError(gui::tr("Greška u izvorima"), err);
      settled(false);
    });
    return std::nullopt;
  }
  (void)d.reconcileFeedData(ctx);
  // An ended context means that the program is closing, so no error is shown and settled is not
  // called.
  if (ctx.Done()) {
    d.runUI(hideProgress);
    return std::nullopt;
  }
  return std::move(*doc);
}

// An empty `settled` as one that does nothing.
std::function<void(bool)> orNothing(std::function<void(bool)> settled) {
  // Calling an empty std::function throws, so replacing it here lets the later code call settled
  // without a check.
  if (settled) return settled;
  return [](bool) {};
}

}  // namespace

// The address is checked on the calling thread, then a worker reads the file, probes the feed and
// saves. Duplicates are looked for twice: against the snapshot, to avoid a needless download, and
// against the fresh document in the locked update, because another add may have saved the same key
// during the probe.
void desktop::addSource(const std::string& feedURL, const std::string& folder, std::function<void()> completion,
                        std::function<void(bool)> settled) {
  settled = orNothing(std::move(settled));
  const std::string url(text::TrimSpace(feedURL));
  if (!validSourceURL(url)) {
    view->showError(gui::tr("Neispravan izvor"), Error(sourceURLRefusal(url).toStdString()));
    settled(false);
    return;
  }
  // Shared because several lambdas, on the worker and on the UI thread, need the same hide
  // function. It may be empty, hence the check before it is called.
  auto hide = std::make_shared<std::function<void()>>(dialogs->showProgress(gui::tr("Novi izvor"), gui::tr("Proveravam izvor...")));
  const clientSettings cs = clientSettingsOf(settings);
  const std::string normalized = config::NormalizeFolder(folder);

  // mutable, because completion is moved out of the capture when the result is handed to the UI.
  background([this, url, normalized, completion = std::move(completion), settled, hide, cs]() mutable {
    auto hideProgress = [hide] {
      if (*hide) (*hide)();
    };
    const QString title = gui::tr("Novi izvor");
    // Used from both duplicate checks, so the user sees the same notice whichever one finds the
    // source.
    auto already = [this, hideProgress, settled, title] {
      runUI([this, hideProgress, settled, title] {
        hideProgress();
        const QString text = gui::tr("Izvor je već u listi.");
        view->showOutcome(text);
        dialogs->showInfo(title, text);
        settled(false);
      });
    };
    const Context ctx = shutdownContext();
    auto doc = sourcesForAdd(*this, ctx, hideProgress, settled);
    if (!doc) return;

    const httpx::Client client = newClient(cs.timeout, cs.userAgent, true);
    const std::string key = sourceURLKey(url);
    if (hasKey(doc->Sources, key)) return already();  // nothing downloaded

    auto probed = ingest::ProbeFeed(ctx, &client, url);
    // A probe cut short by shutdown fails as well. Checking the context first keeps that from
    // being reported as a bad feed.
    if (!probed) {
      if (ctx.Done()) return runUI(hideProgress);
      runUI([this, hideProgress, settled, err = probed.error()] {
        hideProgress();
        view->showError(gui::tr("Neispravan izvor"), Error(feedValidationErrorText(err).toStdString(), err));
        settled(false);
      });
      return;
    }
    if (ctx.Done()) return runUI(hideProgress);

    // The record as the batch path builds it: the probed title, else the
    // host, else "feed-<id>", with the fresh document's next free ID.
    config::Source added;
    // The result variable is filled by reference inside the update and used after it, for the
    // message and the icon download.
    auto st = updateSourceDocument([&](config::Document& fresh) -> Status {
      // Returns the title already fetched and ignores its argument, as the plan holds a single
      // address. No network request is made while the file is locked.
      const sourceResolver resolve = [&probed](const std::string&) -> std::pair<std::string, std::optional<Error>> {
        return {*probed, std::nullopt};
      };
      sourcePlan plan = planSourcesToAdd(fresh.Sources, fresh.NextSourceID(), {url}, normalized, resolve);
      // The order matters: sources.front() below needs a non-empty list, and the one address can
      // end up as a duplicate or a failure instead.
      if (plan.duplicates > 0) return Fail(errDuplicateSource());
      if (!plan.failures.empty()) return Fail(plan.failures.front().Err);
      added = plan.sources.front();
      fresh.Sources.push_back(added);
      return {};
    });
    if (!st) {
      if (Is(st.error(), errDuplicateSource())) return already();
      runUI([this, hideProgress, settled, err = st.error()] {
        hideProgress();
        view->showError(gui::tr("Greška pri čuvanju izvora"), err);
        settled(false);
      });
      return;
    }
    // The name is copied into the lambda here because added itself is moved away by the icon
    // download below.
    runUI([this, hideProgress, settled, title, name = added.Name, completion = std::move(completion)] {
      hideProgress();
      settled(true);
      reloadSources(*this, std::move(completion));
      const QString text = gui::trf("Izvor %q sačuvan", name);
      view->showOutcome(text);
      dialogs->showInfo(title, text);
    });
    // Runs on the worker after the result went to the UI, so the message does not wait for the
    // icons.
    downloadSiteIcons(*this, client, {std::move(added)});
  });
}

// The list version of addSource. Titles are fetched before the file is locked, in two passes, and
// the plan is then made for the full list against the fresh document. One bad address does not
// stop the others: it is counted as a failure, and the rest are added.
void desktop::addSourcesWithFolder(const std::vector<std::string>& urls, const std::string& folder,
                                   std::function<void()> completion, std::function<void(bool)> settled) {
  settled = orNothing(std::move(settled));
  view->setStatusLine(gui::trf("Dodajem %d izvora...", static_cast<int64_t>(urls.size())));
  auto hide = std::make_shared<std::function<void()>>(
      dialogs->showProgress(gui::tr("Dodavanje izvora"), gui::tr("Preuzimam nazive izvora...")));
  const clientSettings cs = clientSettingsOf(settings);
  const std::string normalized = config::NormalizeFolder(folder);

  background([this, urls, normalized, completion = std::move(completion), settled, hide, cs]() mutable {
    auto hideProgress = [hide] {
      if (*hide) (*hide)();
    };
    const Context ctx = shutdownContext();
    auto doc = sourcesForAdd(*this, ctx, hideProgress, settled);
    if (!doc) return;

    const httpx::Client client = newClient(cs.timeout, cs.userAgent, true);
    std::set<std::string> knownKeys;
    for (const config::Source& s : doc->Sources) knownKeys.insert(sourceURLKey(s.URL));
    std::vector<std::string> first;
    // Skips addresses whose key was in the snapshot, so the new ones are probed first.
    for (const std::string& u : urls) {
      if (!knownKeys.contains(sourceURLKey(u))) first.push_back(u);
    }
    auto results = probeSourceURLs(ctx, client, first, 6);
    if (ctx.Done()) return runUI(hideProgress);
    // Addresses already in the file and later forms of a probed key, so
    // that the plan under the lock can name any address.
    std::vector<std::string> second;
    // With A in the file and a list of A and B, the first pass asks for B and this one for A. A
    // still needs a title: if it is removed from the file before the update, the plan has to add
    // it again.
    for (const std::string& u : urls) {
      if (!results.contains(u)) second.push_back(u);
    }
    // merge keeps the entries already present, and this pass asks only for addresses that have
    // none, so no earlier result is replaced.
    results.merge(probeSourceURLs(ctx, client, second, 6));
    if (ctx.Done()) return runUI(hideProgress);

    sourcePlan plan;
    auto st = updateSourceDocument([&](config::Document& fresh) -> Status {
      const sourceResolver resolve = [&results](const std::string& u) -> std::pair<std::string, std::optional<Error>> {
        auto it = results.find(u);
        // An address without a result becomes a failure of its own in the plan instead of ending
        // the whole update.
        if (it == results.end()) return {"", Error(gui::tr("izvor nije proveren").toStdString())};
        return {it->second.title, it->second.err};
      };
      // Plans from urls and not from the probed subsets, so duplicates are counted against the
      // file as it is now.
      plan = planSourcesToAdd(fresh.Sources, fresh.NextSourceID(), urls, normalized, resolve);
      for (const config::Source& s : plan.sources) fresh.Sources.push_back(s);
      return {};  // saved even when nothing is added
    });
    if (!st) {
      runUI([this, hideProgress, settled, err = st.error()] {
        hideProgress();
        view->showError(gui::tr("Greška pri čuvanju izvora"), err);
        settled(false);
      });
      return;
    }
    // Comes before the UI call because plan is moved into that lambda; afterwards its sources
    // could not be read here.
    if (!plan.sources.empty()) downloadSiteIcons(*this, client, plan.sources);
    runUI([this, hideProgress, settled, plan = std::move(plan), completion = std::move(completion)] {
      hideProgress();
      const auto added = static_cast<int64_t>(plan.sources.size());
      // Nothing added (every address refused or already listed): the list
      // stays in its dialog to be corrected.
      settled(added > 0);
      const auto rejected = static_cast<int64_t>(plan.failures.size());
      // Three outcomes. With 3 added, 1 duplicate and 2 refused the text reads "Dodato izvora: 3.
      // Preskočeno duplikata: 1. Odbijeno: 2.", followed on a new line by the reason for the first
      // refusal only. If nothing was added, refusals are reported before duplicates.
      if (added > 0) {
        QString text = gui::trf("Dodato izvora: %d.", added);
        if (plan.duplicates > 0) text += gui::trf(" Preskočeno duplikata: %d.", plan.duplicates);
        if (rejected > 0) {
          text += gui::trf(" Odbijeno: %d.", rejected) + QStringLiteral("\n") +
                  feedValidationErrorText(plan.failures.front().Err);
        }
        view->showOutcome(text);
        reloadSources(*this, std::move(completion));
        // The hint to refresh the feeds is added for the dialog alone; the outcome shown above
        // stays short.
        dialogs->showInfo(gui::tr("Izvori dodati"), text + gui::tr(" Kliknite Osveži feedove da preuzmete vesti."));
      } else if (rejected > 0) {
        const QString text = gui::trf("Odbijeni izvori: %d.", rejected) + QStringLiteral("\n") +
                             feedValidationErrorText(plan.failures.front().Err);
        view->showOutcome(text);
        dialogs->showInfo(gui::tr("Izvori"), text);
      } else {
        view->showOutcome(gui::tr("Nema novih izvora"));
        dialogs->showInfo(gui::tr("Izvori"), gui::tr("Svi uneti izvori su već u listi."));
      }
    });
  });
}

// Looks for feeds on a page and changes no file. What it finds goes to a dialog together with the
// folder and completion, so completion is not called here.
void desktop::discoverSource(const std::string& pageURL, const std::string& folder, std::function<void()> completion,
                             std::function<void(bool)> settled) {
  settled = orNothing(std::move(settled));
  auto hide = std::make_shared<std::function<void()>>(dialogs->showProgress(gui::tr("Novi izvor"), gui::tr("Tražim feedove...")));
  const clientSettings cs = clientSettingsOf(settings);
  background([this, pageURL, folder, completion = std::move(completion), settled, hide, cs]() mutable {
    const httpx::Client client = newClient(cs.timeout, cs.userAgent, true);
    auto found = ingest::DiscoverFeeds(shutdownContext(), &client, pageURL);
    // mutable, so that found and completion can be moved on to the dialog instead of copied.
    runUI([this, hide, settled, found = std::move(found), folder, completion = std::move(completion)]() mutable {
      if (*hide) (*hide)();
      // Told before any dialog opens, and true means that the search succeeded, not that a source
      // was added.
      settled(found.has_value());
      if (!found) {
        // A page that is not a feed gets the same explanation as a failed probe in addSource, with
        // the original error kept as the cause. Other errors are shown as they came.
        if (Is(found.error(), feedparse::ErrNotFeed())) {
          view->showError(gui::tr("Neispravan izvor"),
                    Error(feedValidationErrorText(found.error()).toStdString(), found.error()));
        } else {
          view->showError(gui::tr("Nema pronađenih feedova"), found.error());
        }
        return;
      }
      dialogs->showDiscoveredFeeds(std::move(*found), folder, std::move(completion));
    });
  });
}

}  // namespace tarvo::gui
