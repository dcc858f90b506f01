// The rows of the news list: one card per row object of the recycled list,
// re-bound to whichever item scrolls into its place, with five cells in
// fixed columns (read-later box, read mark, title, source with its icon,
// date); and the column header above them.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "gui/widgets/icon_image.hpp"
#include "gui/widgets/wrappers.hpp"

class QCheckBox;
class QKeyEvent;

namespace tarvo::gui {

class desktop;
class desktopWindow;
class sourceLabel;
class themeRect;

class newsCard final : public QWidget {
  Q_OBJECT

 public:
  explicit newsCard(QWidget* parent = nullptr);

  QCheckBox* flag = nullptr;
  iconImage* readIcon = nullptr;
  sourceLabel* title = nullptr;
  sourceLabel* source = nullptr;
  iconImage* sourceIcon = nullptr;
  sourceLabel* date = nullptr;
  themeRect* background = nullptr;
  QWidget* content = nullptr;

  int64_t itemID = 0;  // 0: not bound yet
  int64_t feedID = 0;
  int64_t iconFeedID = 0;
  uint64_t iconVersion = 0;
  bool selected = false;

  std::function<void(bool flagged)> onFlag;  // a click on the box; set by every binding
  tapFn onTap;
  secondaryFn onSecondary;
  tapFn onHover;
  tapFn onHoverOut;
  std::function<void(QKeyEvent*)> onKey;

  // Shows the read mark for a read item, hides it for an unread one.
  void setReadIcon(bool read);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  pointerGesture gesture_;
};

// The column header for a density: the "documentSave" and "confirm" icons
// over the first two columns, then bold "Naslov", "Izvor", "Datum".
QWidget* newsTableHeader(const std::string& density);

// A cell that centres one widget.
QWidget* centred(QWidget* w);

// Cuts the labels of every news row to their widths again (after a drag
// of the sidebar divider froze them).
void recutNewsLabels(desktopWindow& w);

// Re-binds every row of the news list (after a reload), scrolled to the top when asked.
void rebindNewsRows(desktopWindow& w, bool toTop);

}  // namespace tarvo::gui
