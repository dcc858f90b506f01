// A message box's text in the wrapping label: kept in the box's grid above
// its buttons whenever the box lays itself out again, and shown once where
// the box's own label cannot be replaced.
#include "gui/widgets/box_text.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <functional>
#include <memory>

#include "gui/widgets/wrap_label.hpp"

namespace tarvo::gui {
namespace {

QString question(int runLength) {
  return "Obrisati izvor \"" + QString(runLength, u'n') + "\" i sve njegove sačuvane vesti?";
}

std::unique_ptr<QMessageBox> openBox(const QString& text) {
  auto box = std::make_unique<QMessageBox>();
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle("Obriši izvor");
  box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  setBoxText(box.get(), text);
  box->open();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(box.get()));
  return box;
}

// The text in the box's grid in the own label's place, above the buttons,
// inside the box, given the height its lines take at its width (once the
// box has handled what it was sent).
void expectLaidOut(QMessageBox* box, const QString& text) {
  wrapLabel* label = boxTextLabel(box);
  ASSERT_NE(label, nullptr);
  QTRY_VERIFY(label->isVisible() && label->height() >= label->heightForWidth(label->width()));
  EXPECT_EQ(label->text(), text);
  EXPECT_EQ(box->text(), text);
  EXPECT_TRUE(label->isVisible());
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  ASSERT_NE(grid, nullptr);
  EXPECT_GE(grid->indexOf(label), 0);
  auto* own = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(own->isVisible());
  auto* buttons = box->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  EXPECT_LE(label->geometry().bottom(), buttons->geometry().top());
  EXPECT_TRUE(box->rect().contains(label->geometry()))
      << label->width() << "x" << label->height() << " in " << box->width() << "x" << box->height();
  EXPECT_GE(label->width(), label->minimumWidth());
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  EXPECT_LE(label->widestLine(label->width()), label->contentsRect().width());
}

// Each way Qt lays an open box out again: a new style (the theme sets one
// when the metrics change), informative text, details, and a new text.
TEST(BoxText, TheTextKeepsItsPlaceWhenTheBoxIsLaidOutAgain) {
  const QString text = question(300);
  const QString longer = question(1200);
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));  // a widget's style is not its own
  const struct {
    const char* what;
    std::function<void(QMessageBox*)> change;
    QString after;
  } cases[] = {
      {"style", [&](QMessageBox* b) { b->setStyle(fusion.get()); }, text},
      {"informative text", [](QMessageBox* b) { b->setInformativeText("Ovo se ne može opozvati."); }, text},
      {"details", [](QMessageBox* b) { b->setDetailedText("DeleteFeed: 12 vesti"); }, text},
      {"new text", [&](QMessageBox* b) { setBoxText(b, longer); }, longer},
      {"short text", [](QMessageBox* b) { setBoxText(b, "kratko"); }, QStringLiteral("kratko")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto box = openBox(text);
    expectLaidOut(box.get(), text);
    const QSize before = box->size();
    c.change(box.get());
    expectLaidOut(box.get(), c.after);
    if (c.after == text) {
      EXPECT_GE(box->width(), before.width() * 9 / 10);
    }
  }
}

// A box whose own label is not where the text label would go shows the
// text in its own label alone, and still after a new style.
TEST(BoxText, WhereTheLabelCannotBePlacedTheTextShowsOnce) {
  const QString text = question(200);
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  QMessageBox box;
  box.setIcon(QMessageBox::Warning);
  auto* own = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(own, nullptr);
  own->setObjectName("renamed");
  setBoxText(&box, text);
  box.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  auto shownWithText = [&] {
    int n = 0;
    for (QLabel* l : box.findChildren<QLabel*>()) n += l->isVisible() && l->text() == text;
    return n;
  };
  EXPECT_EQ(shownWithText(), 1);
  EXPECT_TRUE(own->isVisible());
  EXPECT_EQ(own->textFormat(), Qt::PlainText);
  box.setStyle(fusion.get());
  QApplication::processEvents();
  EXPECT_EQ(shownWithText(), 1);
}

}  // namespace
}  // namespace tarvo::gui
