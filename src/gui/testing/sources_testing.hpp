// Waiting for the asynchronous reload of "sources.yaml".
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/app/desktop.hpp"
#include "gui/app/sources/source_reload.hpp"

namespace tarvo::gui::testing {

// reloadSources, then the UI thread's events until its read was applied
// (or failed); false after 20 s.
inline bool reloadSourcesAndWait(desktop& d) {
  auto done = std::make_shared<bool>(false);
  reloadSources(d, [done] { *done = true; });
  return QTest::qWaitFor([done] { return *done; }, 20000);
}

// Records the threads that read "sources.yaml" for the reloads
// and changes, while it lives; it waits for the workers before it goes.
struct readThreads {
  std::mutex mu;
  std::vector<std::thread::id> ids;
  std::atomic<int> reads{0};
  runObserver observer;
  desktop& d;
  explicit readThreads(desktop& record) : d(record) {
    observer.sourceDocumentRead = [this](desktop&) {
      std::lock_guard lock(mu);
      ids.push_back(std::this_thread::get_id());
      ++reads;
    };
    d.observer = &observer;
  }
  ~readThreads() {
    EXPECT_TRUE(QTest::qWaitFor([this] { return d.runningWorkers() == 0; }, 20000));
    d.observer = nullptr;
  }
};

}  // namespace tarvo::gui::testing
