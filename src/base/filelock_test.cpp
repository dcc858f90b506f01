#include "base/filelock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <atomic>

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


class PathLockTest : public ::testing::Test {
 protected:
  PathLockTest() : dir_(fs::temp_directory_path() / ("tarvo-pathlock-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~PathLockTest() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// A path that names anything but a regular file is refused with a line
// that names it, and nothing is made where a link points.
TEST_F(PathLockTest, OnlyARegularFileAndNeverThroughALink) {
  const std::string target = at("elsewhere");
  fs::create_symlink(target, at("dangling"));
  fs::create_directory(at("folder"));
  ::mkfifo(at("fifo").c_str(), 0600);
  {
    std::ofstream(at("real")) << "";
  }
  fs::create_symlink(at("real"), at("linked"));
  struct Case {
    const char* name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"dangling", "lock file " + at("dangling") + ": is a symbolic link"},
      {"linked", "lock file " + at("linked") + ": is a symbolic link"},
      {"folder", "lock file " + at("folder") + ": is a directory"},
      {"fifo", "lock file " + at("fifo") + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tried = PathLock::TryAcquire(at(c.name));
    ASSERT_FALSE(tried);
    EXPECT_EQ(tried.error().message(), c.error);
    auto waited = PathLock::Acquire(Context::Background(), at(c.name), 10ms);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message(), c.error);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));

  auto made = PathLock::TryAcquire(at("new"));
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_TRUE(made->has_value());
  EXPECT_EQ(fs::status(at("new")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A second open waits, says so once, and takes the lock when it is let go.
TEST_F(PathLockTest, AWaiterSaysSoOnceAndTakesItWhenFree) {
  auto first = PathLock::TryAcquire(at("lock"));
  ASSERT_TRUE(first && first->has_value());
  auto busy = PathLock::TryAcquire(at("lock"));
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->has_value());

  std::atomic<int> said{0};
  std::optional<Result<PathLock>> second;
  {
    std::jthread t([&] { second = PathLock::Acquire(Context::Background(), at("lock"), 5ms, [&] { ++said; }); });
    // Let go once the other open has found it held.
    while (said.load() == 0) std::this_thread::yield();
    first->reset();
  }
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(said.load(), 1);
  EXPECT_TRUE(second->value().waited());
  int none = 0;
  EXPECT_EQ(second->value().Keep(), true);
  second.reset();
  auto third = PathLock::Acquire(Context::Background(), at("lock"), 5ms, [&] { ++none; });
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->waited());
  EXPECT_EQ(none, 0);
}

// A holder whose file was removed puts one back and holds it, so a later
// open finds it held; when another open took the file now there first,
// the holder is told.
TEST_F(PathLockTest, AHolderKeepsItsLockWhenTheFileIsRemoved) {
  const std::string path = at("lock");
  auto held = PathLock::TryAcquire(path);
  ASSERT_TRUE(held && held->has_value());
  PathLock& lock = **held;
  EXPECT_EQ(lock.Keep(), true);
  EXPECT_TRUE(lock.Intact());

  fs::remove(path);
  EXPECT_FALSE(lock.Intact());
  EXPECT_EQ(lock.Keep(), true);
  EXPECT_TRUE(lock.Intact());
  ASSERT_TRUE(fs::is_regular_file(path));
  auto other = PathLock::TryAcquire(path);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());

  // Removed, and taken by another open before the holder looks.
  fs::remove(path);
  auto taker = PathLock::TryAcquire(path);
  ASSERT_TRUE(taker && taker->has_value());
  EXPECT_EQ(lock.Keep(), false);

  // Replaced by a file that nobody holds: the holder takes it.
  taker->reset();
  fs::remove(path);
  {
    std::ofstream(path) << "";
  }
  EXPECT_EQ(lock.Keep(), true);
  auto after = PathLock::TryAcquire(path);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
}

}  // namespace
}  // namespace tarvo
