// Filter memberships of the stored items.
#include "gui/app/desktop.hpp"

namespace tarvo::gui {

void desktop::ensureGroupMemberships() {
  // The memberships are not checked against the rules yet.
}

Status desktop::cleanupGroupTagsForCurrentRules(const Context&) {
  // Memberships of removed filters are not cleaned up yet.
  return {};
}

void desktop::reloadAll() {
  // The filters are not reloaded from their files yet.
}

}  // namespace tarvo::gui
