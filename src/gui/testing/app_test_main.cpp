// Entry of the desktop logic's test binaries: one QGuiApplication for all
// tests, without widgets (the logic links none).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <filesystem>
#include <string>

namespace {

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
    QGuiApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  std::error_code ec;
  if (!runtime.empty()) std::filesystem::remove_all(runtime, ec);
  if (!config.empty()) std::filesystem::remove_all(config, ec);
  return rc;
}
