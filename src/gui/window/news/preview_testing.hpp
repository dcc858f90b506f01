// A desktop over a real store in a fresh folder, with a preview pane and a
// status line, for the selection and preview tests.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/window/desktop_window.hpp"

namespace tarvo::gui::testing {

class previewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setLanguage("sr");
    dir_ = std::filesystem::temp_directory_path() / ("tarvo-preview-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    auto db = database::OpenContext(Context::Background(), (dir_ / "store.db").string());
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
    d_ = std::make_unique<desktop>(&*db_, desktopFiles{}, appconfig::Config{}, nullptr);
    w_ = &attachWindow(*d_);
    d_->makeShutdownContext();

    pane_ = std::make_unique<QScrollArea>();
    pane_->setWidgetResizable(true);
    pane_->resize(420, 600);
    auto* box = new QWidget;
    new QVBoxLayout(box);
    pane_->setWidget(box);
    w_->news.ui.previewScroll = pane_.get();
    w_->news.ui.previewBox = box;
    status_ = std::make_unique<QLabel>();
    w_->status = status_.get();
    pane_->show();
  }

  void TearDown() override {
    if (!d_) return;  // skipped before SetUp made it
    d_->shutdown();
    d_->joinThreads();
    d_.reset();
    pane_.reset();
    status_.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->inherits("QMessageBox")) delete w;
    }
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Stores an item of feed 1 and returns it as read back.
  database::FeedItem store(database::FeedItem item) {
    if (item.FeedID == 0) item.FeedID = 1;
    if (item.GUID.empty()) item.GUID = "g" + std::to_string(++guid_);
    if (item.FetchedAt.empty()) item.FetchedAt = "2026-01-01T00:00:00Z";
    database::FeedItemWithGroups w{item, {}};
    auto n = database::InsertItemsWithGroupsWithRules(Context::Background(), *db_, {w}, nullptr);
    EXPECT_TRUE(n) << (n ? "" : n.error().message());
    auto all = database::ListItems(Context::Background(), *db_, 1000000);
    EXPECT_TRUE(all);
    for (const auto& it : *all) {
      if (it.GUID == item.GUID) return it;
    }
    ADD_FAILURE() << "item not stored";
    return item;
  }

  // Waits until the pane shows something other than `before`.
  bool waitFor(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }

  // Every plain label's text in the pane, in order.
  QStringList paneTexts() const {
    QStringList out;
    for (QLabel* l : w_->news.ui.previewBox->findChildren<QLabel*>()) {
      if (!l->text().isEmpty()) out << l->text();
    }
    return out;
  }

  std::filesystem::path dir_;
  std::optional<database::DB> db_;
  std::unique_ptr<desktop> d_;
  desktopWindow* w_ = nullptr;  // the record's view
  std::unique_ptr<QScrollArea> pane_;
  std::unique_ptr<QLabel> status_;
  int guid_ = 0;
};

}  // namespace tarvo::gui::testing
