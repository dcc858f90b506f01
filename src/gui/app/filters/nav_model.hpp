// The filter list without widgets: its entries from the rule set, the look
// of one row, the subfilter selector's choices and the buttons' state.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.hpp"
#include "gui/app/filters/navigation_state.hpp"
#include "rules/rules.hpp"

namespace tarvo::gui {

class desktop;

// "Sve vesti", "Za kasnije", then each group with its subfilters unless the
// group is collapsed. `collapsed` keeps only marks of groups that still have
// subfilters.
std::vector<navItem> buildNavItems(const rules::Rules* rules, std::set<std::string>& collapsed);

// "<label>  ·  <count>".
QString navRowText(const std::string& label, int64_t count);

// The sidebar's counts by filter key: the groups' own, "__saved__" and ""
// (all items).
std::map<std::string, int64_t> navCountsByKey(database::NavCountsResult counts);

enum class navExpander { none, collapsed, expanded };
struct filterRowLook {
  int indent = 0;  // 40 per depth
  navExpander expander = navExpander::none;
  bool selected = false;
  bool bold = false;
  bool primary = false;  // "primary" colour, else "foreground"
  QString text;
  bool operator==(const filterRowLook&) const = default;
};
filterRowLook filterRowLookFor(const desktop& d, const navItem& item);

// The subfilter selector of a group: "Svi podfilteri" for the group, then
// each subfilter's label ("<label> (<key>)" for a repeated label).
struct subfilterChoiceList {
  std::vector<std::string> labels;
  std::map<std::string, std::string> keys;  // label -> navigation key
};
subfilterChoiceList subfilterChoices(const rules::Group& group);

// Edit and delete act on a group or a subfilter only.
bool groupButtonsEnabled(std::string_view key);

}  // namespace tarvo::gui
