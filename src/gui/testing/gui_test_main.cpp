// Entry of every desktop test binary: one QApplication for all tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <filesystem>
#include <string>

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

// A fresh private folder under the system's temporary folder.
std::string freshFolder(const char* pattern) {
  std::string path = (std::filesystem::temp_directory_path() / pattern).string();
  if (mkdtemp(path.data()) == nullptr) return {};
  chmod(path.c_str(), 0700);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  // Started by hand the binary lacks ctest's environment, so the platform
  // and the folders are set here.
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string runtime = freshFolder("tarvo-gui-runtime-XXXXXX");
  std::string config = freshFolder("tarvo-gui-config-XXXXXX");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  int rc;
  {
    QApplication app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new CloseLeftDialogs);
    rc = RUN_ALL_TESTS();
  }
  std::error_code ec;
  if (!runtime.empty()) std::filesystem::remove_all(runtime, ec);
  if (!config.empty()) std::filesystem::remove_all(config, ec);
  return rc;
}
