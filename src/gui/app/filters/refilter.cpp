// Recomputation of one filter's memberships, and the deletion of a filter
// or of one subfilter.
#include "gui/app/filters/refilter.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/filters/memberships.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"
#include "gui/app/worker_guard.hpp"

#include <fmt/format.h>

namespace tarvo::gui {

namespace {

// A failure that shutdown caused (the context ended) is no error to show;
// any other one is, a deadline of the store's own included.
bool endedBy(const Context& ctx, const Error&) { return ctx.Done(); }

}  // namespace

std::optional<installedRules> installRuleChange(
    desktop& d, const std::function<std::optional<ruleChangeFailure>(rules::Rules&)>& change) {
  std::unique_lock lock(d.filterMu);
  std::shared_ptr<rules::Rules> clone = d.ruleSet ? rules::Clone(d.ruleSet) : std::make_shared<rules::Rules>();
  if (auto failed = change(*clone)) {
    lock.unlock();
    d.view->showError(gui::tr(failed->title), failed->describe ? failed->describe() : failed->err);
    return std::nullopt;
  }
  d.ruleSet = clone;
  nextGeneration(d.filterGeneration);
  return installedRules{d.filterTagsReady.load(), clone->Fingerprint()};
}

Result<groupPass> matchGroupItems(const Context& ctx, database::DB& db, const rules::Group& group,
                                  const std::function<bool()>& current) {
  auto maxID = database::MaxItemID(ctx, db);
  if (!maxID) return Fail(maxID.error());
  auto pass = matchGroupUpTo(ctx, db, group, *maxID, current);
  if (!pass) return Fail(pass.error());
  return groupPass{std::move(pass->groups.front()), pass->stopped, pass->itemsRead};
}

namespace {

// A recomputation that lost to a filter change writes nothing; the change
// may have been to another filter (a delete, a save of another one), so
// the one the user asked for runs again over the new rules, unless a newer
// request for the same group (the save of it) already took its place.
constexpr int kRefilterAttempts = 4;

}  // namespace

void desktop::refilterGroup(const std::string& key) { refilterGroupAttempt(key, 0); }

void desktop::refilterGroupAttempt(const std::string& key, int attempt) {
  if (!ruleSet) {
    logError("Filter recomputation skipped", Error("no filters"));
    return;
  }
  auto ref = ruleSet->ResolveFilterKey(key);
  if (!ref) {
    // Gone meanwhile (deleted or reloaded away): nothing is left to recompute.
    logError("Filter recomputation skipped", Error(fmt::format("group {} not found", key)));
    return;
  }
  auto group = std::make_shared<const rules::Group>(std::move(ref->group));
  const uint64_t generation = filterGeneration.load();
  const std::string fingerprint = rules::Fingerprint(ruleSet);
  const std::string label = group->Label;
  const uint64_t request = ++filterFiles_.refilterSeq;
  filterFiles_.refilterRequests[group->Key] = request;
  // Kept before the count line of the news reload a save starts right after.
  view->showOutcome(gui::trf("Ponovo primenjujem filter %q...", label));

  // Errors are handed over with post and shown unless shutdown began; one
  // that the shutdown caused (the context ended) is not shown.
  auto showFailure = [this](const Error& err) {
    logError("Filter recomputation failed", err);
    post([this, err] {
      if (isShuttingDown()) return;
      view->showError(gui::tr("Greška"), err);
      view->holdStatusLine();
    });
  };
  auto retry = [this, key = group->Key, request, attempt] {
    post([this, key, request, attempt] {
      if (isShuttingDown()) return;
      auto latest = filterFiles.refilterRequests.find(key);
      if (latest == filterFiles.refilterRequests.end() || latest->second != request) return;  // a newer one runs
      if (attempt + 1 >= kRefilterAttempts) {
        const Error err("the filters changed during every recomputation attempt");
        logError("Filter recomputation gave up", err);
        view->showError(gui::tr("Greška"), err);
        view->holdStatusLine();
        return;
      }
      logError("Filter recomputation starts again", Error("the filters changed meanwhile"));
      refilterGroupAttempt(key, attempt + 1);
    });
  };

  const bool started = background([this, group, generation, fingerprint, label, showFailure, retry] {
    workerEndGuard guard(*this, "Filter recomputation", [this] {
      if (isShuttingDown()) return;
      view->showError(gui::tr("Greška"), Error("filter recomputation stopped unexpectedly"));
      view->holdStatusLine();
    });
    std::lock_guard writeLock(filterWriteMu);
    membershipWriteLock storeLock;  // released before filterWriteMu
    const Context ctx = shutdownContext();
    auto fail = [&](const Error& err) {
      guard.ended();
      if (ctx.Done()) return;
      showFailure(err);
    };
    if (db == nullptr) return fail(Error("no database"));
    auto current = [this, &ctx, generation] { return !ctx.Done() && filterGeneration.load() == generation; };
    // Lost to a filter change, or the context ended (shutdown: silent).
    auto lost = [&] {
      guard.ended();
      if (!ctx.Done()) retry();
    };

    database::BackgroundCalls background;
    auto maxID = database::MaxItemID(ctx, *db);
    if (!maxID) return fail(maxID.error());
    auto pass = matchGroupUpTo(ctx, *db, *group, *maxID, current);
    if (!pass) return fail(pass.error());
    if (pass->stopped || !current()) return lost();
    {
      std::lock_guard lock(filterMu);
      if (filterGeneration.load() != generation) return lost();
    }
    if (auto st = database::ReplaceFilterMembershipsUpToInStepsLocked(ctx, *db, group->Key, pass->groups.front(), *maxID);
        !st) {
      return fail(st.error());
    }
    if (filterTagsReady.load() && !fingerprint.empty() && filterGeneration.load() == generation) {
      (void)database::SetState(ctx, *db, "filter_groups_signature", fingerprint);
    }
    guard.ended();
    post([this, generation, label] {
      // Written; a newer filter change shows and reloads for itself.
      if (filterGeneration.load() != generation) return;
      view->showOutcome(gui::trf("Filter %q osvežen", label));
      view->reloadItems();
    });
  });
  if (started || isShuttingDown()) return;
  view->showError(gui::tr("Greška"), Error("could not start the filter recomputation"));
  view->holdStatusLine();
}

void desktop::deleteGroupConfirmed(const std::string& key) {
  auto installed = installRuleChange(*this, [&](rules::Rules& clone) -> std::optional<ruleChangeFailure> {
    if (auto st = clone.Remove(key); !st) return ruleChangeFailure{"Greška", st.error(), {}};
    if (auto st = deleteFilterFile(key); !st) return ruleChangeFailure{"Greška pri čuvanju", st.error(), {}};
    return std::nullopt;
  });
  if (!installed) return;
  const bool ready = installed->ready;
  const std::string signature = installed->signature;
  background([this, key, ready, signature] {
    const Context ctx = shutdownContext();
    if (auto st = deleteUnusedFilterMemberships(ctx, key, true); !st) {
      if (!endedBy(ctx, st.error())) runUI([this, err = st.error()] { view->showError(gui::tr("Greška"), err); });
      return;
    }
    if (ready) setFilterStateIfCurrent(ctx, signature);
  });
  navigation_.active.clear();
  refreshNav();
  view->sourcesChanged();
  view->reloadItems();
}

void desktop::deleteSubfilterConfirmed(const rules::Group& group, const rules::Subfilter& subfilter) {
  const std::string composite = rules::SubfilterKey(group.Key, subfilter.Key);
  rules::Group copy = group;
  std::erase_if(copy.Subfilters, [&](const rules::Subfilter& s) { return s.Key == subfilter.Key; });
  std::string storedKey;
  auto installed = installRuleChange(*this, [&](rules::Rules& clone) -> std::optional<ruleChangeFailure> {
    auto stored = clone.Update(group.Key, copy);
    if (!stored) return ruleChangeFailure{"Neispravan filter", stored.error(), {}};
    if (auto st = saveFilterFile(*stored); !st) return ruleChangeFailure{"Greška pri čuvanju", st.error(), {}};
    storedKey = stored->Key;
    return std::nullopt;
  });
  if (!installed) return;
  const bool ready = installed->ready;
  const std::string signature = installed->signature;
  background([this, composite, ready, signature] {
    const Context ctx = shutdownContext();
    if (auto st = deleteUnusedFilterMemberships(ctx, composite, false); !st) {
      if (!endedBy(ctx, st.error())) runUI([this, err = st.error()] { view->showError(gui::tr("Greška"), err); });
      return;
    }
    if (ready) setFilterStateIfCurrent(ctx, signature);
  });
  if (navigation_.active == composite) navigation_.active = storedKey;
  refreshNav();
  if (navigation.active == storedKey) return selectKey(storedKey);  // reloads the list
  view->reloadItems();
}

}  // namespace tarvo::gui
