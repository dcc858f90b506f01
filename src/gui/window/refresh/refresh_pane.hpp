// The window's refresh pane: the status bar under the news list (the
// refresh's cancel button, counter, bar and step, the hovered link, the
// version) and the toolbar's fetch button. It owns those widgets and the
// hovered link's state, draws the record's refresh display and writes the
// frame's status line. UI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tarvo::gui {

class desktop;
class desktopWindow;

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

// The link the status bar shows; it outlives every build.
struct statusBarState {
  int64_t hoveredItemID = 0;  // 0: none; -1: the preview's open-article button
  std::string hoveredLink;
};

class refreshPane {
 public:
  refreshPane(desktopWindow& frame, desktop& record) : w(frame), d(record) {}
  refreshPane(const refreshPane&) = delete;
  refreshPane& operator=(const refreshPane&) = delete;

  // Builds the status bar's seven widgets and returns the bar; they show
  // the record's refresh display (a running refresh survives a rebuild).
  QWidget* buildStatusBar();

  // The frame's status line and the outcome held in it.
  void setStatusLine(const QString& text);
  void showOutcome(const QString& text);
  void holdStatusLine();
  // Writes the record's refresh display into the widgets that exist.
  void renderRefreshDisplay();

  // The hovered link of the item `itemID` in the status bar (nothing while
  // a refresh runs or for an empty link); cleared for that item (0: always).
  void showHoveredLink(int64_t itemID, const std::string& link);
  void clearHoveredLink(int64_t itemID);

  refreshWidgets ui;
  statusBarState state;

 private:
  desktopWindow& w;
  desktop& d;
};

}  // namespace tarvo::gui
