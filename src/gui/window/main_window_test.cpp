/*
 * Checks the loading page and the main window's close and content rules on real widgets. The
 * page's labels are found by type and told apart by their text, so the tests need no access to its
 * inner parts. Close requests are counted twice, by the intercept and by a spy on closed(), which
 * shows both who was asked and whether the window let go.
 */
#include "gui/window/main_window.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <memory>

#include "gui/app/settings/language.hpp"

namespace tarvo::gui {
namespace {

// The loading screen's texts are plain text and translated: each label is
// the program name or the English text of its key.
TEST(LoadingScreen, EnglishPlainTextLabels) {
  // Must come before the page is built: the labels take their translated text at that moment.
  setLanguage("en");
  std::unique_ptr<QWidget> page(loadingContent(QPixmap()));
  const QString loadingKey = QString::fromUtf8("Učitavanje aplikacije...");
  QStringList texts;
  int textLabels = 0;
  for (QLabel* label : page->findChildren<QLabel*>()) {
    // The icon's label is the one without text; with a null pixmap it still has to keep its
    // minimum size.
    if (label->text().isEmpty()) {
      EXPECT_GE(label->minimumWidth(), 72);  // the icon's place
      EXPECT_GE(label->minimumHeight(), 72);
      continue;
    }
    ++textLabels;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    texts << label->text();
    if (label->text() != QStringLiteral("tarvo")) {
      EXPECT_EQ(label->text(), gui::tr("Učitavanje aplikacije..."));
      // Where the translation equals the key there is nothing to tell apart, so the check is left
      // out.
      if (gui::tr("Učitavanje aplikacije...") != loadingKey) {
        EXPECT_NE(label->text(), loadingKey);
      }
    } else {
      EXPECT_TRUE(label->font().bold());
    }
  }
  EXPECT_EQ(textLabels, 2);
  EXPECT_TRUE(texts.contains(QStringLiteral("tarvo")));
  auto bars = page->findChildren<QProgressBar*>();
  ASSERT_EQ(bars.size(), 1);
  EXPECT_EQ(bars.front()->minimum(), 0);
  EXPECT_EQ(bars.front()->maximum(), 0);
  // The language outlives this test; those that run later find "sr".
  setLanguage("sr");
}

TEST(LoadingScreen, IconKeepsItsProportionsAtTheMinimumSize) {
  QPixmap wide(256, 128);
  wide.fill(Qt::red);
  std::unique_ptr<QWidget> page(loadingContent(wide));
  QLabel* image = nullptr;
  for (QLabel* label : page->findChildren<QLabel*>()) {
    if (!label->pixmap().isNull()) image = label;
  }
  ASSERT_NE(image, nullptr);
  const QPixmap shown = image->pixmap();
  // 256 x 128 fits into 72 x 72 by its width, which leaves a height of 36. The device independent
  // size makes this hold at any screen ratio.
  EXPECT_EQ(shown.deviceIndependentSize().toSize(), QSize(72, 36));
  EXPECT_EQ(image->minimumSize(), QSize(72, 72));
}

TEST(MainWindow, CloseRequestsFollowTheIntercept) {
  mainWindow w;
  QSignalSpy closed(&w, &mainWindow::closed);
  w.show();

  int asked = 0;
  w.setCloseIntercept([&asked] { ++asked; });  // refuses
  // close() returns false because closeEvent() ignored the event.
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(closed.count(), 0);

  // An intercept that removes itself lets its request through.
  w.setCloseIntercept([&w, &asked] {
    ++asked;
    w.setCloseIntercept(nullptr);
  });
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(closed.count(), 1);

  // The forced close ignores a refusing intercept.
  w.show();
  w.setCloseIntercept([&asked] { ++asked; });
  w.forceClose();
  EXPECT_FALSE(w.isVisible());
  // Still 2: the forced close did not even call the intercept.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(closed.count(), 2);
}

TEST(MainWindow, ContentIsReplaced) {
  mainWindow w;
  // The guarded pointer turns null when the label is deleted, which the last check relies on.
  QPointer<QWidget> first = new QLabel(QStringLiteral("a"));
  w.setContent(first);
  EXPECT_EQ(w.content(), first.data());
  auto* second = new QLabel(QStringLiteral("b"));
  w.setContent(second);
  EXPECT_EQ(w.content(), second);
  // No event loop runs here, so the deletion queued by deleteLater() is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
}

}  // namespace
}  // namespace tarvo::gui
