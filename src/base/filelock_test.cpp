#include "base/filelock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ByteLock, TwoOpensOfOneProcessExclude) {
  const std::string path = (fs::temp_directory_path() / ("tarvo-bytelock-" + std::to_string(::getpid()))).string();
  auto open = [&] { return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)); };
  auto first = ByteLock::Acquire(Context::Background(), open(), path, 10ms);
  ASSERT_TRUE(first) << first.error().message();

  auto [ctx, cancel] = WithTimeout(Context::Background(), 60ms);
  auto second = ByteLock::Acquire(ctx, open(), path, 10ms);
  ASSERT_FALSE(second);
  EXPECT_TRUE(Is(second.error(), ErrDeadlineExceeded()));

  auto tried = ByteLock::TryAcquire(open(), path);
  ASSERT_TRUE(tried) << tried.error().message();
  EXPECT_FALSE(tried->has_value());

  first->Release();
  {
    auto free = ByteLock::TryAcquire(open(), path);
    ASSERT_TRUE(free) << free.error().message();
    EXPECT_TRUE(free->has_value());
  }
  auto third = ByteLock::Acquire(Context::Background(), open(), path, 10ms);
  EXPECT_TRUE(third);

  auto bad = ByteLock::Acquire(Context::Background(), UniqueFd(), path, 10ms);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "lock " + path + ": bad file descriptor");
  auto badTry = ByteLock::TryAcquire(UniqueFd(), path);
  ASSERT_FALSE(badTry);
  EXPECT_EQ(badTry.error().message(), "lock " + path + ": bad file descriptor");
  fs::remove(path);
}

}  // namespace
}  // namespace tarvo
