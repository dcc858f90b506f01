// The sidebar as a whole: the two recycled lists, the filters header with
// its buttons, the filter section with edit and delete, the sources section
// with its header, the split of filters over sources, folding of the filter
// section and of all folders, and re-cutting the rows' labels.
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/widgets/wrappers.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/layout.hpp"
#include "gui/window/news/news_card.hpp"
#include "gui/window/sidebar_rows.hpp"

namespace tarvo::gui {

namespace {

// Each level adds to the one look in sidebarButton: low is flat, medium a plain button, high bold,
// danger bold with red text.
enum class importance { low, medium, high, danger };

// The button is made without a parent; the layout it is later added to gives it one. It takes no
// focus, so a click leaves the keyboard where it was, and autoDefault is off so that Enter in a
// dialog would not press it.
QPushButton* sidebarButton(const char* icon, const QString& text, importance level) {
  auto* b = new QPushButton(currentTheme()->Icon(icon), literalMnemonic(text));
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::NoFocus);
  if (level == importance::low) b->setFlat(true);
  if (level == importance::high || level == importance::danger) {
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
  }
  if (level == importance::danger) {
    // Red only while enabled: the disabled group keeps the application's
    // dimmed text, so a disabled button looks disabled.
    QPalette p = b->palette();
    // Both groups are set, so the text stays red when the window loses activation.
    for (auto group : {QPalette::Active, QPalette::Inactive}) p.setColor(group, QPalette::ButtonText, themeColor(b, "error"));
    b->setPalette(p);
  }
  return b;
}

// Constructing the layout with `owner` installs it there and hands over ownership, so `owner` must
// not have a layout yet. The zero margins replace the style's own; callers that want an edge wrap
// the widget in padded().
template <typename Layout>
Layout* box(QWidget* owner, int spacing) {
  auto* l = new Layout(owner);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  return l;
}

// The wheel of a list goes to `scroll`, scaled by the "scroll_speed" setting.
void withScrollSpeed(desktop& d, recycledList* list) {
  // The wheel handler holds the list weakly: once the list is gone it passes null instead of a
  // dangling pointer.
  QPointer<recycledList> weak(list);
  // The speed is read from the record through a function, not copied here, so a changed setting
  // needs no new overlay. The record is captured by reference and must outlive the list.
  auto* overlay = new scrollSpeedOverlay(
      [weak](QWheelEvent& e) { scrollSidebarList(weak, e); }, [&d] { return d.settings.scrollSpeed; }, list);
  // As an event filter on the viewport, the overlay sees the wheel before the viewport handles it.
  list->viewport()->installEventFilter(overlay);
}

// Sets the row height itself, replacing one the caller put in the model. Neither the list nor its
// rows take focus, so clicking a row does not pull the keyboard away from another widget.
recycledList* newSidebarList(recycledListModel model) {
  model.rowHeight = [] { return sidebarRowHeight(); };
  auto* list = new recycledList(std::move(model));
  list->setFocusPolicy(Qt::NoFocus);
  list->setRowsNoFocus(true);
  return list;
}

}  // namespace

// Makes both lists without placing them in the tree; navigationSidebar does that later in the
// build. The models copy no entries: length and updateItem read the record each time they are
// called, so the record must change before a list is asked to redraw.
void desktopWindow::buildNavigation() {
  // The entries belong to rows of the list being replaced; they go before the new list can make
  // rows of its own.
  filters.ui.filterRowWidgets.clear();
  recycledListModel filterModel;
  filterModel.length = [this] { return static_cast<int>(d.navigation.nav.size()); };
  filterModel.createItem = [this]() -> QWidget* { return newFilterRow(*this); };
  filterModel.updateItem = [this](QWidget* row, int index) {
    // With 5 entries, 0 to 4 are bound, while -1 or 5 leaves the row as it was. The sign is tested
    // first because the cast would turn -1 into a huge index.
    if (index < 0 || static_cast<size_t>(index) >= d.navigation.nav.size()) return;
    updateFilterRow(*this, qobject_cast<filterRow*>(row), d.navigation.nav[static_cast<size_t>(index)]);
  };
  filters.ui.groupList = newSidebarList(std::move(filterModel));

  sources.ui.sourceRowWidgets.clear();
  recycledListModel sourceModel;
  sourceModel.length = [this] { return static_cast<int>(d.sourceTree.sourceEntries.size()); };
  sourceModel.createItem = [this]() -> QWidget* { return newSourceRow(*this); };
  sourceModel.updateItem = [this](QWidget* row, int index) {
    if (index < 0 || static_cast<size_t>(index) >= d.sourceTree.sourceEntries.size()) return;
    // A reference into the vector: sourceEntries must not be changed while it is in use.
    const sourceListEntry& e = d.sourceTree.sourceEntries[static_cast<size_t>(index)];
    updateSourceRow(*this, qobject_cast<sourceRow*>(row), e.uid, e.depth);
  };
  sources.ui.sourceList = newSidebarList(std::move(sourceModel));
  // Runs after both pointers are stored, so that code it reaches finds the new lists and not the
  // old ones.
  d.refreshNav();
}

QWidget* desktopWindow::navigationSidebar() {
  const int pad = themePadding();
  recycledList* groupList = filters.ui.groupList;
  recycledList* sourceList = sources.ui.sourceList;
  // buildSteps has normally called buildNavigation in its first step. If either list is null, both
  // are made anew, so both local pointers are read again.
  if (groupList == nullptr || sourceList == nullptr) {
    buildNavigation();
    groupList = filters.ui.groupList;
    sourceList = sources.ui.sourceList;
  }

  // The filters header: the section toggle and the title on the left, the
  // collapse, expand and new buttons on the right.
  QPushButton* toggle = sidebarButton("arrowDropDown", QString(), importance::low);
  // The button is also the connection's context, so the handler goes away with the button when a
  // rebuild replaces it. The same holds for the connections below.
  QObject::connect(toggle, &QPushButton::clicked, toggle, [this] { filters.toggleGroups(); });
  // `dialogs` is read at the click, not here, so the sidebar can be built before the port is set.
  auto* filtersTitle = new secondaryRow(gui::tr("Filteri"), nullptr,
                                        [this](const pointerEvent& e) { dialogs->showContextMenu(dialogs->groupMenu(), e.global); });
  QPushButton* collapse = sidebarButton("arrowDropUp", QString(), importance::low);
  QPushButton* expand = sidebarButton("arrowDropDown", QString(), importance::low);
  QPushButton* newGroup = sidebarButton("contentAdd", gui::tr("Novi"), importance::high);
  QObject::connect(collapse, &QPushButton::clicked, collapse, [this] { d.collapseAllFilters(); });
  QObject::connect(expand, &QPushButton::clicked, expand, [this] { d.expandAllFilters(); });
  QObject::connect(newGroup, &QPushButton::clicked, newGroup, [this] { dialogs->showNewGroup(); });
  auto* filtersHeader = new QWidget;
  auto* filtersRow = box<QHBoxLayout>(filtersHeader, pad);
  filtersRow->addWidget(toggle);
  filtersRow->addWidget(filtersTitle);
  filtersRow->addStretch(1);
  for (QPushButton* b : {collapse, expand, newGroup}) filtersRow->addWidget(b);
  // The filters pane gets its widgets here, before its updateGroupButtons and applyGroupsCollapsed
  // are called below.
  filters.ui.groupToggle = toggle;
  filters.ui.groupCollapseButton = collapse;
  filters.ui.groupExpandButton = expand;
  filters.ui.groupNewButton = newGroup;

  // The filter section: the list over edit and delete.
  withScrollSpeed(d, groupList);
  QPushButton* edit = sidebarButton("documentCreate", gui::tr("Izmeni"), importance::medium);
  QPushButton* remove = sidebarButton("delete", gui::tr("Obriši"), importance::danger);
  QObject::connect(edit, &QPushButton::clicked, edit, [this] { dialogs->showEditGroup(); });
  QObject::connect(remove, &QPushButton::clicked, remove, [this] { dialogs->confirmDeleteGroup(); });
  auto* buttons = new QWidget;
  auto* grid = box<QGridLayout>(buttons, pad);
  grid->addWidget(edit, 0, 0);
  grid->addWidget(remove, 0, 1);
  // Equal stretch gives edit and delete half the width each, as long as each half has room for its
  // button.
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  auto* groupBody = new QWidget;
  auto* groupColumn = box<QVBoxLayout>(groupBody, pad);
  // Only the list stretches: spare height goes to it, and the separator and buttons keep theirs.
  groupColumn->addWidget(groupList, 1);
  groupColumn->addWidget(separator());
  groupColumn->addWidget(buttons);
  // The split holds this wrapper, so the wrapper, not groupBody, is what the pane keeps as its
  // section.
  auto* groupSection = new cachedMinSize(groupBody);
  filters.ui.groupSection = groupSection;
  filters.ui.editButton = edit;
  filters.ui.deleteButton = remove;
  // The two buttons are new and carry nothing over from the last build, so their state is set
  // again once the pane has both pointers.
  filters.updateGroupButtons();

  // The sources section: its header over the source list.
  auto* sourcesTitle = new secondaryRow(gui::tr("Izvori"), nullptr,
                                        [this](const pointerEvent& e) { dialogs->showContextMenu(dialogs->sourcesMenu(), e.global); });
  QPushButton* collapseFolders = sidebarButton("arrowDropUp", QString(), importance::low);
  QPushButton* expandFolders = sidebarButton("arrowDropDown", QString(), importance::low);
  QPushButton* newSource = sidebarButton("contentAdd", gui::tr("Novi"), importance::high);
  QObject::connect(collapseFolders, &QPushButton::clicked, collapseFolders, [this] { sources.collapseAllFolders(); });
  QObject::connect(expandFolders, &QPushButton::clicked, expandFolders, [this] { sources.expandAllFolders(); });
  QObject::connect(newSource, &QPushButton::clicked, newSource,
                   [this] { dialogs->showAddSingleSourceToFolder("", nullptr); });
  auto* sourcesHeader = new QWidget;
  auto* sourcesRow = box<QHBoxLayout>(sourcesHeader, pad);
  sourcesRow->addWidget(padded(sourcesTitle, 1));
  sourcesRow->addStretch(1);
  for (QPushButton* b : {collapseFolders, expandFolders, newSource}) sourcesRow->addWidget(b);
  withScrollSpeed(d, sourceList);
  auto* sourcesBody = new QWidget;
  auto* sourcesColumn = box<QVBoxLayout>(sourcesBody, pad);
  sourcesColumn->addWidget(sourcesHeader);
  sourcesColumn->addWidget(sourceList, 1);
  auto* sourcesSection = new cachedMinSize(sourcesBody);

  // The split of filters over sources, at the kept offset.
  if (auto* old = qobject_cast<contentSplitter*>(filters.ui.groupSplit.data())) {
    // The old split still stands, since the window's content is replaced only in the last step of
    // the build. Its offset must be read before groupSplit is pointed at the new split; at the
    // first build there is none and the stored offset is used.
    filters.state.groupSplitOffset = old->offset();
  }
  auto* split = new contentSplitter(groupSection, sourcesSection, filters.state.groupSplitOffset);
  filters.ui.groupSplit = split;

  // The sidebar: the menu background under the header and the split.
  auto* body = new QWidget;
  auto* column = box<QVBoxLayout>(body, pad);
  column->addWidget(filtersHeader);
  column->addWidget(split, 1);
  auto* sidebar = new stackBox;
  themeRect* background = newThemeRect("menuBackground");
  // In Qt a later sibling lies above an earlier one, so the background goes in before the body.
  sidebar->add(background);
  sidebar->add(padded(body, pad));
  // The lists lie inside the background's plain fill.
  QPointer<themeRect> under(background);
  for (recycledList* list : {groupList, sourceList}) {
    // The colour is looked up at each call, so it follows the rectangle's current colour name.
    // With the rectangle gone, the result is an invalid QColor.
    list->setOpaqueBackground([under] { return under ? themeColor(under, under->colorName) : QColor(); });
  }
  // Comes last, when the buttons, section and split of this build are all in filters.ui, so the
  // pane works on the new widgets.
  filters.applyGroupsCollapsed();
  return sidebar;
}

// Works on the existing rows without binding them again. The sidebar split calls it when a drag
// ends, after the new offset is stored, so the labels are cut once for the final width.
void desktopWindow::refreshTruncatedLabels() {
  recutNewsLabels(*this);
  for (auto& [key, row] : filters.ui.filterRowWidgets) {
    // An entry can stay in the map with a null row; it is skipped.
    if (row) row->label->recut();
  }
  for (auto& [uid, row] : sources.ui.sourceRowWidgets) {
    if (row) row->label->recut();
  }
}

}  // namespace tarvo::gui
