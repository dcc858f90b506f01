// The status bar's parts: the hover dot and its colour. The bar itself (its
// seven slots) is the refresh pane's (refresh_pane.hpp).
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <string_view>

namespace tarvo::gui {

// The link as the status bar shows it: without the white space around it.
std::string_view trimmedLink(std::string_view link);

// Green (#2e7d32) for a link whose trimmed text parses as a URL with the
// scheme "https" in any case; red (#c62828) for anything else.
QColor hoverLinkColor(std::string_view link);

// A filled circle in one colour, filling its square.
class statusDot final : public QWidget {
  Q_OBJECT

 public:
  explicit statusDot(QWidget* parent = nullptr);
  void setColor(const QColor& c);
  QColor color() const { return color_; }
  QSize sizeHint() const override { return QSize(10, 10); }
  QSize minimumSizeHint() const override { return QSize(10, 10); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};


}  // namespace tarvo::gui
