// The error dialog: its text as the label wraps it, and the window showing an error.
#include "gui/window/error_dialog.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextLayout>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/app/desktop.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {
namespace {

// Where a label of that width and font would end its lines, as QLabel
// lays out word-wrapped plain text.
std::vector<qsizetype> lineEnds(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<qsizetype> ends;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ends.push_back(line.textStart() + line.textLength());
  }
  layout.endLayout();
  if (!ends.empty()) ends.pop_back();  // the text's own end
  return ends;
}

bool endsBetweenParts(const QString& text, qsizetype end) {
  const QChar before = text[end - 1];
  return before.isSpace() || before == QChar(0x200B);
}

TEST(ErrorDialog, ALongURLWrapsBetweenItsParts) {
  const QString url = "https://feeds.example.com/some/rather/long/path/to/the/feed/of/a/site.xml"
                      "?format=rss&category=technology&page=2#latest";
  const QString message = "Error saving sources: fetch " + url + ": unexpected status 404 Not Found";
  QWidget parent;
  auto* box = new errorDialog(&parent, Error(message.toStdString()));
  box->show();
  QApplication::processEvents();
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(label, nullptr);
  const int width = label->contentsRect().width();
  ASSERT_GT(width, 0);
  ASSERT_LT(width, label->fontMetrics().horizontalAdvance(url));  // the URL needs more than one line

  const QString shown = label->text();
  const std::vector<qsizetype> ends = lineEnds(shown, label->font(), width);
  ASSERT_GE(ends.size(), 2u);
  for (qsizetype end : ends) {
    EXPECT_TRUE(endsBetweenParts(shown, end)) << "a line ends inside " << shown.mid(end - 8, 16).toStdString();
  }
  // The same text without the break opportunities would end lines inside words.
  bool inside = false;
  for (qsizetype end : lineEnds(message, label->font(), width)) inside = inside || !endsBetweenParts(message, end);
  EXPECT_TRUE(inside);
  // The error itself keeps the text as it was reported.
  EXPECT_EQ(box->error().message(), message.toStdString());
}

TEST(ErrorDialog, BreakOpportunities) {
  const QChar z(0x200B);
  const struct {
    QString in, want;
  } cases[] = {
      {"https://a.example/b/c?x=1&y=2#f", QString("https://") + z + "a.example/" + z + "b/" + z + "c" + z + "?x=1" + z +
                                              "&y=2" + z + "#f"},
      {"see http://a.example/x/ now", QString("see http://") + z + "a.example/" + z + "x/ now"},
      {"a / b ? c & d", "a / b ? c & d"},  // spaces already break there
      {"open /tmp/a/b?x: <b>x</b>", "open /tmp/a/b?x: <b>x</b>"},  // no URL
      {"no punctuation", "no punctuation"},
  };
  for (const auto& c : cases) EXPECT_EQ(withURLBreaks(c.in), c.want) << c.in.toStdString();
}

TEST(ErrorDialog, DialogTextBreaksLongRunsAndCutsHugeWords) {
  const QChar z(0x200B);
  const QString run24(kDialogRun, u'a');
  const struct {
    QString in, want;
  } cases[] = {
      {"short words stay", "short words stay"},
      {run24, run24},  // a run of the limit needs no break
      {run24 + "bc d", run24 + z + "bc d"},
      {run24 + run24 + "b", run24 + z + run24 + z + "b"},
      {"https://a.example/" + run24 + "x", QString("https://") + z + "a.example/" + z + run24 + z + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(dialogText(c.in), c.want) << c.in.toStdString();

  // A huge word keeps its start and its end around one ellipsis.
  const QString huge = "/tmp/filters/" + QString(10000, u'n') + ".yaml";
  const QString shown = dialogText("rename " + huge + ": file name too long");
  QString plain = shown;
  plain.remove(z);
  const QString cut = plain.section(u' ', 1, 1);
  EXPECT_EQ(cut.size(), kDialogWord);
  EXPECT_TRUE(cut.startsWith("/tmp/filters/nnn"));
  EXPECT_TRUE(cut.endsWith(QStringLiteral("nnn.yaml:")));
  EXPECT_EQ(cut.count(QChar(0x2026)), 1);
  EXPECT_TRUE(plain.startsWith("rename /tmp/") && plain.endsWith(" file name too long")) << plain.toStdString();
}

// An error with a long path and a huge unbroken name, and an information
// dialog with the same text: every line of the label fits the label, and
// the label lies inside its dialog, which fits the screen.
TEST(ErrorDialog, UnbrokenTextStaysInsideTheDialog) {
  const std::string message = "Greška pri čuvanju: rename /home/korisnik/tarvo/filters/.tarvo-1234 "
                              "/home/korisnik/tarvo/filters/" + std::string(10000, 'n') +
                              ".yaml: file name too long";
  QWidget parent;
  parent.resize(1220, 840);
  auto* box = new errorDialog(&parent, Error(message));
  auto* info = new QMessageBox(&parent);
  info->setTextFormat(Qt::PlainText);
  info->setText(dialogText(QString::fromStdString(message)));
  EXPECT_EQ(box->error().message(), message);  // the dialog's error is the whole error
  for (QMessageBox* dialog : {static_cast<QMessageBox*>(box), info}) {
    dialog->show();
    QApplication::processEvents();
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    const int width = label->contentsRect().width();
    ASSERT_GT(width, 0);
    const QRect inDialog(label->mapTo(dialog, QPoint(0, 0)), label->size());
    EXPECT_TRUE(dialog->rect().contains(inDialog)) << inDialog.width() << " in " << dialog->width();
    const QRect screen = dialog->screen()->availableGeometry();
    EXPECT_LE(dialog->width(), screen.width());
    EXPECT_LE(dialog->height(), screen.height());

    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);  // as a word-wrapped label: breaks only where allowed
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      EXPECT_LE(line.naturalTextWidth(), width) << "line " << lines;
      ++lines;
    }
    layout.endLayout();
    EXPECT_GE(lines, 3);
    if (const char* dir = std::getenv("TARVO_SHOT_DIR")) {
      EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(dir) + (dialog == info ? "/info" : "/error") +
                                      "-dialog-unbroken-text.png"));
    }
    dialog->hide();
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
