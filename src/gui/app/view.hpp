// What the desktop's logic needs of the window and of the dialogs. The
// logic (app/) only knows these interfaces; the window and dialogs rooms
// implement them and the composition root hands them to the record.
// Every function runs on the UI thread unless it says otherwise.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/sources.hpp"

namespace tarvo::ingest {
struct DiscoveredFeed;
}

namespace tarvo::gui {

class desktopView {
 public:
  virtual ~desktopView() = default;

  // Builds the main window's content (replacing every widget) and applies
  // the colour theme of the current settings.
  virtual void build() = 0;
  // build in steps of a few milliseconds, one per turn of the event loop;
  // `then` runs after the last. Steps left when the window is destroyed are
  // dropped, and `then` with them.
  virtual void buildInSteps(std::function<void()> then) = 0;
  virtual void applyTheme() = 0;
  // The next change of the seasonal theme after `now`. Any thread.
  virtual std::chrono::system_clock::time_point nextSeasonChange(std::chrono::system_clock::time_point now) const = 0;
  // Whether the main window exists and is shown.
  virtual bool windowVisible() const = 0;
  // What a close request of the window runs instead of closing (null: the close goes through).
  virtual void setCloseIntercept(std::function<void()> intercept) = 0;
  // Ends a divider drag of the sidebar split and its pending relayout (shutdown).
  virtual void stopSidebarSplit() = 0;

  // Puts "<title>: <error>" into the status line, held as an outcome, and
  // shows it in an error dialog over the window, whose error wraps `err`.
  // Returns the error the dialog shows.
  virtual Error showError(const QString& title, const Error& err) = 0;
  // The status line's text, when the line exists.
  virtual void setStatusLine(const QString& text) = 0;
  // The outcome of a user's action (a refresh, reload or recomputation, a
  // source saved, added or deleted, items marked read, an export): written
  // to the status line and kept before the count line of the news reloads
  // that follow, until the user's next input. holdStatusLine keeps what the
  // line shows now.
  virtual void showOutcome(const QString& text) = 0;
  virtual void holdStatusLine() = 0;
  // Writes the record's refresh display into the status-bar widgets that exist.
  virtual void renderRefreshDisplay() = 0;

  // --- Change notices: the logic changed the record; the window decides
  // what to redraw. ---

  // news.newsItems was replaced by a reload (scrolled to the top when asked).
  virtual void itemsChanged(bool toTop) = 0;
  // navigation.navCounts changed.
  virtual void countsChanged() = 0;
  // The filter list, the active filter or its subfilter changed
  // (`sourceSelection`: the source selection may have moved too).
  virtual void navigationChanged(bool sourceSelection) = 0;
  // The source list (sourceTree), its counts or the source selection changed.
  virtual void sourcesChanged() = 0;

  // The news list and the preview: a reload of the list (the record's
  // reloadNews, after the window dropped its own state of the old list).
  virtual void reloadItems() = 0;
  virtual void reloadItemsWithScroll(bool toTop) = 0;
  // Binds the listed item's visible row again (after its read-later state changed).
  virtual void redrawNewsRow(int64_t itemID) = 0;
  virtual void refreshPreview() = 0;
  virtual void clearHoveredLink(int64_t itemID) = 0;

  // The sidebar's source list: sourceTree.unreadByFeed changed for these
  // sources (and so for their folders); no row moved.
  virtual void unreadCountsChanged(const std::vector<int64_t>& feeds) = 0;
  // A reload of the feed errors ended (sourcesChanged came first when they
  // changed).
  virtual void feedErrorsLoaded() = 0;

  // New site icons are in icons.faviconCache (faviconVersion raised): the
  // views show them.
  virtual void siteIconsChanged() = 0;
};

// The dialogs the logic opens, over the main window. A completion runs
// after a successful change.
class desktopDialogs {
 public:
  virtual ~desktopDialogs() = default;

  // An information dialog and an indeterminate progress dialog without
  // cancel (the returned function hides it; safe to call twice).
  virtual void showInfo(const QString& title, const QString& text) = 0;
  virtual std::function<void()> showProgress(const QString& title, const QString& text) = 0;
  // Offers the feeds a page links to.
  virtual void showDiscoveredFeeds(std::vector<ingest::DiscoveredFeed> feeds, const std::string& folder,
                                   std::function<void()> completion) = 0;
};

}  // namespace tarvo::gui
