#include "gui/widgets/box_text.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <algorithm>

#include "gui/widgets/wrap_label.hpp"

namespace tarvo::gui {

namespace {

const QString kShownName = QStringLiteral("tarvo_box_text");

// As wide as the text wants, up to the width Qt gives a box before it
// wraps (half the screen, at most 500); never taller than most of the
// screen (the lines beyond it end in "…"; the copy key copies them all).
void sizeShown(QMessageBox* box, wrapLabel* shown) {
  const QScreen* screen = box->screen() != nullptr ? box->screen() : QGuiApplication::primaryScreen();
  const QRect room = screen->availableGeometry();
  shown->setMaximumHeight(std::max(room.height() * 2 / 3, shown->fontMetrics().height()));
  shown->setMinimumWidth(std::min(shown->sizeHint().width(), std::min(room.width() / 2, 500)));
}

// Puts the shown label in the place of the box's own one whenever the box
// builds its grid anew (its icon, style, informative text or details
// changed), before the box sizes itself, and each time it is shown. Where
// the own label is not in a grid of the box, the box keeps it and shows
// the text in it alone.
class boxTextPlacer final : public QObject {
 public:
  boxTextPlacer(QMessageBox* box, wrapLabel* shown) : QObject(box), box_(box), shown_(shown) {
    box->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != box_) return false;
    switch (event->type()) {
      case QEvent::ChildAdded:
        // The box sets its new grid, full already, and sizes itself next.
        if (qobject_cast<QLayout*>(static_cast<QChildEvent*>(event)->child()) != nullptr) place();
        checkSoon();
        break;
      case QEvent::Show:
        place();
        checkSoon();
        break;
      case QEvent::LayoutRequest:
      case QEvent::StyleChange:
      case QEvent::FontChange:
        checkSoon();
        break;
      default:
        break;
    }
    return false;
  }

  // Places the shown label; true when it took the own label's place now.
  bool place() {
    auto* own = box_->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"), Qt::FindDirectChildrenOnly);
    auto* grid = qobject_cast<QGridLayout*>(box_->layout());
    if (grid != nullptr && grid->indexOf(shown_) >= 0) {
      if (own != nullptr) own->hide();
      return false;
    }
    if (own == nullptr || grid == nullptr || grid->indexOf(own) < 0) {
      shown_->hide();
      if (own != nullptr) own->show();
      return false;
    }
    sizeShown(box_, shown_);
    delete grid->replaceWidget(own, shown_);
    own->hide();
    shown_->show();
    return true;
  }

 private:
  // Once the box has done what it does on this event: a grid that came
  // some other way is placed, and a box not sized for the label's lines is
  // sized again (its text set anew makes it size itself for its grid).
  void checkSoon() {
    if (checking_) return;
    checking_ = true;
    QMetaObject::invokeMethod(this, [this] {
      checking_ = false;
      const bool placed = place();
      if (!box_->isVisible() || !shown_->isVisible()) return;
      const bool short_ = shown_->height() < std::min(shown_->heightForWidth(shown_->width()), shown_->maximumHeight());
      if (placed || short_) box_->setText(box_->text());
    }, Qt::QueuedConnection);
  }

  QMessageBox* box_;
  wrapLabel* shown_;
  bool checking_ = false;
};

}  // namespace

void setBoxText(QMessageBox* box, const QString& text) {
  box->setTextFormat(Qt::PlainText);
  if (wrapLabel* shown = boxTextLabel(box)) {
    // Sized for the new text before the box sizes itself for it.
    shown->setText(text);
    sizeShown(box, shown);
    box->setText(text);
    return;
  }
  box->setText(text);
  auto* shown = new wrapLabel(text, box);
  shown->setObjectName(kShownName);
  shown->setSelectable(true);
  shown->hide();  // until it takes the own label's place
  // Placed at once: a box sizes itself as it is shown, before its Show
  // event, and the own label would measure the whole text.
  auto* placer = new boxTextPlacer(box, shown);
  if (placer->place() && box->isVisible()) box->setText(text);  // the box sized for it
}

wrapLabel* boxTextLabel(const QMessageBox* box) {
  return box->findChild<wrapLabel*>(kShownName, Qt::FindDirectChildrenOnly);
}

}  // namespace tarvo::gui
