/*
 * Checks the shortening of one-line text, first as a pure function and then inside the two label
 * widgets. The function tests use a fake measure with fixed widths per code point, so the expected
 * cuts can be worked out by hand and do not depend on a font. Each cut is compared with a plain
 * binary search over the whole text, and the counts kept by the measure bound the work on a huge
 * title. The widget tests use the real font, so they compare cuts, hints and painted pixels with
 * each other or with loose limits.
 */
#include "gui/widgets/source_label.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <vector>

namespace tarvo::gui {
namespace {

const QString kEllipsis = QString(QChar(0x2026));

// Widths by code point: "…" 6, 'i' 3, 'm' 12, astral 15, anything else 10.
struct fakeMeasure {
  // The counters are pointers because the measure is copied into a std::function and its call
  // operator is const; the copies all add to the test's own variables.
  int* calls;
  qsizetype* measured;  // code points measured in total
  double operator()(const QString& s) const {
    ++*calls;
    double w = 0;
    // toUcs4 joins a surrogate pair into one code point, so an astral character is counted once,
    // with width 15. A lone surrogate becomes U+FFFD and gets the default 10.
    for (char32_t c : s.toUcs4()) {
      ++*measured;
      w += c == 0x2026 ? 6 : c == 'i' ? 3 : c == 'm' ? 12 : c > 0xffff ? 15 : 10;
    }
    return w;
  }
};

// The cut as first written: measure the whole text, then binary search over
// all its code points. The bounded version must agree with it.
QString referenceCut(const QString& text, double width, const textMeasure& m) {
  if (text.isEmpty() || width <= 0 || m(text) <= width) return text;
  if (width <= m(kEllipsis)) return kEllipsis;
  // Searching over code points rather than UTF-16 units means that no prefix can split a surrogate
  // pair.
  const std::vector<char32_t> cps = [&] {
    auto u = text.toUcs4();
    return std::vector<char32_t>(u.begin(), u.end());
  }();
  auto prefix = [&](qsizetype n) { return QString::fromUcs4(cps.data(), n); };
  qsizetype lo = 0, hi = static_cast<qsizetype>(cps.size());
  while (lo < hi) {
    // Rounded up so that lo = mid always advances; rounded down, lo and hi one apart would loop
    // forever. For "abcde" at 49, mid 3 fits (36), 4 fits (46) and 5 does not (56), which leaves
    // "abcd…".
    const qsizetype mid = (lo + hi + 1) / 2;
    if (m(prefix(mid) + kEllipsis) <= width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return prefix(lo) + kEllipsis;
}

bool hasLoneSurrogate(const QString& s) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i].isHighSurrogate()) {
      if (i + 1 >= s.size() || !s[i + 1].isLowSurrogate()) return true;
      // Steps over the low half of a valid pair, which would otherwise be reported as lone on the
      // next turn.
      ++i;
    } else if (s[i].isLowSurrogate()) {
      return true;
    }
  }
  return false;
}

// Widths here are sums of the fake measure. Twenty 'i' take 60, so at 30 they are cut to eight: 8
// * 3 + 6 is exactly 30. Two astral characters with "…" take 36 of 40, while a third would need
// 51.
TEST(TruncateSourceText, Cases) {
  int calls = 0;
  qsizetype measured = 0;
  const textMeasure m = fakeMeasure{&calls, &measured};
  const QString smile = QString::fromUcs4(U"\U0001F600");
  struct Case {
    const char* name;
    QString text;
    double width;
    QString want;
  } cases[] = {
      {"exact fit is unchanged", "abcde", 50, "abcde"},
      {"one unit short cuts", "abcde", 49, QString("abcd") + kEllipsis},
      {"width 0 is unchanged", "abcdef", 0, "abcdef"},
      {"negative width is unchanged", "abcdef", -3, "abcdef"},
      {"empty text", "", 20, ""},
      {"below the ellipsis", "abcdef", 5, kEllipsis},
      {"exactly the ellipsis", "abcdef", 6, kEllipsis},
      {"one character beside the ellipsis", "abcdef", 16, QString("a") + kEllipsis},
      {"narrow letters", "iiiiiiiiiiiiiiiiiiii", 30, QString("iiiiiiii") + kEllipsis},
      {"astral code points stay whole", smile + smile + smile + smile, 40, smile + smile + kEllipsis},
      {"astral code point alone too wide", smile + smile, 20, kEllipsis},
      {"a lone surrogate counts as a character", QString(QChar(0xd800)) + "abc", 25, QString(QChar(0xd800)) + kEllipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString got = truncateSourceText(c.text, c.width, m);
    EXPECT_EQ(got.toStdString(), c.want.toStdString());
    // (The reference reads a lone surrogate as U+FFFD; the cut keeps it as it is.)
    if (!hasLoneSurrogate(c.text)) {
      EXPECT_EQ(got, referenceCut(c.text, c.width, m));
    }
  }
}

TEST(TruncateSourceText, AgreesWithWholeTextSearch) {
  int calls = 0;
  qsizetype measured = 0;
  const textMeasure m = fakeMeasure{&calls, &measured};
  const QString smile = QString::fromUcs4(U"\U0001F600");
  const QString texts[] = {"a", "mmmmiiiiabc", "Вести из Србије и света", smile + "x" + smile + "iim" + smile,
                           QString(200, 'm'), QString(37, 'i') + "mmmm",
                           // cuts past the first probe, from even and from uneven widths
                           QString(300, 'i'), QString(70, 'i') + QString(90, 'm')};
  for (const QString& t : texts) {
    for (int w = 0; w <= 260; ++w) {
      // For 70 'i' and 90 'm' at 260, the probe of 64 fits (192) and that of 128 does not (906).
      // The guess between them is 69, but the answer is 73: steps of 1, 2 and 4 try 70, 72 and 76,
      // then the binary search settles between 72 and 75.
      const QString got = truncateSourceText(t, w, m);
      ASSERT_EQ(got, referenceCut(t, w, m)) << t.toStdString() << " at " << w;
      ASSERT_FALSE(hasLoneSurrogate(got));
    }
  }
}

TEST(TruncateSourceText, MegabyteTitleCostsBoundedMeasurements) {
  int calls = 0;
  qsizetype measured = 0;
  const textMeasure m = fakeMeasure{&calls, &measured};
  QString title;
  title.reserve(1 << 20);
  while (title.size() < (1 << 20)) title += QString::fromUcs4(U"Naslov \U0001F600 vesti ");
  const QString got = truncateSourceText(title, 400, m);
  EXPECT_TRUE(got.endsWith(kEllipsis));
  EXPECT_LE(m(got), 400);
  // The first cut and the m(got) check above have already added to the counters, so they restart
  // before the call whose cost is checked.
  calls = 0;
  measured = 0;
  // The 64 code point probe is 632 wide, so the guess is 64 * 394 / 632, or 39. That fits with "…"
  // at 397 and 40 does not at 407: four measurements in all, counting "…" itself.
  truncateSourceText(title, 400, m);
  // 400 units hold about 40 code points: a few doubling probes and a binary
  // search, never the whole megabyte.
  EXPECT_LE(calls, 20);
  EXPECT_LE(measured, 1000);
}

// Columns that carry ink, by scanning a rendered widget.
int rightmostInk(QWidget& w) {
  QImage img(w.size(), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  // DrawChildren without DrawWindowBackground keeps the widget's background out of the image, so a
  // pixel that is not transparent is ink. An empty painting gives -1.
  w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  int right = -1;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      if (qAlpha(img.pixel(x, y)) > 0) right = std::max(right, x);
    }
  }
  return right;
}

TEST(SourceLabel, CutsToWidthAndShrinksToEllipsis) {
  sourceLabel label;
  label.resize(1000, 20);
  label.show();  // a hidden widget gets its resize events only when shown
  const QString title = "Vesti dana: " + QString(300, 'x');
  label.SetContent(title, true, "foreground");
  EXPECT_TRUE(label.shown().endsWith(kEllipsis));
  EXPECT_EQ(label.full(), title);
  EXPECT_LE(label.minimumSizeHint().width(), 20);  // the "…" alone
  // The hint is the width of "…" rounded up, so less than one pixel is left beside it and no
  // letter fits there.
  label.resize(label.minimumSizeHint().width(), 20);
  EXPECT_EQ(label.shown(), kEllipsis);
  // Widening brings the whole title back because each cut starts from the full text, not from the
  // one shown before.
  label.resize(5000, 20);
  EXPECT_EQ(label.shown(), title);
}

TEST(SourceLabel, FrozenResizeKeepsTheCutUntilRefresh) {
  bool frozen = false;
  // Captured by reference, so changing the local variable changes the answer the label gets at its
  // next resize.
  sourceLabel label([&] { return frozen; });
  label.resize(400, 20);
  label.show();
  label.SetContent(QString(200, 'w'), false, "foreground");
  const QString at400 = label.shown();
  frozen = true;
  label.resize(100, 20);
  EXPECT_EQ(label.shown(), at400);
  label.recut();  // also while frozen
  EXPECT_NE(label.shown(), at400);
  EXPECT_LT(label.shown().size(), at400.size());
}

// A label whose width its layout sets: a new text is cut at once and asks
// its layout for nothing; the default label asks, with the text's width.
TEST(SourceLabel, HintThatDoesNotFollowTheTextAsksNoLayout) {
  struct layoutRequests : QObject {
    int seen = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::LayoutRequest) ++seen;
      return false;
    }
  };
  for (const bool follows : {true, false}) {
    SCOPED_TRACE(follows ? "follows" : "fixed");
    QWidget row;
    auto* box = new QHBoxLayout(&row);
    // Created without a parent; adding it to the layout installed on row makes it row's child,
    // which row then deletes.
    auto* label = new sourceLabel;
    label->setHintFollowsText(follows);
    box->addWidget(label);
    row.resize(300, 30);
    row.show();
    // Delivers the layout requests left from building and showing the row before the filter is
    // installed, so that the count covers SetContent alone.
    QCoreApplication::sendPostedEvents();
    layoutRequests requests;
    row.installEventFilter(&requests);
    const QString title = "Vesti dana: " + QString(300, 'x');
    // The weight stays at its default, false. A change of font would make applyStyle call
    // updateGeometry whatever the hint setting, and the fixed case would then see a request too.
    label->SetContent(title, false, "foreground");
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(label->shown().endsWith(kEllipsis));
    EXPECT_LT(label->shown().size(), title.size());
    EXPECT_EQ(requests.seen, follows ? 1 : 0);
    EXPECT_EQ(label->sizeHint().width() > 1000, follows);
  }
}

TEST(SourceLabel, MarkupIsPaintedAsText) {
  const QString markup = R"(<b>x</b><img src="p.png">)";
  sourceLabel literal;
  // This label is never shown, but SetContent reads width() itself and so needs no resize event
  // for its cut.
  literal.resize(800, 24);
  literal.SetContent(markup, false, "foreground");
  EXPECT_EQ(literal.shown(), markup);
  sourceLabel plain;
  plain.resize(800, 24);
  plain.SetContent("x", false, "foreground");
  // All of the markup's characters carry ink, far past a lone "x".
  EXPECT_GT(rightmostInk(literal), 4 * rightmostInk(plain));

  // A QLabel left at its default text format would detect the markup and render it as rich text;
  // the constructor's plain text format prevents that.
  ellipsisLabel label(markup);
  label.resize(800, 24);
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.shownText(), markup);
  EXPECT_GT(rightmostInk(label), 4 * rightmostInk(plain));
}

TEST(EllipsisLabel, LongTextDoesNotWidenItsWindow) {
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* label = new ellipsisLabel;
  layout->addWidget(label);
  // Taken while the label is empty, as the baseline: the label's minimum is measured from "…", so
  // 5000 letters must not move it.
  const int before = window.minimumSizeHint().width();
  label->setText("Greška: " + QString(5000, 'e'));
  EXPECT_EQ(window.minimumSizeHint().width(), before);
  window.resize(300, 40);
  window.show();
  EXPECT_LE(window.width(), 300);
  EXPECT_TRUE(label->shownText().endsWith(kEllipsis));
  EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(label->shownText()), label->contentsRect().width());
}

}  // namespace
}  // namespace tarvo::gui
