// The preview's parts: the body with its expansion and the image view (the
// pane's own steps are in news_pane_preview.cpp).
#include "gui/window/news/preview.hpp"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <memory>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/news/news_query.hpp"
#include "gui/app/news/preview_images.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/wrap_label.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"
#include "gui/window/news/preview_full_text.hpp"
#include "gui/window/news/preview_text.hpp"
#include "gui/window/sources/site_icons.hpp"
#include "text/text.hpp"

namespace tarvo::gui {
// The returned label has no parent, so the caller must put it into a layout or delete it. Text of
// nothing but whitespace counts as empty.
QWidget* previewBodyObjects(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return nullptr;
  auto* label = new wrapLabel(t);  // a long word breaks at the pane's edge
  label->setScrolled(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// The cut path never returns nullptr, unlike previewBodyObjects, and shows the text untrimmed. The
// click handler and its worker task hold `w` and `d` by reference, so both must outlive them; the
// widgets may go earlier.
QWidget* previewBodyWithExpansion(desktopWindow& w, const previewBodyText& body) {
  desktop& d = w.d;
  if (!body.cut) return previewBodyObjects(body.shown);
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* shown = new wrapLabel(body.shown, box);
  shown->setScrolled(true);
  QLabel* label = shown;
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(label);
  auto* more = new QPushButton(gui::tr("Prikaži ceo sadržaj"), box);
  layout->addWidget(more, 0, Qt::AlignLeft);
  // A copy, because `body` need not exist any more when the button is clicked; QString shares its
  // data, so this is cheap.
  const QString full = body.full;
  QObject::connect(more, &QPushButton::clicked, box, [&w, &d, box, label, more, full] {
    // One click starts one layout: a second would queue another replacement of the same label.
    more->setEnabled(false);
    // The whole text takes the cut label's place when its lines are ready,
    // unless the pane moved on meanwhile.
    auto place = [&w, &d, box = QPointer<QWidget>(box), label = QPointer<QLabel>(label), more = QPointer<QPushButton>(more),
                  full](std::shared_ptr<const previewTextLines> lines) {
      if (!box || !label || !more) return;
      // If the box was resized while the worker ran, these lines have the old width; the view's
      // resizeEvent then lays the text out again.
      auto* view = new previewFullText(d, full, label->font(), std::move(lines));
      auto* layout = static_cast<QVBoxLayout*>(box->layout());
      // replaceWidget hands back the label's layout item, which is ours to delete. The item
      // doesn't own the label, hence the separate delete.
      delete layout->replaceWidget(label, view);
      delete label.data();
      layout->removeWidget(more);
      delete more.data();
      w.news.ui.previewExpanded = view;
      layout->activate();
      if (w.news.ui.previewBox) w.news.ui.previewBox->updateGeometry();
    };
    // Widgets belong to the GUI thread, so font and width are read here and passed as plain
    // values.
    const QString font = label->font().toString();
    const int width = std::max(label->width(), 1);
    d.background([&w, &d, full, font, width, place = std::move(place)]() mutable {
      // Never set, so the lines are never null; a result that comes too late is dropped by the
      // check in `place`.
      const std::atomic<bool> never{false};
      auto lines = layOutPreviewText(full, font, width, never);
      d.post([lines = std::move(lines), place = std::move(place)]() mutable { place(std::move(lines)); });
    });
  });
  return box;
}

// --- The preview image ---

previewImageView::previewImageView(QWidget* parent) : QWidget(parent) {
  setMinimumSize(0, kPreviewImageMinHeight);
  // Never widens the pane: the picture is fitted into whatever width it gets.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void previewImageView::setPixmap(const QPixmap& pixmap) {
  pixmap_ = pixmap;
  updateGeometry();
  update();
}

// Passing the picture's own height as the bound leaves width the only limit: 800x400 becomes
// 400x200 at width 400 and stays 800x400 at width 1000. Without a pixmap the size is invalid,
// height -1, which the callers' max() lifts to the minimum.
QSize previewImageView::fitted(int width) const {
  if (pixmap_.isNull()) return {};
  const QSizeF own = pixmap_.deviceIndependentSize();
  if (own.width() <= width) return own.toSize();
  return own.scaled(QSizeF(width, own.height()), Qt::KeepAspectRatio).toSize();
}

int previewImageView::heightForWidth(int width) const {
  return std::max(kPreviewImageMinHeight, fitted(width).height());
}

QSize previewImageView::sizeHint() const {
  const QSize own = fitted(std::numeric_limits<int>::max());
  return {own.width(), std::max(kPreviewImageMinHeight, own.height())};
}

void previewImageView::paintEvent(QPaintEvent*) {
  if (pixmap_.isNull()) return;  // blank until the download ends
  QSize size = fitted(width());
  // A widget lower than heightForWidth asked for shrinks the picture further: 400x800 in a 400x400
  // widget is drawn 200x400.
  if (size.height() > height()) size.scale(size.width(), height(), Qt::KeepAspectRatio);
  // Rounding can leave no height: 10000x1 at width 300 gives 300x0.
  if (size.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  p.drawPixmap(target, pixmap_);
}

}  // namespace tarvo::gui
