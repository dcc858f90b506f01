// The whole text's layout, as "Prikaži ceo sadržaj" shows it: prose as Qt
// lays a paragraph out, long runs at the edge, the text's own positions.
#include "gui/window/news/preview_full_text.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <atomic>

namespace tarvo::gui {
namespace {

QString run(qsizetype length) {
  QString r;
  for (qsizetype k = 0; k < length; ++k) r += QChar(static_cast<char16_t>(u'a' + k % 26));
  return r;
}

QString prose(qsizetype length) {
  const QStringList words = {"Skupština", "je", "usvojila", "amandmane", "na", "zakon", "o", "budžetu,",
                             "posle",     "rasprave", "koja", "je", "trajala", "do", "ponoći."};
  QString out;
  for (qsizetype k = 0; out.size() < length; ++k) out += words[k % words.size()] + ' ';
  out.chop(1);
  return out;
}

// The lines Qt gives a paragraph laid out whole: [start, length, top].
std::vector<previewTextLines::line> wholeParagraphs(const QString& text, const QFont& font, int width) {
  std::vector<previewTextLines::line> out;
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  double y = 0;
  qsizetype start = 0;
  for (const QString& paragraph : text.split(u'\n')) {
    QTextLayout layout(paragraph.endsWith(u'\r') ? paragraph.chopped(1) : paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
      l.setLineWidth(width);
      out.push_back({start + l.textStart(), l.textLength(), y});
      y += l.height();
    }
    layout.endLayout();
    start += paragraph.size() + 1;
  }
  return out;
}

// Prose in paragraphs longer than the pieces the layout is made of, and runs
// without a break opportunity far longer (alone, after a word, names joined
// by no-break spaces), between line feeds: the lines hold the text in order,
// only line feeds between them, none wider than the width; prose breaks
// where Qt breaks a whole paragraph, a run fills each line to the edge.
TEST(PreviewFullText, LinesHoldTheTextProseAsBeforeLongRunsAtTheEdge) {
  const QString names = QStringList(400, QStringLiteral("Beogradske")).join(QChar::Nbsp);
  const struct {
    const char* what;
    QString text;
    bool asBefore;
  } cases[] = {
      {"prose", prose(1500) + "\n\n" + prose(3000) + "\r\n" + prose(700) + "\n", true},
      {"run", run(20000), false},
      {"run after a word, then prose", "Pre " + run(20000) + " posle.\n\n" + prose(1000), false},
      {"no-break spaces", names + '\n' + names, false},
  };
  const QFont font = QApplication::font();
  const QFontMetricsF metrics(font);
  const int width = 300;
  const std::atomic<bool> never{false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto laid = layOutPreviewText(c.text, font.toString(), width, never);
    ASSERT_TRUE(laid);
    ASSERT_FALSE(laid->lines.empty());
    EXPECT_EQ(laid->width, width);
    qsizetype end = 0;
    double top = -1;
    for (std::size_t k = 0; k < laid->lines.size(); ++k) {
      const previewTextLines::line& l = laid->lines[k];
      const QString between = c.text.mid(end, l.start - end);
      EXPECT_TRUE(between.isEmpty() || between == "\n" || between == "\r\n") << k << ": " << between.toStdString();
      EXPECT_GT(l.top, top);
      top = l.top;
      end = l.start + l.length;
      const QString shown = c.text.mid(l.start, l.length);
      EXPECT_FALSE(shown.contains(u'\n'));
      EXPECT_LE(metrics.horizontalAdvance(QString(shown).remove(QRegularExpression("\\s+$"))), width + 0.5)
          << k << ": " << shown.toStdString();
      const bool endsParagraph = end == c.text.size() || c.text[end] == u'\n' || c.text[end] == u'\r';
      if (!c.asBefore && !endsParagraph && !shown.endsWith(' ') && !shown.endsWith(QChar::Nbsp)) {
        EXPECT_GT(metrics.horizontalAdvance(shown), width - 2 * metrics.maxWidth()) << k << ": " << shown.toStdString();
      }
    }
    EXPECT_EQ(end, c.text.size());
    EXPECT_GE(laid->height, top);
    if (c.asBefore) {
      const auto before = wholeParagraphs(c.text, font, width);
      ASSERT_EQ(laid->lines.size(), before.size());
      for (std::size_t k = 0; k < before.size(); ++k) {
        EXPECT_EQ(laid->lines[k].start, before[k].start) << k;
        EXPECT_EQ(laid->lines[k].length, before[k].length) << k;
        EXPECT_NEAR(laid->lines[k].top, before[k].top, 0.01) << k;
      }
    }
  }

  // A layout whose width is no longer wanted gives up.
  const std::atomic<bool> cancelled{true};
  EXPECT_FALSE(layOutPreviewText(run(20000), font.toString(), width, cancelled));
}

}  // namespace
}  // namespace tarvo::gui
