// The error dialog: its text as the label wraps it, and the window showing an error.
#include "gui/window/error_dialog.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTextLayout>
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
