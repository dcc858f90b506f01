// A row of a sidebar list: a selection background behind a content box of
// an indent, an expander and a label, with 1 px around the box; and the
// row's own mouse handling. A left press and release on it is a tap, a
// right click a secondary tap; the expander answers its own taps.
#pragma once

#include <QWidget>
#include <vector>

#include "gui/widgets/wrappers.hpp"

class QHBoxLayout;

namespace tarvo::gui {

class iconImage;
class sourceLabel;
class themeRect;

// The side of a sidebar row's icons (the expander's and the marks').
inline constexpr int kSidebarIconSide = 16;

class sidebarRow : public QWidget {
  Q_OBJECT

 public:
  explicit sidebarRow(QWidget* parent = nullptr);

  themeRect* selectedBackground = nullptr;
  QWidget* content = nullptr;
  QWidget* indent = nullptr;
  secondaryItem* expander = nullptr;
  iconImage* expanderIcon = nullptr;
  sourceLabel* label = nullptr;

  bool bound = false;  // the row's key is meaningful once bound
  bool selected = false;
  tapFn onTap;
  secondaryFn onSecondary;

  // Shows or hides the selection background; nothing when unchanged.
  void setSelected(bool on);
  bool dragging() const { return gesture_.dragging(); }

 protected:
  // The content's box: indent, expander, label (which takes the room left).
  QHBoxLayout* box() const { return box_; }
  // A hidden background in that theme colour below everything the row
  // holds, kept at the row's size.
  themeRect* addBackground(const char* colour);
  // Every move of a drag (past the drag distance); nothing here.
  virtual void dragMoved(QMouseEvent* event);
  // The release that ends a drag; nothing here.
  virtual void dragEnded();

  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  pointerGesture gesture_;
  QHBoxLayout* box_ = nullptr;
  std::vector<themeRect*> backgrounds_;
};

// A mark of a sidebar row: the theme's icon of that name, hidden.
iconImage* newSidebarMark(const char* name);

}  // namespace tarvo::gui
