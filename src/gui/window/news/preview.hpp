// The preview pane's widgets: the body of a previewed item, with the
// button that shows a cut body whole. The loading and composition are
// desktop operations (preview.cpp).
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace tarvo::gui {

class desktop;
class desktopWindow;
struct previewBodyText;

// One word-wrapped plain-text label of the trimmed text; nullptr for an
// empty text.
QWidget* previewBodyObjects(const QString& text);

// previewBodyObjects of a body that was not cut; for a cut one a box of the
// cut text and "Prikaži ceo sadržaj", which puts the whole text in the cut
// label's place (a previewFullText laid out on a worker: one wrapped label
// of millions of code points takes seconds per layout) and removes itself.
QWidget* previewBodyWithExpansion(desktopWindow& w, const previewBodyText& body);

// The preview's image: blank (the download runs) until a pixmap is set,
// then the picture fitted into its width with its proportions kept (never
// enlarged), centred; at least 220 high.
class previewImageView final : public QWidget {
  Q_OBJECT

 public:
  explicit previewImageView(QWidget* parent = nullptr);
  void setPixmap(const QPixmap& pixmap);
  const QPixmap& pixmap() const { return pixmap_; }

  bool hasHeightForWidth() const override { return !pixmap_.isNull(); }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The picture's device-independent size fitted into `width`.
  QSize fitted(int width) const;
  QPixmap pixmap_;
};

}  // namespace tarvo::gui
