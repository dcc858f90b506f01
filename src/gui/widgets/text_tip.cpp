#include "gui/widgets/text_tip.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "gui/widgets/wrap_label.hpp"

namespace tarvo::gui {

namespace {

const QString kFilterName = QStringLiteral("tarvo_text_tip");

// The tip's own window, drawn as Qt draws its tooltips.
class textTipWindow final : public wrapLabel {
 public:
  textTipWindow() : wrapLabel(QString(), nullptr) {
    setWindowFlags(Qt::ToolTip | Qt::BypassGraphicsProxyWidget);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setForegroundRole(QPalette::ToolTipText);
    setBackgroundRole(QPalette::ToolTipBase);
    setPalette(QToolTip::palette());
    setFont(QToolTip::font());
    setMargin(1 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this));
    setWindowOpacity(style()->styleHint(QStyle::SH_ToolTipLabel_Opacity, nullptr, this) / 255.0);
    expire_.setSingleShot(true);
    connect(&expire_, &QTimer::timeout, this, &textTipWindow::dismiss);
  }

  // Hidden and deleted, as Qt's tip goes.
  void dismiss() {
    hide();
    deleteLater();
  }

  // Shows `text` near `at` (global), inside the screen there.
  void showAt(const QPoint& at, const QString& text) {
    const QScreen* screen = QGuiApplication::screenAt(at);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect room = screen->availableGeometry();
    // As Qt sizes a wrapped tooltip: up to 80 average characters wide.
    const int edge = 4;
    const int widest = std::min(fontMetrics().averageCharWidth() * 80, room.width() - 2 * edge);
    // Only as much of a huge text as could fill the screen is laid out (on
    // the UI thread); twice what fits in average characters is plenty.
    const qsizetype most = 2 * qsizetype(widest / std::max(1, fontMetrics().averageCharWidth()) + 1) *
                           (room.height() / std::max(1, fontMetrics().height()) + 1);
    qsizetype shown = std::min(text.size(), most);
    if (shown < text.size() && shown > 0 && text[shown - 1].isHighSurrogate()) --shown;
    setText(text.left(shown));
    const QMargins m = contentsMargins();
    const int frame = 2 * margin() + m.left() + m.right();
    const int natural = naturalWidth(widest - frame) + frame + 1;
    const int width = std::max(1, std::min(natural, widest));
    const int height = std::min(heightForWidth(width), room.height() - 2 * edge);
    resize(width, height);
    // Below and right of the pointer, as Qt places its tip; above it or
    // further left where the screen ends.
    QPoint pos = at + QPoint(2, 16);
    if (pos.x() + width > room.right() - edge) pos.setX(room.right() - edge - width);
    if (pos.y() + height > room.bottom() - edge) pos.setY(at.y() - 4 - height);
    pos.setX(std::max(pos.x(), room.left() + edge));
    pos.setY(std::max(pos.y(), room.top() + edge));
    move(pos);
    show();
    raise();
    // Qt's time for a tooltip: 10 s, and longer for a long text.
    expire_.start(10000 + 40 * std::max<qsizetype>(0, text.size() - 100));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      QStylePainter p(this);
      QStyleOptionFrame opt;
      opt.initFrom(this);
      p.drawPrimitive(QStyle::PE_PanelTipLabel, opt);
    }
    wrapLabel::paintEvent(event);
  }
  void mousePressEvent(QMouseEvent*) override { dismiss(); }

 private:
  QTimer expire_;
};

// The tip as a screen reader finds it: a tooltip, as Qt's own is, reading
// the text shown.
class textTipAccessible final : public QAccessibleWidget {
 public:
  explicit textTipAccessible(textTipWindow* tip) : QAccessibleWidget(tip, QAccessible::ToolTip) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name || t == QAccessible::Description) return static_cast<QLabel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* textTipInterface(const QString&, QObject* object) {
  auto* tip = dynamic_cast<textTipWindow*>(object);
  return tip != nullptr ? new textTipAccessible(tip) : nullptr;
}

QPointer<textTipWindow>& tipWindow() {
  static QPointer<textTipWindow> tip;
  return tip;
}

void hideTip() {
  if (tipWindow()) tipWindow()->dismiss();
}

// Shows the widget's toolTip() in the text tip on hover and hides it when
// the pointer leaves, a button or key is pressed or the widget goes.
class textTipFilter final : public QObject {
 public:
  explicit textTipFilter(QWidget* widget) : QObject(widget) {
    setObjectName(kFilterName);
    widget->installEventFilter(this);
  }
  ~textTipFilter() override { hideTip(); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) return false;
    switch (event->type()) {
      case QEvent::ToolTip: {
        const QString text = widget->toolTip();
        if (text.isEmpty()) return false;
        if (!tipWindow()) {
          static const bool readable = (QAccessible::installFactory(textTipInterface), true);
          (void)readable;
          tipWindow() = new textTipWindow;
        }
        tipWindow()->showAt(static_cast<QHelpEvent*>(event)->globalPos(), text);
        return true;  // Qt's own tip stays away
      }
      case QEvent::Leave:
      case QEvent::Hide:
      case QEvent::MouseButtonPress:
      case QEvent::KeyPress:
      case QEvent::Wheel:
        hideTip();
        return false;
      default:
        return false;
    }
  }
};

}  // namespace

void setTextToolTip(QWidget* widget, const QString& text) {
  widget->setToolTip(text);
  if (widget->findChild<QObject*>(kFilterName, Qt::FindDirectChildrenOnly) == nullptr) {
    new textTipFilter(widget);
  }
}

wrapLabel* shownTextTip() {
  textTipWindow* tip = tipWindow();
  return tip != nullptr && tip->isVisible() ? tip : nullptr;
}

}  // namespace tarvo::gui
