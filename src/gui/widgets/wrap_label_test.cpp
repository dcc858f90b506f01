// The wrapping label: line feeds, paragraphs and long words, as drawn.
#include "gui/widgets/wrap_label.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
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

}  // namespace
}  // namespace tarvo::gui
