// The error dialog and the other message boxes: their text as our label
// wraps it, and the window showing an error.
#include "gui/window/error_dialog.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <cstdlib>
#include <string>

#include "gui/app/desktop.hpp"
#include "gui/widgets/box_text.hpp"
#include "gui/widgets/wrap_label.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {
namespace {

// The box's text as its label draws it, for tests that follow a box.
struct shownBox {
  wrapLabel* label = nullptr;
  QStringList lines;
};

// Shows the box and checks what every box must hold to: its text is
// `text` as given, drawn by the wrapping label in the place of the box's
// own (hidden) label, every line of it fits the label, the label lies
// inside the box and the box inside the screen; a screen reader reads the
// text, and no character was added to it.
shownBox expectShownInside(QMessageBox* box, const QString& text) {
  box->show();
  QApplication::processEvents();
  shownBox out;
  EXPECT_EQ(box->text(), text);
  out.label = boxTextLabel(box);
  EXPECT_NE(out.label, nullptr);
  if (out.label == nullptr) return out;
  EXPECT_EQ(out.label->text(), text);
  EXPECT_TRUE(out.label->isVisible());
  auto* own = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  EXPECT_NE(own, nullptr);
  EXPECT_TRUE(own != nullptr && !own->isVisible());  // the text shows once
  const int width = out.label->contentsRect().width();
  EXPECT_GT(width, 0);
  EXPECT_LE(out.label->widestLine(out.label->width()), width);
  const QRect inBox(out.label->mapTo(box, QPoint(0, 0)), out.label->size());
  EXPECT_TRUE(box->rect().contains(inBox)) << inBox.width() << "x" << inBox.height() << " in " << box->width() << "x"
                                           << box->height();
  const QRect screen = box->screen()->availableGeometry();
  EXPECT_LE(box->frameGeometry().width(), screen.width());
  EXPECT_LE(box->frameGeometry().height(), screen.height());
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(out.label);
  EXPECT_NE(reader, nullptr);
  if (reader != nullptr) {
    EXPECT_EQ(reader->text(QAccessible::Name), text);
  }
  out.lines = out.label->lines(out.label->width());
  return out;
}

// Errors as showError words them, with a URL, a long path, a huge unbroken
// name and a name joined by no-break spaces: the box shows each message as
// it is, inside the box and the screen; a message that fits shows whole.
TEST(ErrorDialog, ShowsItsMessageAsItIsInsideTheBox) {
  const QString nbspName = QStringList(40, QStringLiteral("Vesti")).join(QChar(0x00A0));
  const struct {
    const char* what;
    std::string message;
    bool whole;  // every line drawn
    int lines;   // at least
  } cases[] = {
      {"link", "Greška pri otvaranju linka: the system browser did not open http://news.test/vesti/2026/01/02/"
               "skupstina-je-usvojila-amandmane-na-zakon-o-budzetu?izvor=rss&strana=2#komentari", true, 3},
      {"path", "Greška pri čuvanju: rename /home/korisnik/tarvo/filters/.tarvo-1234 /home/korisnik/tarvo/filters/" +
                   std::string(400, 'n') + ".yaml: file name too long", true, 6},
      {"huge", "Greška pri čuvanju: rename /home/korisnik/tarvo/filters/" + std::string(10000, 'n') +
                   ".yaml: file name too long", false, 20},
      {"no-break spaces", "Greška u izvoru: " + nbspName.toStdString(), true, 3},
      {"markup", "open <b>feed</b> &amp; <img src=\"/etc/hostname\">", true, 1},
  };
  QWidget parent;
  parent.resize(1220, 840);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto* box = new errorDialog(&parent, Error(c.message));
    const QString message = QString::fromStdString(c.message);
    EXPECT_EQ(box->error().message(), c.message);  // the dialog's error is the whole error
    const shownBox shown = expectShownInside(box, message);
    ASSERT_NE(shown.label, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_GE(shown.lines.size(), c.lines);
    EXPECT_EQ(shown.label->height() >= shown.label->heightForWidth(shown.label->width()), c.whole)
        << shown.label->height() << " for " << shown.label->heightForWidth(shown.label->width());
    if (c.whole) {
      EXPECT_EQ(shown.lines.join(""), message);
    }
    if (const char* dir = std::getenv("TARVO_SHOT_DIR")) {
      EXPECT_TRUE(box->grab().save(QString::fromUtf8(dir) + "/error-dialog-" + QString(c.what).replace(' ', '-') +
                                   ".png"));
    }
    delete box;
  }
}

// A URL's path breaks after its slashes, where Unicode allows a break; only
// a run without one (its query here) breaks at the edge.
TEST(ErrorDialog, ALongURLWrapsAfterItsSlashes) {
  const QString url = "https://feeds.example.com/some/rather/long/path/to/the/feed/of/a/site.xml"
                      "?format=rss&category=technology&page=2#latest";
  const QString message = "Error saving sources: fetch " + url + ": unexpected status 404 Not Found";
  QWidget parent;
  auto* box = new errorDialog(&parent, Error(message.toStdString()));
  const shownBox shown = expectShownInside(box, message);
  ASSERT_NE(shown.label, nullptr);
  ASSERT_LT(shown.label->contentsRect().width(), shown.label->fontMetrics().horizontalAdvance(url));
  const qsizetype query = message.indexOf(u'?');
  qsizetype end = 0;
  int inPath = 0;
  for (const QString& line : shown.lines) {
    end += line.size();
    if (end >= message.indexOf(url) + 8 && end < query) {
      EXPECT_TRUE(line.endsWith(u'/')) << line.toStdString();
      ++inPath;
    }
  }
  EXPECT_GE(inPath, 1);
  EXPECT_EQ(shown.lines.join(""), message);
  delete box;
}

// The text a user takes from the box is the message: a mouse selection,
// whole or in part, and the select-all key, copied with the copy key.
TEST(ErrorDialog, WhatIsCopiedIsTheMessage) {
  const QString message = "Greška pri otvaranju linka: the system browser did not open "
                          "http://news.test/vesti/2026/01/02/skupstina-je-usvojila-amandmane-na-zakon-o-budzetu";
  QWidget parent;
  auto* box = new errorDialog(&parent, Error(message.toStdString()));
  const shownBox shown = expectShownInside(box, message);
  ASSERT_NE(shown.label, nullptr);
  ASSERT_TRUE(shown.label->selectable());
  const QRect area = shown.label->contentsRect();
  QTest::mousePress(shown.label, Qt::LeftButton, Qt::NoModifier, area.topLeft() + QPoint(0, 2));
  QTest::mouseMove(shown.label, area.bottomRight() - QPoint(0, 2));
  QTest::mouseRelease(shown.label, Qt::LeftButton, Qt::NoModifier, area.bottomRight() - QPoint(0, 2));
  EXPECT_EQ(shown.label->selectedText(), message);
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(shown.label, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), message);

  // Part of the first line: the characters as they stand in the message.
  const int y = area.top() + shown.label->fontMetrics().height() / 2;
  QTest::mousePress(shown.label, Qt::LeftButton, Qt::NoModifier, QPoint(area.left(), y));
  QTest::mouseMove(shown.label, QPoint(area.left() + area.width() / 2, y));
  QTest::mouseRelease(shown.label, Qt::LeftButton, Qt::NoModifier, QPoint(area.left() + area.width() / 2, y));
  const QString part = shown.label->selectedText();
  EXPECT_GT(part.size(), 3);
  EXPECT_TRUE(message.startsWith(part)) << part.toStdString();
  // A click drops the selection; the select-all key takes the whole text again.
  QTest::mouseClick(shown.label, Qt::LeftButton, Qt::NoModifier, QPoint(area.left() + 1, y));
  EXPECT_TRUE(shown.label->selectedText().isEmpty());
  QTest::keyClick(shown.label, Qt::Key_A, Qt::ControlModifier);
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(shown.label, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), message);
  delete box;
}

// The boxes the dialogs open with the same helper, an information and a
// question with a long unbroken name, hold to the same.
TEST(BoxText, OtherBoxesKeepTheirTextInside) {
  const QString name(436, u'n');
  QWidget parent;
  for (const QMessageBox::Icon icon : {QMessageBox::Information, QMessageBox::Question}) {
    SCOPED_TRACE(icon);
    auto* box = new QMessageBox(&parent);
    box->setIcon(icon);
    box->setStandardButtons(icon == QMessageBox::Question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    setBoxText(box, "Obrisati izvor \"" + name + "\"?");
    const shownBox shown = expectShownInside(box, "Obrisati izvor \"" + name + "\"?");
    EXPECT_GE(shown.lines.size(), 3);
    // A new text replaces the shown one.
    setBoxText(box, "kratko");
    EXPECT_EQ(boxTextLabel(box)->text(), "kratko");
    delete box;
  }
}

TEST(DesktopWindow, ShowErrorPutsTheSameTextInTheStatusLineAndAPlainTextDialog) {
  desktop d(nullptr, desktopFiles{}, appconfig::Config{}, nullptr);
  desktopWindow& w = attachWindow(d);
  mainWindow window;
  w.window = &window;
  w.build();
  ASSERT_TRUE(w.status);
  const Error cause("open <b>feed</b> &amp; more");
  const Error err = Wrap("load", cause);
  const Error shown = w.showError(QStringLiteral("Greška <i>x</i>"), err);

  const std::string want = "Greška <i>x</i>: load: open <b>feed</b> &amp; more";
  EXPECT_EQ(w.status->text().toStdString(), want);
  EXPECT_EQ(w.status->textFormat(), Qt::PlainText);
  auto dialogs = window.findChildren<errorDialog*>();
  ASSERT_EQ(dialogs.size(), 1);
  errorDialog* dialog = dialogs.front();
  EXPECT_EQ(dialog->text().toStdString(), want);
  ASSERT_NE(boxTextLabel(dialog), nullptr);
  EXPECT_EQ(boxTextLabel(dialog)->text().toStdString(), want);
  EXPECT_EQ(dialog->textFormat(), Qt::PlainText);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->error().message(), want);
  EXPECT_TRUE(Is(dialog->error(), err));
  EXPECT_TRUE(Is(dialog->error(), cause));
  EXPECT_TRUE(Is(shown, cause));
  dialog->close();
}

}  // namespace
}  // namespace tarvo::gui
