// Helpers for the store's tests: a temporary folder, an open store and raw
// access to its connection.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "database/database.hpp"
#include "database/internal.hpp"
#include "testing/files_testing.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::database::testing {

using TempDir = tarvo::testing::TempDir;

// Runs a script on the handle's connection; fails the test on error.
void execSQL(DB& db, const std::string& script);
// The one integer of a query.
int64_t queryInt(DB& db, const std::string& q);
// The first column of every row, as text.
std::vector<std::string> queryTexts(DB& db, const std::string& q);

// The query plan of q, one detail per step, each followed by "; ".
std::string queryPlan(DB& db, const std::string& q);
// Replaces the planner statistics of feed_items and feed_item_groups with
// those ANALYZE wrote for a generated store of 200,000 items (60% read, 1%
// read-later, one membership per item), and makes SQLite load them.
void useLargeStoreStatistics(DB& db);

// Fills db with 120 items of 4 feeds and their memberships of keys "a",
// "a/x", "b" and "b/y", then lives through what a store goes through: items
// read, flagged, pruned by age, deleted with their feed and one by one, a
// feed renamed, a filter's memberships replaced, then a feed and single
// items read or unread. Titles repeat in other case and script, two share
// a long beginning, dates tie, some items have no publication time and
// some a time zone offset.
void buildStoreWithHistory(DB& db);

// Writes an item row directly, with its derived columns; returns its ID.
int64_t putItem(DB& db, const FeedItem& it);
// An item of feed with guid and title; the other texts empty.
FeedItem makeItem(int64_t feedID, std::string guid, std::string title, std::string publishedAt = "");

// The standard error stream sent to a file while it lives, so that a test
// can wait until another thread has said something (a wait, a warning)
// and read everything said.
class StderrWatch {
 public:
  StderrWatch();
  ~StderrWatch();
  StderrWatch(const StderrWatch&) = delete;
  StderrWatch& operator=(const StderrWatch&) = delete;
  // Everything said so far.
  std::string text() const;
  // Its lines, each without the log's time stamp.
  std::vector<std::string> messages() const;
  // Whether `part` was said within `timeout`.
  bool waitFor(std::string_view part, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  int file_ = -1;
  int saved_ = -1;
};

// Takes the maintenance lock of a live holder's store on another handle, as
// another process does that finds its file removed: removed and tried until
// the try comes before the holder's watcher puts the file back.
MaintenanceLock takeMaintenanceLockFromUnder(DB& holder, DB& other);

// Whether a delete in steps on the store is inside its steps' transaction:
// another connection reads the crisis merge it turned off before them and
// finds the write lock taken.
bool inDeleteSteps(const std::string& file);

// Watches the step ends of a background pass for a call the user waits
// for: asked at the first step end that finds it queued, served at the
// first later one that finds it queued no more. Both are seen by the pass
// itself, whenever the test thread happens to run.
class ForegroundWatch {
 public:
  explicit ForegroundWatch(DB& db) : db_(&db) {}
  // At each step end, with the number of steps ended so far.
  void stepEnded(int step);
  // The steps from asked to served: 0 when the call never queued, -1 when
  // it was still queued at the last step end.
  int stepsWaited() const;

 private:
  DB* db_;
  std::atomic<int> asked_{-1};
  std::atomic<int> served_{-1};
};

// A store opened in a fresh folder, removed with it afterwards.
class TempStore {
 public:
  TempStore();
  DB& db() { return *db_; }

 private:
  TempDir dir_;
  std::optional<DB> db_;
};

// A store opened in a fresh folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::string storePath() const { return dir_.file("store.db"); }
  Context ctx_ = Context::Background();
  TempDir dir_;
  std::optional<DB> db_;
  DB& db() { return *db_; }
};

}  // namespace tarvo::database::testing
