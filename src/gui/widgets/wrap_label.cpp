#include "gui/widgets/wrap_label.hpp"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo::gui {

namespace {

// The string the layout gets: the text with each line feed made a line
// separator, which QTextLayout breaks at (a line feed it neither breaks at
// nor draws), and the carriage return of a "\r\n" a blank, which it does not
// draw at a line's end. One character for one, so a position in the layout
// is the same position in the text.
QString layoutString(const QString& text) {
  QString out = text;
  for (qsizetype k = 0; k < out.size(); ++k) {
    if (out[k] == u'\n') {
      out[k] = QChar::LineSeparator;
      if (k > 0 && out[k - 1] == u'\r') out[k - 1] = u' ';
    }
  }
  return out;
}

QTextOption wrapAnywhere() {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return option;
}

// Lays `layout` out in lines of at most `width`; each line's top is set.
// Returns the height and sets `widest`.
int layLines(QTextLayout& layout, int width, int& widest) {
  layout.setTextOption(wrapAnywhere());
  layout.beginLayout();
  qreal top = 0;
  qreal most = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(width, 1));
    line.setPosition(QPointF(0, top));
    top += line.height();
    most = std::max(most, line.naturalTextWidth());
  }
  layout.endLayout();
  widest = static_cast<int>(std::ceil(most));
  return static_cast<int>(std::ceil(top));
}

}  // namespace

wrapLabel::wrapLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setWordWrap(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int wrapLabel::textWidth(int width) const {
  const QMargins m = contentsMargins();
  return std::max(1, width - m.left() - m.right() - 2 * margin());
}

const wrapLabel::laidOut& wrapLabel::layoutFor(int width) const {
  if (cached_.width == width && cachedText_ == text()) return cached_;
  QTextLayout layout(layoutString(text()), font());
  cached_.width = width;
  cached_.height = layLines(layout, width, cached_.widest);
  cachedText_ = text();
  return cached_;
}

int wrapLabel::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  return layoutFor(textWidth(width)).height + m.top() + m.bottom() + 2 * margin();
}

int wrapLabel::widestLine(int width) const { return layoutFor(textWidth(width)).widest; }

QStringList wrapLabel::lines(int width) const {
  QTextLayout layout(layoutString(text()), font());
  int widest = 0;
  layLines(layout, textWidth(width), widest);
  QStringList out;
  for (int k = 0; k < layout.lineCount(); ++k) {
    const QTextLine line = layout.lineAt(k);
    QString part = text().mid(line.textStart(), line.textLength());
    if (part.endsWith(u'\n')) part.chop(part.endsWith(QStringLiteral("\r\n")) ? 2 : 1);
    out.push_back(part);
  }
  return out;
}

QSize wrapLabel::sizeHint() const {
  // As wide as the text wants up to about 60 average characters; the
  // layout gives it its real width and asks heightForWidth.
  const QMargins m = contentsMargins();
  if (natural_ < 0 || naturalText_ != text()) {
    QTextLayout layout(layoutString(text()), font());
    layLines(layout, std::numeric_limits<int>::max() / 4, natural_);
    naturalText_ = text();
  }
  const int widest = natural_;
  const int cap = fontMetrics().averageCharWidth() * 60;
  const int width = std::min(widest, cap) + m.left() + m.right() + 2 * margin();
  return {width, heightForWidth(width)};
}

QSize wrapLabel::minimumSizeHint() const {
  // Any width: a word too long for it breaks anywhere.
  const QMargins m = contentsMargins();
  const int width = fontMetrics().averageCharWidth() * 4 + m.left() + m.right() + 2 * margin();
  return {width, fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

void wrapLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  // Kept between paints: a repaint of a long body shapes nothing again.
  if (!drawn_ || drawnWidth_ != area.width() || drawnText_ != text()) {
    drawn_ = std::make_unique<QTextLayout>(layoutString(text()), font());
    int widest = 0;
    layLines(*drawn_, area.width(), widest);
    drawnWidth_ = area.width();
    drawnText_ = text();
  }
  painter.setPen(palette().color(foregroundRole()));
  drawn_->draw(&painter, area.topLeft());
}

void wrapLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    cached_ = {};
    natural_ = -1;
    drawn_.reset();
    updateGeometry();
  }
  QLabel::changeEvent(event);
}

}  // namespace tarvo::gui
