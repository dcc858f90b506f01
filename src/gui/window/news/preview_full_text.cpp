#include "gui/window/news/preview_full_text.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "gui/app/desktop.hpp"
#include "gui/widgets/text_flow.hpp"

namespace tarvo::gui {

std::shared_ptr<const previewTextLines> layOutPreviewText(const QString& text, const QString& fontDescription,
                                                          int width, const std::atomic<bool>& cancel) {
  // A font of this thread's own: copies of one QFont share the engine cache
  // that a layout fills.
  QFont font;
  font.fromString(fontDescription);
  auto out = std::make_shared<previewTextLines>();
  out->width = width;
  // Each paragraph (text between line feeds) as the wrapping label lays it
  // out: in pieces, so a run without a break opportunity takes time linear
  // in its length. A paragraph at a time, so that a cancel is seen between.
  double y = 0;
  qsizetype start = 0;
  for (;;) {
    if (cancel.load()) return nullptr;
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    const textFlow flow(text.mid(start, end - start), font, width);
    for (const textFlow::line& l : flow.lines()) out->lines.push_back({start + l.start, l.length, y + l.top});
    if (!flow.lines().empty()) y += flow.lines().back().top + flow.lines().back().height;
    if (end >= text.size()) break;
    start = end + 1;
  }
  out->height = static_cast<int>(std::ceil(y));
  return out;
}

previewFullText::previewFullText(desktop& d, QString text, QFont font, std::shared_ptr<const previewTextLines> lines,
                                 QWidget* parent)
    : QWidget(parent), d_(d), text_(std::move(text)), font_(std::move(font)) {
  setFont(font_);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  showLines(std::move(lines));
}

previewFullText::~previewFullText() {
  if (pendingCancel_) pendingCancel_->store(true);
}

QSize previewFullText::sizeHint() const { return {0, lines_ ? lines_->height : 0}; }
QSize previewFullText::minimumSizeHint() const { return sizeHint(); }

void previewFullText::showLines(std::shared_ptr<const previewTextLines> lines) {
  if (!lines) return;
  lines_ = std::move(lines);
  shaped_.clear();
  setFixedHeight(lines_->height);
  updateGeometry();
  update();
}

QTextLayout& previewFullText::shaped(std::size_t index) {
  auto it = shaped_.find(index);
  if (it != shaped_.end()) return *it->second;
  if (shaped_.size() > 512) shaped_.clear();  // a few screens' worth
  const previewTextLines::line& l = lines_->lines[index];
  QString part = text_.mid(l.start, l.length);
  while (part.endsWith(u'\r')) part.chop(1);
  auto layout = std::make_unique<QTextLayout>(part, font_);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  if (line.isValid()) line.setPosition(QPointF(0, 0));
  layout->endLayout();
  return *shaped_.emplace(index, std::move(layout)).first->second;
}

void previewFullText::paintEvent(QPaintEvent* event) {
  if (!lines_ || lines_->lines.empty()) return;
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  const QRectF clip = event->rect();
  const auto& lines = lines_->lines;
  // The line holding the clip's top, then on while lines start inside it.
  auto it = std::upper_bound(lines.begin(), lines.end(), clip.top(),
                             [](double y, const previewTextLines::line& l) { return y < l.top; });
  std::size_t i = it == lines.begin() ? 0 : static_cast<std::size_t>(it - lines.begin()) - 1;
  for (; i < lines.size() && lines[i].top <= clip.bottom(); ++i) shaped(i).draw(&p, QPointF(0, lines[i].top));
}

void previewFullText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = event->size().width();
  if (w > 0 && lines_ && w != lines_->width && w != pendingWidth_) layOutFor(w);
}

void previewFullText::layOutFor(int width) {
  // Only the latest width counts: an older layout still running gives up.
  if (pendingCancel_) pendingCancel_->store(true);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  pendingCancel_ = cancel;
  pendingWidth_ = width;
  QPointer<previewFullText> self(this);
  d_.background([&d = d_, self, cancel, text = text_, font = font_.toString(), width] {
    auto lines = layOutPreviewText(text, font, width, *cancel);
    if (!lines) return;
    d.post([self, cancel, lines = std::move(lines)]() mutable {
      if (!self || cancel->load()) return;
      self->pendingCancel_.reset();
      self->pendingWidth_ = 0;
      self->showLines(std::move(lines));
    });
  });
}

}  // namespace tarvo::gui
