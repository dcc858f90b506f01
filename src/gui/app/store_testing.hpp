// Test support for the desktop's store and network work: a desktop over a
// fresh store and "sources.yaml" in a temporary folder, and a loopback
// server its clients reach under names ending in ".test". Its view is a
// recordingView unless a derived fixture attaches another.
#pragma once

#include <stdlib.h>

#include <QString>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/view_testing.hpp"
#include "gui/testing/files.hpp"
#include "httpx/loopback_testing.hpp"

namespace tarvo::gui::testing {

// Runs queued UI-thread calls until `done` holds or 20 s pass.
inline bool spinUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

// Stores eight items, two in each of feeds 1 to 4, all in "sport".
inline Result<int64_t> storeEightSportItems(database::DB& db) {
  std::vector<database::FeedItemWithGroups> items;
  int n = 0;
  for (int64_t feed : {1, 2, 3, 4}) {
    for (int i = 0; i < 2; ++i) {
      database::FeedItemWithGroups it;
      it.Item.FeedID = feed;
      it.Item.GUID = "g" + std::to_string(n++);
      it.Item.Title = "t";
      it.Item.FetchedAt = "2026-01-01T00:00:00Z";
      it.GroupKeys = {"sport"};
      items.push_back(std::move(it));
    }
  }
  return database::InsertItemsWithGroupsWithRules(Context::Background(), db, items, nullptr);
}

class storeDesktop {
 public:
  // `recording`: the record's view is a recordingView; otherwise the
  // caller attaches one.
  explicit storeDesktop(bool recording = true) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-gui-store-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    auto opened = database::OpenContext(Context::Background(), (dir / "tarvo.db").string());
    if (!opened) throw std::runtime_error(opened.error().message());
    db.emplace(std::move(*opened));
    d = std::make_unique<desktop>(&*db, desktopFiles{"", "", sourcesPath().string(), dir.string()},
                                  appconfig::Config{}, nullptr);
    if (recording) {
      auto v = std::make_unique<recordingView>();
      view = v.get();
      d->attach(std::move(v));
    }
    d->makeShutdownContext();
    d->settings.fetchTimeout = 20;
    d->settings.parallelFeeds = 2;
    d->settings.language = "sr";
    d->testDialer = dialer;
  }
  ~storeDesktop() {
    if (d) {
      d->shutdown();
      d->joinThreads();
      d.reset();
    }
    db.reset();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path sourcesPath() const { return dir / "sources.yaml"; }
  void writeSources(std::string_view yaml) { spit(sourcesPath(), yaml); }
  // "http://feeds.test:<port><path>".
  std::string url(std::string_view path) const { return server.URL(path, "feeds.test"); }
  // The recording view's status line (empty with another view).
  QString status() const { return view ? view->statusLine : QString(); }

  std::filesystem::path dir;
  httpx::testing::LoopbackServer server;
  std::shared_ptr<httpx::testing::LoopbackDialer> dialer = std::make_shared<httpx::testing::LoopbackDialer>();
  std::optional<database::DB> db;
  std::unique_ptr<desktop> d;
  recordingView* view = nullptr;  // the record's, when no other view was attached
};

}  // namespace tarvo::gui::testing
