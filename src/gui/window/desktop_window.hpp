// The main window's side of the desktop: every widget of the window and
// the operations that build, fill and read them, over the record of state
// (`desktop`). It is the record's view; UI thread only.
//
// Its members are defined by concern: the frame (build, layout, sidebar) in
// window/'s root, the news list, its cards, selection and the preview in
// news/, the source tree, its drag, the change guard and site icons in
// sources/, the filter navigation in filters/, the progress display and the
// status bar in refresh/.
//
// A queued callback reads the widget pointers here when it runs: a rebuild
// replaces every widget, and QPointer turns a removed one into null.
#pragma once

#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/view.hpp"
#include "gui/window/dialog_port.hpp"

class QApplication;
class QCheckBox;
class QComboBox;
class QIcon;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QUrl;
class QWidget;

namespace tarvo::gui {

class filterRow;
class mainWindow;
class newsCard;
class recycledList;
class sidebarSplit;
class sourceRow;
struct previewBodyText;

// The news list's and the preview's widgets, replaced by every build.
struct newsListWidgets {
  // Item ID -> the row bound to it now; replaced by every applied reload.
  std::map<int64_t, QPointer<newsCard>> visibleCards;

  QPointer<QLineEdit> search;
  QPointer<QCheckBox> stickySearch;
  QPointer<QCheckBox> unreadOnlyCheck;
  QPointer<QCheckBox> searchCaseCheck;
  QPointer<QCheckBox> searchScriptCheck;
  QPointer<QWidget> emptyBox;
  QPointer<QComboBox> sortSelect;
  QPointer<sidebarSplit> mainSplit;  // the window's content: sidebar beside the main area
  QPointer<QSplitter> contentSplit;  // news list over preview
  QPointer<recycledList> newsList;   // the recycled-row list
  QPointer<QWidget> previewOpen;
  QPointer<QScrollArea> previewScroll;
  QPointer<QWidget> previewBox;
  // The preview's image and expanded body.
  QPointer<QWidget> previewImage;
  QPointer<QWidget> previewExpanded;
};

// The sidebar's filter section, replaced by every build.
struct navigationWidgets {
  QPointer<QWidget> groupSection;
  QPointer<QPushButton> groupToggle;
  QPointer<QPushButton> groupNewButton;
  QPointer<QPushButton> groupCollapseButton;
  QPointer<QPushButton> groupExpandButton;
  QPointer<QPushButton> editButton;
  QPointer<QPushButton> deleteButton;
  QPointer<QWidget> subfilterBar;
  QPointer<QComboBox> subfilterSelect;

  // The filter list, the split of filters over sources and the filter rows
  // bound now (key -> row).
  QPointer<recycledList> groupList;
  QPointer<QSplitter> groupSplit;
  std::map<std::string, QPointer<filterRow>> filterRowWidgets;
};

// The status bar's refresh display and hover line, replaced by every build.
struct refreshWidgets {
  QPointer<QPushButton> fetchButton;
  QPointer<QPushButton> refreshCancelButton;
  QPointer<QProgressBar> refreshBar;
  QPointer<QLabel> refreshCountLabel;
  QPointer<QLabel> refreshLabel;
  QPointer<QWidget> statusHoverIconBox;
  QPointer<QWidget> statusHoverIcon;
  QPointer<QLabel> statusHoverLabel;
  QPointer<QLabel> statusVersionLabel;
};

// The sidebar's source list and the source rows bound now (node ID -> row),
// replaced by every build.
struct sourceTreeWidgets {
  QPointer<recycledList> sourceList;
  std::map<std::string, QPointer<sourceRow>> sourceRowWidgets;
};

// What the window alone reads and writes about the news list and the
// preview; it outlives every build.
struct newsWindowState {
  int64_t selectedItemID = 0;
  int64_t keepReadID = 0;     // the selected item a mark as read left unread in an unread-only list
  int64_t hoveredItemID = 0;  // 0: none; -1: the preview's open-article button
  std::string hoveredLink;
  int64_t lastTapItemID = 0;
  std::chrono::steady_clock::time_point lastTapAt;
  std::string previewLink;
  double contentSplitOffset = 0.58;

  // The tap clock and the browser opener (tests set them; unset means the
  // steady clock and QDesktopServices::openUrl).
  std::function<std::chrono::steady_clock::time_point()> tapClock;
  std::function<bool(const QUrl&)> openURL;
};

// The sidebar's own layout state: its split, the filter section's fold.
struct sidebarWindowState {
  bool groupsCollapsed = false;
  bool subfilterChanging = false;  // the selector is being refilled; its change signal is no choice
  double sidebarOffset = 0.24;
  double groupSplitOffset = 0.58;
  bool sidebarDragging = false;
};

// The source list's row binding, its drag and the sources manager's hook.
struct sourcesWindowState {
  uint64_t sourceRowVersion = 0;  // raised when every bound source row must bind again
  bool sourceDragging = false;
  int64_t sourceDragFeedID = 0;
  std::chrono::steady_clock::time_point sourceDragAt;
  bool sourceRebuildPending = false;
  // The drag's clock (tests; unset is the steady clock).
  std::function<std::chrono::steady_clock::time_point()> dragClock;

  bool sourcesManagerOpen = false;
  std::function<void()> feedErrorsDone;  // set while the sources manager is open
};

class desktopWindow final : public desktopView {
 public:
  explicit desktopWindow(desktop& record);
  desktopWindow(const desktopWindow&) = delete;
  desktopWindow& operator=(const desktopWindow&) = delete;

  // --- desktopView ---

  void build() override;
  void buildInSteps(std::function<void()> then) override;
  void applyTheme() override;
  std::chrono::system_clock::time_point nextSeasonChange(std::chrono::system_clock::time_point now) const override;
  bool windowVisible() const override;
  void setCloseIntercept(std::function<void()> intercept) override;
  void stopSidebarSplit() override;
  Error showError(const QString& title, const Error& err) override;
  void setStatusLine(const QString& text) override;
  void showOutcome(const QString& text) override;
  void holdStatusLine() override;
  void renderRefreshDisplay() override;
  void reloadItems() override;
  void itemsChanged(bool toTop) override;
  void countsChanged() override;
  void navigationChanged(bool sourceSelection) override;
  void sourcesChanged() override;
  void reloadItemsWithScroll(bool toTop) override;
  void redrawNewsRow(int64_t itemID) override;
  void refreshPreview() override;
  void clearHoveredLink(int64_t itemID) override;
  void unreadCountsChanged(const std::vector<int64_t>& feeds) override;
  void feedErrorsLoaded() override;
  void siteIconsChanged() override;


  // --- Sidebar rows, buttons and selector ---

  void rebuildGroupRows();
  // Forgets the bound filter rows whose keys left the filter list.
  void pruneFilterRows();
  void updateGroupButtons();
  void refreshSubfilterSelector();
  void rebuildSourceRows();

  // --- Window ---

  // The parts build assembles, in the order it calls them.
  void buildSteps(bool inTurns, std::function<void()> then);
  QWidget* buildToolbar();
  QWidget* buildNewsList();
  QWidget* buildPreviewCard();
  QWidget* buildNewsPane(QWidget* listStack);
  QWidget* buildContentSplit(QWidget* newsPane, QWidget* previewCard);
  sidebarSplit* buildSidebarSplit(QWidget* main);

  // --- News list (reload, rows, status line) ---

  void reloadItemsWithCallback(bool toTop);
  void reconcileNewsSelection(const std::vector<database::FeedItem>& items);
  void setNewsStatus(int64_t n);
  QString activeLabel() const;
  newsCard* newNewsCard();
  void updateNewsCard(newsCard* card, const database::FeedItem& item);
  void setNewsCardIcon(newsCard* card, int64_t feedID);
  void setNewsCardSelected(newsCard* card, bool selected);
  void showHoveredLink(int64_t itemID, const std::string& link);
  // The panel shown over an empty news list.
  QWidget* emptyState();

  // --- Handlers that build binds ---

  QWidget* navigationSidebar();  // the sidebar of `navigation`: filters over sources
  void buildNavigation();
  void refreshTruncatedLabels();
  // The feed's cached site icon, else the theme's "document" icon.
  QIcon faviconFallback(int64_t feedID);

  // --- News selection, keyboard, read state and the preview pane ---

  void handleNewsTap(int64_t id, newsCard* card);
  void selectNewsItem(int64_t id, newsCard* card);
  void openItemLink(const database::FeedItem& item);
  // Up and Down move the selection (nothing without one) and are accepted;
  // other keys are left unaccepted for the list and the window.
  void handleNewsKey(QKeyEvent* event);
  void moveNewsSelection(int delta);
  void focusNewsCard(newsCard* card);
  void clearNewsListHighlight();
  void removeNewsItem(int64_t id);
  void loadPreview(int64_t id);
  void showPreviewPlaceholder();
  void showPreviewItem(const previewBodyText& body, const database::FeedItem& item);
  void openPreviewLink();
  // Opens a checked http(s) URL in the system browser (news.openURL when set).
  bool openExternalURL(const QUrl& url);
  // The preview's image for the item, or nullptr for none.
  QWidget* previewImageWidget(const database::FeedItem& item);

  // --- Sidebar: rows, read marking, sections and the source drag ---

  void onSubfilterSelected(const QString& label);
  void resetSearchForNavigation();
  // reloadFeedErrors with the sources manager's hook set first.
  void reloadFeedErrorsWithCallback(std::function<void()> done);
  // Sets the unread badges of these sources' rows and of their folders' rows
  // from unreadByFeed, in place: counts move no row, so none is re-bound.
  void redrawSourceBadges(const std::vector<int64_t>& feeds);
  void toggleGroups();
  void applyGroupsCollapsed();
  void collapseAllFolders();
  void expandAllFolders();
  void beginSourceDrag(int64_t sourceID);
  void finishSourceDrag();

  // --- Source changes ---

  // The guard's notices (non-modal); true / false when the change must wait.
  bool sourceMutationBlocked();
  bool sourcesMutable();

  // --- State ---

  desktop& d;
  windowDialogPort* dialogs = nullptr;  // the dialogs and menus the window opens; set with the rooms
  QApplication* app = nullptr;
  QPointer<mainWindow> window;
  QPointer<QLabel> status;                 // the status line
  QPointer<QWidget> sourcesManagerDialog;  // the open sources manager
  newsWindowState newsState;
  sidebarWindowState sidebarState;
  sourcesWindowState sourcesState;
  newsListWidgets newsUI;
  navigationWidgets navigationUI;
  refreshWidgets refreshUI;
  sourceTreeWidgets sourceTreeUI;
};

// Makes a desktopWindow the record's view; returns it.
desktopWindow& attachWindow(desktop& d);

}  // namespace tarvo::gui
