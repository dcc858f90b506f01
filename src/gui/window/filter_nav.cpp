// The filter section's widgets that the navigation model drives: the edit
// and delete buttons, the subfilter selector, the search reset of a tap and
// the filter list's re-binding.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include "gui/app/desktop.hpp"
#include "gui/app/filters/nav_model.hpp"
#include "gui/widgets/recycled_list.hpp"

namespace tarvo::gui {

// Both buttons share one answer from groupButtonsEnabled(), so they change together; if either is
// missing, neither is touched.
void desktop::updateGroupButtons() {
  if (!navigation.editButton || !navigation.deleteButton) return;
  const bool enabled = groupButtonsEnabled(navigation.active);
  navigation.editButton->setEnabled(enabled);
  navigation.deleteButton->setEnabled(enabled);
}

void desktop::rebuildGroupRows() {
  // The version goes up before refresh(), and also while no list exists.
  ++navigation.groupRowVersion;
  if (navigation.groupList) navigation.groupList->refresh();
}

void desktop::refreshSubfilterSelector() {
  QComboBox* select = navigation.subfilterSelect;
  QWidget* bar = navigation.subfilterBar;
  if (select == nullptr || bar == nullptr) return;
  // Refilling the box below emits change signals. While the flag is set onSubfilterSelected()
  // returns at once, so a refill cannot switch the filter; the destructor clears the flag on every
  // way out.
  struct changing {
    bool& flag;
    explicit changing(bool& f) : flag(f) { flag = true; }
    ~changing() { flag = false; }
  } guard(navigation.subfilterChanging);
  std::optional<rules::FilterRef> ref;
  if (ruleSet) ref = ruleSet->ResolveFilterKey(navigation.active);
  if (ref && !ref->group.Subfilters.empty()) {
    const subfilterChoiceList choices = subfilterChoices(ref->group);
    QStringList labels;
    // Index 0 stays when the active key resolves to a filter without a subfilter. If the third
    // label's key is the active one, selected becomes 2.
    int selected = 0;
    for (size_t i = 0; i < choices.labels.size(); ++i) {
      labels.push_back(QString::fromStdString(choices.labels[i]));
      if (ref->subfilter && choices.keys.at(choices.labels[i]) == navigation.active) selected = static_cast<int>(i);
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

// Maps the label back to a key through the same subfilterChoices() that filled the box. An unknown
// label or the key already active ends here, before the search or the selection is touched.
void desktop::onSubfilterSelected(const QString& chosen) {
  const std::string label = chosen.toStdString();
  if (navigation.subfilterChanging || !ruleSet) return;
  auto ref = ruleSet->ResolveFilterKey(navigation.active);
  if (!ref) return;
  const subfilterChoiceList choices = subfilterChoices(ref->group);
  auto it = choices.keys.find(label);
  if (it == choices.keys.end() || it->second == navigation.active) return;
  const std::string key = it->second;
  // erase() returns how many keys it removed, so the list is refreshed only if this filter was
  // collapsed.
  if (navigation.collapsedFilter.erase(ref->group.Key)) refreshNav();
  resetSearchForNavigation();
  selectGroup(key);
  // Runs last, once the search text is reset and the new key selected.
  reloadItems();
}

void desktop::resetSearchForNavigation() {
  // A checked sticky box keeps the search text across a change of filter.
  if (news.stickySearch && news.stickySearch->isChecked()) return;
  if (news.search && !news.search->text().trimmed().isEmpty()) news.search->setText(QString());
}

}  // namespace tarvo::gui
