#include "atomicfile/atomicfile.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "testing/files_testing.hpp"

namespace tarvo::atomicfile {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }

  static std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  static mode_t mode(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  // Names in `d` that a write could have left behind.
  static int leftovers(const fs::path& d) {
    int n = 0;
    for (auto& e : fs::directory_iterator(d)) n += e.path().filename().string().starts_with(".tarvo-");
    return n;
  }

  fs::path dir_;
  tarvo::testing::TempDir tmp_;
};

TEST_F(AtomicFile, CreatesFoldersAndNewFileOwnerOnly) {
  fs::path target = dir_ / "a" / "b" / "config.yaml";
  ASSERT_TRUE(WriteWithin(target, "x: 1\n", 0600, target.parent_path()));
  EXPECT_EQ(read(target), "x: 1\n");
  EXPECT_EQ(mode(target), 0600u);
  EXPECT_EQ(mode(dir_ / "a") & 077, 0u);
  EXPECT_EQ(leftovers(target.parent_path()), 0);

  ASSERT_TRUE(WriteStrict(dir_ / "c" / "out.xml", "", 0600));
  EXPECT_EQ(read(dir_ / "c" / "out.xml"), "");  // empty data, empty file
}

TEST_F(AtomicFile, ReplacingKeepsPermissionBits) {
  fs::path target = dir_ / "sources.yaml";
  put(target, "old");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(WriteWithin(target, "new", 0600, dir_));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(mode(target), 0640u);
  ::chmod(target.c_str(), 0604);
  ASSERT_TRUE(WriteStrict(target, "newer", 0600));
  EXPECT_EQ(mode(target), 0604u);
}

TEST_F(AtomicFile, TargetSymlinkIsRefusedByBoth) {
  fs::path real = dir_ / "real.yaml";
  put(real, "keep");
  fs::path link = dir_ / "link.yaml";
  fs::create_symlink(real, link);
  auto st = WriteWithin(link, "evil", 0600, dir_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "refuse to write through symlink: " + fs::canonical(dir_).string() + "/link.yaml");
  auto st2 = WriteStrict(link, "evil", 0600);
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().message(), "refuse to write through symlink: " + link.string());
  EXPECT_EQ(read(real), "keep");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(leftovers(dir_), 0);
}

TEST_F(AtomicFile, WithinAcceptsLinkedOwnFolderAndRefusesOutside) {
  fs::path realDir = dir_ / "realdir";
  fs::create_directories(realDir);
  fs::path linkDir = dir_ / "linkdir";
  fs::create_directory_symlink(realDir, linkDir);
  // Root equal to the target's own folder: the link is followed.
  ASSERT_TRUE(WriteWithin(linkDir / "f.yaml", "v", 0600, linkDir));
  EXPECT_EQ(read(realDir / "f.yaml"), "v");

  // Root above the folder: a folder resolving outside the root is refused.
  fs::path root = dir_ / "root";
  fs::create_directories(root);
  fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, root / "escape");
  auto st = WriteWithin(root / "escape" / "f.yaml", "v", 0600, root);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "refuse to write outside trusted directory: " + (root / "escape").string());
  EXPECT_FALSE(fs::exists(outside / "f.yaml"));

  // A folder whose name merely begins with two dots is inside.
  ASSERT_TRUE(WriteWithin(root / "..hidden" / "f.yaml", "v", 0600, root));
}

TEST_F(AtomicFile, StrictRefusesAnyLinkedFolderOnThePath) {
  fs::path realDir = dir_ / "real";
  fs::create_directories(realDir / "sub");
  fs::create_directory_symlink(realDir, dir_ / "via");
  for (fs::path target : {dir_ / "via" / "out.xml", dir_ / "via" / "sub" / "out.xml"}) {
    auto st = WriteStrict(target, "x", 0600);
    ASSERT_FALSE(st) << target;
    EXPECT_EQ(st.error().message(), "refuse to write through symlinked directory: " + target.parent_path().string());
  }
  EXPECT_FALSE(fs::exists(realDir / "out.xml"));
  ASSERT_TRUE(WriteStrict(realDir / "sub" / "out.xml", "x", 0600));
}

TEST_F(AtomicFile, FailedRenameKeepsOldContentAndLeavesNoTemporary) {
  fs::path target = dir_ / "busy";
  fs::create_directories(target / "inner");  // a non-empty folder cannot be renamed over
  auto st = WriteWithin(target, "x", 0600, dir_);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("replace file: ")) << st.error().message();
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  EXPECT_EQ(leftovers(dir_), 0);
}

// A file written in pieces is the pieces in order; a producer that fails
// after some pieces leaves the old file whole and no temporary.
TEST_F(AtomicFile, PiecewiseWriteIsWholeOrNothing) {
  fs::path target = dir_ / "out.xml";
  put(target, "old");
  std::string expected;
  auto pieces = [&](int n, bool failAtEnd) {
    return [n, failAtEnd, &expected](const Sink& sink) -> Status {
      expected.clear();
      for (int i = 0; i < n; ++i) {
        std::string piece(1000 + i, static_cast<char>('a' + i % 26));
        expected += piece;
        if (auto s = sink(piece); !s) return s;
      }
      if (failAtEnd) return Fail(Error("producer gave up"));
      return {};
    };
  };
  auto failed = WriteStrictFrom(target, pieces(50, true), 0600);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "producer gave up");
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(leftovers(dir_), 0);

  ASSERT_TRUE(WriteStrictFrom(target, pieces(50, false), 0600));
  EXPECT_EQ(read(target), expected);
  EXPECT_EQ(leftovers(dir_), 0);
}

TEST_F(AtomicFile, UncreatableFolder) {
  put(dir_ / "plain", "file");
  auto st = WriteWithin(dir_ / "plain" / "x.yaml", "x", 0600, dir_ / "plain");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("create directory: ")) << st.error().message();
}

// A writer killed at any moment leaves the old or the new content, never a
// torn or missing file.
TEST_F(AtomicFile, KilledWriterNeverTearsTheFile) {
  fs::path target = dir_ / "config.yaml";
  const std::string a(64 * 1024, 'a');
  const std::string b(96 * 1024, 'b');
  ASSERT_TRUE(WriteWithin(target, a, 0600, dir_));
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) {
        if (!WriteWithin(target, i % 2 ? a : b, 0600, dir_)) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed before it was killed";
    std::string got = read(target);
    ASSERT_TRUE(got == a || got == b) << "round " << round << ": " << got.size() << " bytes";
    // Each write first removes what the killed ones left: never more than
    // the temporary of the last kill.
    EXPECT_LE(leftovers(dir_), 1) << "round " << round;
  }
  ASSERT_TRUE(WriteWithin(target, a, 0600, dir_));
  EXPECT_EQ(leftovers(dir_), 0);
}

// Temporaries whose writer is gone go at the next write of the folder; one
// that a writer still holds, and names that only begin like ours, stay.
TEST_F(AtomicFile, NextWriteRemovesStaleTemporariesOnly) {
  for (const char* name : {".tarvo-123", ".tarvo-4294967295", ".tarvo-rename-journal", ".tarvo-backup-a.yaml",
                           ".tarvo-12x", ".tarvo-", "tarvo-55"}) {
    put(dir_ / name, "old");
  }
  fs::create_directory(dir_ / ".tarvo-77");  // not a file of ours
  // A live write: its temporary is locked by its writer.
  put(dir_ / ".tarvo-999", "writing");
  int live = ::open((dir_ / ".tarvo-999").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ASSERT_TRUE(WriteWithin(dir_ / "a.yaml", "x", 0600, dir_));
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{".tarvo-999", ".tarvo-rename-journal", ".tarvo-backup-a.yaml",
                                          ".tarvo-12x", ".tarvo-", "tarvo-55", ".tarvo-77", "a.yaml"}));
  ::close(live);

  // The user's own folder of WriteStrict is tidied alike.
  ASSERT_TRUE(WriteStrict(dir_ / "b.xml", "x", 0600));
  EXPECT_FALSE(fs::exists(dir_ / ".tarvo-999"));
}

}  // namespace
}  // namespace tarvo::atomicfile
