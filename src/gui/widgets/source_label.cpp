#include "gui/widgets/source_label.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/theme/app_theme.hpp"
#include "gui/widgets/theme_rect.hpp"

namespace tarvo::gui {

namespace {

const QString kEllipsis = QString(QChar(0x2026));
constexpr qsizetype kHintCodePoints = 256;
// Most labels (a source, a date, a title cut at a column's width) need fewer.
constexpr qsizetype kFirstProbe = 64;

// UTF-16 length of the text's first `n` code points (or of all of it).
qsizetype codePointPrefix(const QString& text, qsizetype n) {
  qsizetype pos = 0;
  for (qsizetype k = 0; k < n && pos < text.size(); ++k) {
    const bool pair = text.at(pos).isHighSurrogate() && pos + 1 < text.size() && text.at(pos + 1).isLowSurrogate();
    pos += pair ? 2 : 1;
  }
  return pos;
}

int ceilInt(double v) { return static_cast<int>(std::ceil(v)); }

}  // namespace

QString truncateSourceText(const QString& text, double width, const textMeasure& measure) {
  if (text.isEmpty() || !(width > 0)) return text;
  // offsets[k] is the UTF-16 length of the first k code points; it grows
  // only as far as the probes reach.
  std::vector<qsizetype> offsets{0};
  auto extendTo = [&](qsizetype k) {
    qsizetype pos = offsets.back();
    while (static_cast<qsizetype>(offsets.size()) <= k && pos < text.size()) {
      const bool pair = text.at(pos).isHighSurrogate() && pos + 1 < text.size() && text.at(pos + 1).isLowSurrogate();
      pos += pair ? 2 : 1;
      offsets.push_back(pos);
    }
  };
  // Prefixes of kFirstProbe, twice that, ... code points until one is too
  // wide or the whole text fits: a label's usual text is measured once.
  qsizetype fits = 0, tooWide = 0;
  double fitsWidth = 0, tooWideWidth = 0;
  for (qsizetype probe = kFirstProbe;; probe *= 2) {
    extendTo(probe);
    const qsizetype k = static_cast<qsizetype>(offsets.size()) - 1;
    const bool whole = offsets.back() == text.size();
    const double w = measure(whole ? text : text.left(offsets[k]));
    if (w > width) {
      tooWide = k;
      tooWideWidth = w;
      break;
    }
    if (whole) return text;
    fits = k;
    fitsWidth = w;
  }
  const double ellipsisWidth = measure(kEllipsis);
  if (width <= ellipsisWidth) return kEllipsis;
  // The longest prefix shorter than the too-wide probe that fits with "…".
  // Invariant: prefix lo fits with "…" (0 does: "…" alone fits), and the
  // answer is at most hi. The first guess is read off the two probes' widths
  // (a text's width grows about evenly with its length); steps of doubling
  // size from it bracket the answer, usually within a measure or two.
  auto fitsWithEllipsis = [&](qsizetype k) { return measure(text.left(offsets[k]) + kEllipsis) <= width; };
  qsizetype lo = 0, hi = tooWide - 1;
  if (hi > 0) {
    const double span = tooWideWidth - fitsWidth;
    const double share = span > 0 ? (width - ellipsisWidth - fitsWidth) / span : 0;
    const auto guess = static_cast<qsizetype>(static_cast<double>(fits) + share * static_cast<double>(tooWide - fits));
    const qsizetype g = std::clamp<qsizetype>(guess, 1, hi);
    if (fitsWithEllipsis(g)) {
      lo = g;
      for (qsizetype step = 1; lo < hi; step *= 2) {
        const qsizetype k = std::min(hi, lo + step);
        if (!fitsWithEllipsis(k)) {
          hi = k - 1;
          break;
        }
        lo = k;
      }
    } else {
      hi = g - 1;
      for (qsizetype step = 1; lo < hi; step *= 2) {
        const qsizetype k = std::max(lo, hi - step + 1);
        if (k == lo || fitsWithEllipsis(k)) {
          lo = k;
          break;
        }
        hi = k - 1;
      }
    }
  }
  while (lo < hi) {
    const qsizetype mid = (lo + hi + 1) / 2;
    if (fitsWithEllipsis(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return text.left(offsets[lo]) + kEllipsis;
}

textMeasure fontMeasure(const QFont& font) {
  return [fm = QFontMetricsF(font)](const QString& s) { return fm.horizontalAdvance(s); };
}

// --- sourceLabel ------------------------------------------------------------

sourceLabel::sourceLabel(std::function<bool()> frozen, QWidget* parent) : QWidget(parent), frozen_(std::move(frozen)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  applyStyle();
}

void sourceLabel::SetContent(const QString& full, bool bold, const std::string& colorName) {
  // A shared buffer is equal without comparing the characters.
  const bool sameText = full_.size() == full.size() && (full_.constData() == full.constData() || full_ == full);
  if (sameText && bold_ == bold && colorName_ == colorName) return;
  full_ = full;
  bold_ = bold;
  colorName_ = colorName;
  hint_ = QSize();
  applyStyle();
  if (hintFollowsText_) updateGeometry();
  cutText(width());
}

void sourceLabel::setHintFollowsText(bool follows) {
  if (hintFollowsText_ == follows) return;
  hintFollowsText_ = follows;
  updateGeometry();
}

void sourceLabel::recut() {
  applyStyle();
  cutText(width());
}

void sourceLabel::setAlignment(Qt::Alignment a) {
  if (align_ == a) return;
  align_ = a;
  update();
}

void sourceLabel::applyStyle() {
  const auto theme = themeOf(this);
  QFont f = theme->Font(TextStyle{bold_, false, false});
  const float size = theme->Size("text");
  if (size > 0) f.setPointSizeF(size);
  if (f != textFont_) {
    textFont_ = f;
    hint_ = QSize();
    minHint_ = QSize();
    updateGeometry();
  }
  color_ = themeColor(this, colorName_);
}

void sourceLabel::cutText(int w) {
  QString next = w > 0 ? truncateSourceText(full_, w, fontMeasure(textFont_)) : full_;
  if (next.size() != shown_.size() || next != shown_) shown_ = std::move(next);
  update();
}

QSize sourceLabel::minimumSizeHint() const {
  if (minHint_.isValid()) return minHint_;
  const QFontMetricsF fm(textFont_);
  minHint_ = QSize(ceilInt(fm.horizontalAdvance(kEllipsis)), ceilInt(fm.height()));
  return minHint_;
}

// Layouts ask for it many times per bind; it changes only with the text or the font.
QSize sourceLabel::sizeHint() const {
  if (!hintFollowsText_) return minimumSizeHint();
  if (hint_.isValid()) return hint_;
  const QFontMetricsF fm(textFont_);
  const QString head = full_.left(codePointPrefix(full_, kHintCodePoints));
  const int w = std::max(ceilInt(fm.horizontalAdvance(head)), ceilInt(fm.horizontalAdvance(kEllipsis)));
  hint_ = QSize(w, ceilInt(fm.height()));
  return hint_;
}

void sourceLabel::paintEvent(QPaintEvent*) {
  if (shown_.isEmpty()) return;
  QPainter p(this);
  p.setFont(textFont_);
  p.setPen(color_);
  p.drawText(rect(), static_cast<int>(align_) | Qt::TextSingleLine, shown_);
}

void sourceLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!isFrozen()) cutText(width());
}

void sourceLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
    // A theme change: the colour and the text size may differ, so the cut too.
    applyStyle();
    cutText(width());
  }
}

// --- ellipsisLabel ----------------------------------------------------------

ellipsisLabel::ellipsisLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setText(text);
}

QString ellipsisLabel::shownText() const {
  const QString full = text();
  const int w = contentsRect().width() - 2 * margin() - indent() * (indent() > 0 ? 1 : 0);
  const bool same = cacheWidth_ == w && cacheFull_.size() == full.size() && cacheFull_.constData() == full.constData() &&
                    cacheFont_ == font();
  if (!same) {
    cacheFull_ = full;
    cacheWidth_ = w;
    cacheFont_ = font();
    cacheShown_ = w > 0 ? truncateSourceText(full, w, fontMeasure(font())) : (full.isEmpty() ? full : kEllipsis);
  }
  return cacheShown_;
}

QSize ellipsisLabel::minimumSizeHint() const {
  const QFontMetricsF fm(font());
  const QMargins m = contentsMargins();
  const int extra = 2 * margin() + std::max(0, indent());
  return {ceilInt(fm.horizontalAdvance(kEllipsis)) + m.left() + m.right() + extra,
          ceilInt(fm.height()) + m.top() + m.bottom() + 2 * margin()};
}

QSize ellipsisLabel::sizeHint() const {
  const QFontMetricsF fm(font());
  const QString full = text();
  const QString head = full.left(codePointPrefix(full, kHintCodePoints));
  const QSize min = minimumSizeHint();
  const QMargins m = contentsMargins();
  const int extra = 2 * margin() + std::max(0, indent());
  return {std::max(min.width(), ceilInt(fm.horizontalAdvance(head)) + m.left() + m.right() + extra), min.height()};
}

void ellipsisLabel::paintEvent(QPaintEvent*) {
  const QString shown = shownText();
  if (shown.isEmpty()) return;
  QPainter p(this);
  QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  if (indent() > 0) r.adjust(alignment() & Qt::AlignRight ? 0 : indent(), 0, alignment() & Qt::AlignRight ? -indent() : 0, 0);
  style()->drawItemText(&p, r, static_cast<int>(alignment()) | Qt::TextSingleLine, palette(), isEnabled(), shown,
                        foregroundRole());
}

}  // namespace tarvo::gui
