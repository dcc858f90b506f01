// Test support for the desktop's store and network work: a desktop over a
// fresh store and "sources.yaml" in a temporary folder, a status line, and
// a loopback server its clients reach under names ending in ".test".
#pragma once

#include <stdlib.h>

#include <QLabel>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/testing/files.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"
#include "httpx/loopback_testing.hpp"

namespace tarvo::gui::testing {

// Runs queued UI-thread calls until `done` holds or 20 s pass.
inline bool spinUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

class storeDesktop {
 public:
  storeDesktop() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-gui-store-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    auto opened = database::OpenContext(Context::Background(), (dir / "tarvo.db").string());
    if (!opened) throw std::runtime_error(opened.error().message());
    db.emplace(std::move(*opened));
    d = std::make_unique<desktop>(&*db, desktopFiles{"", "", sourcesPath().string(), dir.string()},
                                  appconfig::Config{}, nullptr);
    attachWindow(*d);
    d->makeShutdownContext();
    d->settings.fetchTimeout = 20;
    d->settings.parallelFeeds = 2;
    d->settings.language = "sr";
    d->testDialer = dialer;
    window = std::make_unique<mainWindow>();  // parent of the error dialogs
    windowOf(*d).window = window.get();
    statusLine = std::make_unique<QLabel>();
    windowOf(*d).status = statusLine.get();
  }
  ~storeDesktop() {
    d->shutdown();
    d->joinThreads();
    d.reset();
    window.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path sourcesPath() const { return dir / "sources.yaml"; }
  void writeSources(std::string_view yaml) { spit(sourcesPath(), yaml); }
  // "http://feeds.test:<port><path>".
  std::string url(std::string_view path) const { return server.URL(path, "feeds.test"); }
  QString status() const { return statusLine->text(); }

  std::filesystem::path dir;
  httpx::testing::LoopbackServer server;
  std::shared_ptr<httpx::testing::LoopbackDialer> dialer = std::make_shared<httpx::testing::LoopbackDialer>();
  std::optional<database::DB> db;
  std::unique_ptr<desktop> d;
  std::unique_ptr<mainWindow> window;
  std::unique_ptr<QLabel> statusLine;
};

}  // namespace tarvo::gui::testing
