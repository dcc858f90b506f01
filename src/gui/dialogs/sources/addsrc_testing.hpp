// A desktop over a fresh folder for the filter-editor and add-source
// tests: a store, a filters folder, "sources.yaml" and a status line.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "database/database.hpp"
#include "filterstore/store.hpp"
#include "gui/app/desktop.hpp"
#include "gui/dialogs/window_dialogs.hpp"

namespace tarvo::gui::testing {

class desktopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = (std::filesystem::temp_directory_path() / "tarvo-addsrc-XXXXXX").string();
    ASSERT_NE(mkdtemp(path.data()), nullptr);
    dir_ = path;
    auto db = database::OpenContext(Context::Background(), dir_ + "/store.db");
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
  }
  void TearDown() override {
    if (d_) {
      d_->shutdown();
      d_->joinThreads();
      d_.reset();
    }
    closeDialogs();
    delete statusLine_;
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The desktop over the folder with these filters (also written as files).
  desktop& makeDesktop(const std::vector<rules::Group>& groups = {}) {
    auto rs = rules::New(groups);
    EXPECT_TRUE(rs) << rs.error().message();
    for (const auto& g : rs->Groups) EXPECT_TRUE(filterstore::Save(filtersDir(), g));
    desktopFiles files{dir_ + "/config.yaml", filtersDir(), sourcesPath(), dir_};
    d_ = std::make_unique<desktop>(&*db_, files, appconfig::Config{},
                                   std::make_shared<const rules::Rules>(std::move(*rs)));
    const desktopRooms rooms = attachRooms(*d_);
    window_ = &rooms.window;
    dialogs_ = &rooms.dialogs;
    d_->makeShutdownContext();
    statusLine_ = new QLabel;
    window_->status = statusLine_;
    return *d_;
  }
  // The rooms makeDesktop composed.
  desktopWindow& window() { return *window_; }
  windowDialogs& dialogs() { return *dialogs_; }

  std::string filtersDir() const { return dir_ + "/filters"; }
  std::string sourcesPath() const { return dir_ + "/sources.yaml"; }
  std::string status() const { return statusLine_ ? statusLine_->text().toStdString() : ""; }
  // Runs the event loop until `done` holds (30 s at most).
  static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
  // Until every counted worker ended and their hand-offs ran.
  bool settle() {
    bool ok = waitFor([this] { return d_->runningWorkers() == 0; });
    QTest::qWait(20);
    QCoreApplication::processEvents();
    return ok;
  }

  database::DB& db() { return *db_; }

  // "<title>|<text>" of every open message box, oldest first.
  static std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        out.push_back(box->windowTitle().toStdString() + "|" + box->text().toStdString());
      }
    }
    return out;
  }
  // Held by QPointer: a dialog's own box (a question over a file chooser)
  // goes with the dialog.
  static void closeDialogs() {
    QList<QPointer<QWidget>> open;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w)) open << w;
    }
    for (const QPointer<QWidget>& w : open) delete w.data();
  }

  std::string dir_;
  std::optional<database::DB> db_;
  std::unique_ptr<desktop> d_;
  desktopWindow* window_ = nullptr;
  windowDialogs* dialogs_ = nullptr;
  QLabel* statusLine_ = nullptr;
};

}  // namespace tarvo::gui::testing
