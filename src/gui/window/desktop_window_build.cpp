// The main window's content: toolbar, sidebar split, news list with its
// sort bar and header, preview card, status line and status bar. Built at
// start-up and again on every change of language, theme or density; a
// rebuild keeps the split offsets, search options, sort and a running
// refresh's display.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <memory>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/news/news_query.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/widgets/sidebar_split.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/widgets/wrappers.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/layout.hpp"
#include "gui/window/main_window.hpp"
#include "gui/window/news/news_card.hpp"
#include "gui/window/refresh/status_bar.hpp"

namespace tarvo::gui {

namespace {

QCheckBox* checkBox(const char* key, bool checked) {
  auto* box = new QCheckBox(literalMnemonic(gui::tr(key)));
  box->setChecked(checked);
  return box;
}

// Keys the focused widget left: the window canvas's typed-key handler.
class windowKeys final : public QObject {
 public:
  windowKeys(desktopWindow& w, QObject* parent) : QObject(parent), w_(w) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    // Typing in an entry is the entry's.
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    key->ignore();
    w_.news.handleNewsKey(key);
    return key->isAccepted();
  }

 private:
  desktopWindow& w_;
};

}  // namespace

void desktopWindow::stopSidebarSplit() {
  if (mainSplit) mainSplit->Stop();
}

// The search entry, the four toolbar buttons and the four options; each
// check box gets its state before its handler.
QWidget* desktopWindow::buildToolbar() {
  const int pad = themePadding();
  auto* searchEntry = new QLineEdit;
  searchEntry->setPlaceholderText(gui::tr("Pretraži naslove, opise i sadržaj..."));
  searchEntry->setContextMenuPolicy(Qt::DefaultContextMenu);
  QObject::connect(searchEntry, &QLineEdit::returnPressed, searchEntry, [this] { reloadItems(); });
  // The record keeps the text as it is typed; a new entry starts empty.
  d.setSearchText(std::string());
  QObject::connect(searchEntry, &QLineEdit::textChanged, searchEntry,
                   [this](const QString& text) { d.setSearchText(text.toStdString()); });
  news.ui.search = searchEntry;

  QCheckBox* sticky = checkBox("Zadrži pretragu", d.settings.stickySearch);
  QCheckBox* unread = checkBox("Samo nepročitano", d.news.unreadOnly);
  unread->setHidden(d.settings.hideRead);
  QCheckBox* caseCheck = checkBox("Razlikuj velika i mala slova", d.news.searchOptions.CaseSensitive);
  QCheckBox* scriptCheck = checkBox("Razlikuj latinicu i ćirilicu", d.news.searchOptions.DistinguishScripts);
  QObject::connect(sticky, &QCheckBox::toggled, sticky, [this](bool on) {
    if (auto st = d.setStickySearch(on); !st) showError(gui::tr("Greška pri čuvanju"), st.error());
  });
  QObject::connect(unread, &QCheckBox::toggled, unread, [this](bool on) {
    d.setUnreadOnly(on);
    reloadItems();
  });
  QObject::connect(caseCheck, &QCheckBox::toggled, caseCheck, [this](bool on) {
    d.setSearchCaseSensitive(on);
    reloadItems();
  });
  QObject::connect(scriptCheck, &QCheckBox::toggled, scriptCheck, [this](bool on) {
    d.setSearchDistinguishScripts(on);
    reloadItems();
  });
  news.ui.stickySearch = sticky;
  news.ui.unreadOnlyCheck = unread;
  news.ui.searchCaseCheck = caseCheck;
  news.ui.searchScriptCheck = scriptCheck;

  QPushButton* searchButton = iconButton("Traži", "search");
  QPushButton* fetch = iconButton("Osveži feedove", "viewRefresh");
  QPushButton* reloadFilters = iconButton("Ponovo učitaj filtere", "contentRedo");
  QPushButton* settingsButton = iconButton("Podešavanja", "settings");
  QObject::connect(searchButton, &QPushButton::clicked, searchButton, [this] { reloadItems(); });
  QObject::connect(fetch, &QPushButton::clicked, fetch, [this] { d.fetchFeeds(); });
  QObject::connect(reloadFilters, &QPushButton::clicked, reloadFilters, [this] { d.reloadAll(); });
  QObject::connect(settingsButton, &QPushButton::clicked, settingsButton, [this] { dialogs->showSettings(); });
  refresh.ui.fetchButton = fetch;

  // The entry with its buttons over the four options.
  auto* toolbar = new QWidget;
  auto* toolbarColumn = new QVBoxLayout(toolbar);
  toolbarColumn->setContentsMargins(pad, pad, pad, pad);
  toolbarColumn->setSpacing(pad);
  auto* row1 = new QWidget;
  auto* row1Layout = hbox(row1, pad);
  row1Layout->addWidget(searchEntry, 1);
  for (QPushButton* b : {searchButton, fetch, reloadFilters, settingsButton}) row1Layout->addWidget(b);
  auto* row2 = new QWidget;
  auto* row2Layout = hbox(row2, pad * 4);
  for (QCheckBox* c : {sticky, caseCheck, scriptCheck, unread}) row2Layout->addWidget(c);
  row2Layout->addStretch(1);
  toolbarColumn->addWidget(row1);
  toolbarColumn->addWidget(row2);
  return toolbar;
}

// The sort bar (the sort select, then the subfilter selector) and the
// column header over `listStack`. Selecting the sort order loads the list.
QWidget* desktopWindow::buildNewsPane(QWidget* listStack) {
  const int pad = themePadding();
  // Filled, selected, connected, then its handler once.
  d.chooseDefaultSortOrder();
  auto* sort = new QComboBox;
  sort->addItems(sortLabels());
  sort->setCurrentIndex(std::max(0, static_cast<int>(sort->findText(sortLabelForKey(d.news.sortOrder)))));
  auto onSort = [this, sort] {
    d.setSortOrder(sortKeyForLabel(sort->currentText()));
    reloadItems();
  };
  QObject::connect(sort, &QComboBox::currentIndexChanged, sort, onSort);
  news.ui.sortSelect = sort;
  onSort();

  sort->setMinimumWidth(std::max(220, sort->minimumSizeHint().width()));
  auto* subfilter = new QComboBox;
  QObject::connect(subfilter, &QComboBox::textActivated, subfilter,
                   [this](const QString& label) { filters.onSubfilterSelected(label); });
  auto* subfilterBar = new QWidget;
  auto* subfilterRow = hbox(subfilterBar);
  auto* subfilterLabel = new QLabel(gui::tr("Podfilter:"));
  subfilterLabel->setTextFormat(Qt::PlainText);
  subfilterRow->addWidget(subfilterLabel);
  subfilterRow->addWidget(subfilter);
  subfilterBar->hide();
  filters.ui.subfilterSelect = subfilter;
  filters.ui.subfilterBar = subfilterBar;

  auto* sortBar = new QWidget;
  auto* sortRow = hbox(sortBar);
  auto* sortLabel = new QLabel(gui::tr("Sortiraj:"));
  sortLabel->setTextFormat(Qt::PlainText);
  sortRow->addWidget(sortLabel);
  sortRow->addWidget(sort);
  sortRow->addWidget(subfilterBar);
  sortRow->addStretch(1);

  auto* paneTop = new QWidget;
  auto* paneTopColumn = vbox(paneTop, 1);
  paneTopColumn->addWidget(sortBar);
  paneTopColumn->addWidget(newsTableHeader(d.settings.feedDensity));
  paneTopColumn->addWidget(separator());

  auto* paneBody = new QWidget;
  auto* paneColumn = vbox(paneBody, pad);
  paneColumn->addWidget(paneTop);
  paneColumn->addWidget(listStack, 1);
  for (QWidget* w : {paneBody, paneTop, sortBar}) w->setContextMenuPolicy(Qt::NoContextMenu);
  return new cachedMinSize(paneBody);
}

// The split of the news pane over the preview card, at the kept offset, in
// the wrapper that opens the news menu. Right clicks inside the split reach
// the wrapper (rows and entries keep theirs).
QWidget* desktopWindow::buildContentSplit(QWidget* newsPane, QWidget* previewCard) {
  auto* split = new contentSplitter(newsPane, previewCard, news.state.contentSplitOffset);
  news.ui.contentSplit = split;
  auto* context = new contextWrapper(split, [this](const pointerEvent& e) {
    dialogs->showContextMenu(dialogs->newsMenu(news.state.selectedItemID), e.global);
  });
  split->setContextMenuPolicy(Qt::NoContextMenu);
  return context;
}

// The sidebar beside `main`, at the kept offset.
sidebarSplit* desktopWindow::buildSidebarSplit(QWidget* main) {
  auto* split = new sidebarSplit(navigationSidebar(), main);
  split->OnOffsetChanged = [this](double offset) { sidebarState.sidebarOffset = offset; };
  split->SetOffset(sidebarState.sidebarOffset > 0 ? sidebarState.sidebarOffset : sidebarSplit::kDefaultOffset);
  QPointer<sidebarSplit> weakSplit(split);
  split->OnDragStart = [this] { sidebarState.sidebarDragging = true; };
  split->OnDragEnd = [this, weakSplit] {
    sidebarState.sidebarDragging = false;
    if (weakSplit) sidebarState.sidebarOffset = weakSplit->Offset();
    refreshTruncatedLabels();
  };
  mainSplit = split;
  return split;
}

void desktopWindow::build() { buildSteps(false, nullptr); }

void desktopWindow::buildInSteps(std::function<void()> then) { buildSteps(true, std::move(then)); }

namespace {

// The parts of a build in steps. A part not yet placed in the tree when
// the steps stop (the window was destroyed meanwhile) is deleted with them.
struct buildParts {
  QPointer<QWidget> toolbar, statusLine, groupList, sourceList, listStack, context, main, mainSplit;
  buildParts() = default;
  buildParts(const buildParts&) = delete;
  buildParts& operator=(const buildParts&) = delete;
  ~buildParts() {
    for (QPointer<QWidget>* w : {&mainSplit, &main, &context, &listStack, &sourceList, &groupList, &statusLine, &toolbar}) {
      if (*w && (*w)->parent() == nullptr) delete w->data();
    }
  }
};

// Runs steps[i..] one per event-loop turn (a short timer between them, so
// input and paints are served), then `then`. The steps left are dropped
// when `context` is destroyed.
void runInTurns(QObject* context, std::shared_ptr<std::vector<std::function<void()>>> steps, size_t i,
                std::function<void()> then) {
  (*steps)[i]();
  if (i + 1 == steps->size()) {
    if (then) then();
    return;
  }
  QTimer::singleShot(std::chrono::milliseconds(1), context,
                     [context, steps, i, then = std::move(then)]() mutable { runInTurns(context, steps, i + 1, std::move(then)); });
}

}  // namespace

void desktopWindow::buildSteps(bool inTurns, std::function<void()> then) {
  if (!window) {
    if (then) then();
    return;
  }
  const int pad = themePadding();

  // The old tree's state, read before anything replaces it: the
  // news/preview offset, the sidebar split.
  if (auto* split = qobject_cast<contentSplitter*>(news.ui.contentSplit.data())) news.state.contentSplitOffset = split->offset();
  if (mainSplit) mainSplit->Stop();

  // The order is the handlers' order: the toolbar's state first, then the
  // status line, the sidebar's lists, the news list and the preview, and
  // last the sort select, whose handler loads the list. Each step takes a
  // few milliseconds; at start-up they run in turns of the event loop.
  auto parts = std::make_shared<buildParts>();
  auto steps = std::make_shared<std::vector<std::function<void()>>>();
  steps->push_back([this, parts] {
    parts->toolbar = buildToolbar();
    // The status line: low importance, cut with "…".
    auto* statusLine = new ellipsisLabel;
    statusLine->setForegroundRole(QPalette::PlaceholderText);
    status = statusLine;
    parts->statusLine = statusLine;
    refreshUnreadCounts(d);
    buildNavigation();
    parts->groupList = filters.ui.groupList.data();
    parts->sourceList = sources.ui.sourceList.data();
    parts->toolbar->ensurePolished();
  });
  steps->push_back([this] {
    // The rows this build makes are bound from a read made before it: the
    // start-up worker's at the first build, else one here.
    if (std::optional<Result<config::Document>> read = d.takeStartupSources()) {
      (void)applySourceReadChecked(d, std::move(*read));
    } else {
      (void)reloadSourcesChecked(d);
    }
  });
  steps->push_back([this, parts] {
    parts->listStack = news.buildNewsList();
    parts->listStack->ensurePolished();
  });
  steps->push_back([this, parts] {
    QWidget* previewCard = news.buildPreviewCard();
    parts->context = buildContentSplit(buildNewsPane(parts->listStack), previewCard);
    parts->context->ensurePolished();
  });
  steps->push_back([this, parts, pad] {
    // Status area (showing a running refresh again) under the main area.
    QWidget* statusBar = refresh.buildStatusBar();
    auto* statusArea = new QWidget;
    auto* statusColumn = vbox(statusArea, 0);
    statusColumn->addWidget(separator());
    statusColumn->addWidget(padded(parts->statusLine, pad));
    statusColumn->addWidget(padded(statusBar, pad));
    auto* main = new QWidget;
    auto* mainColumn = vbox(main, 0);
    mainColumn->addWidget(parts->toolbar);
    mainColumn->addWidget(padded(parts->context, pad), 1);
    mainColumn->addWidget(statusArea);
    parts->main = main;
    parts->mainSplit = buildSidebarSplit(main);
    filters.refreshSubfilterSelector();
    parts->mainSplit->ensurePolished();
  });
  steps->push_back([this, parts] {
    // The new content (the old tree goes with deleteLater: build may run
    // from a handler of a widget it replaces) and the window's key handler.
    window->setContent(parts->mainSplit);
    if (window->property("tarvoKeys").isNull()) {
      window->installEventFilter(new windowKeys(*this, window));
      window->setProperty("tarvoKeys", true);
    }
  });
  if (inTurns) return runInTurns(window, steps, 0, std::move(then));
  for (auto& step : *steps) step();
  if (then) then();
}

}  // namespace tarvo::gui
