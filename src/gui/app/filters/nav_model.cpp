// The filter list's entries, selection, collapsing and counts.
#include "gui/app/filters/nav_model.hpp"

#include <algorithm>
#include <utility>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"

namespace tarvo::gui {

namespace {
// The saved row, its entry in the counts map and the button check all meet on this key; the row
// finds its number only while they agree.
constexpr std::string_view kSavedKey = "__saved__";
}

// Builds the list from scratch and treats `collapsed` as input and output: marks are read during
// the walk and replaced at the end. With null rules no mark survives, so {"gone"} comes back
// empty.
std::vector<navItem> buildNavItems(const rules::Rules* rules, std::set<std::string>& collapsed) {
  std::vector<navItem> nav;
  nav.push_back({"", gui::tr("Sve vesti").toStdString(), "", 0, false});
  nav.push_back({std::string(kSavedKey), gui::tr("Za kasnije").toStdString(), "", 0, false});
  std::set<std::string> kept;
  if (rules != nullptr) {
    for (const rules::Group& g : rules->Groups) {
      nav.push_back({g.Key, g.Label, "", 0, false});
      // Leaving before the mark check means a group without subfilters is never added to `kept`,
      // so an old mark on it is dropped.
      if (g.Subfilters.empty()) continue;
      if (collapsed.contains(g.Key)) {
        kept.insert(g.Key);
        continue;
      }
      for (const rules::Subfilter& sub : g.Subfilters) {
        nav.push_back({rules::SubfilterKey(g.Key, sub.Key), sub.Label, g.Key, 1, true});
      }
    }
  }
  collapsed = std::move(kept);
  return nav;
}

QString navRowText(const std::string& label, int64_t count) {
  return QString::fromStdString(label) + QStringLiteral("  \u00b7  ") + QString::number(count);
}

std::map<std::string, int64_t> navCountsByKey(database::NavCountsResult counts) {
  std::map<std::string, int64_t> byKey = std::move(counts.Groups);
  // Written after the groups' counts are moved in, so Saved and Total win if Groups already holds
  // either key.
  byKey[std::string(kSavedKey)] = counts.Saved;
  byKey[""] = counts.Total;
  return byKey;
}

filterRowLook filterRowLookFor(const desktop& d, const navItem& item) {
  const navigationState& nav = d.navigation;
  filterRowLook look;
  look.indent = 40 * item.depth;
  // The expander depends on whether the group has subfilters, which navItem does not carry, so the
  // group is looked up by key. The two fixed entries match no ordinary group and keep `none`.
  if (!item.isSub && d.ruleSet) {
    for (const rules::Group& g : d.ruleSet->Groups) {
      if (g.Key != item.key) continue;
      if (!g.Subfilters.empty()) {
        look.expander = nav.collapsedFilter.contains(g.Key) ? navExpander::collapsed : navExpander::expanded;
      }
      break;
    }
  }
  const bool sourceSelected = d.sourceTree.activeFeed != 0 || !d.sourceTree.activeFolder.empty();
  // The empty key is active both for all news and while a source is chosen. With active "" and
  // activeFolder "x" the first row stays unlit; a row with a non-empty key ignores the source.
  look.selected = item.key == nav.active && !(item.key.empty() && sourceSelected);
  look.bold = look.selected || !item.isSub;
  look.primary = look.selected;
  // Before the first count is in the row shows no number: a 0 there would
  // read as an empty filter.
  if (nav.navCounts.empty()) {
    look.text = QString::fromStdString(item.label);
  } else {
    auto count = nav.navCounts.find(item.key);
    // Once any counts are in, a key missing from them is shown as 0.
    look.text = navRowText(item.label, count == nav.navCounts.end() ? 0 : count->second);
  }
  return look;
}

subfilterChoiceList subfilterChoices(const rules::Group& group) {
  subfilterChoiceList out;
  const std::string all = gui::tr("Svi podfilteri").toStdString();
  out.labels.push_back(all);
  out.keys[all] = group.Key;
  for (const rules::Subfilter& sub : group.Subfilters) {
    std::string label = sub.Label;
    // `keys` already holds the whole-group label, so a subfilter with that same label gets its key
    // appended too. For labels Fudbal (a), Tenis (b), Fudbal (c), the last becomes "Fudbal (c)"
    // and maps to "sport/c".
    if (out.keys.contains(label)) label = sub.Label + " (" + sub.Key + ")";
    out.labels.push_back(label);
    out.keys[label] = rules::SubfilterKey(group.Key, sub.Key);
  }
  return out;
}

bool groupButtonsEnabled(std::string_view key) { return !key.empty() && key != kSavedKey; }

void desktop::refreshNav() {
  navigation_.nav = buildNavItems(ruleSet.get(), navigation_.collapsedFilter);
  bool fellBack = false;
  // The empty key is always listed, so only a non-empty selection can vanish, through a collapse
  // or a changed rule set.
  if (!navigation.active.empty()) {
    bool listed = false;
    for (const navItem& item : navigation.nav) listed = listed || item.key == navigation.active;
    if (!listed) {
      navigation_.active.clear();
      fellBack = true;
    }
  }
  // All news of all sources now: "Svi izvori" is lit again, which the
  // source rows show only when re-bound.
  view->navigationChanged(fellBack);
}

void desktop::refreshNavWithReload() {
  // Copied before the refresh, which may clear the selection; items are reloaded only if that
  // happened.
  const std::string before = navigation.active;
  refreshNav();
  if (navigation.active != before) view->reloadItems();
}

void desktop::selectionChanged() {
  view->navigationChanged(true);
  view->reloadItems();
}

// Does not check that the key is listed; selectKey does that first. A filter and a source exclude
// each other here, so both source fields are reset before the view is told.
void desktop::selectGroup(const std::string& key) {
  navigation_.active = key;
  sourceTree_.activeFeed = 0;
  sourceTree_.activeFolder.clear();
  selectionChanged();
}

// Leaves the source fields alone, so they must already hold the new source when this runs.
void desktop::selectSource() {
  navigation_.active.clear();
  selectionChanged();
}

void desktop::selectKey(const std::string& key) {
  for (const navItem& item : navigation.nav) {
    if (item.key == key) return selectGroup(key);
  }
  selectGroup("");
}

void desktop::toggleFilterGroup(const std::string& key) {
  // erase returns the number removed, so 0 means the group was expanded and now gets its mark.
  if (!navigation_.collapsedFilter.erase(key)) navigation_.collapsedFilter.insert(key);
  refreshNavWithReload();
}

void desktop::collapseAllFilters() {
  if (!ruleSet) return;
  for (const rules::Group& g : ruleSet->Groups) {
    if (!g.Subfilters.empty()) navigation_.collapsedFilter.insert(g.Key);
  }
  refreshNavWithReload();
}

void desktop::invalidateFilterRows() { ++navigation_.groupRowVersion; }

// Only removes the mark and tells whether there was one; the entries stay as they are until
// refreshNav rebuilds them.
bool desktop::unfoldFilter(const std::string& key) { return navigation_.collapsedFilter.erase(key) > 0; }

void desktop::expandAllFilters() {
  navigation_.collapsedFilter.clear();
  refreshNavWithReload();
}

// One count runs at a time: on a large store each holds the store's only
// connection for seconds, so requests that come while one runs fold into
// one more count, started (and its state captured) when the running one
// ends.
void desktop::refreshNavCounts() {
  if (navigation.navCountRunning) {
    navigation_.navCountQueued = true;
    return;
  }
  if (db == nullptr) return;
  // The mode and generations are captured before the work starts, so the result can be checked
  // against what has changed by the time it arrives.
  const bool unreadOnly = settings.hideRead || news.unreadOnly;
  const uint64_t reloadGen = reloadGeneration.load();
  const uint64_t flagGen = flagGeneration.load();
  const uint64_t countGen = nextGeneration(navCountGeneration);
  navigation_.navCountRunning = true;
  background([this, unreadOnly, reloadGen, flagGen, countGen] {
    database::BackgroundCalls background;  // a preview or a list waiting meanwhile goes first
    auto counts = database::NavCounts(shutdownContext(), *db, unreadOnly);
    runUI([this, counts = std::move(counts), unreadOnly, reloadGen, flagGen, countGen]() mutable {
      // Cleared before anything else, since the queued call below would otherwise see a running
      // count and just queue itself again.
      navigation_.navCountRunning = false;
      // A failed count, a newer count, a news reload or a switched unread-only mode each discard
      // the result and leave the shown numbers as they were.
      const bool current = counts && isCurrent(navCountGeneration, countGen) &&
                           isCurrent(reloadGeneration, reloadGen) && (settings.hideRead || news.unreadOnly) == unreadOnly;
      if (current) {
        std::map<std::string, int64_t> next = navCountsByKey(std::move(*counts));
        // If a flag changed meanwhile, only the saved number is in doubt: a shown 7 stays 7 while
        // the other counts are updated.
        if (!isCurrent(flagGeneration, flagGen)) {
          auto kept = navigation.navCounts.find(std::string(kSavedKey));
          next[std::string(kSavedKey)] = kept == navigation.navCounts.end() ? 0 : kept->second;
        }
        if (next != navigation.navCounts) {
          navigation_.navCounts = std::move(next);
          view->countsChanged();
        }
      }
      // Reached for discarded results too, so a request made during the count is still served,
      // with freshly captured state.
      if (navigation.navCountQueued) {
        navigation_.navCountQueued = false;
        refreshNavCounts();
      }
    });
  });
  // A refused worker (shutdown began) leaves nothing running.
  if (isShuttingDown()) navigation_.navCountRunning = false;
}

}  // namespace tarvo::gui
