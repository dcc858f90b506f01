// The news pane's preview: loading off the UI thread with stale results
// dropped, the pane's composition, the placeholder, the open-article link
// and the preview image's request.
#include "gui/window/news/news_pane.hpp"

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
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/text_tip.hpp"
#include "gui/widgets/wrap_label.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"
#include "gui/window/news/preview.hpp"
#include "gui/window/news/preview_full_text.hpp"
#include "gui/window/news/preview_text.hpp"
#include "gui/window/sources/site_icons.hpp"
#include "text/text.hpp"

namespace tarvo::gui {
namespace {

// Removes and deletes every item of the box's layout (made when missing).
QVBoxLayout* emptiedBox(QWidget* box) {
  auto* layout = qobject_cast<QVBoxLayout*>(box->layout());
  if (layout == nullptr) {
    delete box->layout();
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) delete w;
    if (QLayout* l = item->layout()) delete l;
    delete item;
  }
  return layout;
}

Variant themeVariant() {
  auto t = currentAppTheme();
  return t && t->dark() ? Variant::Dark : Variant::Light;
}

// A plain-text label: feed text is never markup.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

void styleLabel(QLabel* label, std::string_view size, bool bold, std::string_view colour) {
  auto theme = currentTheme();
  QFont f = theme->Font(TextStyle{.Bold = bold});
  if (const float pt = theme->Size(size); pt > 0) f.setPointSizeF(pt);
  label->setFont(f);
  if (!colour.empty()) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, theme->Color(colour, themeVariant()));
    label->setPalette(pal);
  }
}

QFrame* separatorLine() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

QString trimmedQ(const std::string& s) { return QString::fromStdString(std::string(text::TrimSpace(s))); }

}  // namespace

void newsPane::refreshPreview() {
  if (state.selectedItemID != 0) {
    loadPreview(state.selectedItemID);
    return;
  }
  d.dropPreview();
  showPreviewPlaceholder();
}

void newsPane::loadPreview(int64_t id) {
  const uint64_t gen = d.beginPreview();
  const bool disableScripts = d.settings.disableScripts;
  if (d.db == nullptr) return;
  d.background([this, id, gen, disableScripts] {
    auto item = database::GetItem(d.shutdownContext(), *d.db, id);
    if (!item) {
      d.post([this, id, gen] {
        if (isCurrent(d.previewGeneration, gen) && state.selectedItemID == id) showPreviewPlaceholder();
      });
      return;
    }
    if (!isCurrent(d.previewGeneration, gen)) return;
    // The script pass, the reflow, the cut and the conversion to Qt text
    // all happen here; the UI thread only places the widgets.
    previewBodyText body = cutPreviewBody(preparePreviewBody(disableScripts, *item));
    d.post([this, id, gen, body = std::move(body), item = std::move(*item)] {
      if (isCurrent(d.previewGeneration, gen) && state.selectedItemID == id) showPreviewItem(body, item);
    });
  });
}

void newsPane::showPreviewPlaceholder() {
  state.previewLink.clear();
  if (ui.previewOpen) ui.previewOpen->hide();
  if (!ui.previewBox) return;
  QVBoxLayout* layout = emptiedBox(ui.previewBox);
  QLabel* hint = plainLabel(gui::tr("Izaberite vest iz liste da vidite sadržaj."));
  hint->setWordWrap(true);
  hint->setForegroundRole(QPalette::PlaceholderText);
  hint->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(hint);
  layout->addStretch(1);
  ui.previewBox->update();
}

void newsPane::showPreviewItem(const previewBodyText& body, const database::FeedItem& item) {
  if (!ui.previewBox) return;
  QVBoxLayout* outer = emptiedBox(ui.previewBox);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  QLabel* title = new wrapLabel(QString::fromStdString(item.Title));
  styleLabel(title, "headingText", true, "");
  column->addWidget(title);
  column->addSpacing(6);

  // The meta line: icon, source (bold) and date, each its own plain label.
  auto* meta = new QHBoxLayout;
  meta->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel;
  icon->setTextFormat(Qt::PlainText);
  icon->setPixmap(sourceIcon(d, item.FeedID, w.window ? w.window->devicePixelRatioF() : icon->devicePixelRatioF()));
  icon->setMinimumSize(kSourceIconSide, kSourceIconSide);
  meta->addWidget(icon);
  meta->addSpacing(6);
  const QString source = trimmedQ(item.FeedTitle);
  if (!source.isEmpty()) {
    // Cut with "…" to the room the date leaves it (the whole name in its
    // tooltip): a label as wide as a long name without spaces would widen
    // the whole preview past its pane.
    QLabel* s = new ellipsisLabel(source);
    setTextToolTip(s, source);  // wrapped inside the screen, the name as it is
    styleLabel(s, "helperText", true, "foreground");
    meta->addWidget(s);
  }
  if (!item.PublishedAt.empty()) {
    const QString date = prettyDate(item.PublishedAt);
    QLabel* dl = plainLabel(source.isEmpty() ? date : QStringLiteral(" · ") + date);
    styleLabel(dl, "helperText", false, "placeholder");
    meta->addWidget(dl);
  }
  meta->addStretch(1);
  column->addLayout(meta);

  QWidget* image = previewImageWidget(item);
  ui.previewImage = image;
  if (image != nullptr) {
    column->addSpacing(10);
    column->addWidget(image);
  }
  column->addSpacing(8);
  column->addWidget(separatorLine());
  column->addSpacing(8);
  if (QWidget* bodyWidget = previewBodyWithExpansion(w, body)) column->addWidget(bodyWidget);
  column->addStretch(1);

  const externalLink link = externalHTTPURL(item.Link);
  state.previewLink = link.accepted ? link.parsed.String() : std::string();
  if (ui.previewOpen) ui.previewOpen->setVisible(!state.previewLink.empty());

  outer->addWidget(content);
  ui.previewBox->update();
  if (ui.previewScroll) ui.previewScroll->verticalScrollBar()->setValue(0);
}

void newsPane::openPreviewLink() {
  if (text::TrimSpace(state.previewLink).empty()) return;
  const externalLink link = externalHTTPURL(state.previewLink);
  if (!link.accepted) return;
  if (!openExternalURL(link.qurl)) {
    w.showError(gui::tr("Greška pri otvaranju linka"), Error("the system browser did not open " + link.parsed.String()));
  }
}

bool newsPane::openExternalURL(const QUrl& url) {
  if (state.openURL) return state.openURL(url);
  return QDesktopServices::openUrl(url);
}

QWidget* newsPane::previewImageWidget(const database::FeedItem& item) {
  auto* image = new previewImageView;
  const qreal dpr = ui.previewScroll ? ui.previewScroll->devicePixelRatioF() : 1.0;
  const int width = ui.previewScroll ? std::max(1, ui.previewScroll->viewport()->width()) : 600;
  previewImageRequest request;
  // Decoded and fitted on the worker for the pane's width at this moment.
  request.box = QSize(width, std::max(width, kPreviewImageMinHeight)) * dpr;
  request.devicePixelRatio = dpr;
  auto toPixmap = [dpr](const QImage& img) {
    QPixmap pixmap = QPixmap::fromImage(img);
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
  };
  // A newer preview or a rebuild deletes the widget: the pointer turns null
  // and a late download touches nothing.
  request.done = [shown = QPointer<previewImageView>(image), toPixmap](const previewImageResult& r) {
    if (!shown) return;
    if (r.err) {
      shown->hide();  // only the image goes; the rest of the preview stays
      return;
    }
    shown->setPixmap(toPixmap(r.image));
  };
  const previewImageTicket ticket = d.requestPreviewImage(item, request);
  if (ticket.token == 0) {
    delete image;
    return nullptr;
  }
  if (ticket.cached) image->setPixmap(toPixmap(*ticket.cached));
  return image;
}

}  // namespace tarvo::gui
