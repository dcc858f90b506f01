// The sidebar's and the news area's pop-up menus. Each is built afresh from
// the state of the moment it opens, shown with popup() (never exec(): its
// nested loop would run queued callbacks, a rebuild included) and deleted
// when it closes.
#include "gui/dialogs/menus.hpp"

#include <QAction>
#include <QMenu>
#include <QPoint>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

namespace {

// A menu over the window (parentless while there is none), deleted on close.
QMenu* newMenu(desktop& d, const QString& title) {
  auto* menu = new QMenu(d.window.data());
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

void appendSourcesMenuItems(desktop& d, QMenu* menu, const std::string& folder, std::function<void()> completion) {
  const std::string path = config::NormalizeFolder(folder);
  // The dialogs get a callback they may always call.
  std::function<void()> done = [completion = std::move(completion)] {
    if (completion) completion();
  };
  addItem(menu, "Upravljaj izvorima...", [&d] { d.showSourcesManager(); });
  addItem(menu, "Novi izvor...", [&d, path, done] { d.showAddSingleSourceToFolder(path, done); });
  addItem(menu, "Dodaj izvore...", [&d, path, done] { d.showAddSourcesToFolder(path, done); });
  addItem(menu, "Uvezi OPML...", [&d, path, done] { d.showImportOPMLToFolder(path, done); });
  addItem(menu, "Izvezi OPML...", [&d] { d.exportOPML(); });
  addItem(menu, "Ponovo učitaj izvore", [&d, done] {
    const Status reloaded = d.reloadSourcesChecked();
    d.reloadItems();
    // Asked for by the user: an unreadable file gets its dialog too, and the
    // sidebar keeps the tree it had.
    if (!reloaded) {
      d.showError(gui::tr("Greška u izvorima"), reloaded.error());
      d.holdStatusLine();
    }
    done();
  });
  menu->addSeparator();
  addItem(menu, "Svi izvori", [&d] {
    d.sourceTree.activeFeed = 0;
    d.sourceTree.activeFolder.clear();
    d.resetSearchForNavigation();
    d.selectSource();
    d.reloadItems();
  });
}

QMenu* desktop::groupMenu() {
  // Edit, reapply and delete need a filter: all news and read later have none.
  std::optional<rules::FilterRef> ref;
  if (ruleSet && navigation.active != "__saved__") ref = ruleSet->ResolveFilterKey(navigation.active);
  const bool onFilter = ref.has_value();
  // A subfilter is recomputed with its whole group.
  const std::string groupKey = onFilter ? ref->group.Key : std::string();
  const bool onSubfilter = onFilter && ref->subfilter.has_value();

  QMenu* menu = newMenu(*this, gui::tr("Filteri"));
  addItem(menu, "Novi filter", [this] { showNewGroup(); });
  addItem(menu, "Izmeni filter", [this] { showEditGroup(); }, onFilter);
  addItem(menu, "Ponovo primeni filter", [this, groupKey] { refilterGroup(groupKey); }, onFilter);
  addItem(menu, onSubfilter ? "Obriši podfilter" : "Obriši filter", [this] { confirmDeleteGroup(); }, onFilter);
  menu->addSeparator();
  addItem(menu, "Ponovo učitaj filtere", [this] { reloadAll(); });
  return menu;
}

QMenu* desktop::sourcesMenuForFolder(const std::string& folder, std::function<void()> completion) {
  QMenu* menu = newMenu(*this, gui::tr("Izvori"));
  appendSourcesMenuItems(*this, menu, folder, std::move(completion));
  return menu;
}

QMenu* desktop::sourcesMenuWithCallback(std::function<void()> completion) {
  return sourcesMenuForFolder("", std::move(completion));
}

QMenu* desktop::sourcesMenu() { return sourcesMenuWithCallback(nullptr); }

QMenu* desktop::sourceMenuWithCallback(std::function<void()> completion, const config::Source& source) {
  QMenu* menu = newMenu(*this, QString::fromStdString(source.Name));
  // The source as it is now: a later reload does not change what the menu acts on.
  addItem(menu, "Osveži ovaj izvor", [this, source] { refreshSource(source); });
  addItem(menu, "Označi sve kao pročitano", [this, source] { markSourceRead(source); });
  menu->addSeparator();
  appendSourcesMenuItems(*this, menu, source.Folder, std::move(completion));
  return menu;
}

QMenu* desktop::sourceMenu(const config::Source& source) { return sourceMenuWithCallback(nullptr, source); }

QMenu* desktop::newsMenuForItem(int64_t) {
  QMenu* menu = newMenu(*this, gui::tr("Vesti"));
  addItem(menu, "Osveži feedove", [this] { fetchFeeds(); });
  addItem(menu, "Ponovo učitaj filtere", [this] { reloadAll(); });
  addItem(menu, "Izvezi kao RSS...", [this] { exportRSS(); });
  menu->addSeparator();
  addItem(menu, "Podešavanja...", [this] { showSettings(); });
  return menu;
}

QMenu* desktop::newsMenu(int64_t itemID) { return newsMenuForItem(itemID); }

void desktop::showContextMenu(QMenu* menu, const QPoint& globalPos) {
  if (menu == nullptr) return;
  if (!window) {
    delete menu;  // nowhere to show it
    return;
  }
  if (menu->parentWidget() != window.data()) menu->setParent(window.data(), menu->windowFlags());
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(globalPos);
}

}  // namespace tarvo::gui
