/*
 * Runs contexts against the real steady clock, covering cancellation, inherited ends, deadlines
 * and interrupted sleeps. Upper limits are far above the expected times, such as 5 s for a 20 ms
 * deadline, so a slow machine has room.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(Context, CancelEndsContextAndChildren) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithTimeout(parent, 1h);
  EXPECT_TRUE(child.Check());
  cancel();
  ASSERT_TRUE(parent.Err());
  EXPECT_EQ(parent.Err()->message(), "context canceled");
  ASSERT_TRUE(child.Err());
  EXPECT_TRUE(Is(*child.Err(), ErrCanceled()));
  // The repeat, and the child's own cancel after it, find an error already recorded and leave it
  // alone.
  cancel();  // idempotent
  cancelChild();
  EXPECT_TRUE(Is(*child.Err(), ErrCanceled()));
}

TEST(Context, ChildOfEndedParentIsEnded) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  // The ended parent does not take the child into its list; the child gets the error while it is
  // being created.
  auto [child, c2] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
}

TEST(Context, DeadlineExceeded) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.WaitFor(5s));
  EXPECT_EQ(ctx.Err()->message(), "context deadline exceeded");
  cancel();  // a later cancel does not change the reason
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded()));
}

TEST(Context, ChildDeadlineIsNoLaterThanParent) {
  auto [parent, c1] = WithTimeout(Context::Background(), 1s);
  auto [child, c2] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline());
  // The earlier of 1 s and 1 h wins, so both report the same instant.
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
}

TEST(Context, SleepIsInterruptedByCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread t([cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Status st = Sleep(ctx, 1h);
  // Without the wake-up from cancel(), the sleep would last the full hour.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context canceled");
  EXPECT_TRUE(Sleep(Context::Background(), 1ms));
}

}  // namespace
}  // namespace tarvo
