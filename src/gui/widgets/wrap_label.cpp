#include "gui/widgets/wrap_label.hpp"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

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

// Whether `line` was broken inside a run that has no break opportunity
// (the layout's last resort for a run wider than a line).
bool brokenInsideARun(const QTextLine& line, const QString& text, std::optional<QTextBoundaryFinder>& breaks) {
  const qsizetype end = line.textStart() + line.textLength();
  if (end <= line.textStart() || end >= text.size() || text[end - 1].isSpace()) return false;
  if (!breaks) breaks.emplace(QTextBoundaryFinder::Line, text);
  breaks->setPosition(end);
  return !breaks->isAtBoundary();
}

// Lays `layout` out in lines of at most `width`; each line's top is set.
// A run that must break anyway, such as a name joined by no-break spaces,
// breaks after its last no-break space that fits rather than inside a word.
// Returns the height and sets `widest`.
int layLines(QTextLayout& layout, int width, int& widest) {
  layout.setTextOption(wrapAnywhere());
  layout.beginLayout();
  const QString text = layout.text();
  std::optional<QTextBoundaryFinder> breaks;
  qreal top = 0;
  qreal most = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(width, 1));
    if (brokenInsideARun(line, text, breaks)) {
      const qsizetype end = line.textStart() + line.textLength();
      const qsizetype space = text.lastIndexOf(QChar::Nbsp, end - 1);
      if (space >= line.textStart()) line.setNumColumns(static_cast<int>(space + 1 - line.textStart()));
    }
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

QRect wrapLabel::textArea() const { return contentsRect().adjusted(margin(), margin(), -margin(), -margin()); }

QTextLayout& wrapLabel::drawn() {
  // Kept between paints: a repaint of a long body shapes nothing again.
  const int width = textArea().width();
  if (!drawn_ || drawnWidth_ != width || drawnText_ != text()) {
    if (drawnText_ != text()) anchor_ = cursor_ = 0;  // a new text drops the selection
    drawn_ = std::make_unique<QTextLayout>(layoutString(text()), font());
    int widest = 0;
    layLines(*drawn_, width, widest);
    drawnWidth_ = width;
    drawnText_ = text();
  }
  return *drawn_;
}

void wrapLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = textArea();
  QTextLayout& layout = drawn();
  painter.setPen(palette().color(foregroundRole()));
  QList<QTextLayout::FormatRange> selections;
  if (anchor_ != cursor_) {
    QTextLayout::FormatRange range;
    range.start = std::min(anchor_, cursor_);
    range.length = std::abs(cursor_ - anchor_);
    range.format.setBackground(palette().brush(QPalette::Highlight));
    range.format.setForeground(palette().brush(QPalette::HighlightedText));
    selections.push_back(range);
  }
  // A label shorter than its text (a box or tooltip held inside the
  // screen) shows the lines that fit, the last of them ending in "…".
  const int count = layout.lineCount();
  int fit = 0;
  while (fit < count && layout.lineAt(fit).naturalTextRect().bottom() <= area.height() + 0.5) ++fit;
  if (fit == count || count == 0) {
    layout.draw(&painter, area.topLeft(), selections);
    return;
  }
  const QTextLine last = layout.lineAt(std::max(fit - 1, 0));
  painter.save();
  painter.setClipRect(QRectF(area.left(), area.top(), area.width(), last.y()));
  layout.draw(&painter, area.topLeft(), selections);
  painter.restore();
  // The last line's own text with "…" after it, cut to make room for it.
  QString part = text().mid(last.textStart(), last.textLength());
  part.replace(u'\n', u' ').replace(u'\r', u' ');
  part = part.trimmed() + QChar(0x2026);
  if (fontMetrics().horizontalAdvance(part) > area.width()) {
    part = fontMetrics().elidedText(part + QChar(0x2026), Qt::ElideRight, area.width());
  }
  painter.drawText(QPointF(area.left(), area.top() + last.y() + last.ascent()), part);
}

int wrapLabel::positionAt(QPoint point) {
  QTextLayout& layout = drawn();
  const QPointF at = QPointF(point) - textArea().topLeft();
  for (int k = 0; k < layout.lineCount(); ++k) {
    const QTextLine line = layout.lineAt(k);
    if (at.y() < line.y() + line.height() || k + 1 == layout.lineCount()) return line.xToCursor(at.x());
  }
  return 0;
}

void wrapLabel::setSelectable(bool selectable) {
  selectable_ = selectable;
  anchor_ = cursor_ = 0;
  setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
  if (selectable) {
    setCursor(Qt::IBeamCursor);
  } else {
    unsetCursor();
  }
  update();
}

QString wrapLabel::selectedText() const {
  const int from = std::clamp(std::min(anchor_, cursor_), 0, static_cast<int>(text().size()));
  const int to = std::clamp(std::max(anchor_, cursor_), 0, static_cast<int>(text().size()));
  return text().mid(from, to - from);
}

void wrapLabel::copySelection() const {
  if (anchor_ != cursor_) QGuiApplication::clipboard()->setText(selectedText());
}

void wrapLabel::mousePressEvent(QMouseEvent* event) {
  if (!selectable_ || event->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(event);
    return;
  }
  anchor_ = cursor_ = positionAt(event->position().toPoint());
  selecting_ = true;
  update();
  event->accept();
}

void wrapLabel::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_) {
    QLabel::mouseMoveEvent(event);
    return;
  }
  cursor_ = positionAt(event->position().toPoint());
  update();
  event->accept();
}

void wrapLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (!selecting_) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  selecting_ = false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (anchor_ != cursor_ && clipboard->supportsSelection()) clipboard->setText(selectedText(), QClipboard::Selection);
  event->accept();
}

void wrapLabel::keyPressEvent(QKeyEvent* event) {
  if (selectable_ && event->matches(QKeySequence::Copy) && anchor_ != cursor_) {
    copySelection();
    event->accept();
    return;
  }
  if (selectable_ && event->matches(QKeySequence::SelectAll)) {
    anchor_ = 0;
    cursor_ = static_cast<int>(text().size());
    update();
    event->accept();
    return;
  }
  QLabel::keyPressEvent(event);  // the copy key without a selection copies the whole box
}

void wrapLabel::contextMenuEvent(QContextMenuEvent* event) {
  if (!selectable_) {
    QLabel::contextMenuEvent(event);
    return;
  }
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copy = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this,
                                  [this] { copySelection(); });
  copy->setEnabled(anchor_ != cursor_);
  menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this, [this] {
    anchor_ = 0;
    cursor_ = static_cast<int>(text().size());
    update();
  });
  menu->popup(event->globalPos());
  event->accept();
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
