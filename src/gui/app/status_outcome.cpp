#include "gui/app/status_outcome.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "gui/app/desktop.hpp"

namespace tarvo::gui {

namespace {

class inputFilter final : public QObject {
 public:
  explicit inputFilter(std::function<void()> onInput) : onInput_(std::move(onInput)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        if (event->spontaneous() && onInput_) onInput_();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> onInput_;
};

}  // namespace

QString statusWithOutcome(const QString& outcome, const QString& countLine) {
  if (outcome.isEmpty()) return countLine;
  return outcome + QStringLiteral("  —  ") + countLine;
}

std::unique_ptr<QObject> watchUserInput(std::function<void()> onInput) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return nullptr;
  auto filter = std::make_unique<inputFilter>(std::move(onInput));
  app->installEventFilter(filter.get());
  return filter;
}

void desktop::holdOutcome(const QString& text) {
  outcome_.text = text;
  if (!outcome_.inputWatch) outcome_.inputWatch = watchUserInput([this] { outcome_.text.clear(); });
}

}  // namespace tarvo::gui
