// The status bar below the news list: its seven slots (refresh cancel,
// counter, progress bar, current source, hover dot, hover link, version),
// the hover dot's colour and the hovered-link display.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <string_view>

namespace tarvo::gui {

class desktop;
class desktopWindow;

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

// Builds the status bar's seven widgets into the record and returns the bar;
// they show the record's refresh display (a running refresh survives a rebuild).
QWidget* buildStatusBar(desktopWindow& w);

}  // namespace tarvo::gui
