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
#include "gui/window/desktop_window.hpp"

namespace tarvo::gui {

// Call it again whenever d.navigation.active changes: the enabled state is computed from that key
// here and not kept up to date by itself.
void desktopWindow::updateGroupButtons() {
  if (!navigationUI.editButton || !navigationUI.deleteButton) return;
  const bool enabled = groupButtonsEnabled(d.navigation.active);
  navigationUI.editButton->setEnabled(enabled);
  navigationUI.deleteButton->setEnabled(enabled);
}

void desktopWindow::rebuildGroupRows() {
  // The rows are invalidated even without a list widget; with one, this comes before rebind() so
  // that the list binds after the invalidation.
  d.invalidateFilterRows();
  if (navigationUI.groupList) navigationUI.groupList->rebind();
}

void desktopWindow::refreshSubfilterSelector() {
  QComboBox* select = navigationUI.subfilterSelect;
  QWidget* bar = navigationUI.subfilterBar;
  if (select == nullptr || bar == nullptr) return;
  struct changing {
    bool& flag;
    // Takes the flag by reference, so the window's own state is set for as long as the guard
    // lives, up to the end of the method.
    explicit changing(bool& f) : flag(f) { flag = true; }
    ~changing() { flag = false; }
  } guard(sidebarState.subfilterChanging);
  std::optional<rules::FilterRef> ref;
  if (d.ruleSet) ref = d.ruleSet->ResolveFilterKey(d.navigation.active);
  // A key that resolves to nothing, a missing rule set and a filter without subfilters all take
  // the else branch: the box is emptied and its bar hidden.
  if (ref && !ref->group.Subfilters.empty()) {
    const subfilterChoiceList choices = subfilterChoices(ref->group);
    QStringList labels;
    int selected = 0;
    for (size_t i = 0; i < choices.labels.size(); ++i) {
      labels.push_back(QString::fromStdString(choices.labels[i]));
      // at() throws for a label without a key, so subfilterChoices() must give each label an entry
      // in keys.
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

void desktopWindow::onSubfilterSelected(const QString& chosen) {
  const std::string label = chosen.toStdString();
  // The flag is set while refreshSubfilterSelector() refills the box; a signal arriving then is no
  // choice of the user.
  if (sidebarState.subfilterChanging || !d.ruleSet) return;
  auto ref = d.ruleSet->ResolveFilterKey(d.navigation.active);
  if (!ref) return;
  const subfilterChoiceList choices = subfilterChoices(ref->group);
  auto it = choices.keys.find(label);
  if (it == choices.keys.end() || it->second == d.navigation.active) return;
  const std::string key = it->second;
  if (d.unfoldFilter(ref->group.Key)) d.refreshNav();
  // Cleared before selectGroup(), so the new filter is not entered with the old search text unless
  // the sticky box is checked.
  resetSearchForNavigation();
  d.selectGroup(key);
}

void desktopWindow::resetSearchForNavigation() {
  if (newsUI.stickySearch && newsUI.stickySearch->isChecked()) return;
  // Text of spaces alone counts as empty and is left as it is.
  if (newsUI.search && !newsUI.search->text().trimmed().isEmpty()) newsUI.search->setText(QString());
}

}  // namespace tarvo::gui
