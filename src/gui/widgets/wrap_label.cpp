/*
 * Draws a plain-text label whose lines come from textFlow instead of QLabel's own layout, so long
 * words break inside the width. Height queries, painting and mouse hit testing all ask flowFor()
 * for the lines at a given text width, and it keeps a few layouts so that a layout pass and the
 * repaint after it can share one. Widget widths lose their margins in textWidth() before they
 * reach it. The selection is a pair of text positions, anchor_ and cursor_, set by mouse, keys or
 * menu and turned into a highlight at paint time.
 */
#include "gui/widgets/wrap_label.hpp"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/widgets/text_flow.hpp"

namespace tarvo::gui {

wrapLabel::wrapLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  // Set before the text, so that text which looks like markup is never taken as rich text.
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

// How far down lines are worth laying out: the screen's height, or the label's maximum height less
// its margins if that is smaller. A scrolled label can show any line, so it has no limit. The flow
// stops just after passing this depth, so a huge text reports a height slightly over it, not its
// full height.
qreal wrapLabel::depth() const {
  if (scrolled_) return std::numeric_limits<qreal>::infinity();
  const QMargins m = contentsMargins();
  const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  const int room = s != nullptr ? s->availableGeometry().height() : 4096;
  return std::min(room, maximumHeight() - m.top() - m.bottom() - 2 * margin());
}

// The reference points into a cache slot, so it holds only until a later call replaces that slot
// or the cache is cleared; don't keep it across another call. A change of text empties the slots
// first. The depth is part of the match, as moving to another screen can change it.
const textFlow& wrapLabel::flowFor(int width) const {
  if (laidOutText_ != text()) {
    laidOut_ = {};
    laidOutText_ = text();
  }
  const qreal deep = depth();
  laidOut* oldest = &laidOut_[0];
  for (laidOut& l : laidOut_) {
    // A layout that ended no line at its width holds for any wider one.
    const bool holds = l.flow && l.depth == deep &&
                       (l.width == width || (width > l.width && !l.flow->wrapped()));
    // For example, a layout at 300 that wrapped nothing also serves 500, but not 200; one that
    // wrapped at 300 serves only 300.
    if (holds) {
      l.used = ++uses_;
      return *l.flow;
    }
    // On a miss the slot with the lowest use stamp is the one overwritten.
    if (l.used < oldest->used) oldest = &l;
  }
  *oldest = {width, deep, std::make_shared<const textFlow>(text(), font(), width, deep), ++uses_};
  return *oldest->flow;
}

void wrapLabel::setScrolled(bool scrolled) {
  scrolled_ = scrolled;
  laidOut_ = {};
  updateGeometry();
}

int wrapLabel::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  return flowFor(textWidth(width)).height() + m.top() + m.bottom() + 2 * margin();
}

int wrapLabel::widestLine(int width) const { return flowFor(textWidth(width)).widest(); }

QStringList wrapLabel::lines(int width) const {
  QStringList out;
  for (const textFlow::line& l : flowFor(textWidth(width)).lines()) out.push_back(text().mid(l.start, l.length));
  return out;
}

// `cap` is a text width, margins already taken off. With a cap of 420, a text whose longest line
// is 150 gives 150; a text that had to wrap gives the whole 420, even if its broken lines all came
// out shorter.
int wrapLabel::naturalWidth(int cap) const {
  const textFlow& flow = flowFor(std::max(cap, 1));
  return flow.wrapped() ? std::max(cap, 1) : flow.widest();
}

QSize wrapLabel::sizeHint() const {
  // As wide as the text wants up to about 60 average characters; the
  // layout gives it its real width and asks heightForWidth.
  const QMargins m = contentsMargins();
  const int width = naturalWidth(fontMetrics().averageCharWidth() * 60) + m.left() + m.right() + 2 * margin();
  return {width, heightForWidth(width)};
}

QSize wrapLabel::minimumSizeHint() const {
  // Any width: a word too long for it breaks anywhere.
  const QMargins m = contentsMargins();
  const int width = fontMetrics().averageCharWidth() * 4 + m.left() + m.right() + 2 * margin();
  return {width, fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

QRect wrapLabel::textArea() const { return contentsRect().adjusted(margin(), margin(), -margin(), -margin()); }

void wrapLabel::paintEvent(QPaintEvent* event) {
  // Positions from the old text mean nothing in the new one, so they are dropped before the
  // highlight is built from them.
  if (selectedIn_ != text()) {
    anchor_ = cursor_ = 0;  // a new text drops the selection
    selectedIn_ = text();
  }
  QPainter painter(this);
  const QRect area = textArea();
  const textFlow& flow = flowFor(area.width());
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
  const std::vector<textFlow::line>& lines = flow.lines();
  // The exposed area in the flow's coordinates, whose origin is the text area's top left.
  const QRectF exposed = QRectF(event->rect()).translated(-area.topLeft());
  // Counts the lines that fit whole, with half a pixel allowed for rounding. In an area 50 high
  // with lines of 20, the bottoms are 20, 40 and 60, so two fit: the first is drawn by the flow
  // and the second is redrawn below with "…".
  std::size_t fit = 0;
  while (fit < lines.size() && lines[fit].top + lines[fit].height <= area.height() + 0.5) ++fit;
  if (fit == lines.size() && flow.complete()) {
    flow.draw(&painter, area.topLeft(), exposed, selections);
    return;
  }
  if (lines.empty()) return;
  // If not even one line fits, the first is still shown.
  const textFlow::line& last = lines[fit > 0 ? fit - 1 : 0];
  painter.save();
  // Clips at the top of the last line, so the flow's own drawing of it doesn't show beneath the
  // elided one.
  painter.setClipRect(QRectF(area.left(), area.top(), area.width(), last.top));
  flow.draw(&painter, area.topLeft(), exposed.intersected(QRectF(0, 0, area.width(), last.top)), selections);
  painter.restore();
  // The last line's own text with "…" after it, cut to make room for it.
  QString part = text().mid(last.start, last.length);
  part.replace(u'\r', u' ');
  part = part.trimmed() + QChar(0x2026);
  if (fontMetrics().horizontalAdvance(part) > area.width()) {
    part = fontMetrics().elidedText(part + QChar(0x2026), Qt::ElideRight, area.width());
  }
  // drawText takes the baseline, hence the ascent.
  painter.drawText(QPointF(area.left(), area.top() + last.top + last.ascent), part);
}

// Uses the same area and width as paintEvent, so a click lands on the character drawn there.
int wrapLabel::positionAt(QPoint point) {
  const QRect area = textArea();
  return static_cast<int>(flowFor(area.width()).positionAt(QPointF(point) - area.topLeft()));
}

void wrapLabel::setSelectable(bool selectable) {
  selectable_ = selectable;
  anchor_ = cursor_ = 0;
  // Key events reach the label only with focus, so copy and select all need a click first.
  setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
  if (selectable) {
    setCursor(Qt::IBeamCursor);
  } else {
    unsetCursor();
  }
  update();
}

QString wrapLabel::selectedText() const {
  // After a text change the old positions stay until the next paint; clamping keeps them inside a
  // shorter text.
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
  // On platforms with a primary selection (X11), selected text is offered for middle-click paste;
  // the ordinary clipboard stays untouched.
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
  // Qt's own translation context, so the entries use the wording of Qt's text fields.
  QAction* copy = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this,
                                  [this] { copySelection(); });
  copy->setEnabled(anchor_ != cursor_);
  menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this, [this] {
    anchor_ = 0;
    cursor_ = static_cast<int>(text().size());
    update();
  });
  // popup() returns at once, so the menu lives on the heap and deletes itself on closing.
  menu->popup(event->globalPos());
  event->accept();
}

void wrapLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // Cached layouts are not keyed by font, so they must go here or the old font's lines would
    // still be used.
    laidOut_ = {};
    updateGeometry();
  }
  QLabel::changeEvent(event);
}

}  // namespace tarvo::gui
