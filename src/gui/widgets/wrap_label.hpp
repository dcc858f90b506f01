// A plain-text label that wraps at word boundaries and, inside a word wider
// than a line, anywhere: a long unbroken run (a URL, a name without spaces)
// stays inside the label instead of running past its edge. A line feed ends
// a line, so "\n\n" leaves an empty line between two paragraphs. Only the
// layout breaks lines; text() is the text as given, and it is what a screen
// reader reads and what a selection copies. A label given less height than
// its text shows the lines that fit, the last ending in "…".
#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <memory>

namespace tarvo::gui {

class wrapLabel : public QLabel {
  Q_OBJECT

 public:
  explicit wrapLabel(const QString& text, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The widest line laid out for `width` (for tests and callers that check
  // what was drawn).
  int widestLine(int width) const;
  // The lines laid out for `width`, each as its part of text() without the
  // line feed that ends it.
  QStringList lines(int width) const;

  // Lets the mouse select the text; the copy key or the context menu copy
  // the selection exactly as it stands in text().
  void setSelectable(bool selectable);
  bool selectable() const { return selectable_; }
  QString selectedText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct laidOut {
    int width = -1;
    int height = 0;
    int widest = 0;
  };
  // Lays the text out for the text width `width` (contents margins taken off).
  const laidOut& layoutFor(int width) const;
  int textWidth(int width) const;
  QRect textArea() const;
  // The layout of the text at the current width, made when missing or stale.
  QTextLayout& drawn();
  // The text position under `point` (widget coordinates).
  int positionAt(QPoint point);
  void copySelection() const;

  mutable laidOut cached_;
  mutable QString cachedText_;
  mutable int natural_ = -1;  // the width of the text on one line
  mutable QString naturalText_;
  std::unique_ptr<QTextLayout> drawn_;  // the lines last painted
  int drawnWidth_ = -1;
  QString drawnText_;
  bool selectable_ = false;
  bool selecting_ = false;
  int anchor_ = 0;  // the selection runs between anchor_ and cursor_
  int cursor_ = 0;
};

}  // namespace tarvo::gui
