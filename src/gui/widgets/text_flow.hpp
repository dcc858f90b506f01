// The lines of a plain text laid out for one width. Qt lays a run without
// a break opportunity out in time that grows with the square of its length
// (each line measures the rest of the run), so the text goes to Qt in
// pieces of a few hundred characters, cut before a space where there is
// one, and a line goes on from one piece into the next: the time is linear
// in the text, and only the pieces up to a given depth are laid out at all.
// Inside a word wider than a line the lines break anywhere; a name joined
// by no-break spaces breaks after one. A line feed ends a line. Positions
// are positions in the text as given; nothing is added to it.
#pragma once

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <limits>
#include <memory>
#include <vector>

class QPainter;

namespace tarvo::gui {

class textFlow {
 public:
  struct line {
    qsizetype start = 0;   // in the text
    qsizetype length = 0;  // without the line feed that ends it
    qreal top = 0;
    qreal height = 0;
    qreal ascent = 0;
    qreal width = 0;       // of its ink, trailing spaces left out
    bool wrapped = false;  // ended by the width, not by a line feed or the text's end
  };

  // Lays `text` out in `font` in lines of at most `width`, stopping after
  // the first line whose bottom passes `depth`.
  textFlow(const QString& text, const QFont& font, int width,
           qreal depth = std::numeric_limits<qreal>::infinity());
  ~textFlow();
  textFlow(const textFlow&) = delete;
  textFlow& operator=(const textFlow&) = delete;

  int width() const { return width_; }
  int height() const;
  int widest() const;
  // Whether a line was ended by the width: the text is wider than width().
  bool wrapped() const { return wrapped_; }
  // Whether the whole text was laid out (else it stopped at the depth).
  bool complete() const { return complete_; }
  const std::vector<line>& lines() const { return lines_; }

  // Draws the lines that meet `clip` (in the flow's coordinates) with their
  // top left at `origin`; `selections` are in positions of the text.
  void draw(QPainter* painter, QPointF origin, const QRectF& clip,
            const QList<QTextLayout::FormatRange>& selections) const;
  // The text position nearest `at` (in the flow's coordinates).
  qsizetype positionAt(QPointF at) const;

 private:
  struct piece {
    qsizetype start = 0;  // in the text
    qsizetype length = 0;
    std::unique_ptr<QTextLayout> layout;
    qreal top = 0, bottom = 0;  // of its lines
  };
  struct fragment {
    int piece = 0;
    int line = 0;  // in the piece's layout
    qreal x = 0;
  };
  class builder;

  int width_ = 1;
  bool wrapped_ = false;
  bool complete_ = true;
  std::vector<piece> pieces_;
  std::vector<line> lines_;
  std::vector<fragment> fragments_;
  std::vector<int> firstFragment_;  // per line, with one past the end last
};

}  // namespace tarvo::gui
