/*
 * Exercises the desktop's workers, its hand-off to the UI thread and its shutdown, and checks the
 * limits of seasonWait. The test thread acts as the UI thread: queued calls run only while
 * spinUntil turns the event loop, so a case can queue calls, shut down and then see which are
 * delivered. Desktops are built without a database, rules, view or dialogs, so the cases keep to
 * calls that need none of them.
 */
#include "gui/app/desktop.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gui/app/icons/icon_state.hpp"
#include "gui/app/settings/season_watch.hpp"

namespace tarvo::gui {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<desktop> makeDesktop() {
  return std::make_unique<desktop>(nullptr, desktopFiles{}, appconfig::Config{}, nullptr);
}

// Runs queued UI-thread calls until `done` holds or 5 s pass.
bool spinUntil(const std::function<bool()>& done) {
  return QTest::qWaitFor(done, 5000);
}

// Increments `counter` when destroyed: stands in for a worker's captures.
struct destroyProbe {
  std::function<void()> onDestroy;
  ~destroyProbe() {
    // Calling an empty std::function throws, and an exception leaving a destructor ends the
    // program.
    if (onDestroy) onDestroy();
  }
};

TEST(Desktop, ControllerEdgeCases) {
  struct Case {
    std::string name;
    std::function<void(desktop&)> check;
  };
  const Case cases[] = {
      {"background after shutdown never runs and leaves the count",
       [](desktop& d) {
         d.shutdown();
         std::atomic<bool> ran{false};
         d.background([&ran] { ran = true; });
         EXPECT_EQ(d.runningWorkers(), 0);
         // Joining before the check means no pool thread can still set `ran` afterwards.
         d.joinThreads();
         EXPECT_FALSE(ran.load());
       }},
      {"runUI queued before shutdown, run after it, does nothing",
       [](desktop& d) {
         bool ran = false;
         bool posted = false;
         d.runUI([&ran] { ran = true; });
         // Qt delivers queued calls to one object in order, so once `posted` is true the earlier
         // runUI call has had its turn and was skipped.
         d.post([&posted] { posted = true; });
         d.shutdown();
         ASSERT_TRUE(spinUntil([&] { return posted; }));
         EXPECT_FALSE(ran);
       }},
      {"runUI before shutdown runs on the UI thread",
       [](desktop& d) {
         std::thread::id where;
         d.background([&d, &where] { d.runUI([&where] { where = std::this_thread::get_id(); }); });
         // A default thread id stands for "not run yet". `where` is written and read on this
         // thread only, so it needs no lock.
         ASSERT_TRUE(spinUntil([&] { return where != std::thread::id(); }));
         EXPECT_EQ(where, std::this_thread::get_id());
       }},
      {"shutdown twice: the second returns at once, the context stays cancelled",
       [](desktop& d) {
         d.makeShutdownContext();
         // Taken before the shutdown, to show that cancelling reaches a context handed out
         // earlier; the last check fetches it anew.
         const Context ctx = d.shutdownContext();
         d.shutdown();
         EXPECT_TRUE(ctx.Done());
         const auto start = std::chrono::steady_clock::now();
         d.shutdown();
         EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
         EXPECT_TRUE(d.isShuttingDown());
         EXPECT_TRUE(d.shutdownContext().Done());
       }},
      {"shutdownContext before it is made never ends",
       [](desktop& d) {
         const Context ctx = d.shutdownContext();
         EXPECT_FALSE(ctx.WaitFor(20ms));
         // No cancel function exists here, so shutdown sets only the flag and the context taken
         // above stays open.
         d.shutdown();
         EXPECT_FALSE(ctx.Done());
       }},
      {"the count drops only after the worker's captures are gone",
       [](desktop& d) {
         std::atomic<int64_t> countAtDestruction{-1};
         auto probe = std::make_shared<destroyProbe>();
         probe->onDestroy = [&d, &countAtDestruction] { countAtDestruction = d.runningWorkers(); };
         // Moving the probe makes the worker its only owner, so it is destroyed when background()
         // clears `fn`. The count is still 1 then; with the decrement first, the probe would read
         // 0.
         d.background([probe = std::move(probe)] {});
         d.shutdown();
         EXPECT_EQ(countAtDestruction.load(), 1);
         EXPECT_EQ(d.runningWorkers(), 0);
       }},
      {"an exception leaving a worker releases its count",
       [](desktop& d) {
         d.background([] { throw std::runtime_error("boom"); });
         // Returns only if the count is released on the exception path too; a leaked count would
         // hang here instead of failing a check.
         d.shutdown();
         EXPECT_EQ(d.runningWorkers(), 0);
       }},
      {"a result whose generation moved is dropped",
       [](desktop& d) {
         // On a new desktop the counter goes from 0 to 1 for `stale` and to 2 for `current`. Both
         // are raised before a worker starts, so only 2 passes isCurrent, whichever result arrives
         // first.
         const uint64_t stale = nextGeneration(d.reloadGeneration);
         const uint64_t current = nextGeneration(d.reloadGeneration);
         std::vector<uint64_t> applied;
         int arrived = 0;
         for (uint64_t captured : {stale, current}) {
           d.background([&d, &applied, &arrived, captured] {
             d.runUI([&d, &applied, &arrived, captured] {
               ++arrived;
               if (isCurrent(d.reloadGeneration, captured)) applied.push_back(captured);
             });
           });
         }
         // Waiting for both arrivals matters: stopping at the first could miss a stale result
         // applied later.
         ASSERT_TRUE(spinUntil([&] { return arrived == 2; }));
         EXPECT_EQ(applied, std::vector<uint64_t>{current});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own desktop, because the shutdown flag is never cleared.
    auto d = makeDesktop();
    c.check(*d);
  }
}

TEST(Desktop, ShutdownFreesAWorkerBlockedOnTheShutdownContext) {
  auto d = makeDesktop();
  d->makeShutdownContext();
  std::atomic<bool> started{false}, ended{false};
  d->background([&] {
    started = true;
    // Ends only when the context is cancelled, so shutdown() must cancel before it waits, or the
    // two would wait for each other.
    d->shutdownContext().Wait();
    ended = true;
  });
  while (!started.load()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(d->runningWorkers(), 1);
  // Gives a worker that wrongly passed the wait time to set `ended` before the check.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ended.load());
  d->shutdown();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(d->runningWorkers(), 0);
}

TEST(Desktop, WorkersRunOnTheBoundedPoolAndShutdownWaitsForTheQueuedOnes) {
  auto d = makeDesktop();
  d->makeShutdownContext();
  const int bound = d->workerBound();
  std::atomic<int> running{0}, most{0}, ran{0};
  // Three times the bound forces queueing: with a bound of 4, 12 workers are queued and at most 4
  // may run at once.
  for (int i = 0; i < 3 * bound; ++i) {
    d->background([&] {
      const int now = running.fetch_add(1) + 1;
      // Raises `most` to `now` without a lock. A failed exchange loads the current value into `m`,
      // and the loop stops once that is at least `now`.
      for (int m = most.load(); m < now && !most.compare_exchange_weak(m, now);) {
      }
      // Keeps the worker in its slot for up to 5 ms so that workers overlap and the peak means
      // something.
      d->shutdownContext().WaitFor(5ms);
      running.fetch_sub(1);
      ran.fetch_add(1);
    });
  }
  EXPECT_LE(d->workerThreads(), bound);
  d->shutdown();
  EXPECT_EQ(ran.load(), 3 * bound);  // queued ones ran too, with the context ended
  EXPECT_LE(most.load(), bound);
  EXPECT_EQ(d->runningWorkers(), 0);
}

TEST(Desktop, SeasonWatcherWaitsUntilTheBoundaryWithinOneSecondToOneHour) {
  using std::chrono::system_clock;
  // A fixed instant keeps the test independent of the clock.
  const system_clock::time_point now{std::chrono::hours(24 * 365 * 50)};
  struct Case {
    system_clock::duration untilBoundary, want;
  } cases[] = {
      {std::chrono::minutes(10), std::chrono::minutes(10)},
      {std::chrono::hours(24 * 21), std::chrono::hours(1)},
      {std::chrono::hours(1), std::chrono::hours(1)},
      {500ms, 1s},
      {-5s, 1s},
  };
  for (const auto& c : cases) {
    // Ten minutes passes unchanged, 21 days is cut to one hour, and both 500 ms and a boundary 5 s
    // in the past are raised to one second.
    EXPECT_EQ(seasonWait(now, now + c.untilBoundary), c.want) << c.untilBoundary.count();
  }
}

}  // namespace
}  // namespace tarvo::gui
