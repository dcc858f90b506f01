// The themed rectangle and the surfaces built from it.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <string>
#include <string_view>
#include <tuple>

#include "gui/theme/theme.hpp"

class QPainter;

namespace tarvo::gui {

// The style of the installed application theme's colour theme, or the
// default style (radius 8, padding 3, inner padding 4, no bevel).
Style currentThemeStyle();
// currentThemeStyle().Radius.
float themeRadius();

// A colour by theme name for a widget: the lookups in effect for it
// (themeOf), in the current variant (dark when the installed theme is dark).
QColor themeColor(const QWidget* w, std::string_view name);

// A filled rectangle in a theme colour with an optional stroke drawn inside
// its bounds, rounded corners and, for a bevelled theme, eight one-pixel
// bevel lines. Colours are looked up at every paint, so redraw() (update)
// follows a theme change (a rounded one keeps its drawing per size and
// colours); the bevel flag is fixed at construction. Its
// minimum size is zero and it takes no mouse events.
class themeRect : public QWidget {
  Q_OBJECT

 public:
  // bevel = currentThemeStyle().Bevel now.
  explicit themeRect(std::string colorName, QWidget* parent = nullptr);

  std::string colorName;
  std::string strokeName;  // empty: the stroke keeps its last colour
  float strokeWidth = 0;
  float corner = 0;
  bool bevel = false;

  // Repaints with the current fields and theme.
  void redraw();

  QSize minimumSizeHint() const override { return {0, 0}; }
  QSize sizeHint() const override { return {0, 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void drawShape(QPainter& p, const QColor& fill);

  // What drawn_ was drawn for: size, pixel ratio, fill, stroke, its width, corner, bevel.
  using drawnKey = std::tuple<QSize, qreal, QRgb, QRgb, float, float, bool>;

  QColor stroke_ = QColor(0, 0, 0, 0);
  QPixmap drawn_;
  drawnKey drawnKey_;
};

// A themeRect in that colour.
themeRect* newThemeRect(std::string colorName, QWidget* parent = nullptr);

// A container giving `content` `value` units of room on every side.
QWidget* padded(QWidget* content, int value);

// A container that draws `background` below `content`, both filling it.
// The background is returned by background().
class surface : public QWidget {
  Q_OBJECT

 public:
  surface(themeRect* background, QWidget* content, QWidget* parent = nullptr);
  themeRect* background() const { return background_; }
  QWidget* content() const { return content_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  themeRect* background_;
  QWidget* content_;
};

// "inputBackground", corner themeRadius, stroke "separator" 1, content padded 12.
surface* dialogSurface(QWidget* content);
// "inputBackground", corner 14, stroke "separator" 1, content padded 12.
surface* modernCard(QWidget* content);
// "selection", corner themeRadius, no stroke, content as it is.
surface* selectedRowSurface(QWidget* content);

}  // namespace tarvo::gui
