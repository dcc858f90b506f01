#include "gui/window/desktop_window.hpp"
#include "gui/window/news/preview.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QTest>
#include <QAccessible>
#include <QToolTip>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "gui/app/news/news_query.hpp"
#include "httpx/loopback_testing.hpp"
#include "imageutil/images_testing.hpp"
#include "gui/window/news/preview_full_text.hpp"
#include "gui/window/news/preview_testing.hpp"
#include "gui/window/news/preview_text.hpp"
#include "gui/window/sources/site_icons.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/text_tip.hpp"
#include "gui/widgets/wrap_label.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

using testing::previewFixture;

class Preview : public previewFixture {
 protected:
  // Selects and loads the item; waits until its title is shown.
  void show(const database::FeedItem& item, int ms = 20000) {
    w_->news.state.selectedItemID = item.ID;
    w_->news.loadPreview(item.ID);
    const QString title = QString::fromStdString(item.Title);
    ASSERT_TRUE(waitFor([&] { return !paneTexts().isEmpty() && paneTexts().front() == title; }, ms)) << item.Title;
  }
  QLayout* column() const {
    auto* outer = w_->news.ui.previewBox->layout();
    return outer->count() > 0 && outer->itemAt(0)->widget() ? outer->itemAt(0)->widget()->layout() : nullptr;
  }
};

TEST_F(Preview, CompositionAndPlainText) {
  database::FeedItem item;
  item.Title = "<b>Bold</b> &amp; <img src=\"/etc/hostname\">";
  item.FeedTitle = "  <i>Site</i>  ";
  item.PublishedAt = "2026-01-02T03:04:05Z";
  item.Link = "https://example.com/a";
  item.Content = "<p>Para &lt;x&gt; <a href=\"http://e.org\">l</a></p>";
  item = store(item);
  QImage red(32, 32, QImage::Format_ARGB32);
  red.fill(Qt::red);
  writable(*d_).icons.faviconCache[item.FeedID] = std::make_shared<const siteIcon>(siteIcon{"example.com", red});
  QPushButton open;
  w_->news.ui.previewOpen = &open;
  show(item);

  // The meta line starts with the feed's site icon.
  bool iconShown = false;
  for (QLabel* l : w_->news.ui.previewBox->findChildren<QLabel*>()) {
    if (!l->pixmap().isNull()) {
      iconShown = l->pixmap().toImage() == sourceIcon(*d_, item.FeedID).toImage() && !l->isHidden();
    }
  }
  EXPECT_TRUE(iconShown);

  // Every text is shown as it is stored, in plain labels.
  const QStringList texts = paneTexts();
  ASSERT_EQ(texts.size(), 4) << texts.join("|").toStdString();
  EXPECT_EQ(texts[0], QString::fromStdString(item.Title));
  EXPECT_EQ(texts[1], QStringLiteral("<i>Site</i>"));
  EXPECT_EQ(texts[2], QStringLiteral(" · ") + prettyDate(item.PublishedAt));
  EXPECT_EQ(texts[3], QString::fromStdString(item.Content));
  for (QLabel* l : w_->news.ui.previewBox->findChildren<QLabel*>()) {
    EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
  }
  const auto labels = w_->news.ui.previewBox->findChildren<QLabel*>();
  for (QLabel* l : labels) {
    if (l->text() == texts[0] || l->text() == texts[1]) {
      EXPECT_TRUE(l->font().bold());
    }
    if (l->text() == texts[1]) {  // the tooltip holds the name as it is (shown as text)
      EXPECT_EQ(l->toolTip(), texts[1]);
    }
    if (l->text() == texts[2]) {
      EXPECT_FALSE(l->font().bold());
    }
  }

  // Spacers 6 (after the title), 8, the separator, 8; no image, so no 10.
  QList<int> spacers;
  for (int i = 0; i < column()->count(); ++i) {
    QSpacerItem* s = column()->itemAt(i)->spacerItem();
    if (s != nullptr && s->sizeHint().height() > 0 && s->expandingDirections() == Qt::Orientations()) {
      spacers << s->sizeHint().height();
    }
  }
  EXPECT_EQ(spacers, (QList<int>{6, 8, 8}));

  EXPECT_EQ(w_->news.state.previewLink, "https://example.com/a");
  EXPECT_FALSE(open.isHidden());
  QList<QUrl> opened;
  w_->news.state.openURL = [&opened](const QUrl& u) {
    opened << u;
    return true;
  };
  w_->news.openPreviewLink();
  EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/a"))}));

  // A browser that does not open reports it.
  w_->news.state.openURL = [](const QUrl&) { return false; };
  w_->news.openPreviewLink();
  EXPECT_TRUE(status_->text().startsWith(QString::fromUtf8("Greška pri otvaranju linka: "))) << status_->text().toStdString();
}

TEST_F(Preview, LinksThatOpenNothing) {
  QPushButton open;
  w_->news.ui.previewOpen = &open;
  int opened = 0;
  w_->news.state.openURL = [&opened](const QUrl&) { return ++opened, true; };
  for (const char* link : {"javascript:alert(1)", "file:///etc/passwd", "http:///x", "", "  "}) {
    database::FeedItem item;
    item.Title = std::string("link ") + link;
    item.Link = link;
    show(store(item));
    EXPECT_TRUE(open.isHidden()) << link;
    EXPECT_EQ(w_->news.state.previewLink, "") << link;
    w_->news.state.previewLink = link;  // a stale button
    w_->news.openPreviewLink();
  }
  EXPECT_EQ(opened, 0);
}

TEST_F(Preview, StaleLoadsAreDropped) {
  database::FeedItem a;
  a.Title = "A";
  a = store(a);
  database::FeedItem b;
  b.Title = "B";
  b = store(b);

  // A then B at once: only B ever arrives.
  w_->news.state.selectedItemID = a.ID;
  w_->news.loadPreview(a.ID);
  w_->news.state.selectedItemID = b.ID;
  w_->news.loadPreview(b.ID);
  ASSERT_TRUE(waitFor([&] { return paneTexts().contains("B"); }));
  ASSERT_TRUE(waitFor([&] { return d_->runningWorkers() == 0; }));
  QApplication::processEvents();
  EXPECT_FALSE(paneTexts().contains("A"));

  // A load whose item is no longer selected is not shown.
  w_->news.loadPreview(a.ID);
  ASSERT_TRUE(waitFor([&] { return d_->runningWorkers() == 0; }));
  QApplication::processEvents();
  EXPECT_TRUE(paneTexts().contains("B"));

  // An item that cannot be read gives the placeholder; so does a refresh with nothing selected.
  w_->news.state.selectedItemID = 999999;
  w_->news.loadPreview(999999);
  const QString hint = gui::tr("Izaberite vest iz liste da vidite sadržaj.");
  ASSERT_TRUE(waitFor([&] { return paneTexts() == QStringList{hint}; }));
  show(b);
  w_->news.state.selectedItemID = 0;
  w_->news.refreshPreview();
  EXPECT_EQ(paneTexts(), QStringList{hint});
}

TEST_F(Preview, LongBodyIsCutAndExpandsInPlace) {
  database::FeedItem item;
  item.Title = "long";
  std::string body;
  for (int i = 0; i < 20001; ++i) body += (i % 7 == 6) ? ' ' : 'x';
  body.back() = 'y';
  item.Content = body;
  show(store(item));
  QList<QPushButton*> buttons = w_->news.ui.previewBox->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons.front()->text(), gui::tr("Prikaži ceo sadržaj"));
  const QString cut = paneTexts().back();
  EXPECT_EQ(cut, QString::fromStdString(body.substr(0, 20000)).trimmed() + QChar(0x2026));

  buttons.front()->click();
  ASSERT_TRUE(waitFor([&] { return !w_->news.ui.previewBox->findChildren<previewFullText*>().isEmpty(); }));
  EXPECT_TRUE(w_->news.ui.previewBox->findChildren<QPushButton*>().isEmpty());
  auto views = w_->news.ui.previewBox->findChildren<previewFullText*>();
  ASSERT_EQ(views.size(), 1);
  previewFullText* view = views.front();
  EXPECT_EQ(view->text(), QString::fromStdString(body));
  EXPECT_FALSE(paneTexts().contains(cut));

  // One scroll bar: the pane's own scrolls the whole text, the wheel over
  // the text included; nothing inside the pane scrolls by itself. The
  // pane's range follows the text's height once its layout has run.
  QScrollBar* bar = w_->news.ui.previewScroll->verticalScrollBar();
  const auto reach = [&] { return view->height() - w_->news.ui.previewScroll->viewport()->height(); };
  EXPECT_TRUE(waitFor([&] { return bar->maximum() >= reach(); })) << bar->maximum() << " for " << reach();
  EXPECT_TRUE(w_->news.ui.previewBox->findChildren<QAbstractScrollArea*>().isEmpty());
  EXPECT_GT(view->height(), 2 * w_->news.ui.previewScroll->viewport()->height());
  EXPECT_EQ(bar->value(), 0);
  // The text leaves the wheel to its parents (a view of its own took it);
  // the pane's viewport scrolls by it.
  const QPointF at(view->width() / 2.0, 10);
  QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &wheel);
  EXPECT_FALSE(wheel.isAccepted());
  QWidget* viewport = w_->news.ui.previewScroll->viewport();
  const QPointF inPane = viewport->mapFromGlobal(view->mapToGlobal(at));
  QWheelEvent paneWheel(inPane, viewport->mapToGlobal(inPane), QPoint(), QPoint(0, -120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &paneWheel);
  EXPECT_GT(bar->value(), 0);
  if (const char* dir = getenv("TARVO_SHOT_DIR")) {
    QTest::qWait(300);
    EXPECT_TRUE(w_->news.ui.previewScroll->grab().save(QString::fromUtf8(dir) + "/preview-full-text.png"));
  }

  // A wider pane lays the text out again for its width, shorter.
  const int before = view->height();
  const int narrow = view->width();
  w_->news.ui.previewScroll->resize(w_->news.ui.previewScroll->width() + 300, w_->news.ui.previewScroll->height());
  ASSERT_TRUE(waitFor([&] { return view->width() > narrow && view->laidOutWidth() == view->width(); }))
      << view->laidOutWidth() << " " << view->width();
  QApplication::processEvents();
  EXPECT_LT(view->height(), before);

  // A click whose text arrives after the next preview places nothing.
  show(store([&] {
    database::FeedItem again = item;
    again.GUID = "again";
    again.Title = "again";
    return again;
  }()));
  w_->news.ui.previewBox->findChildren<QPushButton*>().front()->click();
  show(store([] {
    database::FeedItem next;
    next.Title = "next";
    return next;
  }()));
  ASSERT_TRUE(waitFor([&] { return d_->runningWorkers() == 0; }));
  QApplication::processEvents();
  EXPECT_TRUE(w_->news.ui.previewBox->findChildren<previewFullText*>().isEmpty());

  // Exactly 20,000 code points show whole, without the button.
  item.Title = "exact";
  item.GUID.clear();
  item.Content = body.substr(0, 20000);
  show(store(item));
  EXPECT_TRUE(w_->news.ui.previewBox->findChildren<QPushButton*>().isEmpty());
  EXPECT_EQ(paneTexts().back(), QString::fromStdString(body.substr(0, 20000)));
}

// Where the lines of a paragraph break in `lines`: the indexes of the lines
// that begin a paragraph after an empty line.
std::vector<qsizetype> paragraphStarts(const QStringList& lines) {
  std::vector<qsizetype> starts;
  for (qsizetype k = 1; k + 1 < lines.size(); ++k) {
    if (lines[k].isEmpty() && !lines[k + 1].isEmpty()) starts.push_back(k + 1);
  }
  return starts;
}

// Six sentences stored on one line, as a description of two <p> is: the
// body shows two paragraphs of three sentences with an empty line between,
// in the first 20,000 code points as in the whole text that "Prikaži ceo
// sadržaj" shows, and the labels keep the text as reflowed.
TEST_F(Preview, ReflowedParagraphsShowWithAnEmptyLineBetween) {
  const QString first = "Vlada je predložila zakon. Poslanici su raspravljali satima. Skupština je usvojila amandmane.";
  const QString second = "Rasprava je trajala do ponoći. Opozicija je napustila salu. Glasanje je zakazano za petak.";
  database::FeedItem item;
  item.Title = "six";
  item.Description = (first + " " + second).toStdString();
  show(store(item));
  QApplication::processEvents();
  const auto labels = w_->news.ui.previewBox->findChildren<wrapLabel*>();
  ASSERT_EQ(labels.size(), 2);  // the title and the body
  wrapLabel* body = labels.back();
  EXPECT_EQ(body->text(), first + "\n\n" + second);
  for (const int width : {body->width(), body->width() / 2}) {
    SCOPED_TRACE(width);
    const QStringList lines = body->lines(width);
    ASSERT_EQ(paragraphStarts(lines), std::vector<qsizetype>{lines.indexOf(QString()) + 1}) << lines.join('|').toStdString();
    const qsizetype blank = lines.indexOf(QString());
    EXPECT_EQ(lines.mid(0, blank).join(' ').simplified(), first);
    EXPECT_EQ(lines.mid(blank + 1).join(' ').simplified(), second);
    EXPECT_LE(body->widestLine(width), width);
  }
  EXPECT_GE(body->height(), body->heightForWidth(body->width()));  // every line shown

  // The same sentences, over and over past 20,000 code points: every
  // paragraph of the cut text and of the whole one begins after an empty line.
  QString many;
  while (many.size() <= 21000) many += first + " " + second + " ";
  item.Title = "many";
  item.GUID.clear();
  item.Description = many.toStdString();
  show(store(item));
  QApplication::processEvents();
  wrapLabel* cut = w_->news.ui.previewBox->findChildren<wrapLabel*>().back();
  const qsizetype cutBreaks = cut->text().count(QStringLiteral("\n\n"));
  ASSERT_GT(cutBreaks, 100);
  EXPECT_EQ(static_cast<qsizetype>(paragraphStarts(cut->lines(cut->width())).size()), cutBreaks);
  w_->news.ui.previewBox->findChildren<QPushButton*>().front()->click();
  ASSERT_TRUE(waitFor([&] { return !w_->news.ui.previewBox->findChildren<previewFullText*>().isEmpty(); }));
  previewFullText* whole = w_->news.ui.previewBox->findChildren<previewFullText*>().front();
  const std::atomic<bool> never{false};
  auto laid = layOutPreviewText(whole->text(), whole->font().toString(), whole->laidOutWidth(), never);
  ASSERT_TRUE(laid);
  QStringList wholeLines;
  for (const auto& l : laid->lines) wholeLines << whole->text().mid(l.start, l.length);
  EXPECT_EQ(static_cast<qsizetype>(paragraphStarts(wholeLines).size()), whole->text().count(QStringLiteral("\n\n")));
  EXPECT_EQ(whole->height(), laid->height);
}

// A title and a body of one 436-character word: every laid-out line fits
// the label, and each label lies inside the pane's visible width, so the
// pane never scrolls sideways. The labels keep the text as stored.
TEST_F(Preview, AnUnbrokenWordWrapsAtThePanesWidth) {
  const std::string word(436, 'W');
  database::FeedItem item;
  item.Title = "T" + word;
  item.FeedTitle = "Izvor";
  item.Content = "Pre " + word + " posle.";
  show(store(item));
  QTest::qWait(50);
  QApplication::processEvents();
  const int visible = pane_->viewport()->width();
  int checked = 0;
  for (auto* label : w_->news.ui.previewBox->findChildren<wrapLabel*>()) {
    SCOPED_TRACE(label->text().left(20).toStdString());
    const int width = label->contentsRect().width();
    ASSERT_GT(width, 0);
    EXPECT_LE(label->widestLine(label->width()), width);
    const QPoint left = label->mapTo(pane_->viewport(), QPoint(0, 0));
    EXPECT_GE(left.x(), 0);
    EXPECT_LE(left.x() + label->width(), visible);
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));  // every line shown
    ++checked;
  }
  EXPECT_EQ(checked, 2);
  EXPECT_EQ(pane_->horizontalScrollBar()->maximum(), 0);
  const QStringList texts = paneTexts();
  EXPECT_TRUE(texts.contains(QString::fromStdString(item.Title)));
  EXPECT_TRUE(texts.contains(QString::fromStdString(item.Content)));
  if (const char* dir = std::getenv("TARVO_SHOT_DIR")) {
    EXPECT_TRUE(pane_->grab().save(QString::fromUtf8(dir) + "/preview-unbroken-word.png"));
  }
}

// The card as the window builds it, at a narrow and a wide pane, with a
// source name and a title of one 436-letter word, with a name of words
// joined by no-break spaces and with ordinary ones: nothing of the preview
// reaches past the pane's visible width, the date stays in view beside the
// name, and only a name too long for the line is cut; its tooltip shows it
// whole, wrapped inside the screen, and a screen reader reads the name as
// it is.
TEST_F(Preview, LongUnbrokenNamesKeepWithinThePane) {
  std::unique_ptr<QWidget> card(w_->news.buildPreviewCard());
  const std::string longName(436, 'M');
  const std::string joinedName = QStringList(40, QStringLiteral("Beogradske")).join(QChar(0x00A0)).toStdString();
  struct Case {
    const char* what;
    std::string source;
    std::string title;
    bool cut;
  };
  const Case cases[] = {
      {"unbroken", longName, "N" + std::string(436, 'W'), true},
      {"no-break spaces", joinedName, "Vlada usvojila budžet", true},
      {"ordinary", "Politika", "Vlada usvojila budžet", false},
  };
  for (const int paneWidth : {420, 910}) {
    card->resize(paneWidth, 700);
    card->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(paneWidth));
      database::FeedItem item;
      item.Title = c.title;
      item.FeedTitle = c.source;
      item.PublishedAt = "2026-01-02T03:04:05Z";
      item.Link = "https://example.com/a";
      item.Content = "Pre " + std::string(436, 'b') + " posle.";
      ASSERT_NO_FATAL_FAILURE(show(store(item)));
      QTest::qWait(50);
      QApplication::processEvents();

      QWidget* viewport = w_->news.ui.previewScroll->viewport();
      const int visible = viewport->width();
      ASSERT_GT(visible, paneWidth / 2);
      ASSERT_LE(visible, paneWidth);
      EXPECT_LE(w_->news.ui.previewBox->width(), visible);
      int checked = 0;
      for (QWidget* child : w_->news.ui.previewBox->findChildren<QWidget*>()) {
        if (!child->isVisible()) continue;
        const QPoint at = child->mapTo(viewport, QPoint(0, 0));
        EXPECT_GE(at.x(), 0) << child->metaObject()->className();
        EXPECT_LE(at.x() + child->width(), visible) << child->metaObject()->className();
        ++checked;
      }
      EXPECT_GE(checked, 6);  // the column, title, icon, source, date, separator, body

      QLabel* source = nullptr;
      QLabel* date = nullptr;
      for (QLabel* l : w_->news.ui.previewBox->findChildren<QLabel*>()) {
        if (l->text() == QString::fromStdString(c.source)) source = l;
        if (l->text() == QStringLiteral(" · ") + prettyDate(item.PublishedAt)) date = l;
      }
      ASSERT_TRUE(source);
      ASSERT_TRUE(date);
      // The date is whole, in view and on the name's line, after it.
      EXPECT_TRUE(date->isVisible());
      EXPECT_GE(date->width(), date->sizeHint().width());
      EXPECT_GE(date->x(), source->x() + source->width());
      EXPECT_EQ(date->y() + date->height() / 2, source->y() + source->height() / 2);
      // A tall wrapped title may push it below the fold; scrolled to, it
      // shows without any sideways move.
      w_->news.ui.previewScroll->ensureWidgetVisible(date);
      EXPECT_EQ(w_->news.ui.previewScroll->horizontalScrollBar()->value(), 0);
      EXPECT_FALSE(date->visibleRegion().isEmpty());
      auto* shown = qobject_cast<ellipsisLabel*>(source);
      ASSERT_TRUE(shown) << source->metaObject()->className();
      EXPECT_EQ(shown->shownText().endsWith(QChar(0x2026)), c.cut) << shown->shownText().toStdString();
      // Its tooltip shows the whole name as text, wrapped inside the screen;
      // its lines hold the name and nothing else.
      const QString name = QString::fromStdString(c.source);
      EXPECT_EQ(source->toolTip(), name);
      QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(source);
      ASSERT_TRUE(reader);
      EXPECT_EQ(reader->text(QAccessible::Description), name);
      const QPoint at = source->mapToGlobal(QPoint(2, 2));
      QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), at);
      QApplication::sendEvent(source, &hover);
      wrapLabel* tip = shownTextTip();
      ASSERT_TRUE(tip);
      EXPECT_FALSE(QToolTip::isVisible());
      EXPECT_EQ(tip->text(), name);
      EXPECT_EQ(tip->textFormat(), Qt::PlainText);
      EXPECT_TRUE(source->screen()->geometry().contains(tip->frameGeometry()))
          << tip->frameGeometry().width() << " in " << source->screen()->geometry().width();
      EXPECT_LE(tip->widestLine(tip->width()), tip->contentsRect().width());
      EXPECT_GE(tip->height(), tip->heightForWidth(tip->width()));  // every line shown
      EXPECT_EQ(tip->lines(tip->width()).join(""), name);
      EXPECT_EQ(tip->lines(tip->width()).size() > 1, c.cut);
      if (const char* dir = std::getenv("TARVO_SHOT_DIR"); dir != nullptr && c.cut) {
        EXPECT_TRUE(tip->grab().save(QString::fromUtf8(dir) + "/preview-source-tip-" + QString(c.what).replace(' ', '-') +
                                     "-" + QString::number(paneWidth) + ".png"));
      }
      // The pointer leaving the name takes the tip away.
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(source, &leave);
      EXPECT_EQ(shownTextTip(), nullptr);
    }
  }
  if (const char* dir = std::getenv("TARVO_SHOT_DIR")) {
    EXPECT_TRUE(card->grab().save(QString::fromUtf8(dir) + "/preview-long-source.png"));
  }
}

// A 15 MiB body without line breaks: reflowed and cut on the worker; the UI
// thread only places 20,000 code points.
TEST_F(Preview, HugeBodyIsCutOnTheWorker) {
  database::FeedItem item;
  item.Title = "huge";
  const std::string sentence = "Lorem ipsum dr. sit amet <script>x</script> consectetur. ";
  std::string body;
  body.reserve(15 << 20);
  while (body.size() < (15u << 20)) body += sentence;
  item.Content = body;
  item = store(item);
  d_->settings.disableScripts = true;
  // The worker reads and reflows 15 MiB; under a sanitizer on a loaded
  // machine that takes far longer than a user's preview would.
  ASSERT_NO_FATAL_FAILURE(show(item, 120000));
  const auto labels = w_->news.ui.previewBox->findChildren<QLabel*>();
  qsizetype longest = 0;
  for (QLabel* l : labels) longest = std::max(longest, l->text().size());
  EXPECT_LE(longest, 20001);
  EXPECT_EQ(w_->news.ui.previewBox->findChildren<QPushButton*>().size(), 1);
  EXPECT_FALSE(paneTexts().back().contains("<script>"));
}

// The image is decoded on the worker and fitted to the pane; a cached one
// shows at once. The widget is held by QPointer: a download that ends after
// the next preview (with or without image) or after the pane was rebuilt
// touches nothing (ASan checks), and a failed one hides only the image.
TEST_F(Preview, ImagesOfTheCurrentPreviewOnly) {
  httpx::testing::LoopbackServer server;
  std::atomic<bool> release{false};
  const std::string png = imageutil::testing::PNG(64, 32);
  const std::string wide = imageutil::testing::PNG(2000, 500);
  server.Server().Get("/fast", [&](const httplib::Request&, httplib::Response& res) { res.set_content(png, "image/png"); });
  server.Server().Get("/wide", [&](const httplib::Request&, httplib::Response& res) { res.set_content(wide, "image/png"); });
  server.Server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 3000 && !release; ++i) server.Pause(std::chrono::milliseconds(10));
    res.set_content(png, "image/png");
  });
  server.Server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.Start();
  d_->testDialer = std::make_shared<httpx::testing::LoopbackDialer>();
  d_->settings.loadImages = true;
  d_->imageClient = d_->newImageClient();
  auto item = [&](const char* title, const std::string& path) {
    database::FeedItem it;
    it.Title = title;
    if (!path.empty()) it.ImageURL = server.URL(path, "images.test");
    return store(it);
  };

  const database::FeedItem fast = item("fast", "/fast");
  show(fast);
  QPointer<previewImageView> image = qobject_cast<previewImageView*>(w_->news.ui.previewImage.data());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->minimumHeight(), 220);
  ASSERT_TRUE(waitFor([&] { return image && !image->pixmap().isNull(); }));
  EXPECT_EQ(image->pixmap().deviceIndependentSize().toSize(), QSize(64, 32));
  EXPECT_EQ(server.Requests(), 1);

  // A picture wider than the pane arrives fitted to the pane's width.
  show(item("wide", "/wide"));
  image = qobject_cast<previewImageView*>(w_->news.ui.previewImage.data());
  ASSERT_TRUE(image);
  ASSERT_TRUE(waitFor([&] { return image && !image->pixmap().isNull(); }));
  const int paneWidth = pane_->viewport()->width();
  EXPECT_EQ(image->pixmap().deviceIndependentSize().toSize(), QSize(paneWidth, paneWidth / 4));

  // Shown again: from the cache at once, no download.
  show(fast);
  image = qobject_cast<previewImageView*>(w_->news.ui.previewImage.data());
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->pixmap().isNull());
  EXPECT_EQ(server.Requests(), 2);

  // Without the setting: no image and no spacer for it.
  d_->settings.loadImages = false;
  show(item("off", "/fast"));
  EXPECT_TRUE(w_->news.ui.previewImage.isNull());
  EXPECT_TRUE(w_->news.ui.previewBox->findChildren<previewImageView*>().isEmpty());
  d_->settings.loadImages = true;

  // Reselected before the download ends: the next preview has no image.
  show(item("slow", "/slow"));
  QPointer<QWidget> slow = w_->news.ui.previewImage;
  ASSERT_TRUE(slow);
  show(item("plain", ""));
  EXPECT_TRUE(slow.isNull());
  EXPECT_TRUE(w_->news.ui.previewImage.isNull());
  release = true;
  ASSERT_TRUE(waitFor([&] { return d_->runningWorkers() == 0; }));
  QApplication::processEvents();
  EXPECT_EQ(paneTexts().front(), QStringLiteral("plain"));

  // A rebuild replaces the pane while a download runs.
  release = false;
  show(item("slow again", "/slow"));
  slow = w_->news.ui.previewImage;
  delete w_->news.ui.previewBox.data();
  auto* box = new QWidget;
  new QVBoxLayout(box);
  pane_->setWidget(box);
  w_->news.ui.previewBox = box;
  EXPECT_TRUE(slow.isNull());
  release = true;
  ASSERT_TRUE(waitFor([&] { return d_->runningWorkers() == 0; }));
  QApplication::processEvents();

  // A failed download hides only the image.
  show(item("broken", "/missing"));
  QPointer<QWidget> broken = w_->news.ui.previewImage;
  ASSERT_TRUE(broken);
  ASSERT_TRUE(waitFor([&] { return broken && broken->isHidden(); }));
  EXPECT_EQ(paneTexts().front(), QStringLiteral("broken"));
}

}  // namespace
}  // namespace tarvo::gui
