// The seven-slot status bar: a pure placement function and the QLayout that
// applies it. Slots in order: 0 refresh cancel button, 1 refresh counter,
// 2 refresh progress bar, 3 refresh label, 4 hover icon box, 5 hover link
// label, 6 version label. With 0 to 3 all hidden the bar is idle (hover
// link and version); otherwise it shows the refresh (0 to 3 only).
#pragma once

#include <QLayout>
#include <QRectF>
#include <QSizeF>
#include <array>
#include <optional>
#include <vector>

namespace tarvo::gui {

struct statusSlot {
  bool visible = true;
  float minWidth = 0;
  float minHeight = 0;
};

constexpr float kStatusGap = 8;

// Where each slot goes for a bar of W x H; nullopt leaves that object where
// it is. Fewer than seven slots: nothing is placed.
std::vector<std::optional<QRectF>> statusBarPlacement(const std::vector<statusSlot>& slots, float W, float H);

// Sum over the visible slots of their slot width (0 and 6 their own
// minimum width, then 100, 180, 80, 10, 80) plus the gap each; height the
// largest visible minimum height.
QSizeF statusBarMinSize(const std::vector<statusSlot>& slots);

// The layout over exactly seven widgets, added in slot order. Visibility
// is the widget's own hidden flag; geometry is rounded at the edges.
class statusBarLayout : public QLayout {
 public:
  explicit statusBarLayout(QWidget* parent = nullptr);
  ~statusBarLayout() override;

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& r) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

 private:
  std::vector<statusSlot> currentSlots() const;
  std::vector<QLayoutItem*> items_;
};

}  // namespace tarvo::gui
