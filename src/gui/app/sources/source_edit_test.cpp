// The source edit's and the source deletion's steps over a real
// "sources.yaml": what is saved, which store step runs (watched, and made to
// fail, through the record's store calls) and what a failure writes back.
#include "gui/app/sources/source_edit.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/view_testing.hpp"
#include "gui/testing/files.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

constexpr std::string_view kSources =
    "sources:\n"
    "  - {id: 1, name: One, url: 'https://one.example/feed'}\n"
    "  - {id: 2, name: Two, url: 'https://two.example/rss', folder: News}\n"
    "next_id: 3\n";

class SourceEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarvo-source-edit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    write(kSources);
    d_ = std::make_unique<desktop>(nullptr, desktopFiles{"", "", path().string(), ""}, appconfig::Config{}, nullptr);
    d_->attach(std::make_unique<testing::recordingView>());
    d_->makeShutdownContext();
    d_->sourceStore.deleteFeed = [this](const Context&, int64_t id) { return step("delete " + std::to_string(id)); };
    d_->sourceStore.renameFeed = [this](const Context&, int64_t id, std::string_view name) {
      return step("rename " + std::to_string(id) + " " + std::string(name));
    };
    // Written once, so the refusals can compare it byte for byte.
    before_ = slurp(path());
  }
  void TearDown() override {
    d_->shutdown();
    d_->joinThreads();
    d_.reset();
    fs::remove_all(dir_);
  }

  fs::path path() const { return dir_ / "sources.yaml"; }
  void write(std::string_view text) {
    std::ofstream f(path(), std::ios::binary | std::ios::trunc);
    f << text;
  }
  config::Document file() {
    auto doc = d_->loadSourceDocument();
    EXPECT_TRUE(doc) << doc.error().message();
    return doc ? *doc : config::Document{};
  }
  // A store step: recorded with the pending source change it ran under.
  Status step(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    pendingDuringStep_.push_back(d_->sourceTree.sourceMutationPending.load());
    if (fail_) return Fail(Error("disk I/O error"));
    return {};
  }
  // The file locked and read, as the dialogs hand it over.
  lockedSources locked() {
    std::optional<sourceDocumentLock> lock(d_->lockSourceDocument());
    auto doc = d_->readSourceDocument();
    EXPECT_TRUE(doc) << doc.error().message();
    return lockedSources{std::move(lock), doc ? std::move(*doc) : config::Document{}};
  }
  sourceEditOutcome apply(const sourceEditValues& e) {
    std::optional<sourceEditOutcome> out;
    applySourceEdit(*d_, locked(), e, [&out](const sourceEditOutcome& o) { out = o; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 30000));
    return out.value_or(sourceEditOutcome{});
  }
  sourceDeleteOutcome remove(const config::Source& source) {
    std::optional<sourceDeleteOutcome> out;
    deleteSource(*d_, locked(), source, [&out](const sourceDeleteOutcome& o) { out = o; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 30000));
    return out.value_or(sourceDeleteOutcome{});
  }

  fs::path dir_;
  std::unique_ptr<desktop> d_;
  std::string before_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<int64_t> pendingDuringStep_;
  std::atomic<bool> fail_{false};
};

TEST_F(SourceEdit, EachEditSavesWhatChangedAndRunsItsStoreStep) {
  using Step = sourceEditOutcome::Step;
  const config::Source one = file().Sources[0];
  struct Case {
    const char* what;
    int64_t openedID;
    std::string openedURL;  // the URL the editor opened with
    std::string url, name, folder;
    bool fail;
    Step step;
    std::vector<std::string> calls;
    std::string error;
    std::string savedName, savedURL;  // the file's entry 1 afterwards
  };
  const std::vector<Case> table = {
      {"nothing", 1, one.URL, one.URL, "One", "", false, Step::Saved, {}, "", "One", one.URL},
      {"folder only", 1, one.URL, one.URL, "One", "Work/Biz", false, Step::Saved, {}, "", "One", one.URL},
      {"name", 1, one.URL, one.URL, "Uno", "", false, Step::Saved, {"rename 1 Uno"}, "", "Uno", one.URL},
      {"same key, other case", 1, one.URL, "https://ONE.example/feed", "One", "", false, Step::Saved, {}, "", "One",
       "https://ONE.example/feed"},
      // A new key deletes the feed; the rename would be lost with it.
      {"key and name", 1, one.URL, "https://uno.example/feed", "Uno", "", false, Step::Saved, {"delete 1"}, "", "Uno",
       "https://uno.example/feed"},
      {"gone", 9, one.URL, one.URL, "Nine", "", false, Step::Gone, {}, "source is no longer in the list", "One",
       one.URL},
      {"duplicate", 1, one.URL, "https://TWO.example/rss", "One", "", false, Step::Duplicate, {},
       "The source is already in the list.", "One", one.URL},
      // The file's entry has another key than the one the editor opened.
      {"stale", 1, "https://elsewhere.example/feed", "https://elsewhere.example/feed", "One", "", false, Step::Stale, {},
       "source changed; reopen the editor", "One", one.URL},
      {"rename fails", 1, one.URL, one.URL, "Uno", "Work", true, Step::StoreFailed, {"rename 1 Uno"}, "disk I/O error",
       "One", one.URL},
      {"delete fails", 1, one.URL, "https://uno.example/feed", "One", "", true, Step::StoreFailed, {"delete 1"},
       "disk I/O error", "One", one.URL},
  };
  setLanguage("en");
  for (const Case& c : table) {
    write(kSources);
    calls_.clear();
    pendingDuringStep_.clear();
    fail_ = c.fail;
    sourceEditValues e;
    e.opened = one;
    e.opened.ID = c.openedID;
    e.opened.URL = c.openedURL;
    e.url = c.url;
    e.name = c.name;
    e.folder = c.folder;
    e.type = "auto";
    const sourceEditOutcome out = apply(e);
    EXPECT_EQ(out.step, c.step) << c.what;
    EXPECT_EQ(out.err ? out.err->message() : "", c.error) << c.what;
    EXPECT_EQ(calls_, c.calls) << c.what;
    for (int64_t p : pendingDuringStep_) EXPECT_EQ(p, 1) << c.what;  // raised during the store step
    EXPECT_EQ(d_->sourceTree.sourceMutationPending.load(), 0) << c.what;
    const config::Document after = file();
    ASSERT_EQ(after.Sources.size(), 2u) << c.what;
    EXPECT_EQ(after.Sources[0].Name, c.savedName) << c.what;
    EXPECT_EQ(after.Sources[0].URL, c.savedURL) << c.what;
    EXPECT_EQ(after.Sources[1].Name, "Two") << c.what;  // the other entry is untouched
    if (c.step == Step::Gone || c.step == Step::Duplicate || c.step == Step::Stale) {
      EXPECT_EQ(slurp(path()), before_) << c.what;  // nothing written
    }
    if (c.step == Step::Saved) {
      EXPECT_EQ(out.applied.previous.Name, "One") << c.what;
      EXPECT_EQ(out.applied.saved.Name, c.savedName) << c.what;
      EXPECT_EQ(out.applied.nameChanged, c.name != "One") << c.what;
      EXPECT_EQ(out.applied.folderChanged, !c.folder.empty()) << c.what;
      EXPECT_EQ(out.applied.urlChangedInFile, c.calls == std::vector<std::string>{"delete 1"}) << c.what;
      EXPECT_EQ(after.Sources[0].Folder, c.folder) << c.what;
    }
    if (c.step == Step::StoreFailed) {
      EXPECT_EQ(after.Sources[0].Folder, "") << c.what;  // the whole previous entry is back
    }
  }
  setLanguage("sr");
}

TEST_F(SourceEdit, DeletionRemovesTheEntryAndAFailedStepAppendsItAgain) {
  const config::Source one = file().Sources[0];
  sourceDeleteOutcome out = remove(one);
  EXPECT_TRUE(out.saved);
  EXPECT_TRUE(out.status);
  EXPECT_EQ(calls_, (std::vector<std::string>{"delete 1"}));
  EXPECT_EQ(pendingDuringStep_, (std::vector<int64_t>{1}));
  EXPECT_EQ(d_->sourceTree.sourceMutationPending.load(), 0);
  ASSERT_EQ(file().Sources.size(), 1u);
  EXPECT_EQ(file().Sources[0].Name, "Two");

  // A failing store step: the entry comes back at the end of the list.
  write(kSources);
  fail_ = true;
  out = remove(one);
  EXPECT_TRUE(out.saved);
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().message(), "disk I/O error");
  EXPECT_EQ(d_->sourceTree.sourceMutationPending.load(), 0);
  ASSERT_EQ(file().Sources.size(), 2u);
  EXPECT_EQ(file().Sources[0].Name, "Two");
  EXPECT_EQ(file().Sources[1].Name, "One");
  EXPECT_EQ(file().Sources[1].URL, one.URL);
}

TEST_F(SourceEdit, StoreStepsWithoutCallsReachTheDatabase) {
  auto db = database::OpenContext(Context::Background(), (dir_ / "store.db").string());
  ASSERT_TRUE(db) << db.error().message();
  std::vector<database::FeedItemWithGroups> rows;
  for (int i = 0; i < 4; ++i) {
    database::FeedItemWithGroups row;
    row.Item.FeedID = i < 3 ? 1 : 2;
    row.Item.FeedTitle = "One";
    row.Item.GUID = "g" + std::to_string(i);
    row.Item.Title = "Item " + std::to_string(i);
    row.Item.Link = "https://one.example/" + std::to_string(i);
    row.Item.PublishedAt = "2024-03-05T10:00:00Z";
    row.Item.FetchedAt = "2024-03-06T00:00:00Z";
    rows.push_back(std::move(row));
  }
  ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(Context::Background(), *db, rows, nullptr));
  const Context ctx = Context::Background();
  d_->sourceStore = {};
  // Without a store the steps fail rather than pass.
  EXPECT_FALSE(storeCountFeedItems(*d_, ctx, 1));
  EXPECT_FALSE(storeDeleteFeed(*d_, ctx, 1));
  EXPECT_FALSE(storeRenameFeed(*d_, ctx, 1, "Uno"));

  d_->db = &*db;
  EXPECT_EQ(storeCountFeedItems(*d_, ctx, 1).value_or(-1), 3);
  EXPECT_TRUE(storeRenameFeed(*d_, ctx, 1, "Uno"));
  EXPECT_EQ(storeCountFeedItems(*d_, ctx, 1).value_or(-1), 3);
  EXPECT_TRUE(storeDeleteFeed(*d_, ctx, 1));
  EXPECT_EQ(storeCountFeedItems(*d_, ctx, 1).value_or(-1), 0);
  EXPECT_EQ(storeCountFeedItems(*d_, ctx, 2).value_or(-1), 1);
  d_->db = nullptr;
}

}  // namespace
}  // namespace tarvo::gui
