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

// Puts the shown label in the place of the box's own one each time the box
// is shown, before the box sizes itself: the box lays itself out anew when
// its icon, buttons or details change, with its own label again.
class boxTextPlacer final : public QObject {
 public:
  boxTextPlacer(QMessageBox* box, wrapLabel* shown) : QObject(box), box_(box), shown_(shown) {
    box->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == box_ && event->type() == QEvent::Show) place();
    return false;
  }

 private:
  void place() {
    auto* own = box_->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box_->layout());
    if (own != nullptr && grid != nullptr && grid->indexOf(own) >= 0) delete grid->replaceWidget(own, shown_);
    if (own != nullptr) own->hide();
    shown_->show();
    // As wide as the text wants, up to the width Qt gives a box before it
    // wraps (half the screen, at most 500); never taller than most of the
    // screen (the lines beyond it end in "…"; the copy key copies them all).
    const QRect screen = (box_->screen() != nullptr ? box_->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    const int room = std::min(screen.width() / 2, 500);
    shown_->setMinimumWidth(std::min(shown_->sizeHint().width(), room));
    shown_->setMaximumHeight(std::max(screen.height() * 2 / 3, shown_->fontMetrics().height()));
  }

  QMessageBox* box_;
  wrapLabel* shown_;
};

}  // namespace

void setBoxText(QMessageBox* box, const QString& text) {
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  if (wrapLabel* shown = boxTextLabel(box)) {
    shown->setText(text);
    return;
  }
  auto* shown = new wrapLabel(text, box);
  shown->setObjectName(kShownName);
  shown->setSelectable(true);
  shown->hide();  // until the box is shown and it takes the own label's place
  new boxTextPlacer(box, shown);
}

wrapLabel* boxTextLabel(const QMessageBox* box) {
  return box->findChild<wrapLabel*>(kShownName, Qt::FindDirectChildrenOnly);
}

}  // namespace tarvo::gui
