// Filter memberships of the stored items: the start-up check, the full
// rebuild, the clean-up of keys no filter defines and the deletion of a
// removed filter's memberships.
#include "gui/app/filters/memberships.hpp"

#include <QMetaObject>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"

namespace tarvo::gui {

int membershipGroupsPerPass(const Result<int64_t>& itemCount) {
  if (!itemCount || *itemCount <= 0) return 8;
  return static_cast<int>(std::clamp<int64_t>(50000 / *itemCount, 1, 8));
}

membershipWriteLock::membershipWriteLock() { database::LockMembershipWrites(); }
membershipWriteLock::~membershipWriteLock() { database::UnlockMembershipWrites(); }

std::function<void(int64_t)>& membershipPassHookForTesting() {
  static std::function<void(int64_t)> hook;
  return hook;
}

namespace {

using keyItems = std::map<std::string, std::vector<int64_t>>;

// Records the item under the group and under each matching subfilter; the
// subfilters of a group that did not match are not tried.
void matchItem(const rules::Group& group, rules::EvalContext& ec, int64_t id, keyItems& out) {
  if (!group.Match(ec)) return;
  out[group.Key].push_back(id);
  for (const rules::Subfilter& sub : group.Subfilters) {
    if (sub.Match(ec)) out[rules::SubfilterKey(group.Key, sub.Key)].push_back(id);
  }
}

}  // namespace

void desktop::ensureGroupMemberships() {
  if (db == nullptr) return;
  std::shared_ptr<const rules::Rules> rules = ruleSet;
  std::string fingerprint = rules::Fingerprint(rules);
  const uint64_t generation = filterGeneration.load();
  background([this, rules = std::move(rules), fingerprint = std::move(fingerprint), generation] {
    const Context ctx = shutdownContext();
    if (!fingerprint.empty()) {
      auto stored = database::GetState(ctx, *db, database::FilterGroupsSignatureKey);
      // A failed read counts as a mismatch.
      if (stored && *stored && **stored == fingerprint) {
        filterTagsReady = true;
        return;
      }
    }
    if (!rules || rules->Groups.empty()) {
      if (!fingerprint.empty()) (void)database::SetState(ctx, *db, database::FilterGroupsSignatureKey, fingerprint);
      filterTagsReady = true;
      return;
    }
    auto current = rebuildGroupMemberships(ctx, rules->Groups, generation);
    if (!current) {
      logError("Failed to rebuild filter memberships", current.error());
      runUI([this, err = current.error()] { view->showError(gui::tr("Greška u filterima"), err); });
      return;
    }
    if (!*current) return;
    filterTagsReady = true;
    if (!fingerprint.empty()) (void)database::SetState(ctx, *db, database::FilterGroupsSignatureKey, fingerprint);
    post([this] { view->reloadItems(); });
  });
}

Result<bool> desktop::rebuildGroupMemberships(const Context& ctx, const std::vector<rules::Group>& groups,
                                              uint64_t generation) {
  if (groups.empty()) return isCurrent(filterGeneration, generation);
  if (db == nullptr) return Fail("rebuild filter memberships: no database");
  std::lock_guard writers(filterWriteMu);
  membershipWriteLock storeLock;

  const auto moved = [&] { return ctx.Done() || !isCurrent(filterGeneration, generation); };
  // An error that only reports the end of the context is a stop, not a failure.
  const auto failed = [&](const Error& err) -> Result<bool> {
    if (ctx.Done()) return false;
    return Fail(err);
  };

  auto maxID = database::MaxItemID(ctx, *db);
  if (!maxID) return failed(maxID.error());
  const size_t perPass = static_cast<size_t>(membershipGroupsPerPass(database::CountItems(ctx, *db)));
  const auto& hook = membershipPassHookForTesting();

  std::vector<database::FeedItem> chunk;
  for (size_t first = 0; first < groups.size(); first += perPass) {
    const size_t last = std::min(groups.size(), first + perPass);
    std::vector<keyItems> found(last - first);

    // One pass over the items up to maxID in ID order, read in chunks so
    // that other store calls get the connection between them; the matching
    // runs outside the reads.
    bool stopped = false;
    for (int64_t after = 0; !stopped && after < *maxID;) {
      chunk.clear();
      auto st = database::EachItemAfter(ctx, *db, after, *maxID, kMembershipChunkItems,
                                        [&chunk](const database::FeedItem& it) -> Result<bool> {
                                          chunk.push_back(it);
                                          return true;
                                        });
      if (!st) return failed(st.error());
      if (chunk.empty()) break;
      after = chunk.back().ID;
      for (const database::FeedItem& it : chunk) {
        if (hook) hook(it.ID);
        if (moved()) {
          stopped = true;
          break;
        }
        const rules::Item item{it.Title, it.Description, it.Content};
        rules::EvalContext ec(item);
        for (size_t g = first; g < last; ++g) matchItem(groups[g], ec, it.ID, found[g - first]);
      }
    }
    if (stopped || moved()) return false;

    for (size_t g = first; g < last; ++g) {
      if (moved()) return false;
      {
        std::lock_guard rulesLock(filterMu);
        if (!isCurrent(filterGeneration, generation)) return false;
      }
      auto st = database::ReplaceFilterMembershipsUpToLocked(ctx, *db, groups[g].Key, found[g - first], *maxID);
      if (!st) return failed(st.error());
    }
  }
  return isCurrent(filterGeneration, generation);
}

Status desktop::cleanupGroupTagsFor(const Context& ctx, const rules::Rules& rules) {
  if (db == nullptr) return {};
  std::map<std::string, bool> keys;
  for (const rules::Group& g : rules.Groups) {
    keys[g.Key] = true;
    for (const rules::Subfilter& sub : g.Subfilters) keys[rules::SubfilterKey(g.Key, sub.Key)] = true;
  }
  return database::CleanupStaleGroupMemberships(ctx, *db, keys);
}

Status desktop::cleanupGroupTagsForCurrentRules(const Context& ctx) {
  if (db == nullptr) return {};
  const uint64_t generation = filterGeneration.load();
  std::lock_guard writers(filterWriteMu);
  std::shared_ptr<const rules::Rules> rules;
  {
    std::lock_guard rulesLock(filterMu);
    if (!isCurrent(filterGeneration, generation)) return {};
    rules = ruleSet;  // never changed in place: holding it is a copy
  }
  return cleanupGroupTagsFor(ctx, rules ? *rules : rules::Rules{});
}

bool desktop::filterKeyExists(std::string_view key) {
  std::lock_guard rulesLock(filterMu);
  return ruleSet && ruleSet->ResolveFilterKey(key).has_value();
}

Status desktop::deleteUnusedFilterMemberships(const Context& ctx, std::string_view key, bool wholeGroup) {
  if (db == nullptr) return {};
  std::lock_guard writers(filterWriteMu);
  // A key a filter defines again (a key changed back) keeps its memberships.
  if (filterKeyExists(key)) return {};
  return wholeGroup ? database::DeleteFilterMemberships(ctx, *db, key) : database::DeleteGroupMembership(ctx, *db, key);
}

void desktop::setFilterStateIfCurrent(const Context& ctx, std::string_view signature) {
  if (signature.empty() || db == nullptr) return;
  std::string fingerprint;
  {
    std::lock_guard rulesLock(filterMu);
    fingerprint = rules::Fingerprint(ruleSet);
  }
  if (fingerprint == signature) (void)database::SetState(ctx, *db, database::FilterGroupsSignatureKey, signature);
}

}  // namespace tarvo::gui
