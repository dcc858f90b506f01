/*
 * Checks the wrapper widgets by sending them synthetic Qt mouse, wheel, hover and context menu
 * events and comparing what their callbacks record with expected values. In the drag and context
 * menu tests the wrapper sits at an offset inside a window, so a result in the wrong coordinate
 * space shows up as a wrong number. The later tests render theme rectangles into images and
 * compare single pixels with theme colours. An applied theme stays in force after the call, so
 * there the order of applyTheme calls and widget creation matters.
 */
#include "gui/widgets/wrappers.hpp"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "gui/theme/app_theme.hpp"
#include "gui/widgets/theme_rect.hpp"

namespace tarvo::gui {
namespace {

std::string pt(QPoint p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); }

// A window with the wrapper at (3, 1), so window and widget coordinates differ.
template <typename W>
struct inWindow {
  // Owns the item: setParent makes it a child widget, so it is deleted with this window and the
  // tests never delete it.
  QWidget window;
  W* item;
  explicit inWindow(W* w) : item(w) {
    item->setParent(&window);
    item->setGeometry(3, 1, 100, 100);
    window.resize(200, 200);
    window.show();
  }
  // Subtracts the wrapper's offset: window point (4, 2) becomes (1, 1) in the item. Tests can then
  // name window positions while QTest gets the widget coordinates it expects.
  QPoint local(QPoint inWindow) const { return item->mapFrom(&window, inWindow); }
};

TEST(DraggableItem, DragReportsWindowPositionsThenEndAndDrop) {
  std::vector<std::string> log;
  auto* item = new draggableItem(new QWidget, [&] { log.push_back("tap"); },
                                 [&](QPoint p) { log.push_back("drop " + pt(p)); });
  item->onDrag = [&](QPoint p) { log.push_back("drag " + pt(p)); };
  item->onDragEnd = [&] { log.push_back("end"); };
  inWindow<draggableItem> w(item);
  // The press logs nothing by itself. The first move, to window (10, 10), already counts as a
  // drag, and the end is reported before the drop, which carries the release position.
  QTest::mousePress(item, Qt::LeftButton, {}, w.local({4, 2}));
  QTest::mouseMove(item, w.local({10, 10}));
  QTest::mouseMove(item, w.local({30, 40}));
  QTest::mouseRelease(item, Qt::LeftButton, {}, w.local({30, 40}));
  EXPECT_EQ(log, (std::vector<std::string>{"drag 10,10", "drag 30,40", "end", "drop 30,40"}));

  log.clear();
  QTest::mouseClick(item, Qt::LeftButton, {}, w.local({20, 20}));  // no move: a tap
  EXPECT_EQ(log, std::vector<std::string>{"tap"});
}

TEST(SecondaryItem, TapIsAReleaseAfterAPressWithoutDrag) {
  int taps = 0;
  std::vector<pointerEvent> secondary;
  auto* item = new secondaryItem(new QWidget, [&] { ++taps; }, [&](const pointerEvent& e) { secondary.push_back(e); });
  inWindow<secondaryItem> w(item);
  QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(taps, 1);
  QTest::mousePress(item, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(item, QPoint(60, 10));  // a drag, not a tap
  QTest::mouseRelease(item, Qt::LeftButton, {}, QPoint(60, 10));
  EXPECT_EQ(taps, 1);
  // The item is 100 pixels wide, so x = 150 is past its right edge. No move is sent in between, so
  // the release position alone has to rule out the tap.
  QTest::mousePress(item, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseRelease(item, Qt::LeftButton, {}, QPoint(150, 10));  // released outside
  EXPECT_EQ(taps, 1);
  QTest::mouseClick(item, Qt::RightButton, {}, QPoint(10, 10));  // a right click is no tap
  EXPECT_EQ(taps, 1);

  // The context menu event of a child that ignores it reaches the wrapper.
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(4, 5), item->content()->mapToGlobal(QPoint(4, 5)));
  QCoreApplication::sendEvent(item->content(), &menu);
  // ASSERT leaves the test if nothing arrived, since indexing an empty vector below would be
  // undefined.
  ASSERT_EQ(secondary.size(), 1u);
  EXPECT_EQ(secondary[0].position, QPoint(4, 5));
  // Window coordinates: (4, 5) plus the wrapper's offset (3, 1) gives (7, 6).
  EXPECT_EQ(secondary[0].absolute, QPoint(7, 6));
  EXPECT_EQ(secondary[0].global, item->mapToGlobal(QPoint(4, 5)));
}

TEST(ContextWrapper, RightClickAnywhereOnTheContent) {
  std::vector<pointerEvent> got;
  auto* content = new QWidget;
  auto* inner = new QWidget(content);
  inner->setGeometry(20, 20, 10, 10);
  auto* wrapper = new contextWrapper(content, [&](const pointerEvent& e) { got.push_back(e); });
  inWindow<contextWrapper> w(wrapper);
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(1, 2), inner->mapToGlobal(QPoint(1, 2)));
  QCoreApplication::sendEvent(inner, &menu);
  ASSERT_EQ(got.size(), 1u);
  // Point (1, 2) of inner is (21, 22) in the content, because inner starts at (20, 20). The window
  // offset (3, 1) then makes it (24, 23).
  EXPECT_EQ(got[0].absolute, QPoint(3 + 21, 1 + 22));
  EXPECT_EQ(got[0].position, QPoint(21, 22));
}

TEST(HoverButton, ReportsEnterAndLeave) {
  std::vector<std::string> log;
  hoverButton b("Otvori članak");
  b.onHover = [&] { log.push_back("in"); };
  b.onHoverOut = [&] { log.push_back("out"); };
  // The button is never shown; sendEvent delivers both events directly, so no real cursor has to
  // move over it.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(&b, &enter);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&b, &leave);
  EXPECT_EQ(log, (std::vector<std::string>{"in", "out"}));
}

// Counts how often it is asked for its minimum size.
class countingWidget : public QWidget {
 public:
  // Mutable because minimumSizeHint is const and still has to count its calls.
  mutable int asked = 0;
  QSize hint{40, 30};
  QSize minimumSizeHint() const override {
    ++asked;
    return hint;
  }
};

TEST(CachedMinSize, AsksOnceUntilRefresh) {
  auto* content = new countingWidget;
  cachedMinSize cache(content);
  EXPECT_EQ(cache.minimumSizeHint(), QSize(40, 30));
  // Takes the count after the first query and does not assume it is 1: what matters is that the
  // second query adds nothing to it.
  const int asked = content->asked;
  content->hint = QSize(80, 60);
  EXPECT_EQ(cache.minimumSizeHint(), QSize(40, 30));
  EXPECT_EQ(content->asked, asked);
  cache.remeasure();
  EXPECT_EQ(cache.minimumSizeHint(), QSize(80, 60));
}

TEST(ScrollSpeedOverlay, ScalesBothDeltasAndPassesOtherEvents) {
  struct seen {
    QPoint pixel, angle;
    QPointF position, global;
  };
  std::vector<seen> got;
  // Captured by reference and read back through the callback, so assigning it in the loop changes
  // the next scroll without a new overlay.
  float speed = 2;
  scrollSpeedOverlay overlay(
      [&](QWheelEvent& e) { got.push_back({e.pixelDelta(), e.angleDelta(), e.position(), e.globalPosition()}); },
      [&] { return speed; });
  QObject target;
  target.installEventFilter(&overlay);
  // One event serves all the cases, so a filter that scaled it in place would compound the speeds
  // from case to case.
  QWheelEvent wheel(QPointF(5, 6), QPointF(105, 106), QPoint(3, -4), QPoint(30, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // Speeds of 0 and -1 leave the deltas unscaled, as a speed of 1 would. At 0.5 the pixel delta
  // (3, -4) becomes (1.5, -2), and the expected (2, -2) shows that halves are rounded and not cut
  // off.
  struct {
    float speed;
    QPoint pixel, angle;
  } cases[] = {{2, {6, -8}, {60, -240}}, {0, {3, -4}, {30, -120}}, {-1, {3, -4}, {30, -120}}, {0.5f, {2, -2}, {15, -60}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    got.clear();
    speed = c.speed;
    QCoreApplication::sendEvent(&target, &wheel);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pixel, c.pixel);
    EXPECT_EQ(got[0].angle, c.angle);
    EXPECT_EQ(got[0].position, QPointF(5, 6));
    EXPECT_EQ(got[0].global, QPointF(105, 106));
    EXPECT_EQ(wheel.angleDelta(), QPoint(30, -120));  // the received event is left as it was
  }
  // Other events go on to their receiver.
  QEvent other(QEvent::User);
  EXPECT_FALSE(overlay.eventFilter(&target, &other));
  // Without onScroll a wheel event is taken and nothing happens.
  overlay.onScroll = nullptr;
  EXPECT_TRUE(overlay.eventFilter(&target, &wheel));
}

TEST(ScrollSpeedOverlay, InstalledOnAScrollAreaScrollsItFaster) {
  auto scrolledBy = [](float speed) {
    QScrollArea area;
    auto* content = new QWidget;
    // Far taller than the 200 pixel area, so a doubled step is not cut short at the end of the
    // scroll range.
    content->resize(100, 5000);
    area.setWidget(content);
    area.resize(120, 200);
    area.show();
    installScrollSpeed(&area, [speed] { return speed; });
    // The pixel delta is null, so the scroll step comes from the angle delta alone; a negative y
    // scrolls down.
    QWheelEvent wheel(QPointF(10, 10), area.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(area.viewport(), &wheel);
    return area.verticalScrollBar()->value();
  };
  // The normal step is measured and not written as a number, because it depends on the style and
  // the wheel settings. Each call builds a new area, so each measurement starts from the top.
  const int normal = scrolledBy(1);
  EXPECT_GT(normal, 0);
  EXPECT_EQ(scrolledBy(2), 2 * normal);
  EXPECT_EQ(scrolledBy(0), normal);
}

// Renders the widget into a transparent image and reads one pixel in widget coordinates.
// DrawWindowBackground is not passed, so the palette's background does not hide what the widget
// itself paints.
QRgb pixelOf(QWidget& w, int x, int y) {
  QImage img(w.size(), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img.pixel(x, y);
}

TEST(ThemeRect, BevelFixedAtCreationAndStrokeInsideTheBounds) {
  // The theme in force when newThemeRect runs decides the bevel, so the order create, switch,
  // create must stay as it is.
  applyTheme(false, 1, "windows-98");
  themeRect* bevelled = newThemeRect("inputBackground");
  std::unique_ptr<themeRect> own(bevelled);
  applyTheme(false, 1, "tarvo");
  std::unique_ptr<themeRect> flat(newThemeRect("inputBackground"));
  EXPECT_TRUE(bevelled->bevel);  // keeps its lines after the switch
  EXPECT_FALSE(flat->bevel);

  bevelled->resize(20, 10);
  // At 20 by 10 the last column is 19 and the last row 9. The outer lines lie there and at 0, the
  // inner ones one pixel further in, at 1, 18 and 8.
  EXPECT_EQ(pixelOf(*bevelled, 5, 0), qRgb(255, 255, 255));    // top
  EXPECT_EQ(pixelOf(*bevelled, 0, 5), qRgb(255, 255, 255));    // left
  EXPECT_EQ(pixelOf(*bevelled, 5, 1), qRgb(0xdf, 0xdf, 0xdf));  // top inner
  EXPECT_EQ(pixelOf(*bevelled, 5, 8), qRgb(0x80, 0x80, 0x80));  // bottom inner
  EXPECT_EQ(pixelOf(*bevelled, 18, 5), qRgb(0x80, 0x80, 0x80));  // right inner
  EXPECT_EQ(pixelOf(*bevelled, 5, 9), qRgb(0, 0, 0));           // bottom
  EXPECT_EQ(pixelOf(*bevelled, 19, 5), qRgb(0, 0, 0));          // right
  // Looked up after the switch: the bevelled rect keeps its lines but has to fill with the current
  // theme's colour.
  const QRgb fill = themeColor(flat.get(), "inputBackground").rgba();
  EXPECT_EQ(pixelOf(*bevelled, 5, 5), fill);

  flat->strokeName = "separator";
  flat->strokeWidth = 2;
  flat->resize(20, 10);
  const QRgb stroke = themeColor(flat.get(), "separator").rgba();
  // A stroke of 2 covers columns 0 and 1 on the left and 18 and 19 on the right, so columns 2 and
  // 17 already show the fill.
  EXPECT_EQ(pixelOf(*flat, 0, 5), stroke);
  EXPECT_EQ(pixelOf(*flat, 1, 5), stroke);
  EXPECT_EQ(pixelOf(*flat, 2, 5), fill);
  EXPECT_EQ(pixelOf(*flat, 19, 5), stroke);
  EXPECT_EQ(pixelOf(*flat, 17, 5), fill);
  EXPECT_EQ(pixelOf(*flat, 10, 9), stroke);
}

// A repaint of part of a rounded, stroked card (rows repainted over it)
// gives the pixels the whole paint gives there: in its plain middle, across
// its edge and in a corner, flat and bevelled; and a theme change repaints
// it in the new colours.
TEST(ThemeRect, PartialRepaintsMatchTheWholePaint) {
  for (const char* theme : {"tarvo", "windows-98"}) {
    SCOPED_TRACE(theme);
    applyTheme(true, 1, theme);
    std::unique_ptr<themeRect> card(newThemeRect("inputBackground"));
    card->strokeName = "separator";
    card->strokeWidth = 1.5;
    card->corner = 14;
    card->resize(160, 90);
    QImage whole(card->size(), QImage::Format_ARGB32_Premultiplied);
    // Both images start from the same backdrop, so pixels that are only partly covered, as on a
    // rounded corner, blend to equal values.
    whole.fill(Qt::magenta);
    card->render(&whole, QPoint(), QRegion(card->rect()), QWidget::DrawChildren);
    // In order: the middle, a strip below the top edge, a strip inside the left edge, a block
    // across the left edge, the top left corner and the bottom right corner.
    const QRect parts[] = {{20, 20, 120, 50}, {17, 3, 126, 10}, {3, 18, 8, 50}, {0, 30, 40, 20}, {0, 0, 20, 20}, {150, 80, 10, 10}};
    for (const QRect& part : parts) {
      SCOPED_TRACE(pt(part.topLeft()) + " " + pt(QPoint(part.width(), part.height())));
      QImage image(card->size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::magenta);
      // render puts the region's top left at the target offset, so passing part.topLeft() keeps
      // image and whole in the same coordinates.
      card->render(&image, part.topLeft(), QRegion(part), QWidget::DrawChildren);
      for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x) {
          ASSERT_EQ(image.pixel(x, y), whole.pixel(x, y)) << pt(QPoint(x, y));
        }
      }
    }
    // The kept drawing follows a change of colours.
    applyTheme(false, 1, theme);
    card->update();
    EXPECT_EQ(pixelOf(*card, 80, 45), themeColor(card.get(), "inputBackground").rgba());
    // Shows that the light and dark fills differ; if they were equal, the check above would also
    // pass on a stale drawing.
    EXPECT_NE(pixelOf(*card, 80, 45), whole.pixel(80, 45));
  }
  applyTheme(false, 1, "tarvo");
}

TEST(Surfaces, PaddedContentOverItsBackground) {
  auto* content = new QWidget;
  std::unique_ptr<surface> card(modernCard(content));
  card->resize(200, 100);
  card->show();
  EXPECT_EQ(content->mapTo(card.get(), QPoint(0, 0)), QPoint(12, 12));
  // 12 pixels of padding on each side: 200 - 24 = 176 and 100 - 24 = 76.
  EXPECT_EQ(content->size(), QSize(176, 76));
  EXPECT_EQ(card->background()->geometry(), QRect(0, 0, 200, 100));
  EXPECT_EQ(card->background()->corner, 14);
  EXPECT_EQ(card->background()->strokeName, "separator");

  std::unique_ptr<surface> row(selectedRowSurface(new QWidget));
  EXPECT_EQ(row->background()->colorName, "selection");
  EXPECT_TRUE(row->background()->strokeName.empty());
  EXPECT_EQ(row->background()->corner, themeRadius());
}

}  // namespace
}  // namespace tarvo::gui
