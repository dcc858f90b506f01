// Save of the filter editor.
#include "filterstore/store.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/filters/filter_edit.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"

namespace tarvo::gui {

bool desktop::saveGroup(const groupEditorInput& input, const std::string& oldKey) {
  const QString invalid = gui::tr("Neispravan filter");
  auto group = groupFromEditor(input);
  if (!group) {
    view->showError(invalid, group.error());
    return false;
  }
  const std::string remembered = navigation.active;

  // filterMu from the clone to the start of the recomputation; released on
  // every way out.
  std::unique_lock lock(filterMu);
  std::shared_ptr<rules::Rules> clone = ruleSet ? rules::Clone(ruleSet) : std::make_shared<rules::Rules>();
  auto stored = oldKey.empty() ? clone->Add(*group) : clone->Update(oldKey, *group);
  if (!stored) {
    lock.unlock();
    view->showError(invalid, stored.error());
    return false;
  }
  // The key names the filter's file: one the folder cannot hold is refused
  // here, in the interface's words, before any file is touched.
  if (const std::size_t most = filterstore::MaxKeyBytes(filtersDir); stored->Key.size() > most) {
    lock.unlock();
    view->showError(invalid, Error(gui::trf("ključ filtera je predugačak za ime fajla (%d znakova, najviše %d); "
                                            "skratite naziv ili ključ",
                                            stored->Key.size(), most)
                                       .toStdString()));
    return false;
  }
  if (!oldKey.empty() && oldKey != stored->Key) {
    if (auto st = renameFilterFile(oldKey, *stored); !st) {
      lock.unlock();
      view->showError(gui::tr("Greška pri čuvanju"), st.error());
      return false;
    }
    // Waits for filterMu, so it sees the new rules, where the old key is gone.
    background([this, oldKey] {
      // Left over rows are removed by the next clean-up of keys without a filter.
      if (auto st = deleteUnusedFilterMemberships(shutdownContext(), oldKey, true); !st) {
        logError("Failed to delete the memberships of a renamed filter", st.error());
      }
    });
  } else if (auto st = saveFilterFile(*stored); !st) {
    lock.unlock();
    view->showError(gui::tr("Greška pri čuvanju"), st.error());
    return false;
  }
  ruleSet = clone;
  nextGeneration(filterGeneration);

  navigation.active = activeKeyAfterSave(remembered, oldKey, *stored);
  refreshNav();
  selectKey(navigation.active);  // reloads the list
  refilterGroup(stored->Key);
  return true;
}

}  // namespace tarvo::gui
