// Geometry of the news table's five columns and of the seven-slot status
// bar: the numbers in pure float functions, and the Qt layouts that place
// real widgets by them, rounding once at the edge (x = round(x),
// w = round(x + w) - round(x)).
#pragma once

#include <QLayout>
#include <QList>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::gui {

struct rectF {
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const rectF&, const rectF&) = default;
};

// The rounded rectangle of `r` moved by `origin`: each edge rounded once,
// so neighbours that touch in floats touch in pixels.
QRect roundedRect(const rectF& r, QPoint origin = {});

// --- The news table ---

// The sizes of one feed density.
struct feedDensityMetrics {
  float flagWidth, readWidth, sourceMinWidth, dateMinWidth, columnGap, cardPadding, cardCorner, iconSize;
  friend bool operator==(const feedDensityMetrics&, const feedDensityMetrics&) = default;
};

// "large" and "medium" exactly; every other value the compact row.
feedDensityMetrics feedMetricsFor(std::string_view density);

// The five columns (read-later, read, title, source, date) for W x H: the
// source at least sourceMinWidth or 0.22 W, the date dateMinWidth or
// 0.16 W, the title the rest but at least 40 (the row then runs past W).
std::array<rectF, 5> newsTableColumns(const feedDensityMetrics& m, float width, float height);

// The row's minimum width (60 reserved for the title).
float newsTableMinWidth(const feedDensityMetrics& m);

// Places exactly five widgets by newsTableColumns; with fewer nothing. Its
// minimum height is the largest among the visible widgets.
class newsTableLayout final : public QLayout {
 public:
  explicit newsTableLayout(std::string density, QWidget* parent = nullptr);
  ~newsTableLayout() override;

  const std::string& density() const { return density_; }

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

 private:
  std::string density_;
  feedDensityMetrics metrics_;
  QList<QLayoutItem*> items_;
};

// --- The status bar ---

// What the status-bar layout knows of one object.
struct slotInfo {
  bool visible = false;
  float minWidth = 0, minHeight = 0;
};

// Gap between the status bar's objects.
inline constexpr float statusBarGap = 8;

// Where each of the seven objects goes for W x H (cancel button, counter,
// progress bar, current-source label, hover-icon box, hover link, version);
// nullopt: the object is not moved. With other than seven objects nothing.
std::vector<std::optional<rectF>> statusBarPlacement(std::span<const slotInfo> objects, float width,
                                                     float height);

// The minimum size: slot widths plus a gap for each visible object, the
// largest visible minimum height.
std::pair<float, float> statusBarMinSize(std::span<const slotInfo> objects);

// Places exactly seven widgets by statusBarPlacement.
class statusBarLayout final : public QLayout {
 public:
  explicit statusBarLayout(QWidget* parent = nullptr);
  ~statusBarLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

 private:
  std::vector<slotInfo> slotInfos() const;
  QList<QLayoutItem*> items_;
};

}  // namespace tarvo::gui
