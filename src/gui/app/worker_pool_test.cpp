/*
 * Drives the pool from outside with calls that block on a gate, so that how many run at once, in
 * what order and for which owner can be observed while they are held. Counters and maps captured
 * by reference carry the results back to the test body, so each test waits for the calls or stops
 * the pool before its final checks. Polling with a ten-second limit covers states that no call
 * announces.
 */
#include "gui/app/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::gui {
namespace {

using namespace std::chrono_literals;

// A gate the calls wait at until the test opens it.
class gate {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    // The predicate lets a call that arrives after open() pass at once and sends a spurious wakeup
    // back to sleep.
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

bool eventually(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkerPool, RunsAtMostItsBoundAtOnceAndTheRestWhenThreadsFree) {
  workerPool pool(3);
  gate g;
  std::atomic<int> running{0}, most{0}, done{0};
  for (int i = 0; i < 12; ++i) {
    pool.submit([&] {
      const int now = running.fetch_add(1) + 1;
      // Raises the maximum without a lock: a failed exchange reloads m, so the loop ends once m is
      // at least now. If most is already 3, a call with now = 2 leaves it alone.
      for (int m = most.load(); m < now && !most.compare_exchange_weak(m, now);) {
      }
      g.wait();
      running.fetch_sub(1);
      done.fetch_add(1);
    });
  }
  ASSERT_TRUE(eventually([&] { return running.load() == 3; }));
  std::this_thread::sleep_for(20ms);  // a fourth would have started by now
  EXPECT_EQ(running.load(), 3);
  EXPECT_EQ(pool.threads(), 3);
  g.open();
  ASSERT_TRUE(eventually([&] { return done.load() == 12; }));
  EXPECT_EQ(most.load(), 3);
  EXPECT_EQ(pool.threads(), 3);  // the threads were reused
}

TEST(WorkerPool, CallsOfOneOwnerRunOneAtATimeInQueueOrderWhileOthersGoOn) {
  workerPool pool(4);
  int ownerA = 0, ownerB = 0;
  std::mutex mu;
  std::map<const void*, std::vector<int>> order;
  std::map<const void*, int> inside;
  bool overlapped = false;
  gate firstA;
  std::atomic<bool> unownedRan{false};
  const auto call = [&](const void* who, int n, bool block) {
    return [&, who, n, block] {
      {
        std::lock_guard lock(mu);
        // The post-increment yields the count before this call, so anything above zero means
        // another call of the same owner is still inside.
        overlapped = overlapped || inside[who]++ > 0;
        order[who].push_back(n);
      }
      if (block) firstA.wait();
      std::this_thread::sleep_for(1ms);
      std::lock_guard lock(mu);
      --inside[who];
    };
  };
  pool.submit(call(&ownerA, 0, true), &ownerA);
  for (int n = 1; n < 20; ++n) {
    pool.submit(call(&ownerA, n, false), &ownerA);
    pool.submit(call(&ownerB, n, false), &ownerB);
  }
  pool.submit([&] { unownedRan = true; });
  // A's first call blocks its owner's queue, not the pool.
  ASSERT_TRUE(eventually([&] { return unownedRan.load(); }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return order[&ownerB].size() == 19;
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(order[&ownerA], std::vector<int>{0});
  }
  firstA.open();
  pool.stop();  // runs what is queued
  std::vector<int> wantA, wantB;
  for (int n = 0; n < 20; ++n) wantA.push_back(n);
  for (int n = 1; n < 20; ++n) wantB.push_back(n);
  EXPECT_EQ(order[&ownerA], wantA);
  EXPECT_EQ(order[&ownerB], wantB);
  EXPECT_FALSE(overlapped);
}

TEST(WorkerPool, StopRunsWhatIsQueuedAndDropsLaterCalls) {
  workerPool pool(2);
  gate g;
  std::atomic<int> ran{0};
  int owner = 0;
  for (int i = 0; i < 6; ++i) {
    // Calls 0, 2 and 4 share the owner and queue behind the gated call 0; calls 1, 3 and 5 have
    // none.
    pool.submit([&, i] {
      if (i == 0) g.wait();
      ran.fetch_add(1);
    }, i % 2 == 0 ? &owner : nullptr);
  }
  // The gate has to open from another thread, because stop() waits for call 0 and this thread
  // would never get past it to open the gate.
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    g.open();
  });
  pool.stop();
  opener.join();
  EXPECT_EQ(ran.load(), 6);
  pool.submit([&] { ran.fetch_add(1); });
  pool.stop();
  EXPECT_EQ(ran.load(), 6);
  EXPECT_EQ(pool.threads(), 0);
}

}  // namespace
}  // namespace tarvo::gui
