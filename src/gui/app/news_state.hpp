// State of the news list, its query and the preview pane. UI thread only,
// except where a field names its mutex.
#pragma once

#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "database/database.hpp"

class QCheckBox;
class QUrl;
class QLineEdit;
class QScrollArea;
class QWidget;

namespace tarvo::gui {

struct newsListState {
  std::string sortOrder = "date_desc";
  database::SearchOptions searchOptions;
  bool unreadOnly = false;  // the unread-only check box

  std::vector<database::FeedItem> newsItems;  // the listed items, in list order
  int64_t selectedItemID = 0;
  int64_t keepReadID = 0;
  int64_t hoveredItemID = 0;  // 0: none; -1: the preview's open-article button
  std::string hoveredLink;
  int64_t lastTapItemID = 0;
  std::chrono::steady_clock::time_point lastTapAt;

  std::string previewLink;
  int64_t previewImageToken = 0;  // preview images made so far
  double contentSplitOffset = 0.58;

  std::mutex reloadDoneMu;                       // guards reloadDone
  std::vector<std::function<void()>> reloadDone;  // run once after the next applied reload

  // Widgets, replaced by every build.
  QPointer<QLineEdit> search;
  QPointer<QCheckBox> stickySearch;
  QPointer<QCheckBox> unreadOnlyCheck;
  QPointer<QCheckBox> searchCaseCheck;
  QPointer<QCheckBox> searchScriptCheck;
  QPointer<QWidget> emptyBox;
  QPointer<QScrollArea> previewScroll;
  QPointer<QWidget> previewBox;

  // Selection and preview: the preview's image and expanded body, the
  // open-article button; the tap clock and the browser opener (tests set
  // them; unset means the steady clock and QDesktopServices::openUrl).
  QPointer<QWidget> previewOpen;
  QPointer<QWidget> previewImage;
  QPointer<QWidget> previewExpanded;
  std::function<std::chrono::steady_clock::time_point()> tapClock;
  std::function<bool(const QUrl&)> openURL;
};

}  // namespace tarvo::gui
