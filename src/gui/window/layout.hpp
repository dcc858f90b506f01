// Geometry of the news table's five columns: the numbers in a pure float
// function, and the Qt layout that places real widgets by them, rounding
// once at the edge (x = round(x), w = round(x + w) - round(x)); and the
// containers of the main window.
#pragma once

#include <QBoxLayout>
#include <QFrame>
#include <QLayout>
#include <QList>
#include <QPushButton>
#include <QSplitter>
#include <array>
#include <string>
#include <string_view>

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

// --- Containers of the main window ---

// A box layout of `owner` without margins; a negative spacing keeps the
// style's.
QHBoxLayout* hbox(QWidget* owner, int spacing = -1);
QVBoxLayout* vbox(QWidget* owner, int spacing = -1);
// A one-pixel horizontal line in the palette's mid colour.
QFrame* separator();
// The theme's padding in whole pixels.
int themePadding();
// A button with the theme's icon `icon` and the translation of `key`, not
// the dialog's default.
QPushButton* iconButton(const char* key, const char* icon, QWidget* parent = nullptr);

// Children stacked on each other, each filling the box; later ones on top.
// Its minimum size is the largest among the shown children.
class stackBox final : public QWidget {
  Q_OBJECT

 public:
  explicit stackBox(QWidget* parent = nullptr);
  // Adds a child on top of the others.
  void add(QWidget* child);
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
};

// The vertical news/preview split. Its offset (top / (top + bottom)) is
// kept as a number: set as relative setSizes weights at every resize, and
// read back from the sizes only when the user moves the handle (then the
// splitter has its real size; before the first show sizes() can read 0).
class contentSplitter final : public QSplitter {
  Q_OBJECT

 public:
  contentSplitter(QWidget* top, QWidget* bottom, double offset, QWidget* parent = nullptr);
  double offset() const { return offset_; }
  void setOffset(double offset);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyOffset();
  double offset_;
};

}  // namespace tarvo::gui
