#include "gui/window/desktop_window.hpp"
#include "gui/window/news/news_card.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QIcon>
#include <QPixmap>
#include <QImage>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "gui/app/desktop.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/layout.hpp"

namespace tarvo::gui {
namespace {

database::FeedItem item(int64_t id, bool read) {
  database::FeedItem it;
  it.ID = id;
  it.FeedID = 1;
  it.FeedTitle = "Politika";
  it.Title = read ? "Прочитано" : "Unread";
  it.PublishedAt = "2024-03-05T10:00:00Z";
  it.Read = read;
  return it;
}

int distance(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

class NewsCard : public ::testing::Test {
 protected:
  void TearDown() override { applyTheme(false, 1, "tarvo"); }
  desktop d_{nullptr, desktopFiles{}, appconfig::Config{}, nullptr};
  desktopWindow& w_ = attachWindow(d_);
};

// The list takes one row height from a bound card: a read item (its mark
// shown) and an unread one (hidden) must measure the same in every density.
TEST_F(NewsCard, RowHeightDoesNotDependOnTheItem) {
  applyTheme(true, 1, "tarvo");
  for (const char* density : {"compact", "medium", "large"}) {
    d_.settings.feedDensity = density;
    std::unique_ptr<newsCard> unread(w_.news.newNewsCard()), read(w_.news.newNewsCard());
    const int unbound = unread->sizeHint().height();
    w_.news.updateNewsCard(unread.get(), item(1, false));
    w_.news.updateNewsCard(read.get(), item(2, true));
    ASSERT_TRUE(unread->readIcon->isHidden());
    ASSERT_FALSE(read->readIcon->isHidden());
    EXPECT_EQ(unread->sizeHint().height(), unbound) << density;
    EXPECT_EQ(read->sizeHint().height(), unbound) << density;
    const feedDensityMetrics m = feedMetricsFor(density);
    EXPECT_GE(unbound, static_cast<int>(m.iconSize + 2 * m.cardPadding)) << density;
  }
}

// A title of megabytes is converted only as far as a row could ever show,
// cut between code points and marked; shorter ones stay whole.
TEST_F(NewsCard, AHugeTitleIsBoundBounded) {
  std::unique_ptr<newsCard> card(w_.news.newNewsCard());
  card->resize(900, card->sizeHint().height());
  auto codePoints = [](const QString& s) { return s.toUcs4().size(); };
  std::string unit = "\xD0\x82" "\xF0\x9F\x98\x80" "a";  // 2-, 4- and 1-byte code points
  std::string exact;
  for (int i = 0; i < 4096 / 3; ++i) exact += unit;
  exact += "b";  // 4096 code points
  database::FeedItem it = item(1, false);
  it.Title = exact;
  w_.news.updateNewsCard(card.get(), it);
  EXPECT_EQ(card->title->full(), QString::fromStdString(exact));
  std::string huge;
  while (huge.size() < (1u << 20)) huge += unit;
  it.ID = 2;
  it.Title = huge;
  w_.news.updateNewsCard(card.get(), it);
  const QString shown = card->title->full();
  EXPECT_EQ(codePoints(shown), 4097);
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_TRUE(QString::fromStdString(huge).startsWith(shown.chopped(1)));
}

// An unticked read-later box stands out from the card in dark and light,
// in a theme with and one without bevels.
TEST_F(NewsCard, UntickedFlagBoxIsOutlinedInTheThemesColour) {
  for (const char* theme : {"tarvo", "windows-98"}) {
    for (bool dark : {true, false}) {
      applyTheme(dark, 1, theme);
      std::unique_ptr<newsCard> card(w_.news.newNewsCard());
      w_.news.updateNewsCard(card.get(), item(1, false));
      card->resize(700, card->sizeHint().height());
      card->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
      QCheckBox* box = card->flag;
      ASSERT_FALSE(box->isChecked());
      QStyleOptionButton opt;
      opt.initFrom(box);
      const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
      const QImage shot = card->grab().toImage();
      const QPoint edge = box->mapTo(card.get(), QPoint(r.left(), r.center().y()));
      const QColor outline = shot.pixelColor(edge);
      const QColor wanted = themeColor(box, "placeholder");
      const QColor cardFill = themeColor(card.get(), "inputBackground");
      EXPECT_LE(distance(outline, wanted), 12) << theme << (dark ? " dark " : " light ") << outline.name().toStdString();
      EXPECT_GE(distance(outline, cardFill), 90) << theme << (dark ? " dark" : " light");
    }
  }
}

// The box is copied from a pixmap drawn once per look: a card re-bound to
// another state shows that state's box, and the first state's box again.
TEST_F(NewsCard, FlagBoxShowsItsStateThroughItsCache) {
  for (const char* theme : {"tarvo", "windows-98"}) {
    applyTheme(true, 1, theme);
    std::unique_ptr<newsCard> card(w_.news.newNewsCard());
    card->resize(700, card->sizeHint().height());
    auto boxShot = [&](int64_t id, bool flagged) {
      database::FeedItem it = item(id, false);
      it.Flagged = flagged;
      w_.news.updateNewsCard(card.get(), it);
      return card->flag->grab().toImage();
    };
    const QImage unticked = boxShot(1, false);
    EXPECT_NE(boxShot(2, true), unticked) << theme;
    EXPECT_EQ(boxShot(3, false), unticked) << theme;
  }
}

// An icon's image follows a new icon and a new size.
TEST_F(NewsCard, IconImageRedrawsForANewIconAndSize) {
  auto solid = [](QColor c) {
    QPixmap pm(64, 64);
    pm.fill(c);
    return QIcon(pm);
  };
  iconImage image(solid(Qt::red), 16);
  image.resize(16, 16);
  auto centre = [&image] { return image.grab().toImage().pixelColor(image.width() / 2, image.height() / 2); };
  EXPECT_EQ(centre(), QColor(Qt::red));
  image.setIcon(solid(Qt::blue));
  EXPECT_EQ(centre(), QColor(Qt::blue));
  image.resize(40, 20);  // a 20 x 20 square in the middle
  const QImage wide = image.grab().toImage();
  EXPECT_NE(wide.pixelColor(9, 2), QColor(Qt::blue));
  EXPECT_EQ(wide.pixelColor(10, 2), QColor(Qt::blue));
  EXPECT_EQ(wide.pixelColor(29, 17), QColor(Qt::blue));
  EXPECT_NE(wide.pixelColor(30, 17), QColor(Qt::blue));
}

}  // namespace
}  // namespace tarvo::gui
