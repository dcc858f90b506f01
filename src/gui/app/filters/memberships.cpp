// Filter memberships of the stored items: the start-up check, the full
// rebuild, the clean-up of keys no filter defines and the deletion of a
// removed filter's memberships.
#include "gui/app/filters/memberships.hpp"

#include <QMetaObject>
#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"

namespace tarvo::gui {

membershipWriteLock::membershipWriteLock() { database::LockMembershipWrites(); }
membershipWriteLock::~membershipWriteLock() { database::UnlockMembershipWrites(); }

std::function<void(int64_t)>& membershipPassHookForTesting() {
  static std::function<void(int64_t)> hook;
  return hook;
}

Result<membershipPass> matchItemsUpTo(const Context& ctx, database::DB& db, const std::vector<rules::Group>& groups,
                                      int64_t upToID, const std::function<bool()>& current) {
  membershipPass out;
  out.groups.resize(groups.size());
  if (groups.empty()) return out;
  // The groups as one prepared rule set: Evaluate looks each item's terms
  // up in its index rather than trying every rule of every group.
  auto indexed = rules::New(groups);
  if (!indexed) return Fail(indexed.error());
  std::unordered_map<std::string, size_t> groupAt;
  for (size_t g = 0; g < groups.size(); ++g) groupAt.emplace(indexed->Groups[g].Key, g);
  const auto& hook = membershipPassHookForTesting();
  database::BackgroundCalls background;

  std::vector<database::FeedItem> chunk;
  rules::Item item;  // reused: its strings keep their capacity from item to item
  for (int64_t after = 0; after < upToID;) {
    chunk.clear();
    auto st = database::EachItemAfter(ctx, db, after, upToID, kMembershipChunkItems,
                                      [&chunk](const database::FeedItem& it) -> Result<bool> {
                                        chunk.push_back(it);
                                        return true;
                                      });
    if (!st) return Fail(st.error());
    if (chunk.empty()) break;
    after = chunk.back().ID;
    // The matching runs outside the reads.
    for (database::FeedItem& it : chunk) {
      if (hook) hook(it.ID);
      if (!current()) {
        out.stopped = true;
        return out;
      }
      item.Title = std::move(it.Title);
      item.Description = std::move(it.Description);
      item.Content = std::move(it.Content);
      for (const rules::Match& m : indexed->Evaluate(item)) {
        auto g = groupAt.find(m.ParentKey.empty() ? m.Key : m.ParentKey);
        if (g != groupAt.end()) out.groups[g->second][m.Key].push_back(it.ID);
      }
    }
  }
  return out;
}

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

  database::BackgroundCalls background;
  auto maxID = database::MaxItemID(ctx, *db);
  if (!maxID) return failed(maxID.error());

  // One pass over the items up to maxID for all the groups.
  auto pass = matchItemsUpTo(ctx, *db, groups, *maxID, [&] { return !moved(); });
  if (!pass) return failed(pass.error());
  if (pass->stopped || moved()) return false;

  for (size_t g = 0; g < groups.size(); ++g) {
    if (moved()) return false;
    {
      std::lock_guard rulesLock(filterMu);
      if (!isCurrent(filterGeneration, generation)) return false;
    }
    auto st = database::ReplaceFilterMembershipsUpToInStepsLocked(ctx, *db, groups[g].Key, pass->groups[g], *maxID);
    if (!st) return failed(st.error());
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
