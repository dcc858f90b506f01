// The sidebar's and the news area's pop-up menus. Each is built afresh from
// the state of the moment it opens, shown with popup() (never exec(): its
// nested loop would run queued callbacks, a rebuild included) and deleted
// when it closes.
#include <QAction>
#include <QMenu>
#include <QPoint>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

namespace {

// A menu over the window (parentless while there is none), deleted on close.
QMenu* newMenu(QWidget* window, const QString& title) {
  auto* menu = new QMenu(window);
  menu->setTitle(title);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  return menu;
}

void addItem(QMenu* menu, std::string_view key, std::function<void()> action, bool enabled = true) {
  QAction* a = menu->addAction(gui::tr(key));
  a->setEnabled(enabled);
  QObject::connect(a, &QAction::triggered, menu, [action = std::move(action)] { action(); });
}

}  // namespace

void windowDialogs::appendSourcesMenuItems(QMenu* menu, const std::string& folder, std::function<void()> completion) {
  const std::string path = config::NormalizeFolder(folder);
  // The dialogs get a callback they may always call.
  std::function<void()> done = [completion = std::move(completion)] {
    if (completion) completion();
  };
  addItem(menu, "Upravljaj izvorima...", [this] { showSourcesManager(); });
  addItem(menu, "Novi izvor...", [this, path, done] { showAddSingleSourceToFolder(path, done); });
  addItem(menu, "Dodaj izvore...", [this, path, done] { showAddSourcesToFolder(path, done); });
  addItem(menu, "Uvezi OPML...", [this, path, done] { showImportOPMLToFolder(path, done); });
  addItem(menu, "Izvezi OPML...", [this] { exportOPML(); });
  addItem(menu, "Ponovo učitaj izvore", [this, done] {
    const Status reloaded = reloadSourcesChecked(w.d);
    w.reloadItems();
    // Asked for by the user: an unreadable file gets its dialog too, and the
    // sidebar keeps the tree it had.
    if (!reloaded) {
      w.showError(gui::tr("Greška u izvorima"), reloaded.error());
      w.refresh.holdStatusLine();
    }
    done();
  });
  menu->addSeparator();
  addItem(menu, "Svi izvori", [this] {
    d.clearSourceSelection();
    w.news.resetSearchForNavigation();
    d.selectSource();
  });
}

QMenu* windowDialogs::groupMenu() {
  // Edit, reapply and delete need a filter: all news and read later have none.
  std::optional<rules::FilterRef> ref;
  if (d.ruleSet && d.navigation.active != "__saved__") ref = d.ruleSet->ResolveFilterKey(d.navigation.active);
  const bool onFilter = ref.has_value();
  // A subfilter is recomputed with its whole group.
  const std::string groupKey = onFilter ? ref->group.Key : std::string();
  const bool onSubfilter = onFilter && ref->subfilter.has_value();

  QMenu* menu = newMenu(w.window.data(), gui::tr("Filteri"));
  addItem(menu, "Novi filter", [this] { showNewGroup(); });
  addItem(menu, "Izmeni filter", [this] { showEditGroup(); }, onFilter);
  addItem(menu, "Ponovo primeni filter", [this, groupKey] { d.refilterGroup(groupKey); }, onFilter);
  addItem(menu, onSubfilter ? "Obriši podfilter" : "Obriši filter", [this] { confirmDeleteGroup(); }, onFilter);
  menu->addSeparator();
  addItem(menu, "Ponovo učitaj filtere", [this] { d.reloadAll(); });
  return menu;
}

QMenu* windowDialogs::sourcesMenuForFolder(const std::string& folder, std::function<void()> completion) {
  QMenu* menu = newMenu(w.window.data(), gui::tr("Izvori"));
  appendSourcesMenuItems(menu, folder, std::move(completion));
  return menu;
}

QMenu* windowDialogs::sourcesMenuWithCallback(std::function<void()> completion) {
  return sourcesMenuForFolder("", std::move(completion));
}

QMenu* windowDialogs::sourcesMenu() { return sourcesMenuWithCallback(nullptr); }

QMenu* windowDialogs::sourceMenuWithCallback(std::function<void()> completion, const config::Source& source) {
  QMenu* menu = newMenu(w.window.data(), QString::fromStdString(source.Name));
  // The source as it is now: a later reload does not change what the menu acts on.
  addItem(menu, "Osveži ovaj izvor", [this, source] { d.refreshSource(source); });
  addItem(menu, "Označi sve kao pročitano", [this, source] { markFeedsRead(w.d, {source.ID}); });
  menu->addSeparator();
  appendSourcesMenuItems(menu, source.Folder, std::move(completion));
  return menu;
}

QMenu* windowDialogs::sourceMenu(const config::Source& source) { return sourceMenuWithCallback(nullptr, source); }

QMenu* windowDialogs::newsMenuForItem(int64_t) {
  QMenu* menu = newMenu(w.window.data(), gui::tr("Vesti"));
  addItem(menu, "Osveži feedove", [this] { d.fetchFeeds(); });
  addItem(menu, "Ponovo učitaj filtere", [this] { d.reloadAll(); });
  addItem(menu, "Izvezi kao RSS...", [this] { exportRSS(); });
  menu->addSeparator();
  addItem(menu, "Podešavanja...", [this] { showSettings(); });
  return menu;
}

QMenu* windowDialogs::newsMenu(int64_t itemID) { return newsMenuForItem(itemID); }

void windowDialogs::showContextMenu(QMenu* menu, const QPoint& globalPos) {
  if (menu == nullptr) return;
  if (!w.window) {
    delete menu;  // nowhere to show it
    return;
  }
  if (menu->parentWidget() != w.window.data()) menu->setParent(w.window.data(), menu->windowFlags());
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(globalPos);
}

}  // namespace tarvo::gui
