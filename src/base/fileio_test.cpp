/*
 * Runs ReadFile and ResolvePath on real files, folders, links and a FIFO in a temporary folder.
 * The fixture makes that folder anew before each test and removes it afterwards. Failures are
 * compared by their exact message or by the errno they carry.
 */
#include "base/fileio.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/syserror.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

class FileIO : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs at the same time apart; tests of one process share the name, hence
    // the removal first.
    dir_ = fs::temp_directory_path() / ("tarvo-fileio-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& data) const {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  fs::path dir_;
};

TEST_F(FileIO, ReadsAtMostOneByteOverTheLimit) {
  put("at", "12345678");
  put("over", "123456789abc");
  auto at = ReadFile(path("at"), 8);
  ASSERT_TRUE(at) << at.error().message();
  EXPECT_EQ(*at, "12345678");
  auto over = ReadFile(path("over"), 8);
  ASSERT_TRUE(over) << over.error().message();
  EXPECT_EQ(*over, "123456789");
  // Even a limit of 0 reads one byte, which tells a file with data from an empty one.
  auto empty = ReadFile(path("at"), 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "1");
}

TEST_F(FileIO, RefusesWhatIsNotARegularFile) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // Links are followed by default, so the refusal comes from the type check on the device, not
  // from the link.
  fs::create_symlink("/dev/zero", path("zero"));
  fs::create_directory(path("folder"));
  struct Case {
    std::string name, want;
  } cases[] = {
      {"fifo", "read " + path("fifo") + ": not a regular file"},
      {"zero", "read " + path("zero") + ": not a regular file"},
      {"folder", "read " + path("folder") + ": is a directory"},
  };
  for (const Case& c : cases) {
    auto r = ReadFile(path(c.name), 1 << 20);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.want);
  }
  auto missing = ReadFile(path("missing"), 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST_F(FileIO, FollowsLinksUnlessTold) {
  put("real", "data");
  fs::create_symlink(path("real"), path("link"));
  auto followed = ReadFile(path("link"), 16);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(*followed, "data");
  auto refused = ReadFile(path("link"), 16, FollowLinks::No);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(HasErrno(refused.error(), ELOOP)) << refused.error().message();
  EXPECT_TRUE(ReadFile(path("real"), 16, FollowLinks::No));
}

// Paths as the kernel reads them: each case's path, and the one the kernel
// reaches by it (relative to the case's folder), file or not.
TEST_F(FileIO, ResolvesAPathAsTheKernelDoes) {
  // The temporary folder may itself be reached through a link, and the expected paths would then
  // differ from the resolved ones.
  const fs::path home = fs::canonical(dir_);
  fs::create_directories(home / "real/data/sub");
  put("real/data/t.db", "x");
  fs::create_directory_symlink(home / "real/data/sub", home / "real/x");
  // A relative target, read from home where chain lies: chain leads to real/x and from there to
  // real/data/sub.
  fs::create_directory_symlink("real/x", home / "chain");
  // Made through real/x, so the link lies in real/data/sub and its ".." is real/data.
  fs::create_symlink("../t.db", home / "real/x/rel");
  fs::create_symlink(home / "real/data/new.db", home / "dangling");
  fs::create_symlink("loop", home / "loop");
  struct Case {
    std::string path, want;
  };
  // In "real/x/../t.db", x is replaced by real/data/sub before ".." is applied, which gives
  // real/data/t.db; dropping "x/.." as text would give real/t.db.
  const std::vector<Case> cases = {
      {"real/data/t.db", "real/data/t.db"},
      {"real/x/../t.db", "real/data/t.db"},
      {"chain/../t.db", "real/data/t.db"},
      {"real/x/rel", "real/data/t.db"},
      {"./real//x/./rel", "real/data/t.db"},
      {"dangling", "real/data/new.db"},
      {"missing/a/../b.db", "missing/b.db"},
      {"chain/missing/../t.db", "real/data/sub/t.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = ResolvePath((home / c.path).string());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, (home / c.want).string());
  }
  // The link names itself, so each step puts it back in the queue until the 41st link passes the
  // limit of 40.
  const std::string loop = (home / "loop").string();
  auto looped = ResolvePath(loop);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().message(), "resolve " + loop + ": too many levels of symbolic links");
}

}  // namespace
}  // namespace tarvo
