/*
 * Checks the adoption of a legacy store on real files in temporary directories, mostly by
 * comparing the whole sorted directory listing, so that a stray or lost file fails a test too.
 * One-letter file bodies show which file ended up under which name. The lock tests hold the
 * migration lock themselves and let a second caller wait for it, and the last test goes through
 * OpenContext with real stores. The rename hook is shared by the whole process, so a test that
 * replaces it has to put it back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/database.hpp"
#include "database/database_testing.hpp"
#include "database/internal.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::database {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Compared as a whole message, so it has to match the text in acquireMigrationLock to the letter.
const std::string kMigrationWaitLine = "tarvo: waiting for another process to move the legacy store into place\u2026";

void writeFile(const std::string& path, const std::string& body) { std::ofstream(path) << body; }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sorted, because a directory is listed in no set order. '-' sorts before '.', so "morvask.db-wal"
// comes ahead of "morvask.db.migrating".
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The listing also shows that no ".migrating" file was made.
TEST(LegacyAdoption, OtherStoreNameNeverLooksForLegacyFile) {
  TempDir dir;
  writeFile(dir.file("zimbet.db"), "L");
  ASSERT_TRUE(migrateLegacyDatabase(Context::Background(), dir.file("custom.db")));
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"zimbet.db"});
}

// Releasing the lock leaves its file in place, readable and writable by the owner alone.
TEST(LegacyAdoption, NothingToAdoptCreatesOnlyTheLockFile) {
  TempDir dir;
  ASSERT_TRUE(migrateLegacyDatabase(Context::Background(), dir.file("morvask.db")));
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"morvask.db.migrating"});
  struct stat st;
  ASSERT_EQ(::stat(dir.file("morvask.db.migrating").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(LegacyAdoption, MovesLegacyStoreWithCompanions) {
  TempDir dir;
  writeFile(dir.file("zimbet.db"), "L");
  writeFile(dir.file("zimbet.db-wal"), "W");
  ASSERT_TRUE(migrateLegacyDatabase(Context::Background(), dir.file("morvask.db")));
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"morvask.db", "morvask.db-wal", "morvask.db.migrating"}));
  EXPECT_EQ(readFile(dir.file("morvask.db")), "L");
  EXPECT_EQ(readFile(dir.file("morvask.db-wal")), "W");
}

// Both ".orphan" and ".orphan-1" are taken for the log, so it goes to ".orphan-2", while the
// "-shm" file gets the plain ".orphan". The earlier orphans keep their names, and the legacy main
// file stays where it is.
TEST(LegacyAdoption, ExistingStoreQuarantinesCompanionsAndLogs) {
  TempDir dir;
  writeFile(dir.file("morvask.db"), "P");
  writeFile(dir.file("zimbet.db"), "L");
  writeFile(dir.file("zimbet.db-shm"), "S");
  writeFile(dir.file("zimbet.db-wal"), "W2");
  writeFile(dir.file("zimbet.db-wal.orphan"), "W0");
  writeFile(dir.file("zimbet.db-wal.orphan-1"), "W1");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(migrateLegacyDatabase(Context::Background(), dir.file("morvask.db")));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(names(dir.path()),
            (std::vector<std::string>{"morvask.db", "morvask.db.migrating", "zimbet.db", "zimbet.db-shm.orphan",
                                      "zimbet.db-wal.orphan", "zimbet.db-wal.orphan-1", "zimbet.db-wal.orphan-2"}));
  EXPECT_EQ(readFile(dir.file("zimbet.db-wal.orphan-2")), "W2");
  EXPECT_EQ(readFile(dir.file("zimbet.db-shm.orphan")), "S");
  EXPECT_NE(log.find("tarvo: quarantined legacy sidecar " + dir.file("zimbet.db-wal.orphan-2") + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("tarvo: quarantined legacy sidecar " + dir.file("zimbet.db-shm.orphan") + "\n"),
            std::string::npos)
      << log;
  // The log line begins with the local date and time.
  EXPECT_EQ(log.find(" tarvo: "), 19u) << log;
}

TEST(LegacyAdoption, FailedMainMoveUndoesCompanionMoves) {
  TempDir dir;
  writeFile(dir.file("zimbet.db"), "L");
  writeFile(dir.file("zimbet.db-wal"), "W");
  writeFile(dir.file("zimbet.db-journal"), "J");
  legacyRename = [](const char* from, const char* to) {
    // Matches the main file alone, as the companions end in their suffixes. By then "-wal" and
    // "-journal" have moved, and the undo's renames start from "morvask.db-..." names, so they
    // reach the real rename.
    if (std::string_view(from).ends_with("/zimbet.db")) {
      errno = EIO;
      return -1;
    }
    return ::rename(from, to);
  };
  auto st = migrateLegacyDatabase(Context::Background(), dir.file("morvask.db"));
  // Put back before the first assertion, since a failing ASSERT returns at once and would leave
  // the failing rename to later tests.
  legacyRename = ::rename;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("migrate legacy database: rename ", 0), 0u) << st.error().message();
  EXPECT_EQ(names(dir.path()),
            (std::vector<std::string>{"morvask.db.migrating", "zimbet.db", "zimbet.db-journal", "zimbet.db-wal"}));
}

TEST(LegacyAdoption, OrphanNameSearchIsBounded) {
  TempDir dir;
  writeFile(dir.file("file"), "x");
  // Every candidate below a regular file fails with "not a directory",
  // which counts as taken.
  auto p = uniqueOrphanPath(dir.file("file/zimbet.db-wal.orphan"));
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("no free name for"), std::string::npos) << p.error().message();
}

TEST(MigrationLock, SecondOpenerInTheSameProcessWaits) {
  TempDir dir;
  const std::string path = dir.file("morvask.db");
  auto release = acquireMigrationLock(Context::Background(), path);
  ASSERT_OK(release);

  std::atomic<bool> done{false};
  Status result;
  std::vector<std::string> said;
  {
    // Declared before the thread, so that it outlives it and catches all it logs.
    testing::StderrWatch err;
    std::jthread other([&] {
      result = migrateLegacyDatabase(Context::Background(), path);
      done = true;
    });
    // A wait past a second says so, and goes on until the lock is free.
    EXPECT_TRUE(err.waitFor(kMigrationWaitLine));
    // An EXPECT, not an ASSERT: an early return would join the thread while the lock is still
    // held, and it would wait for ever.
    EXPECT_FALSE(done.load());
    (*release)();
    other.join();
    said = err.messages();
  }
  // The join makes the plain result, written by the other thread, readable here.
  EXPECT_TRUE(done.load());
  EXPECT_OK(result);
  // Exactly one message, though the lock is tried about every 50 ms.
  EXPECT_EQ(said, std::vector<std::string>{kMigrationWaitLine});
}

TEST(MigrationLock, CancelledWhileWaiting) {
  TempDir dir;
  const std::string path = dir.file("morvask.db");
  auto release = acquireMigrationLock(Context::Background(), path);
  ASSERT_TRUE(release);
  // Room for about three tries, at 0, 50 and 100 ms, before the deadline ends the wait.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(120));
  auto second = acquireMigrationLock(ctx, path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(Is(second.error(), ErrDeadlineExceeded()));
  (*release)();
  // The lock can be taken again after its release, so the timed-out wait left no hold on it.
  auto third = acquireMigrationLock(Context::Background(), path);
  ASSERT_TRUE(third);
  (*third)();
}

TEST(LegacyAdoption, OpenContextAdoptsALegacyStore) {
  TempDir dir;
  {
    // Under the legacy name the open adopts nothing and makes an ordinary store. The block's end
    // lets go of that handle before the move.
    auto db = OpenContext(Context::Background(), dir.file("zimbet.db"));
    ASSERT_OK(db);
    testing::putItem(*db, testing::makeItem(4, "g", "Stara baza"));
  }
  auto db = OpenContext(Context::Background(), dir.file("morvask.db"));
  ASSERT_OK(db);
  EXPECT_FALSE(fs::exists(dir.file("zimbet.db")));
  // The one item tells the adopted store from a new, empty one.
  auto n = CountItems(Context::Background(), *db);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
}

}  // namespace
}  // namespace tarvo::database
