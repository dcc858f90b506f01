// The text tip: placed inside the screen wherever the pointer is, showing
// outside text as it is, gone when the pointer leaves or the widget goes.
#include "gui/widgets/text_tip.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>
#include <memory>

#include "gui/widgets/wrap_label.hpp"

namespace tarvo::gui {
namespace {

void hover(QWidget* widget, QPoint global) {
  QHelpEvent event(QEvent::ToolTip, widget->mapFromGlobal(global), global);
  QApplication::sendEvent(widget, &event);
}

// A screen reader finds it as a tooltip reading the text, as Qt's own.
TEST(TextTip, StaysInsideTheScreenWhereverItOpens) {
  auto widget = std::make_unique<QWidget>();
  widget->resize(50, 20);
  widget->show();
  const QRect screen = widget->screen()->availableGeometry();
  const QString name = QStringList(60, QStringLiteral("<b>Vesti</b>")).join(QChar::Nbsp);
  setTextToolTip(widget.get(), name);
  EXPECT_EQ(widget->toolTip(), name);
  const QPoint points[] = {screen.topLeft(), screen.center(), screen.bottomRight(), {screen.right(), screen.top()},
                           {screen.left(), screen.bottom()}};
  for (const QPoint at : points) {
    SCOPED_TRACE(std::to_string(at.x()) + "," + std::to_string(at.y()));
    hover(widget.get(), at);
    wrapLabel* tip = shownTextTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_FALSE(QToolTip::isVisible());
    EXPECT_EQ(tip->text(), name);
    EXPECT_EQ(tip->textFormat(), Qt::PlainText);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(tip);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->role(), QAccessible::ToolTip);
    EXPECT_EQ(reader->text(QAccessible::Name), name);
    EXPECT_TRUE(screen.contains(tip->frameGeometry())) << tip->frameGeometry().x() << "," << tip->frameGeometry().y()
                                                        << " " << tip->width() << "x" << tip->height();
    EXPECT_LE(tip->widestLine(tip->width()), tip->contentsRect().width());
    EXPECT_GE(tip->height(), tip->heightForWidth(tip->width()));
  }
  // The pointer leaving takes it away, and so does the widget going.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(widget.get(), &leave);
  EXPECT_EQ(shownTextTip(), nullptr);
  hover(widget.get(), screen.center());
  ASSERT_NE(shownTextTip(), nullptr);
  widget.reset();
  EXPECT_EQ(shownTextTip(), nullptr);
}

// A text far taller than the screen shows what fits and still keeps
// inside; only its start is laid out, and the widget keeps it whole.
TEST(TextTip, AHugeTextKeepsInsideTheScreen) {
  QWidget widget;
  widget.show();
  const QRect screen = widget.screen()->availableGeometry();
  const QString huge = QString(200000, u'n') + QStringLiteral("kraj");
  setTextToolTip(&widget, huge);
  hover(&widget, screen.center());
  wrapLabel* tip = shownTextTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(screen.contains(tip->frameGeometry()));
  EXPECT_LT(tip->height(), tip->heightForWidth(tip->width()));  // more than fits: the last line ends in "…"
  EXPECT_LT(tip->text().size(), 20000);
  EXPECT_TRUE(huge.startsWith(tip->text()));
  EXPECT_EQ(widget.toolTip(), huge);
}

}  // namespace
}  // namespace tarvo::gui
