#include "gui/widgets/text_flow.hpp"

#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <optional>

namespace tarvo::gui {

namespace {

// The most characters one layout gets: a line measures at most this much
// of a run that has no break opportunity.
constexpr qsizetype kPiece = 512;

bool breakingSpace(QChar c) {
  return c.isSpace() && c != QChar::Nbsp && c != QChar(0x2007) && c != QChar(0x202F);
}

// Where the piece that starts at `from` ends, for the paragraph ending at
// `to`; sets `inRun` when it cuts a run that has no break opportunity.
qsizetype pieceEnd(const QString& text, qsizetype from, qsizetype to, bool& inRun) {
  inRun = false;
  if (to - from <= kPiece) return to;
  // The last break opportunity in the piece's second half, moved back over
  // the spaces before it: the next piece starts with them, so a line that
  // goes on into it keeps their width and may break after them.
  const qsizetype window = std::min(to - from, kPiece + 16);
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text.constData() + from, window);
  breaks.setPosition(kPiece);
  qsizetype at = breaks.isAtBoundary() ? kPiece : breaks.toPreviousBoundary();
  if (at > kPiece / 2) {
    qsizetype cut = at;
    while (cut > 1 && breakingSpace(text[from + cut - 1])) --cut;
    return from + (cut > kPiece / 4 ? cut : at);
  }
  // None: the run is cut between two characters as the user sees them.
  inRun = true;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.constData() + from, window);
  graphemes.setPosition(kPiece);
  at = graphemes.isAtBoundary() ? kPiece : graphemes.toPreviousBoundary();
  return from + (at > 0 ? at : kPiece);
}

// Whether `line` was broken inside a run that has no break opportunity
// (the layout's last resort for a run wider than a line).
bool brokenInsideARun(const QTextLine& line, const QString& text, std::optional<QTextBoundaryFinder>& breaks) {
  const qsizetype end = line.textStart() + line.textLength();
  if (end <= line.textStart() || end >= text.size() || text[end - 1].isSpace()) return false;
  if (!breaks) breaks.emplace(QTextBoundaryFinder::Line, text);
  breaks->setPosition(end);
  return !breaks->isAtBoundary();
}

bool endsInSeparator(const QTextLine& line, const QString& text) {
  const qsizetype end = line.textStart() + line.textLength();
  return end > 0 && (text[end - 1] == QChar::LineSeparator || text[end - 1] == QChar::ParagraphSeparator);
}

}  // namespace

class textFlow::builder {
 public:
  builder(textFlow& flow, const QString& text, const QFont& font, qreal depth)
      : flow_(flow), text_(text), font_(font), depth_(depth) {
    option_.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  }

  void run() {
    qsizetype from = 0;
    for (;;) {
      qsizetype end = text_.indexOf(u'\n', from);
      const bool last = end < 0;
      if (last) end = text_.size();
      const qsizetype stop = end > from && text_[end - 1] == u'\r' ? end - 1 : end;
      if (!paragraph(from, stop)) {
        flow_.complete_ = last && ended_;
        return;
      }
      if (last) return;
      from = end + 1;
    }
  }

 private:
  // Lays the paragraph [from, to) out; false when it stopped at the depth.
  bool paragraph(qsizetype from, qsizetype to) {
    x_ = 0;
    ended_ = false;
    qsizetype start = from;
    do {
      bool inRun = false;
      const qsizetype end = pieceEnd(text_, start, to, inRun);
      if (!lay(start, end - start, startsInRun_)) return false;
      startsInRun_ = inRun;
      start = end;
    } while (start < to);
    startsInRun_ = false;
    ended_ = true;
    return finishLine(false);
  }

  // Lays one piece out, its first line going on from the open one.
  bool lay(qsizetype start, qsizetype length, bool inRun) {
    const int index = static_cast<int>(flow_.pieces_.size());
    piece& p = flow_.pieces_.emplace_back();
    p.start = start;
    p.length = length;
    const QString part = text_.mid(start, length);
    p.layout = std::make_unique<QTextLayout>(part, font_);
    p.layout->setTextOption(option_);
    p.layout->setCacheEnabled(true);
    p.top = top_;
    std::optional<QTextBoundaryFinder> breaks;
    const qreal width = flow_.width_;
    bool more = true;
    p.layout->beginLayout();
    for (QTextLine l = p.layout->createLine(); l.isValid(); l = p.layout->createLine()) {
      const qreal room = width - x_;
      l.setLineWidth(room);
      if (x_ > 0 && l.textLength() > 0) {
        // A line that goes on from the last piece starts again on a line of
        // its own when it does not fit, or when it would cut a word that the
        // next line could hold.
        const bool over = l.naturalTextWidth() > room + 0.5;
        if (over || (!inRun && brokenInsideARun(l, part, breaks))) {
          // Spaces the piece starts with end the open line, as Qt leaves a
          // line's trailing spaces past the width (no line starts with one):
          // the piece is laid out again after them.
          qsizetype spaces = 0;
          while (spaces < length && breakingSpace(part[spaces])) ++spaces;
          if (spaces > 0 && spaces < length) {
            p.layout->endLayout();
            flow_.pieces_.pop_back();
            lineEnd_ = start + spaces;
            if (!finishLine(true)) return false;
            return lay(start + spaces, length - spaces, inRun);
          }
          if (!finishLine(true)) {
            l.setPosition(QPointF(0, top_));  // below the depth, never drawn
            more = false;
            break;
          }
          l.setLineWidth(width);
        }
      }
      if (brokenInsideARun(l, part, breaks)) {
        // Rather after the last no-break space of the line than in a word.
        const qsizetype end = l.textStart() + l.textLength();
        for (qsizetype k = end - 1; k > l.textStart(); --k) {
          if (part[k] == QChar::Nbsp) {
            l.setNumColumns(static_cast<int>(k + 1 - l.textStart()));
            break;
          }
        }
      }
      l.setPosition(QPointF(x_, top_));
      flow_.fragments_.push_back({index, l.lineNumber(), x_});
      ascent_ = std::max(ascent_, l.ascent());
      below_ = std::max(below_, l.height() - l.ascent());
      if (open_ < 0) {
        open_ = static_cast<int>(flow_.fragments_.size()) - 1;
        lineStart_ = start + l.textStart();
      }
      lineEnd_ = start + l.textStart() + l.textLength();
      lineWidth_ = x_ + l.naturalTextWidth();
      p.bottom = std::max(p.bottom, top_ + l.height());
      if (l.textStart() + l.textLength() < length) {
        if (!finishLine(!endsInSeparator(l, part))) {
          more = false;
          break;
        }
      } else {
        x_ += l.naturalTextWidth();  // the next piece goes on on this line
      }
    }
    p.layout->endLayout();
    return more;
  }

  // Ends the open line; false when it reached the depth.
  bool finishLine(bool wrapped) {
    if (open_ < 0) return true;
    textFlow::line out;
    out.start = lineStart_;
    out.length = lineEnd_ - lineStart_;
    out.top = top_;
    out.ascent = ascent_;
    out.height = ascent_ + below_;
    out.width = lineWidth_;
    out.wrapped = wrapped;
    flow_.wrapped_ = flow_.wrapped_ || wrapped;
    // The fragments share one baseline.
    for (std::size_t k = static_cast<std::size_t>(open_); k < flow_.fragments_.size(); ++k) {
      const fragment& f = flow_.fragments_[k];
      QTextLine l = flow_.pieces_[static_cast<std::size_t>(f.piece)].layout->lineAt(f.line);
      if (l.ascent() != ascent_) l.setPosition(QPointF(f.x, top_ + ascent_ - l.ascent()));
    }
    flow_.firstFragment_.push_back(open_);
    flow_.lines_.push_back(out);
    top_ += out.height;
    open_ = -1;
    x_ = 0;
    ascent_ = below_ = 0;
    return top_ <= depth_;
  }

  textFlow& flow_;
  const QString& text_;
  const QFont& font_;
  const qreal depth_;
  QTextOption option_;
  qreal top_ = 0;
  qreal x_ = 0;  // where the open line goes on
  int open_ = -1;  // the open line's first fragment
  qsizetype lineStart_ = 0, lineEnd_ = 0;
  qreal lineWidth_ = 0, ascent_ = 0, below_ = 0;
  bool startsInRun_ = false;
  bool ended_ = false;  // the last line of a paragraph was ended
};

textFlow::textFlow(const QString& text, const QFont& font, int width, qreal depth) : width_(std::max(width, 1)) {
  builder(*this, text, font, depth).run();
  firstFragment_.push_back(static_cast<int>(fragments_.size()));
}

textFlow::~textFlow() = default;

int textFlow::height() const {
  return lines_.empty() ? 0 : static_cast<int>(std::ceil(lines_.back().top + lines_.back().height));
}

int textFlow::widest() const {
  qreal most = 0;
  for (const line& l : lines_) most = std::max(most, l.width);
  return static_cast<int>(std::ceil(most));
}

void textFlow::draw(QPainter* painter, QPointF origin, const QRectF& clip,
                    const QList<QTextLayout::FormatRange>& selections) const {
  for (const piece& p : pieces_) {
    if (p.bottom < clip.top() || p.top > clip.bottom()) continue;
    QList<QTextLayout::FormatRange> own;
    for (const QTextLayout::FormatRange& s : selections) {
      const qsizetype from = std::max<qsizetype>(s.start, p.start);
      const qsizetype to = std::min<qsizetype>(s.start + s.length, p.start + p.length);
      if (from >= to) continue;
      QTextLayout::FormatRange r = s;
      r.start = static_cast<int>(from - p.start);
      r.length = static_cast<int>(to - from);
      own.push_back(r);
    }
    p.layout->draw(painter, origin, own, clip.translated(origin));
  }
}

qsizetype textFlow::positionAt(QPointF at) const {
  if (lines_.empty()) return 0;
  std::size_t k = 0;
  while (k + 1 < lines_.size() && at.y() >= lines_[k].top + lines_[k].height) ++k;
  const int last = firstFragment_[k + 1] - 1;
  for (int f = firstFragment_[k]; f <= last; ++f) {
    const fragment& frag = fragments_[static_cast<std::size_t>(f)];
    const piece& p = pieces_[static_cast<std::size_t>(frag.piece)];
    const QTextLine l = p.layout->lineAt(frag.line);
    if (f == last || at.x() < frag.x + l.naturalTextWidth()) return p.start + l.xToCursor(at.x());
  }
  return lines_[k].start;
}

}  // namespace tarvo::gui
