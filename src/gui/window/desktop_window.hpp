// The main window's side of the desktop: the frame that builds the window
// and its panes and hands each notice of the view interface to the pane it
// concerns, over the record of state (`desktop`). UI thread only.
//
// The panes are classes of their own, each owning its widgets and its
// window-only state, declared and defined in its folder: the news list, its
// cards, selection and the preview in news/ (newsPane), the source list, its
// drag, the change guard and site icons in sources/ (sourcesPane), the
// filter section in filters/ (filtersPane), the refresh display and the
// status bar in refresh/ (refreshPane). The frame at window/'s root builds
// the toolbar, the sidebar, the splits and the status line.
//
// A queued callback reads the widget pointers here when it runs: a rebuild
// replaces every widget, and QPointer turns a removed one into null.
#pragma once

#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/view.hpp"
#include "gui/window/dialog_port.hpp"
#include "gui/window/filters/filters_pane.hpp"
#include "gui/window/news/news_pane.hpp"
#include "gui/window/refresh/refresh_pane.hpp"
#include "gui/window/sources/sources_pane.hpp"

class QApplication;
class QLabel;
class QWidget;

namespace tarvo::gui {

class mainWindow;
class sidebarSplit;

// The split of the sidebar beside the main area; it outlives every build.
struct sidebarWindowState {
  double sidebarOffset = 0.24;
  bool sidebarDragging = false;
};

class desktopWindow final : public desktopView {
 public:
  explicit desktopWindow(desktop& record);
  desktopWindow(const desktopWindow&) = delete;
  desktopWindow& operator=(const desktopWindow&) = delete;

  // --- desktopView: the frame's own ---

  void build() override;
  void buildInSteps(std::function<void()> then) override;
  void applyTheme() override;
  std::chrono::system_clock::time_point nextSeasonChange(std::chrono::system_clock::time_point now) const override;
  bool windowVisible() const override;
  void setCloseIntercept(std::function<void()> intercept) override;
  void stopSidebarSplit() override;
  Error showError(const QString& title, const Error& err) override;

  // --- desktopView: each notice to the pane it concerns ---

  void setStatusLine(const QString& text) override { refresh.setStatusLine(text); }
  void showOutcome(const QString& text) override { refresh.showOutcome(text); }
  void holdStatusLine() override { refresh.holdStatusLine(); }
  void renderRefreshDisplay() override { refresh.renderRefreshDisplay(); }
  void reloadItems() override { reloadItemsWithScroll(true); }
  void reloadItemsWithScroll(bool toTop) override { news.reloadItemsWithCallback(toTop); }
  void itemsChanged(bool toTop) override { news.itemsChanged(toTop); }
  void redrawNewsRow(int64_t itemID) override { news.redrawNewsRow(itemID); }
  void refreshPreview() override { news.refreshPreview(); }
  void clearHoveredLink(int64_t itemID) override { refresh.clearHoveredLink(itemID); }
  void countsChanged() override { filters.countsChanged(); }
  void navigationChanged(bool sourceSelection) override;
  void sourcesChanged() override { sources.sourcesChanged(); }
  void unreadCountsChanged(const std::vector<int64_t>& feeds) override { sources.unreadCountsChanged(feeds); }
  void feedErrorsLoaded() override { sources.feedErrorsLoaded(); }
  void siteIconsChanged() override;

  // --- The build (desktop_window_build.cpp) ---

  // The parts build assembles, in the order it calls them.
  void buildSteps(bool inTurns, std::function<void()> then);
  QWidget* buildToolbar();
  QWidget* buildNewsPane(QWidget* listStack);
  QWidget* buildContentSplit(QWidget* newsPane, QWidget* previewCard);
  sidebarSplit* buildSidebarSplit(QWidget* main);

  // --- The sidebar (desktop_window_sidebar.cpp) ---

  QWidget* navigationSidebar();  // the sidebar of `navigation`: filters over sources
  void buildNavigation();
  // Cuts the labels of the news cards and the sidebar's rows again.
  void refreshTruncatedLabels();

  // --- State ---

  desktop& d;
  windowDialogPort* dialogs = nullptr;  // the dialogs and menus the window opens; set with the rooms
  QApplication* app = nullptr;
  QPointer<mainWindow> window;
  QPointer<sidebarSplit> mainSplit;        // the window's content: sidebar beside the main area
  QPointer<QLabel> status;                 // the status line
  QPointer<QWidget> sourcesManagerDialog;  // the open sources manager
  sidebarWindowState sidebarState;

  newsPane news;
  sourcesPane sources;
  filtersPane filters;
  refreshPane refresh;
};

// Makes a desktopWindow the record's view; returns it.
desktopWindow& attachWindow(desktop& d);

}  // namespace tarvo::gui
