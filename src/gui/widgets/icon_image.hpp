// An icon painted to fit its rectangle with its aspect ratio kept, centred.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QWidget>

namespace tarvo::gui {

// Its pixmap is made once per icon, size and pixel ratio (a bundled icon is
// an SVG document, parsed anew each time it is drawn). Mouse events pass
// through it.
class iconImage final : public QWidget {
  Q_OBJECT

 public:
  iconImage(QIcon icon, int minSide, QWidget* parent = nullptr);
  void setIcon(const QIcon& icon);
  const QIcon& icon() const { return icon_; }
  QSize minimumSizeHint() const override { return {minSide_, minSide_}; }
  QSize sizeHint() const override { return {minSide_, minSide_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QIcon icon_;
  int minSide_;
  QPixmap drawn_;
};

}  // namespace tarvo::gui
