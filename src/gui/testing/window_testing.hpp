// The fixture of tests that build the main window over a real store: a
// private folder with "sources.yaml" and the store, the desktop over them
// and its window, torn down in the order the window needs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/testing/files.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui::testing {

class windowFixture : public ::testing::Test {
 protected:
  // A fresh folder named after `prefix` holding `sourcesYAML` as
  // "sources.yaml", and the store `storeName` opened in it.
  void openFolder(std::string_view prefix, std::string_view sourcesYAML, std::string_view storeName = "morvask.db") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    spit(dir_ / "sources.yaml", sourcesYAML);
    auto db = database::OpenContext(ctx_, (dir_ / storeName).string());
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
  }

  // The desktop's files in the folder: "config.yaml", no filters folder,
  // "sources.yaml" and the folder itself.
  desktopFiles files() const {
    return desktopFiles{(dir_ / "config.yaml").string(), "", (dir_ / "sources.yaml").string(), dir_.string()};
  }

  // The main window at `size`, the desktop's (w_ set).
  void makeWindow(QSize size) {
    window_ = std::make_unique<mainWindow>();
    window_->resize(size);
    w_->window = window_.get();
  }

  // Reconciles the store's feeds with "sources.yaml" as the start-up does,
  // before a build: a seeded feed without its URL would otherwise be
  // backfilled by the build's own reconciliation, whose reload may come
  // after the one a test waits for.
  void reconcileStore() {
    auto st = d_->reconcileFeedData(ctx_);
    ASSERT_TRUE(st) << st.error().message();
  }

  void TearDown() override {
    if (d_) {
      d_->shutdown();
      d_->joinThreads();
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w) && w->parent() == nullptr) delete w;
    }
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    d_.reset();
    db_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    setLanguage("sr");
  }

  Context ctx_ = Context::Background();
  std::filesystem::path dir_;
  std::optional<database::DB> db_;
  std::unique_ptr<desktop> d_;
  desktopWindow* w_ = nullptr;  // the record's view, set by the fixture that attaches it
  std::unique_ptr<mainWindow> window_;
};

}  // namespace tarvo::gui::testing
