// The shared body of the desktop test binaries' entries: the offscreen
// platform and private runtime and configuration folders, so no test reads
// a real preference store, then one application object of type App for all
// tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace tarvo::gui::testing {

// A fresh private folder under the system's temporary folder.
inline std::string freshFolder(const char* pattern) {
  std::string path = (std::filesystem::temp_directory_path() / pattern).string();
  if (mkdtemp(path.data()) == nullptr) return {};
  chmod(path.c_str(), 0700);
  return path;
}

// `withApp` runs once the application exists, before the tests.
template <class App, class Fn>
int runDesktopTests(int argc, char** argv, Fn withApp) {
  // Started by hand the binary lacks ctest's environment, so the platform
  // and the folders are set here.
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string runtime = freshFolder("tarvo-gui-runtime-XXXXXX");
  std::string config = freshFolder("tarvo-gui-config-XXXXXX");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int rc;
  {
    App app(argc, argv);
    withApp();
    rc = RUN_ALL_TESTS();
  }
  std::error_code ec;
  if (!runtime.empty()) std::filesystem::remove_all(runtime, ec);
  if (!config.empty()) std::filesystem::remove_all(config, ec);
  return rc;
}

}  // namespace tarvo::gui::testing
