// The wrapping label: line feeds, paragraphs and long words, as drawn.
#include "gui/widgets/wrap_label.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QPainter>
#include <QString>
#include <QStringList>

namespace tarvo::gui {
namespace {

// Whether any pixel of the rows [top, bottom) differs from the background.
bool inkIn(const QImage& image, int top, int bottom, QRgb background) {
  for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != background) return true;
    }
  }
  return false;
}

QImage rendered(wrapLabel& label, int width) {
  label.resize(width, label.heightForWidth(width));
  QImage image(label.size(), QImage::Format_RGB32);
  const QRgb background = qRgb(255, 255, 255);
  image.fill(background);
  label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Two reflowed paragraphs, at a width that holds a paragraph on one line
// and at one that wraps it: the line feed ends the line, the next paragraph
// begins a line of its own and an empty line, drawn without ink, stands
// between them. The text stays as given.
TEST(WrapLabel, LineFeedsEndLinesAndAnEmptyLineStandsBetweenParagraphs) {
  const QString first = "Skupština je usvojila amandmane.";
  const QString second = "Rasprava je trajala do ponoći.";
  const QString text = first + "\n\n" + second;
  wrapLabel label(text);
  label.setContentsMargins(0, 0, 0, 0);
  QPalette pal = label.palette();
  pal.setColor(QPalette::WindowText, Qt::black);
  label.setPalette(pal);
  const int lineHeight = QFontMetrics(label.font()).height();
  const int wide = QFontMetrics(label.font()).horizontalAdvance(first + " " + second) + 20;
  const int narrow = QFontMetrics(label.font()).horizontalAdvance(first) * 2 / 3;
  struct Case {
    const char* what;
    int width;
  };
  for (const Case& c : {Case{"wide", wide}, Case{"narrow", narrow}}) {
    SCOPED_TRACE(c.what);
    const QStringList lines = label.lines(c.width);
    const qsizetype blank = lines.indexOf(QString());
    ASSERT_GT(blank, 0) << lines.join('|').toStdString();
    EXPECT_EQ(QStringList(lines.mid(0, blank)).join(' ').simplified(), first);
    EXPECT_EQ(QStringList(lines.mid(blank + 1)).join(' ').simplified(), second);
    EXPECT_TRUE(lines.value(blank + 1).startsWith("Rasprava"));
    EXPECT_EQ(lines.size() == 3, c.width == wide) << lines.join('|').toStdString();
    EXPECT_LE(label.widestLine(c.width), c.width);

    // As drawn: ink on the lines of text, none on the empty line.
    const QImage image = rendered(label, c.width);
    const QRgb background = qRgb(255, 255, 255);
    ASSERT_EQ(image.height(), static_cast<int>(lines.size()) * lineHeight);
    for (qsizetype k = 0; k < lines.size(); ++k) {
      const int top = static_cast<int>(k) * lineHeight;
      EXPECT_EQ(inkIn(image, top + 2, top + lineHeight - 2, background), k != blank) << "line " << k;
    }
    EXPECT_EQ(label.text(), text);
  }
}

// A word wider than the label still breaks at its edge, inside paragraphs
// as outside them; the lines hold the whole text in order.
TEST(WrapLabel, ALongWordBreaksAtTheEdgeBesideLineFeeds) {
  const QString word(300, u'W');
  const QString text = "Pre " + word + " posle.\n\n" + word + "\nkraj";
  wrapLabel label(text);
  label.setContentsMargins(0, 0, 0, 0);
  label.setScrolled(true);  // all of it laid out, taller than the screen or not
  for (const int width : {120, 333}) {
    SCOPED_TRACE(width);
    const QStringList lines = label.lines(width);
    EXPECT_LE(label.widestLine(width), width);
    // Each of the two words takes several lines.
    EXPECT_GE(lines.size(), 2 * (QFontMetrics(label.font()).horizontalAdvance(word) / width) + 2);
    const qsizetype blank = lines.indexOf(QString());
    ASSERT_GT(blank, 0) << lines.join('|').toStdString();
    EXPECT_EQ(lines.count(QString()), 1);
    EXPECT_EQ(lines.mid(0, blank).join(""), "Pre " + word + " posle.");
    EXPECT_EQ(lines.mid(blank + 1, lines.size() - blank - 2).join(""), word);
    EXPECT_EQ(lines.back(), "kraj");
  }
}

// A name whose words are joined by no-break spaces has nowhere to break; a
// line too narrow for it breaks it after a no-break space, never inside a
// word, and a word wider than the line still breaks at the edge.
TEST(WrapLabel, ANameJoinedByNoBreakSpacesBreaksAfterThem) {
  const QString name = QStringList(30, QStringLiteral("Beogradske")).join(QChar::Nbsp);
  wrapLabel label(name);
  label.setContentsMargins(0, 0, 0, 0);
  label.setScrolled(true);
  const int word = QFontMetrics(label.font()).horizontalAdvance(QStringLiteral("Beogradske"));
  for (const int width : {word * 2, word * 5 + 7}) {
    SCOPED_TRACE(width);
    const QStringList lines = label.lines(width);
    EXPECT_LE(label.widestLine(width), width);
    EXPECT_GE(lines.size(), 30 * word / width);
    for (qsizetype k = 0; k + 1 < lines.size(); ++k) EXPECT_TRUE(lines[k].endsWith(QChar::Nbsp)) << k;
    EXPECT_EQ(lines.join(""), name);
  }
  const QStringList narrow = label.lines(word / 2);
  EXPECT_LE(label.widestLine(word / 2), word / 2);
  EXPECT_EQ(narrow.join(""), name);
}

// Runs without a break opportunity far longer than the pieces the layout is
// made of, alone, after a word and joined by no-break spaces: a label that
// lays all out gives lines that hold the text in order, each filled to the
// edge but the last of a run, none wider than the label; one that does not
// lays out about a screen of it; text() and a copy are the text as given.
TEST(WrapLabel, LongRunsWrapAtTheEdgeAndKeepTheirText) {
  const QString run = [] {
    QString r;
    for (int k = 0; k < 5000; ++k) r += QChar(u'a' + k % 26);
    return r;
  }();
  const QString nbsp = QStringList(400, QStringLiteral("Beogradske")).join(QChar::Nbsp);
  const struct {
    const char* what;
    QString text;
  } cases[] = {
      {"run", run},
      {"after a word", "Pre " + run + " posle."},
      {"no-break spaces", nbsp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wrapLabel label(c.text);
    label.setContentsMargins(0, 0, 0, 0);
    label.setScrolled(true);
    const QFontMetrics metrics(label.font());
    const int width = 300;
    const QStringList lines = label.lines(width);
    EXPECT_EQ(lines.join(""), c.text);
    EXPECT_LE(label.widestLine(width), width);
    EXPECT_GT(lines.size(), metrics.horizontalAdvance(c.text) / width);
    for (qsizetype k = 0; k + 1 < lines.size(); ++k) {
      const QString& l = lines[k];
      if (l.endsWith(' ') || l.endsWith(QChar::Nbsp) || lines[k + 1].startsWith(' ')) continue;  // a break, not the edge
      EXPECT_GT(metrics.horizontalAdvance(l), width - 2 * metrics.maxWidth()) << k << ": " << l.toStdString();
    }
    if (QStringLiteral("after a word") == c.what) {
      EXPECT_EQ(lines.front(), "Pre ");
      EXPECT_TRUE(lines.back().endsWith(" posle.")) << lines.back().toStdString();
    }
    // Nothing is drawn beyond the label's width.
    const QImage image = rendered(label, width);
    EXPECT_EQ(image.height(), label.heightForWidth(width));
    EXPECT_EQ(label.text(), c.text);
  }

  // Not in a scroll area: about a screen of a text many screens tall is
  // laid out; what is shown is its start, and a copy is all of it.
  const QString huge = QString(200000, u'n') + QStringLiteral("kraj");
  wrapLabel label(huge);
  label.setSelectable(true);
  const int screen = QGuiApplication::primaryScreen()->availableGeometry().height();
  const QStringList lines = label.lines(300);
  EXPECT_TRUE(huge.startsWith(lines.join("")));
  EXPECT_GT(label.heightForWidth(300), screen);
  EXPECT_LT(label.heightForWidth(300), screen + 3 * QFontMetrics(label.font()).height());
  label.resize(300, 200);
  QKeyEvent all(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
  QApplication::sendEvent(&label, &all);
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QApplication::sendEvent(&label, &copy);
  EXPECT_EQ(label.selectedText(), huge);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), huge);
  EXPECT_EQ(label.text(), huge);
}

}  // namespace
}  // namespace tarvo::gui
