/*
 * Drives the preview pane through a desktop: items are stored, selected and loaded, and the
 * labels, buttons and text views that appear in previewBox are checked. An item has to be stored
 * first, for its ID, and selected before it is loaded, since a load for an unselected item is not
 * shown. Loading runs on workers and reaches the pane through the event loop, so the tests wait
 * for a text to appear. To prove that something does not appear, they wait until no worker runs
 * and then process the pending events.
 */
#include "gui/window/preview.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>

#include "gui/app/news_query.hpp"
#include "gui/window/preview_testing.hpp"
#include "gui/window/preview_text.hpp"

namespace tarvo::gui {
namespace {

using testing::previewFixture;

class Preview : public previewFixture {
 protected:
  // Selects and loads the item; waits until its title is shown.
  void show(const database::FeedItem& item) {
    d_->news.selectedItemID = item.ID;
    d_->loadPreview(item.ID);
    const QString title = QString::fromStdString(item.Title);
    // The title is the only sign that the load arrived, so items shown one after another need
    // different titles; with equal ones the wait could end on the previous preview. A failed
    // assertion leaves this helper, not the calling test.
    ASSERT_TRUE(waitFor([&] { return !paneTexts().isEmpty() && paneTexts().front() == title; })) << item.Title;
  }
  QLayout* column() const {
    auto* outer = d_->news.previewBox->layout();
    // The pane's contents sit in one inner widget at the first place of the outer layout; nullptr
    // means that the place is empty or holds no widget.
    return outer->count() > 0 && outer->itemAt(0)->widget() ? outer->itemAt(0)->widget()->layout() : nullptr;
  }
};

TEST_F(Preview, CompositionAndPlainText) {
  database::FeedItem item;
  // The title, site name and body all contain markup or entities, so a label that interpreted them
  // would show a different text from the stored one.
  item.Title = "<b>Bold</b> &amp; <img src=\"/etc/hostname\">";
  item.FeedTitle = "  <i>Site</i>  ";
  item.PublishedAt = "2026-01-02T03:04:05Z";
  item.Link = "https://example.com/a";
  item.Content = "<p>Para &lt;x&gt; <a href=\"http://e.org\">l</a></p>";
  item = store(item);
  QPushButton open;
  d_->news.previewOpen = &open;
  show(item);

  // Every text is shown as it is stored, in plain labels.
  const QStringList texts = paneTexts();
  ASSERT_EQ(texts.size(), 4) << texts.join("|").toStdString();
  EXPECT_EQ(texts[0], QString::fromStdString(item.Title));
  // The site name loses its outer blanks but keeps its tags.
  EXPECT_EQ(texts[1], QStringLiteral("<i>Site</i>"));
  EXPECT_EQ(texts[2], QStringLiteral(" · ") + prettyDate(item.PublishedAt));
  EXPECT_EQ(texts[3], QString::fromStdString(item.Content));
  for (QLabel* l : d_->news.previewBox->findChildren<QLabel*>()) {
    EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
  }
  const auto labels = d_->news.previewBox->findChildren<QLabel*>();
  for (QLabel* l : labels) {
    if (l->text() == texts[0] || l->text() == texts[1]) {
      EXPECT_TRUE(l->font().bold());
    }
    if (l->text() == texts[2]) {
      EXPECT_FALSE(l->font().bold());
    }
  }

  // Spacers 6 (after the title), 8, the separator, 8; no image, so no 10.
  QList<int> spacers;
  for (int i = 0; i < column()->count(); ++i) {
    QSpacerItem* s = column()->itemAt(i)->spacerItem();
    // Only fixed vertical gaps count; stretches and spacers without height are passed over.
    if (s != nullptr && s->sizeHint().height() > 0 && s->expandingDirections() == Qt::Orientations()) {
      spacers << s->sizeHint().height();
    }
  }
  EXPECT_EQ(spacers, (QList<int>{6, 8, 8}));

  EXPECT_EQ(d_->news.previewLink, "https://example.com/a");
  EXPECT_FALSE(open.isHidden());
  QList<QUrl> opened;
  // The hook takes the browser's place: it records the address and reports success, so nothing is
  // really opened.
  d_->news.openURL = [&opened](const QUrl& u) {
    opened << u;
    return true;
  };
  d_->openPreviewLink();
  EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/a"))}));

  // A browser that does not open reports it.
  d_->news.openURL = [](const QUrl&) { return false; };
  d_->openPreviewLink();
  EXPECT_TRUE(status_->text().startsWith(QString::fromUtf8("Greška pri otvaranju linka: "))) << status_->text().toStdString();
}

TEST_F(Preview, LinksThatOpenNothing) {
  QPushButton open;
  d_->news.previewOpen = &open;
  int opened = 0;
  d_->news.openURL = [&opened](const QUrl&) { return ++opened, true; };
  // A script, a local file, an http address without a host, an empty link and a blank one: each
  // must leave the button hidden and the stored link empty.
  for (const char* link : {"javascript:alert(1)", "file:///etc/passwd", "http:///x", "", "  "}) {
    database::FeedItem item;
    // The link is part of the title so that show() can tell each preview from the one before.
    item.Title = std::string("link ") + link;
    item.Link = link;
    show(store(item));
    EXPECT_TRUE(open.isHidden()) << link;
    EXPECT_EQ(d_->news.previewLink, "") << link;
    d_->news.previewLink = link;  // a stale button
    // The refused link was put back by hand, so openPreviewLink has to check it again itself; the
    // counter below proves that no call got through.
    d_->openPreviewLink();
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
  d_->news.selectedItemID = a.ID;
  d_->loadPreview(a.ID);
  d_->news.selectedItemID = b.ID;
  d_->loadPreview(b.ID);
  ASSERT_TRUE(waitFor([&] { return paneTexts().contains("B"); }));
  ASSERT_TRUE(waitFor([&] { return d_->runningWorkers() == 0; }));
  // A finished worker may still have its result queued for the UI thread; without this step a late
  // A could go unnoticed.
  QApplication::processEvents();
  EXPECT_FALSE(paneTexts().contains("A"));

  // A load whose item is no longer selected is not shown.
  d_->loadPreview(a.ID);
  ASSERT_TRUE(waitFor([&] { return d_->runningWorkers() == 0; }));
  QApplication::processEvents();
  EXPECT_TRUE(paneTexts().contains("B"));

  // An item that cannot be read gives the placeholder; so does a refresh with nothing selected.
  d_->news.selectedItemID = 999999;
  d_->loadPreview(999999);
  const QString hint = gui::tr("Izaberite vest iz liste da vidite sadržaj.");
  ASSERT_TRUE(waitFor([&] { return paneTexts() == QStringList{hint}; }));
  // Puts a real preview back first, so that the hint checked below must come from refreshPreview
  // and not from the failed load. That check needs no wait.
  show(b);
  d_->news.selectedItemID = 0;
  d_->refreshPreview();
  EXPECT_EQ(paneTexts(), QStringList{hint});
}

TEST_F(Preview, LongBodyIsCutAndExpandsIntoAPlainTextView) {
  database::FeedItem item;
  item.Title = "long";
  std::string body;
  // Makes 20,001 characters with every seventh a blank, one more than is shown whole. Index 19,999
  // is an x (19,999 = 7 × 2,857), so trimming the cut text takes nothing off its end.
  for (int i = 0; i < 20001; ++i) body += (i % 7 == 6) ? ' ' : 'x';
  // The only y is the one character beyond the cut, so the full view can match the body only if it
  // really holds the whole text.
  body.back() = 'y';
  item.Content = body;
  show(store(item));
  QList<QPushButton*> buttons = d_->news.previewBox->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons.front()->text(), gui::tr("Prikaži ceo sadržaj"));
  const QString cut = paneTexts().back();
  EXPECT_EQ(cut, QString::fromStdString(body.substr(0, 20000)).trimmed() + QChar(0x2026));

  buttons.front()->click();
  ASSERT_TRUE(waitFor([&] { return !d_->news.previewBox->findChildren<QPlainTextEdit*>().isEmpty(); }));
  EXPECT_TRUE(d_->news.previewBox->findChildren<QPushButton*>().isEmpty());
  auto views = d_->news.previewBox->findChildren<QPlainTextEdit*>();
  ASSERT_EQ(views.size(), 1);
  EXPECT_TRUE(views.front()->isReadOnly());
  EXPECT_EQ(views.front()->toPlainText(), QString::fromStdString(body));
  EXPECT_FALSE(paneTexts().contains(cut));

  // A click whose text arrives after the next preview places nothing.
  show(store([&] {
    database::FeedItem again = item;
    again.GUID = "again";
    again.Title = "again";
    return again;
  }()));
  // The next item is shown without waiting for this click, so the whole text it asked for belongs
  // to a preview that has been replaced.
  d_->news.previewBox->findChildren<QPushButton*>().front()->click();
  show(store([] {
    database::FeedItem next;
    next.Title = "next";
    return next;
  }()));
  ASSERT_TRUE(waitFor([&] { return d_->runningWorkers() == 0; }));
  QApplication::processEvents();
  EXPECT_TRUE(d_->news.previewBox->findChildren<QPlainTextEdit*>().isEmpty());

  // Exactly 20,000 code points show whole, without the button.
  item.Title = "exact";
  item.GUID.clear();
  // The boundary itself: one character fewer than above, and the body is no longer cut.
  item.Content = body.substr(0, 20000);
  show(store(item));
  EXPECT_TRUE(d_->news.previewBox->findChildren<QPushButton*>().isEmpty());
  EXPECT_EQ(paneTexts().back(), QString::fromStdString(body.substr(0, 20000)));
}

// A 15 MiB body without line breaks: reflowed and cut on the worker; the UI
// thread only places 20,000 code points.
TEST_F(Preview, HugeBodyIsCutOnTheWorker) {
  database::FeedItem item;
  item.Title = "huge";
  // The tag recurs throughout the body, so the start that is shown would contain it if it were not
  // removed.
  const std::string sentence = "Lorem ipsum dr. sit amet <script>x</script> consectetur. ";
  std::string body;
  body.reserve(15 << 20);
  while (body.size() < (15u << 20)) body += sentence;
  item.Content = body;
  item = store(item);
  // Must be set before the load, which is when the body is prepared.
  d_->settings.disableScripts = true;
  show(item);
  const auto labels = d_->news.previewBox->findChildren<QLabel*>();
  qsizetype longest = 0;
  for (QLabel* l : labels) longest = std::max(longest, l->text().size());
  // 20,000 code points and the ellipsis.
  EXPECT_LE(longest, 20001);
  EXPECT_EQ(d_->news.previewBox->findChildren<QPushButton*>().size(), 1);
  EXPECT_FALSE(paneTexts().back().contains("<script>"));
}

}  // namespace
}  // namespace tarvo::gui
