/*
 * Builds the sidebar's filter and source rows, binds them to the navigation and the source tree,
 * and turns taps, drags and wheel steps into changes of the selection, the sources document or the
 * scroll offset. Rows are reused: a binder compares the row's version, then its look, and rewrites
 * widgets and handlers when something differs. It also keeps a map from key or node ID to the row
 * showing it, which the highlight code walks. A drag goes from the row's position callbacks to the
 * window's drag state; its drop moves the source in the document and then reloads the items.
 */
#include "gui/window/sidebar_rows.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/filters/nav_model.hpp"
#include "gui/app/sources/source_document.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/news/news_card.hpp"
#include "gui/window/sources/site_icons.hpp"

namespace tarvo::gui {

namespace {

constexpr int kBadgeCellWidth = 30;
constexpr int kBadgeHeight = 18;

// The count's font: bold at the theme's "helperText" size.
QFont badgeFont(const std::shared_ptr<const ThemeLookup>& theme) {
  QFont f = theme->Font(TextStyle{true, false, false});
  if (const float size = theme->Size("helperText"); size > 0) f.setPointSizeF(size);
  return f;
}

// The badge cell: 30 wide, wider only for a count whose digits would not fit
// in it (five and more), so that no digit is cut off.
int badgeCellWidth(const QWidget* row, int64_t count) {
  // Counts up to 9999 need no measuring. A text 41.3 wide gives a cell of 42 + 10 = 52, which
  // leaves 5 px on either side of the centred number.
  if (count < 10000) return kBadgeCellWidth;
  const QFontMetricsF fm(badgeFont(themeOf(row)));
  return std::max(kBadgeCellWidth, static_cast<int>(std::ceil(fm.horizontalAdvance(QString::number(count)))) + 10);
}

const char* colourName(sourceLabelColour c) {
  switch (c) {
    case sourceLabelColour::primary:
      return "primaryOnSelection";  // the selected row: on the selection tint
    case sourceLabelColour::error:
      return "error";
    case sourceLabelColour::foreground:
      break;
  }
  return "foreground";
}

}  // namespace

// The icon side plus 4 takes part too: with text 20 high and icons of 16, max(20, 18, 20) + 2
// gives 22. The font is read at the time of the call, so a stored height goes stale when the theme
// changes.
int sidebarRowHeight() {
  const QFontMetricsF fm(currentTheme()->Font(TextStyle{true, false, false}));
  const int text = static_cast<int>(std::ceil(fm.height()));
  return std::max({text, kBadgeHeight, kSidebarIconSide + 4}) + 2;
}

// --- unreadBadge ------------------------------------------------------------

unreadBadge::unreadBadge(int64_t count, QWidget* parent) : QWidget(parent), count_(count) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void unreadBadge::setCount(int64_t count) {
  if (count == count_) return;
  count_ = count;
  update();  // it fills its fixed cell: no layout depends on its width
}

QSize unreadBadge::minimumSizeHint() const { return {unreadBadgeWidth(count_), kBadgeHeight}; }

// The brush fills the rectangle while the pen is off; the pen is set afterwards for the number. A
// radius of 9 is half the cell's height of 18, so the short sides become half circles.
void unreadBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(themeColor(this, "primary"));
  p.drawRoundedRect(QRectF(rect()), 9, 9);
  p.setFont(badgeFont(themeOf(this)));
  p.setPen(themeColor(this, "foregroundOnPrimary"));
  p.drawText(rect(), Qt::AlignCenter, QString::number(count_));
}

// --- sourceRow --------------------------------------------------------------

sourceRow::sourceRow(QWidget* parent) : sidebarRow(parent) {
  dropBackground = addBackground("inputBackground");
  dropBackground->strokeName = "primary";
  dropBackground->strokeWidth = 2;
  folderIcon = newSidebarMark("folder");
  sourceIcon = newSidebarMark("document");
  disabledIcon = newSidebarMark("visibilityOff");
  errorIcon = newSidebarMark("error");
  trailing = new QWidget;
  trailing->setFixedSize(kBadgeCellWidth, kBadgeHeight);
  trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The marks between the expander and the label, the badge cell after it.
  int at = 2;
  for (QWidget* w : {folderIcon, sourceIcon, disabledIcon, errorIcon}) box()->insertWidget(at++, w);
  box()->addWidget(trailing);
}

void sourceRow::setDropHighlight(bool on) {
  if (highlighted == on) return;
  highlighted = on;
  dropBackground->setVisible(on);
}

// The cell is resized before the count is looked at, so a row going from 123456 to 0 gets its 30
// px back. The hidden badge stays a child of the cell and is found there again, while the badge
// field is null as long as nothing is shown.
void sourceRow::setBadge(int64_t count) {
  auto* shown = trailing->findChild<unreadBadge*>(QString(), Qt::FindDirectChildrenOnly);
  const int width = badgeCellWidth(this, count);
  if (trailing->minimumWidth() != width) trailing->setFixedWidth(width);
  if (count <= 0) {
    if (shown != nullptr) shown->hide();
    badge = nullptr;
    return;
  }
  if (shown == nullptr) shown = new unreadBadge(count, trailing);
  shown->setGeometry(0, 0, width, kBadgeHeight);
  shown->setCount(count);
  shown->show();
  badge = shown;
}

void sourceRow::dragMoved(QMouseEvent* event) {
  lastPos = windowPosition(this, event);
  if (onDrag) onDrag(lastPos);
}

// The end callback runs before the drop, so the highlights are gone when the drop starts its work.
// The row's fields are read before the callbacks run, and the row is not touched after them.
void sourceRow::dragEnded() {
  const QPoint at = lastPos;
  lastPos = QPoint();
  // Copies: a drop reloads the tree, which may re-bind this very row.
  tapFn end = onDragEnd;
  positionFn drop = onDrop;
  if (end) end();
  if (drop) drop(at);
}

// --- Filter rows ------------------------------------------------------------

filterRow* newFilterRow(desktopWindow& w) {
  desktop& d = w.d;
  auto* row = new filterRow;
  row->label->setFrozen([&w, &d] { return w.sidebarState.sidebarDragging; });
  row->setFocusPolicy(Qt::NoFocus);
  return row;
}

// Two checks spare work: an equal key and version returns before the look is computed, and a new
// version with an equal look just registers the row again. Otherwise the whole row is rewritten,
// since it may have shown another filter before.
void updateFilterRow(desktopWindow& w, filterRow* row, const navItem& item) {
  desktop& d = w.d;
  if (row == nullptr) return;
  const navigationState& nav = d.navigation;
  auto& rows = w.filters.ui.filterRowWidgets;
  if (row->bound && row->key == item.key && row->version == nav.groupRowVersion) return;
  row->version = nav.groupRowVersion;
  filterRowLook look = filterRowLookFor(d, item);
  // The same filter showing the same: the widgets and the actions (which
  // depend on the key alone) stand as they are.
  if (row->bound && row->key == item.key && row->look == look) {
    rows[item.key] = row;
    return;
  }
  // Another row may have taken over the old key in the meantime, so the entry is erased only while
  // it still points at this row.
  if (row->bound && !row->key.empty()) {
    auto old = rows.find(row->key);
    if (old != rows.end() && old->second == row) rows.erase(old);
  }
  row->key = item.key;
  row->bound = true;
  rows[item.key] = row;

  row->indent->setFixedSize(look.indent, 1);
  // Cleared first: a row reused for a filter without an expander must not keep the toggle of the
  // group it showed before.
  row->expander->onTap = nullptr;
  row->expander->setVisible(look.expander != navExpander::none);
  if (look.expander != navExpander::none) {
    row->expanderIcon->setIcon(
        currentTheme()->Icon(look.expander == navExpander::collapsed ? "menuExpand" : "arrowDropDown"));
    const std::string key = item.key;
    // The captures are copied out first: the toggle re-binds this row.
    row->expander->onTap = [&w, &d, key] {
      const std::string k = key;
      d.toggleFilterGroup(k);
    };
  }
  // A selected label sits on the selection tint: primary made readable there.
  row->label->SetContent(look.text, look.bold, look.primary ? "primaryOnSelection" : "foreground");
  row->setSelected(look.selected);
  row->look = std::move(look);

  const std::string key = item.key;
  row->onTap = [&w, &d, key] {
    w.news.resetSearchForNavigation();
    d.selectGroup(key);
  };
  row->onSecondary = [&w, &d, key](const pointerEvent& e) {
    w.news.resetSearchForNavigation();
    d.selectGroup(key);
    w.dialogs->showContextMenu(w.dialogs->groupMenu(), e.global);
  };
}

// --- Source rows ------------------------------------------------------------

sourceRow* newSourceRow(desktopWindow& w) {
  desktop& d = w.d;
  auto* row = new sourceRow;
  row->label->setFrozen([&w, &d] { return w.sidebarState.sidebarDragging; });
  row->setFocusPolicy(Qt::NoFocus);
  row->setBadge(0);
  return row;
}

void setSourceRowIcon(sourceRow* row, const QIcon& icon) {
  if (row == nullptr) return;
  row->sourceIcon->setIcon(icon);
  row->sourceIcon->show();
}

// The count is stored in the look as well, so the next binding compares with what is on screen.
// Negative counts become 0 and hide the badge; a row without a look is left alone.
void setSourceRowBadge(sourceRow* row, int64_t count) {
  if (row == nullptr || !row->look) return;
  row->look->badge = std::max<int64_t>(0, count);
  row->setBadge(row->look->badge);
}

namespace {

// The pointer leads into sourceTree.sources and holds until that vector changes, so it has to be
// used at once. Null when no source has the ID.
const config::Source* listedSource(const desktop& d, int64_t id) {
  for (const config::Source& s : d.sourceTree.sources) {
    if (s.ID == id) return &s;
  }
  return nullptr;
}

void clearHighlights(desktopWindow& w) {
  for (auto& [id, row] : w.sources.ui.sourceRowWidgets) {
    if (row) row->setDropHighlight(false);
  }
}

}  // namespace

// Binds in the same two stages as updateFilterRow, with the site-icon version as one more thing to
// compare. An ID that is not in the tree leaves the widgets and handlers as they were.
void updateSourceRow(desktopWindow& w, sourceRow* row, const std::string& uid, int depth) {
  desktop& d = w.d;
  if (row == nullptr) return;
  const sourceTreeState& tree = d.sourceTree;
  auto& rows = w.sources.ui.sourceRowWidgets;
  if (row->bound && row->uid == uid && row->sourceVersion == w.sources.state.sourceRowVersion) return;
  row->sourceVersion = w.sources.state.sourceRowVersion;
  auto node = tree.sourceNodes.find(uid);
  if (node == tree.sourceNodes.end()) return;
  std::optional<sourceRowLook> found = sourceRowLookFor(d, sourceListEntry{uid, depth});
  const uint64_t iconVersion = d.faviconVersion.load();
  // Bound to the same node and showing the same: the widgets and the
  // actions (which depend on the node ID alone) stand as they are.
  if (row->bound && row->uid == uid && found && row->look == found && row->iconVersion == iconVersion) {
    rows[uid] = row;
    return;
  }
  if (row->bound && !row->uid.empty()) {
    auto old = rows.find(row->uid);
    if (old != rows.end() && old->second == row) rows.erase(old);
  }
  row->bound = true;
  rows[uid] = row;
  row->uid = uid;
  row->folder = node->second.folder;
  row->feedID = node->second.feedID;
  row->isFolder = node->second.isFolder;
  row->depth = depth;

  row->look = found;
  row->iconVersion = iconVersion;
  if (!found) return;
  const sourceRowLook& look = *found;
  row->indent->setFixedSize(look.indent, 1);
  // Each part is shown or hidden once, to its final state: a hide and a
  // show again would lay the row out anew for nothing.
  row->expander->onTap = nullptr;
  row->expander->onSecondary = nullptr;
  if (look.expander) {
    row->expanderIcon->setIcon(currentTheme()->Icon(look.expanderCollapsed ? "menuExpand" : "arrowDropDown"));
    row->expander->onTap = [&w, &d, uid] {
      d.toggleFolder(uid);
      w.sources.rebuildSourceRows();  // re-binds this row: nothing captured is read after it
    };
  }
  row->expander->setVisible(look.expander);
  switch (look.icon) {
    case sourceRowIcon::list:
      row->sourceIcon->setIcon(currentTheme()->Icon("list"));
      break;
    case sourceRowIcon::folder:
      break;
    case sourceRowIcon::source:
      row->sourceIcon->setIcon(faviconFallback(d, row->feedID));
      break;
  }
  row->folderIcon->setVisible(look.icon == sourceRowIcon::folder);
  row->sourceIcon->setVisible(look.icon != sourceRowIcon::folder);
  row->disabledIcon->setVisible(look.disabledMark);
  row->errorIcon->setVisible(look.errorMark);
  row->label->SetContent(QString::fromStdString(look.label), look.bold, colourName(look.colour));
  row->setSelected(look.selected);
  row->setBadge(look.badge);

  // Copied out of the row for the handlers: a selection can re-bind the row, and its fields then
  // describe another node.
  const std::string folder = row->folder;
  const int64_t feedID = row->feedID;
  const bool isFolder = row->isFolder;
  row->onTap = [&w, &d, uid, folder, feedID, isFolder] {
    d.setSourceSelection(uid, folder, feedID, isFolder);
    if (isFolder) d.unfoldFolder(uid);
    w.news.resetSearchForNavigation();
    d.selectSource();
  };
  // The menu depends on the node: a folder gets the folder menu, a source still in the list its
  // own, and the rest, such as a node with feed ID 0, the general one. Unlike a tap, this does not
  // unfold a folder.
  row->onSecondary = [&w, &d, uid, folder, feedID, isFolder](const pointerEvent& e) {
    d.setSourceSelection(uid, folder, feedID, isFolder);
    w.news.resetSearchForNavigation();
    d.selectSource();
    QMenu* menu = nullptr;
    if (isFolder) {
      menu = w.dialogs->folderTreeMenu(folder, [&w] {
        reloadSources(w.d, [&w] { w.reloadItems(); });
      });
    } else if (const config::Source* s = feedID != 0 ? listedSource(d, feedID) : nullptr) {
      menu = w.dialogs->sourceMenu(*s);
    } else {
      menu = w.dialogs->sourcesMenu();
    }
    w.dialogs->showContextMenu(menu, e.global);
  };

  // Cleared before the early return, so a row reused for a folder does not keep the drag handlers
  // of the source it showed before.
  row->onDrag = nullptr;
  row->onDragEnd = nullptr;
  row->onDrop = nullptr;
  if (node->second.feedID == 0 || node->second.isFolder) return;
  // Runs on each move; the window's state decides whether the drag goes on or a new one begins.
  // One pass over the rows lights the target and unlights the rest, or unlights them all when
  // there is no target.
  row->onDrag = [&w, &d, feedID](QPoint at) {
    w.sources.beginSourceDrag(feedID);
    const std::optional<sourceDropTarget> target = sourceFolderTargetAtPosition(w, at);
    for (auto& [id, r] : w.sources.ui.sourceRowWidgets) {
      if (r) r->setDropHighlight(target && id == target->uid);
    }
  };
  row->onDragEnd = [&w, &d] { clearHighlights(w); };
  row->onDrop = [&w, &d](QPoint at) {
    // The destructor ends the drag on each way out, the early returns included. Since that resets
    // the dragged feed ID, the ID is copied below before it can run.
    struct finish {
      desktopWindow& w;
      ~finish() { w.sources.finishSourceDrag(); }
    } finishOnExit{w};
    if (w.sources.sourceMutationBlocked()) return;
    const int64_t dragged = w.sources.state.sourceDragFeedID;
    const std::optional<sourceDropTarget> target = sourceFolderTargetAtPosition(w, at);
    if (dragged == 0 || !target) return;
    clearHighlights(w);
    // The read, the move and the save on the sources-document worker.
    changeSourceDocument(w.d,
        [dragged, folder = target->folder](config::Document& doc) {
          return moveSourceInDocument(doc, dragged, folder);
        },
        [&w, &d](const Status& st) {
          if (!st) {
            w.showError(gui::tr("Greška pri čuvanju izvora"), st.error());
            return;
          }
          w.reloadItems();
        });
  };
}

// --- Wheel ------------------------------------------------------------------

void scrollSidebarList(recycledList* list, const QWheelEvent& event) {
  if (list == nullptr) return;
  int delta = event.pixelDelta().y();
  // The product is formed before the division: an angle of -120 with 3 lines and a step of 20
  // gives -60, and a small turn of 15 still gives 7, where 15 / 120 first would give 0.
  if (delta == 0 && event.angleDelta().y() != 0) {
    // As Qt's lists turn a notch (120) into lines of one single step each.
    delta = event.angleDelta().y() * QApplication::wheelScrollLines() * list->verticalScrollBar()->singleStep() / 120;
  }
  if (delta == 0) return;
  // A negative delta scrolls down: offset 100 and delta -60 give 160.
  list->setScrollOffset(list->scrollOffset() - delta);
}

}  // namespace tarvo::gui
