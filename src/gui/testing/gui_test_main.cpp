// Entry of every desktop test binary: one QApplication for all tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include "test_main.hpp"

namespace {

// All tests of a binary share its process: a dialog a test left open (shown
// with open() and deleted on close, so nothing else owns it) is closed after
// that test, as a user would, so that the next test never finds it.
class CloseLeftDialogs : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(w);
      if (dialog && dialog->isVisible() && dialog->testAttribute(Qt::WA_DeleteOnClose)) dialog->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

}  // namespace

int main(int argc, char** argv) {
  return tarvo::gui::testing::runDesktopTests<QApplication>(
      argc, argv, [] { testing::UnitTest::GetInstance()->listeners().Append(new CloseLeftDialogs); });
}
