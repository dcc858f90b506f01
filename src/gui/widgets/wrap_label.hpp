// A plain-text label that wraps at word boundaries and, inside a word wider
// than a line, anywhere: a long unbroken run (a URL, a name without spaces)
// stays inside the label instead of running past its edge. A line feed ends
// a line, so "\n\n" leaves an empty line between two paragraphs. Only the
// layout breaks lines; text() is the text as given, and it is what a screen
// reader reads and what a selection copies. A label given less height than
// its text shows the lines that fit, the last ending in "…".
//
// The lines are laid out in time linear in the text (textFlow), once for
// each width asked, and the paint draws the layout its width was asked
// for. A label lays out no more of its text than a screen, or its maximum
// height, can show; one in a scroll area (setScrolled) lays out all of it.
#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>

namespace tarvo::gui {

class textFlow;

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
  // The width of the text's widest line, or `cap` when it is wider (as
  // the text width, margins left out).
  int naturalWidth(int cap) const;

  // Whether all of the text is laid out however tall it is, for a label in
  // a scroll area.
  void setScrolled(bool scrolled);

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
    qreal depth = 0;
    std::shared_ptr<const textFlow> flow;
    unsigned used = 0;
  };
  // The text laid out for the text width `width` (contents margins taken
  // off), from the last few widths asked when there.
  const textFlow& flowFor(int width) const;
  // How deep the text is laid out.
  qreal depth() const;
  int textWidth(int width) const;
  QRect textArea() const;
  // The text position under `point` (widget coordinates).
  int positionAt(QPoint point);
  void copySelection() const;

  // The sizeHint's width, the layout's and the paint's: three are enough.
  mutable std::array<laidOut, 3> laidOut_;
  mutable QString laidOutText_;
  mutable unsigned uses_ = 0;
  QString selectedIn_;  // the text the selection was made in
  bool scrolled_ = false;
  bool selectable_ = false;
  bool selecting_ = false;
  int anchor_ = 0;  // the selection runs between anchor_ and cursor_
  int cursor_ = 0;
};

}  // namespace tarvo::gui
