/*
 * Checks that wrapping and joining keep the text and the identity of inner errors, that typed
 * payloads are found through such chains, and that Result carries a value or an error.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// One static object, so each call hands out the same node for Is to match.
const Error& errSentinel() {
  static const Error e("sentinel");
  return e;
}

struct VideoInfo {
  std::string suggested;
};

TEST(Error, WrapKeepsCauseAndIdentity) {
  Error wrapped = Wrap("open database", Wrap("read", errSentinel()));
  EXPECT_EQ(wrapped.message(), "open database: read: sentinel");
  EXPECT_TRUE(Is(wrapped, errSentinel()));
  EXPECT_FALSE(Is(wrapped, Error("sentinel")));  // same text, other error
  EXPECT_FALSE(Is(Error("x"), errSentinel()));
}

TEST(Error, JoinPrintsOneLineEachAndKeepsAll) {
  Error j = Join({Error("first"), Wrap("second", errSentinel())});
  EXPECT_EQ(j.message(), "first\nsecond: sentinel");
  EXPECT_TRUE(Is(j, errSentinel()));
}

TEST(Error, AsFindsTypedPayloadThroughChain) {
  Error typed = Error::Typed(VideoInfo{"https://x/feed"}, "video page", errSentinel());
  // The search for the payload goes from outer to its cause, the join, and there past "other" to
  // typed.
  Error outer = Wrap("probe", Join({Error("other"), typed}));
  const VideoInfo* v = As<VideoInfo>(outer);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->suggested, "https://x/feed");
  EXPECT_TRUE(Is(outer, errSentinel()));
  EXPECT_EQ(As<int>(outer), nullptr);
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int x) -> Result<int> {
    if (x % 2) return Fail("odd");
    return x / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  EXPECT_EQ(half(3).error().message(), "odd");
}

}  // namespace
}  // namespace tarvo
