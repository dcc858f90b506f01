// The sources manager window: opening, rebuilds, the drag on the list's
// viewport, drops, row menus and the toolbar.
#include "gui/dialogs/sources/sources_manager.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_document.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/widgets/wrappers.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

namespace {

screenRect globalRect(const QWidget* w, const QRect& local) {
  const QPoint topLeft = w->mapToGlobal(local.topLeft());
  return {topLeft.x(), topLeft.y(), local.width(), local.height()};
}

QPushButton* toolButton(QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setAutoDefault(false);
  return b;
}

// A callback that runs `fn` on the manager while its window is open.
std::function<void()> onWindow(const std::shared_ptr<managerState>& st, void (*fn)(sourcesManager&)) {
  return [st, fn] {
    if (!st->closed && st->window) fn(*st->window);
  };
}

void reloadWindow(sourcesManager& m) { m.reloadFromDesktop(); }

void reloadAndRebuild(sourcesManager& m) {
  if (m.reload()) m.rebuild();
}

}  // namespace

void windowDialogs::managerFeedErrorsDone(const std::shared_ptr<managerState>& st) {
  if (st->dragging) {
    st->rebuildPending = true;
    return;
  }
  st->rebuildPending = false;
  if (!st->closed && st->window) st->window->rebuild();
}

void windowDialogs::managerDragEnded(const std::shared_ptr<managerState>& st) {
  st->dragging = false;
  if (!st->rebuildPending) return;
  // The timer's context is the record's hand-off object, so the step runs
  // on the UI thread and never after the record is gone.
  QTimer::singleShot(1, d.uiObject(), [this, st] {
    if (st->closed || d.isShuttingDown() || !w.sources.state.sourcesManagerOpen || st->dragging || !st->rebuildPending) {
      return;
    }
    st->rebuildPending = false;
    if (st->window) st->window->rebuild();
  });
}

sourcesManager::sourcesManager(windowDialogs& dialogs, std::shared_ptr<managerState> state, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), d_(dialogs.d), state_(std::move(state)) {
  state_->window = this;
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  hint_ = hintText(QString(), content);
  column->addWidget(hint_);
  auto* toolbar = new QHBoxLayout;
  add_ = toolButton(content);
  import_ = toolButton(content);
  newFolder_ = toolButton(content);
  edit_ = toolButton(content);
  remove_ = toolButton(content);
  toolbar->addWidget(add_);
  toolbar->addWidget(import_);
  toolbar->addWidget(newFolder_);
  toolbar->addStretch(1);
  toolbar->addWidget(edit_);
  toolbar->addWidget(remove_);
  column->addLayout(toolbar);
  auto* line = new QFrame(content);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  column->addWidget(line);

  list_ = new QListView(content);
  list_->setObjectName(QStringLiteral("sourcesManagerList"));
  list_->setMinimumSize(600, 380);
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setDragEnabled(false);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->viewport()->setAutoFillBackground(false);
  model_ = new managerRowModel(this);
  list_->setModel(model_);
  list_->setItemDelegate(new managerRowDelegate(dialogs_, model_, list_));
  list_->viewport()->installEventFilter(this);
  installScrollSpeed(list_, [d = &d_] { return d->settings.scrollSpeed; });
  column->addWidget(list_, 1);

  auto* outer = new QVBoxLayout(this);
  outer->addWidget(dialogSurface(content), 1);
  auto* buttons = new QDialogButtonBox(this);
  close_ = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  outer->addWidget(buttons);
  applyTexts();
  applyLook();

  const std::shared_ptr<managerState> st = state_;
  connect(add_, &QPushButton::clicked, this, [this, st] {
    dialogs_.showAddSources([st] {
      if (st->closed || !st->window) return;
      st->selectedID = 0;
      st->window->reloadFromDesktop();
    });
  });
  connect(import_, &QPushButton::clicked, this, [this, st] { dialogs_.showImportOPML(onWindow(st, reloadWindow)); });
  connect(newFolder_, &QPushButton::clicked, this,
          [this, st] { dialogs_.promptNewFolder("", onWindow(st, reloadWindow)); });
  connect(edit_, &QPushButton::clicked, this, [this] { editSelected(); });
  connect(remove_, &QPushButton::clicked, this, [this] { deleteSelected(); });
  resize(760, 620);
}

void sourcesManager::applyTexts() {
  setWindowTitle(gui::tr("Upravljaj izvorima"));
  hint_->setText(gui::tr("Prevuci izvor ili fasciklu na drugu fasciklu da ih premestite. Desni klik na fasciklu za "
                         "novu podfasciklu, premeštanje, preimenovanje ili brisanje."));
  add_->setText(literalMnemonic(gui::tr("Dodaj izvore...")));
  import_->setText(literalMnemonic(gui::tr("Uvezi OPML...")));
  newFolder_->setText(literalMnemonic(gui::tr("Nova fascikla")));
  edit_->setText(literalMnemonic(gui::tr("Izmeni")));
  remove_->setText(literalMnemonic(gui::tr("Obriši")));
  close_->setText(literalMnemonic(gui::tr("Zatvori")));
}

void sourcesManager::applyLook() {
  const auto theme = currentTheme();
  add_->setIcon(theme->Icon("contentAdd"));
  import_->setIcon(theme->Icon("folderOpen"));
  newFolder_->setIcon(theme->Icon("folderNew"));
  edit_->setIcon(theme->Icon("documentCreate"));
  remove_->setIcon(theme->Icon("delete"));
  QPalette danger;
  danger.setResolveMask(0);  // only the role set below sticks; the rest follows the application
  // Red only while enabled, so that a disabled button looks disabled.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    danger.setColor(group, QPalette::ButtonText, themeColor(remove_, "error"));
  }
  remove_->setPalette(danger);
  // A style sheet resolves the list's palette once, from the palette of
  // its time: set again, it takes the new one.
  list_->setStyleSheet(QString());
  list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
}

void sourcesManager::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  switch (event->type()) {
    case QEvent::LanguageChange:
      applyTexts();
      break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
      if (list_ != nullptr) applyLook();
      break;
    default:
      break;
  }
}

void sourcesManager::rebuild() {
  QScrollBar* bar = list_->verticalScrollBar();
  const int offset = bar->value();
  model_->setRows(buildManagerRows(state_->doc, d_.sourceTree.feedErrors, state_->selectedID));
  if (offset > 0) {
    list_->doItemsLayout();  // the scroll range of the new rows, before the offset is put back
    list_->horizontalScrollBar()->setValue(0);
    bar->setValue(offset);
  }
}

bool sourcesManager::reload() {
  auto doc = d_.loadSourceDocument();
  if (!doc) {
    dialogs_.w.showError(gui::tr("Greška u izvorima"), doc.error());
    return false;
  }
  d_.takeSourceLists(*doc);
  state_->doc = std::move(*doc);
  return true;
}

void sourcesManager::takeDesktopLists() {
  config::Document doc;
  doc.Folders = d_.sourceTree.folders;
  doc.Sources = d_.sourceTree.sources;
  state_->doc = std::move(doc);
}

void sourcesManager::reloadFromDesktop() {
  const std::shared_ptr<managerState> st = state_;
  reloadSources(dialogs_.w.d, [st] {
    if (st->closed || !st->window) return;
    st->window->takeDesktopLists();
    st->window->rebuild();
  });
}

std::vector<folderTarget> sourcesManager::targets() const {
  std::vector<folderTarget> out;
  const auto& rows = model_->rows();
  out.reserve(rows.size());
  QWidget* viewport = list_->viewport();
  const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
  for (size_t i = 0; i < rows.size(); ++i) {
    const QRect r = list_->visualRect(model_->index(static_cast<int>(i)));
    if (!r.isValid()) continue;
    out.push_back({rows[i].folder, {origin.x() + r.x(), origin.y() + r.y(), r.width(), r.height()}});
  }
  return out;
}

std::optional<screenRect> sourcesManager::scrollArea() const {
  if (list_ == nullptr) return std::nullopt;
  QWidget* viewport = list_->viewport();
  return globalRect(viewport, viewport->rect());
}

bool sourcesManager::eventFilter(QObject* watched, QEvent* event) {
  if (list_ == nullptr || watched != list_->viewport()) return QDialog::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return false;
      const QModelIndex index = list_->indexAt(e->position().toPoint());
      pressRow_ = index.isValid() ? index.row() : -1;
      pressAt_ = e->position().toPoint();
      lastGlobal_ = e->globalPosition().toPoint();
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!(e->buttons() & Qt::LeftButton) || pressRow_ < 0) return true;
      const auto& rows = model_->rows();
      if (pressRow_ >= static_cast<int>(rows.size()) || rows[static_cast<size_t>(pressRow_)].kind == managerRowKind::Root) {
        return true;
      }
      if (!state_->dragging &&
          (e->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) {
        return true;
      }
      state_->dragging = true;
      lastGlobal_ = e->globalPosition().toPoint();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return false;
      const int pressed = pressRow_;
      pressRow_ = -1;
      const auto& rows = model_->rows();
      if (pressed < 0 || pressed >= static_cast<int>(rows.size())) {
        if (state_->dragging) onDragEnd();
        return true;
      }
      const managerRow row = rows[static_cast<size_t>(pressed)];
      if (state_->dragging) {
        lastGlobal_ = e->globalPosition().toPoint();
        const QPoint at = lastGlobal_;
        onDragEnd();
        if (row.kind == managerRowKind::Source) dropSource(row.sourceID, at);
        if (row.kind == managerRowKind::Folder) dropFolder(row.folder, at);
        return true;
      }
      const QModelIndex index = list_->indexAt(e->position().toPoint());
      if (index.isValid() && index.row() == pressed) onTap(row);
      return true;
    }
    case QEvent::ContextMenu: {
      auto* e = static_cast<QContextMenuEvent*>(event);
      const QModelIndex index = list_->indexAt(e->pos());
      const auto& rows = model_->rows();
      if (index.isValid() && index.row() < static_cast<int>(rows.size())) {
        onSecondary(rows[static_cast<size_t>(index.row())], e->globalPos());
      }
      return true;
    }
    default:
      return false;
  }
}

void sourcesManager::onDragEnd() { dialogs_.managerDragEnded(state_); }

void sourcesManager::dropSource(int64_t sourceID, QPoint global) {
  if (dialogs_.w.sources.sourceMutationBlocked()) return;
  const auto folder = folderAtPosition(targets(), scrollArea(), global.x(), global.y());
  if (!folder) return;
  // The read, the move and the save on the sources-document worker; the
  // window follows once the saved file is applied.
  desktopWindow* w = &dialogs_.w;
  const std::shared_ptr<managerState> st = state_;
  changeSourceDocument(w->d,
      [sourceID, folder = *folder](config::Document& doc) { return moveSourceInDocument(doc, sourceID, folder); },
      [w, st, sourceID](const Status& saved) {
        if (!saved) {
          w->showError(gui::tr("Neispravan izvor"), saved.error());
          return;
        }
        w->reloadItems();
        if (st->closed || !st->window) return;
        st->window->takeDesktopLists();
        st->selectedID = sourceID;
        st->window->rebuild();
      });
}

void sourcesManager::dropFolder(const std::string& folder, QPoint global) {
  if (dialogs_.w.sources.sourceMutationBlocked()) return;
  const auto target = folderAtPosition(targets(), scrollArea(), global.x(), global.y());
  if (!target) return;
  // Onto itself or one of its own subfolders: nothing, and no message.
  if (folderContains(folder, *target)) return;
  desktop* d = &d_;
  desktopWindow* w = &dialogs_.w;
  const std::shared_ptr<managerState> st = state_;
  const std::string to = *target;
  changeSourceDocument(w->d,
      moveFolderChange(folder, to),
      [w, st](const Status& saved) {
        if (!saved) {
          w->showError(gui::tr("Neispravna fascikla"), shownFolderError(saved.error()));
          return;
        }
        w->reloadItems();
        if (st->closed || !st->window) return;
        st->window->takeDesktopLists();
        st->window->rebuild();
      },
      // Before the saved file is applied, which drops a selection that no longer exists.
      [d, folder, to] { d->remapActiveFolder(folder, movedFolderPath(folder, to)); });
}

void sourcesManager::onTap(const managerRow& row) {
  if (row.kind != managerRowKind::Source) return;
  state_->selectedID = row.sourceID;
  rebuild();
}

void sourcesManager::onSecondary(const managerRow& row, QPoint global) {
  const std::shared_ptr<managerState> st = state_;
  switch (row.kind) {
    case managerRowKind::Root:
      dialogs_.showContextMenu(dialogs_.sourcesMenuWithCallback(onWindow(st, reloadAndRebuild)), global);
      break;
    case managerRowKind::Folder: {
      desktopWindow* w = &dialogs_.w;
      dialogs_.showContextMenu(dialogs_.folderMenu(row.folder,
                                       [w, st] {
                                         if (st->closed || !st->window) return;
                                         reloadSources(w->d, [w, st] {
                                           w->reloadItems();
                                           if (st->closed || !st->window) return;
                                           st->window->takeDesktopLists();
                                           st->window->rebuild();
                                         });
                                       }),
                         global);
      break;
    }
    case managerRowKind::Source: {
      state_->selectedID = row.sourceID;
      rebuild();
      const config::Source* source = selectedSource();
      if (source == nullptr) return;
      const config::Source copy = *source;
      dialogs_.showContextMenu(dialogs_.sourceMenuWithCallback(onWindow(st, reloadAndRebuild), copy), global);
      break;
    }
  }
}

const config::Source* sourcesManager::selectedSource() const {
  if (state_->selectedID == 0) return nullptr;
  for (const config::Source& s : state_->doc.Sources) {
    if (s.ID == state_->selectedID) return &s;
  }
  return nullptr;
}

void sourcesManager::editSelected() {
  if (!reload()) return;
  const config::Source* source = selectedSource();
  if (source == nullptr) {
    dialogs_.showInfo(gui::tr("Izmeni izvor"), gui::tr("Izaberite izvor iz liste."));
    return;
  }
  const auto index = static_cast<std::size_t>(source - state_->doc.Sources.data());
  dialogs_.showSourceEditor(state_->doc, index, onWindow(state_, reloadWindow));
}

void sourcesManager::deleteSelected() {
  if (!reload()) return;
  const config::Source* source = selectedSource();
  if (source == nullptr) {
    dialogs_.showInfo(gui::tr("Obriši izvor"), gui::tr("Izaberite izvor iz liste."));
    return;
  }
  const std::shared_ptr<managerState> st = state_;
  dialogs_.confirmDeleteSource(
      *source,
      [st] {
        if (st->closed || !st->window) return;
        st->selectedID = 0;
        st->window->takeDesktopLists();
        st->window->rebuild();
      },
      [st] {
        if (!st->closed && st->window) st->window->rebuild();
      });
}

void windowDialogs::showSourcesManager() {
  if (w.sources.state.sourcesManagerOpen) {
    if (w.sourcesManagerDialog) {
      w.sourcesManagerDialog->show();
      w.sourcesManagerDialog->raise();
      w.sourcesManagerDialog->activateWindow();
    }
    return;
  }
  auto doc = d.loadSourceDocument();
  if (!doc) {
    w.showError(gui::tr("Greška u izvorima"), doc.error());
    return;
  }
  w.sources.state.sourcesManagerOpen = true;
  auto st = std::make_shared<managerState>();
  st->doc = std::move(*doc);
  auto* dialog = new sourcesManager(*this, st, w.window);
  dialog->rebuild();
  w.sources.reloadFeedErrorsWithCallback([this, st] { managerFeedErrorsDone(st); });
  w.sourcesManagerDialog = dialog;
  // Closed by its button, its window's own close or its deletion: the
  // state is marked closed once, so a pending rebuild does nothing.
  auto closed = [this, st] {
    if (st->closed) return;
    st->closed = true;
    w.sources.state.sourcesManagerOpen = false;
    w.sourcesManagerDialog = nullptr;
    w.sources.state.feedErrorsDone = nullptr;
  };
  QObject::connect(dialog, &QDialog::finished, d.uiObject(), closed);
  QObject::connect(dialog, &QObject::destroyed, d.uiObject(), closed);
  dialog->show();
}

}  // namespace tarvo::gui
