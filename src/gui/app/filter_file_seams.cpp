// Stand-ins for the filter-file operations, the membership deletion and
// the navigation calls that the filter editor and the deletions use, until
// their own implementations land: the file calls and the deletion do their
// plain work under their locks, the navigation calls do nothing.
#include "database/groups.hpp"
#include "database/state.hpp"
#include "filterstore/store.hpp"
#include "gui/app/desktop.hpp"

namespace tarvo::gui {

Status desktop::saveFilterFile(const rules::Group& group) {
  std::lock_guard lock(filterFileMu);
  return filterstore::Save(filtersDir, group);
}

Status desktop::renameFilterFile(const std::string& oldKey, const rules::Group& group) {
  std::lock_guard lock(filterFileMu);
  return filterstore::Rename(filtersDir, oldKey, group);
}

Status desktop::deleteFilterFile(const std::string& key) {
  std::lock_guard lock(filterFileMu);
  return filterstore::Delete(filtersDir, key);
}

bool desktop::filterKeyExists(const std::string& key) {
  std::lock_guard lock(filterMu);
  return ruleSet && ruleSet->ResolveFilterKey(key).has_value();
}

Status desktop::deleteUnusedFilterMemberships(const Context& ctx, const std::string& key, bool wholeGroup) {
  std::lock_guard lock(filterWriteMu);
  if (filterKeyExists(key) || db == nullptr) return {};
  return wholeGroup ? database::DeleteFilterMemberships(ctx, *db, key) : database::DeleteGroupMembership(ctx, *db, key);
}

void desktop::setFilterStateIfCurrent(const Context& ctx, const std::string& signature) {
  if (signature.empty() || db == nullptr) return;
  std::string current;
  {
    std::lock_guard lock(filterMu);
    current = rules::Fingerprint(ruleSet);
  }
  if (current == signature) (void)database::SetState(ctx, *db, "filter_groups_signature", signature);
}

void desktop::refreshNav() {
  // The window has no filter list yet.
}

void desktop::selectKey(const std::string&) {
  // The window has no filter list yet.
}

void desktop::rebuildSourceRows() {
  // The window has no source rows yet.
}

}  // namespace tarvo::gui
