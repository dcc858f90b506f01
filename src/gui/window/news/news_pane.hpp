// The window's news pane: the news list and its cards, the toolbar's search
// entry and options, the selection, the read marks the selection makes and
// the preview. It owns those widgets and the selection's state; the listed
// items are the record's. UI thread only.
#pragma once

#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database/database.hpp"

class QCheckBox;
class QComboBox;
class QIcon;
class QKeyEvent;
class QLineEdit;
class QScrollArea;
class QSplitter;
class QString;
class QUrl;
class QWidget;

namespace tarvo::gui {

class desktop;
class desktopWindow;
class newsCard;
class recycledList;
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
  QPointer<QSplitter> contentSplit;  // news list over preview
  QPointer<recycledList> newsList;   // the recycled-row list
  QPointer<QWidget> previewOpen;
  QPointer<QScrollArea> previewScroll;
  QPointer<QWidget> previewBox;
  // The preview's image and expanded body.
  QPointer<QWidget> previewImage;
  QPointer<QWidget> previewExpanded;
};

// What the window alone reads and writes about the news list and the
// preview; it outlives every build.
struct newsWindowState {
  int64_t selectedItemID = 0;
  int64_t keepReadID = 0;  // the selected item a mark as read left unread in an unread-only list
  int64_t lastTapItemID = 0;
  std::chrono::steady_clock::time_point lastTapAt;
  std::string previewLink;
  double contentSplitOffset = 0.58;

  // The tap clock and the browser opener (tests set them; unset means the
  // steady clock and QDesktopServices::openUrl).
  std::function<std::chrono::steady_clock::time_point()> tapClock;
  std::function<bool(const QUrl&)> openURL;
};

class newsPane {
 public:
  newsPane(desktopWindow& frame, desktop& record) : w(frame), d(record) {}
  newsPane(const newsPane&) = delete;
  newsPane& operator=(const newsPane&) = delete;

  // --- The notices it takes ---

  // The listed items were replaced (scrolled to the top when asked).
  void itemsChanged(bool toTop);
  // The listed item's visible row binds again.
  void redrawNewsRow(int64_t itemID);
  void refreshPreview();
  // New site icons: the bound cards show them.
  void siteIconsChanged();

  // --- The list (news_pane.cpp) ---

  // The list and its empty-state panel; the preview card. No row is bound yet.
  QWidget* buildNewsList();
  QWidget* buildPreviewCard();
  // Drops the selection's hold on the old list, then the record's reload.
  void reloadItemsWithCallback(bool toTop);
  void reconcileNewsSelection(const std::vector<database::FeedItem>& items);
  void setNewsStatus(int64_t n);
  QString activeLabel() const;
  // Clears the search entry on a change of view unless the search is kept.
  void resetSearchForNavigation();

  // --- The cards (news_pane_cards.cpp) ---

  newsCard* newNewsCard();
  void updateNewsCard(newsCard* card, const database::FeedItem& item);
  void setNewsCardIcon(newsCard* card, int64_t feedID);
  void setNewsCardSelected(newsCard* card, bool selected);
  // The feed's cached site icon, else the theme's "document" icon.
  QIcon faviconFallback(int64_t feedID);

  // --- Selection, keyboard and read state (news_pane_selection.cpp) ---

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

  // --- The preview (news_pane_preview.cpp) ---

  void loadPreview(int64_t id);
  void showPreviewPlaceholder();
  void showPreviewItem(const previewBodyText& body, const database::FeedItem& item);
  void openPreviewLink();
  // Opens a checked http(s) URL in the system browser (state.openURL when set).
  bool openExternalURL(const QUrl& url);
  // The preview's image for the item, or nullptr for none.
  QWidget* previewImageWidget(const database::FeedItem& item);

  newsListWidgets ui;
  newsWindowState state;

 private:
  // The panel shown over an empty news list.
  QWidget* emptyState();

  desktopWindow& w;
  desktop& d;
};

}  // namespace tarvo::gui
