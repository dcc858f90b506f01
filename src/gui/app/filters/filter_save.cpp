// Save of the filter editor.
#include <optional>

#include "filterstore/store.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/filters/filter_edit.hpp"
#include "gui/app/filters/refilter.hpp"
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

  std::optional<rules::Group> stored;
  auto installed = installRuleChange(*this, [&](rules::Rules& clone) -> std::optional<ruleChangeFailure> {
    auto saved = oldKey.empty() ? clone.Add(*group) : clone.Update(oldKey, *group);
    if (!saved) return ruleChangeFailure{"Neispravan filter", saved.error(), {}};
    // The key names the filter's file: one the folder cannot hold is refused
    // here, in the interface's words, before any file is touched.
    if (const std::size_t most = filterstore::MaxKeyBytes(filtersDir); saved->Key.size() > most) {
      auto describe = [bytes = saved->Key.size(), most] {
        return Error(gui::trf("ključ filtera je predugačak za ime fajla (%d znakova, najviše %d); "
                              "skratite naziv ili ključ",
                              bytes, most)
                         .toStdString());
      };
      return ruleChangeFailure{"Neispravan filter", Error(""), describe};
    }
    if (!oldKey.empty() && oldKey != saved->Key) {
      if (auto st = renameFilterFile(oldKey, *saved); !st) {
        return ruleChangeFailure{"Greška pri čuvanju", st.error(), {}};
      }
      // Waits for filterMu, so it sees the new rules, where the old key is gone.
      background([this, oldKey] {
        // Left over rows are removed by the next clean-up of keys without a filter.
        if (auto st = deleteUnusedFilterMemberships(shutdownContext(), oldKey, true); !st) {
          logError("Failed to delete the memberships of a renamed filter", st.error());
        }
      });
    } else if (auto st = saveFilterFile(*saved); !st) {
      return ruleChangeFailure{"Greška pri čuvanju", st.error(), {}};
    }
    stored = std::move(*saved);
    return std::nullopt;
  });
  if (!installed) return false;

  navigation_.active = activeKeyAfterSave(remembered, oldKey, *stored);
  refreshNav();
  selectKey(navigation.active);  // reloads the list
  refilterGroup(stored->Key);
  return true;
}

}  // namespace tarvo::gui
