/*
 * Colours a small round widget by a link's scheme: the link is trimmed, parsed and turned into one
 * of two colours, and the widget schedules a repaint when the colour it is given differs from its
 * own.
 */
#include "gui/window/refresh/status_bar.hpp"

#include <QPainter>

#include "url/url.hpp"

namespace tarvo::gui {

std::string_view trimmedLink(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

QColor hoverLinkColor(std::string_view link) {
  auto u = url::Parse(trimmedLink(link));
  if (u && u->Scheme == "https") return QColor(46, 125, 50);
  return QColor(198, 40, 40);
}

statusDot::statusDot(QWidget* parent) : QWidget(parent), color_(hoverLinkColor("")) {
  setFixedSize(10, 10);
}

void statusDot::setColor(const QColor& c) {
  if (c == color_) return;
  color_ = c;
  update();
}

void statusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  // The shorter side is the diameter and the rest is split evenly: 10 by 14 would put the circle
  // at y = 2.
  const qreal side = std::min(width(), height());
  p.drawEllipse(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
}

// --- The hovered link ---

}  // namespace tarvo::gui
