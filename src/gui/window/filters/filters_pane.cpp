// The filters pane: the filter section's widgets that the navigation model
// drives (the edit and delete buttons, the subfilter selector, the filter
// list's re-binding) and the section's fold.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include "gui/app/desktop.hpp"
#include "gui/app/filters/nav_model.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/layout.hpp"

namespace tarvo::gui {

void filtersPane::updateGroupButtons() {
  // The widgets are held by QPointer, which turns null when its widget is destroyed, so a call
  // between two builds ends here.
  if (!ui.editButton || !ui.deleteButton) return;
  const bool enabled = groupButtonsEnabled(d.navigation.active);
  ui.editButton->setEnabled(enabled);
  ui.deleteButton->setEnabled(enabled);
}

void filtersPane::rebuildGroupRows() {
  d.invalidateFilterRows();
  if (ui.groupList) ui.groupList->rebind();
}

void filtersPane::refreshSubfilterSelector() {
  QComboBox* select = ui.subfilterSelect;
  QWidget* bar = ui.subfilterBar;
  if (select == nullptr || bar == nullptr) return;
  struct changing {
    bool& flag;
    explicit changing(bool& f) : flag(f) { flag = true; }
    // Cleared by the destructor, so an exception from at() or from a Qt call below cannot leave
    // the selector deaf to later choices.
    ~changing() { flag = false; }
  } guard(state.subfilterChanging);
  std::optional<rules::FilterRef> ref;
  if (d.ruleSet) ref = d.ruleSet->ResolveFilterKey(d.navigation.active);
  if (ref && !ref->group.Subfilters.empty()) {
    const subfilterChoiceList choices = subfilterChoices(ref->group);
    QStringList labels;
    int selected = 0;
    for (size_t i = 0; i < choices.labels.size(); ++i) {
      labels.push_back(QString::fromStdString(choices.labels[i]));
      if (ref->subfilter && choices.keys.at(choices.labels[i]) == d.navigation.active) selected = static_cast<int>(i);
    }
    select->clear();
    select->addItems(labels);
    select->setCurrentIndex(selected);
    bar->show();
  } else {
    select->clear();
    select->setCurrentIndex(-1);
    bar->hide();
  }
}

void filtersPane::onSubfilterSelected(const QString& chosen) {
  const std::string label = chosen.toStdString();
  if (state.subfilterChanging || !d.ruleSet) return;
  auto ref = d.ruleSet->ResolveFilterKey(d.navigation.active);
  if (!ref) return;
  const subfilterChoiceList choices = subfilterChoices(ref->group);
  // The lookup goes by label text, so two subfilters with the same label could not be told apart
  // here.
  auto it = choices.keys.find(label);
  if (it == choices.keys.end() || it->second == d.navigation.active) return;
  const std::string key = it->second;
  // The list is refreshed only when unfoldFilter() reports true.
  if (d.unfoldFilter(ref->group.Key)) d.refreshNav();
  w.news.resetSearchForNavigation();
  d.selectGroup(key);
}

void filtersPane::countsChanged() { rebuildGroupRows(); }

void filtersPane::pruneFilterRows() {
  // Compares each bound row's key with the whole navigation list. With an empty list none_of() is
  // true for every entry and the map ends up empty; an entry whose row widget is already gone
  // stays as long as its key is listed.
  std::erase_if(ui.filterRowWidgets, [this](const auto& entry) {
    return std::none_of(d.navigation.nav.begin(), d.navigation.nav.end(),
                        [&entry](const navItem& item) { return item.key == entry.first; });
  });
}

// Flips the flag first because applyGroupsCollapsed() reads it. Without a splitter or section the
// flag still changes, and the next apply that finds them shows it.
void filtersPane::toggleGroups() {
  state.groupsCollapsed = !state.groupsCollapsed;
  applyGroupsCollapsed();
}

void filtersPane::applyGroupsCollapsed() {
  auto* split = qobject_cast<contentSplitter*>(ui.groupSplit.data());
  if (split == nullptr || !ui.groupSection) return;
  // Read before anything is hidden, so the kept share is the one the user last saw or set, for
  // example 0.58.
  state.groupSplitOffset = split->offset();
  const bool folded = state.groupsCollapsed;
  ui.groupSection->setHidden(folded);
  // These three go with the section; groupToggle is left out because it is the way to unfold
  // again.
  for (QPushButton* b : {ui.groupCollapseButton.data(), ui.groupExpandButton.data(),
                         ui.groupNewButton.data()}) {
    if (b != nullptr) b->setHidden(folded);
  }
  split->refresh();
  // Shown again: the sizes follow the kept offset (the hidden section had none).
  if (!folded) split->setOffset(state.groupSplitOffset);
  if (ui.groupToggle) ui.groupToggle->setIcon(currentTheme()->Icon(folded ? "menuExpand" : "arrowDropDown"));
}

// Rows of removed filters are forgotten first, so the rebinding that follows starts from a map
// holding only listed keys.
void filtersPane::navigationChanged() {
  pruneFilterRows();
  updateGroupButtons();
  rebuildGroupRows();
  refreshSubfilterSelector();
}

}  // namespace tarvo::gui
