// One-line labels that shorten their text with "…" to fit their width and
// can shrink to the "…" alone. Both paint plain text only.
#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

namespace tarvo::gui {

// The width of a text in some font.
using textMeasure = std::function<double(const QString&)>;

// The text as it fits `width`: unchanged when it is empty, the width is 0 or
// below, or it fits; "…" alone when the width is at most that of "…";
// otherwise its longest prefix (whole code points) that fits with "…"
// appended. Measuring costs are bounded by the width, not by the text:
// prefixes of doubling length are probed until one is too wide, and the
// cut is searched inside it.
QString truncateSourceText(const QString& text, double width, const textMeasure& measure);

// The measure of a font (QFontMetricsF::horizontalAdvance).
textMeasure fontMeasure(const QFont& font);

// Our painted one-line label. SetContent stores the full text, its weight
// and theme colour; the shown text is cut to the width on content changes,
// resizes (unless frozen) and recut(). Its minimum width is that of "…".
class sourceLabel : public QWidget {
  Q_OBJECT

 public:
  // `frozen` may be empty; while it returns true, resizes keep the old cut.
  explicit sourceLabel(std::function<bool()> frozen = {}, QWidget* parent = nullptr);

  // Nothing when all three are unchanged.
  void SetContent(const QString& full, bool bold, const std::string& colorName);
  // Re-reads the theme and cuts the text to the current width (also while frozen).
  void recut();

  const QString& full() const { return full_; }
  const QString& shown() const { return shown_; }
  bool bold() const { return bold_; }
  const std::string& colorName() const { return colorName_; }
  void setFrozen(std::function<bool()> frozen) { frozen_ = std::move(frozen); }
  bool isFrozen() const { return frozen_ && frozen_(); }
  Qt::Alignment alignment() const { return align_; }
  void setAlignment(Qt::Alignment a);
  // Whether sizeHint asks for the text's width (the default) or only for
  // that of "…", for a label whose width its layout sets: a new text then
  // needs no new layout, only a new cut.
  void setHintFollowsText(bool follows);

  QSize minimumSizeHint() const override;
  // The width of at most the first 256 code points, so a huge title costs
  // little; the minimum size hint when the hint does not follow the text.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyStyle();
  void cutText(int width);

  QString full_;
  QString shown_;
  bool bold_ = false;
  std::string colorName_ = "foreground";
  std::function<bool()> frozen_;
  QFont textFont_;
  mutable QSize hint_;     // sizeHint of full_ in textFont_; invalid: not measured yet
  mutable QSize minHint_;  // minimumSizeHint in textFont_
  QColor color_;
  Qt::Alignment align_ = Qt::AlignLeft | Qt::AlignVCenter;
  bool hintFollowsText_ = true;
};

// A QLabel (so it can sit wherever a QLabel pointer is kept, the status
// line and the hover link among them) that paints its text on one line in
// plain text, cut with "…" to its width, and asks only for the width of
// "…": a long error or link never widens the window. Colour and font are
// the label's own (palette foreground role, font()).
class ellipsisLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ellipsisLabel(const QString& text = {}, QWidget* parent = nullptr);

  // The text as painted at the current width.
  QString shownText() const;

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  mutable QString cacheFull_;
  mutable QString cacheShown_;
  mutable int cacheWidth_ = -1;
  mutable QFont cacheFont_;
};

}  // namespace tarvo::gui
