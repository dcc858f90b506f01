/*
 * These tests change filter keys in a temporary folder and compare both the folder's entries and
 * the filters a load returns. Interrupted changes come about in two ways: a forked child ends
 * itself from the crash hook, or the test writes the journal and backups by hand. Loading is what
 * triggers the recovery, so the entries are mostly checked after it. A folder with content placed
 * at a backup's name makes hiding fail, because the store can remove only files, links and empty
 * folders.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "filterstore/store_testing.hpp"

namespace tarvo::filterstore {
namespace {

namespace fs = std::filesystem;
using testing::filterYAML;
using testing::group;

using FilterRename = testing::FilterStoreTest;

const std::string kBroken = "rules: oops\n";  // decodes, never validates

TEST_F(FilterRename, MovesTheFilterAndKeepsPermissionBits) {
  // Both modes differ from the 0600 of a fresh save, so a match shows that the bits were carried
  // over.
  for (mode_t bits : {0640u, 0400u}) {
    fs::remove_all(dir_);
    put("x.yaml", filterYAML("k", "Old"));  // kept under an unrelated name
    ::chmod(path("x.yaml").c_str(), bits);
    // The old key is slugified, so "K" finds the file whose key is "k" although its name is
    // x.yaml.
    ASSERT_TRUE(Rename(dir_, "K", group("news", "New")));
    EXPECT_EQ(entries(), std::vector<std::string>{"news.yaml"});
    EXPECT_EQ(mode("news.yaml"), bits);
    EXPECT_EQ(read("news.yaml"),
              testing::kFilterHeader + "key: news\nlabel: New\nrules:\n    - include:\n          - x\n");
    EXPECT_EQ(loaded(), std::vector<std::string>{"news=New"});
  }
}

TEST_F(FilterRename, PlainSaveWhenNothingMoves) {
  std::vector<std::string> points;
  // Collects every crash point reached. The list must stay empty, as none of these renames gets as
  // far as writing a journal.
  renameCrashHookForTesting() = [&](std::string_view p) { points.emplace_back(p); };
  put("k.yaml", filterYAML("k", "Old"));
  put(".gorvi-rename-journal", "prepare\nk\nq\n");  // untouched without a key change
  ASSERT_TRUE(Rename(dir_, "", group("k", "Empty old key")));
  ASSERT_TRUE(Rename(dir_, " K ", group("k", "Same slug")));
  EXPECT_EQ(entries(), (std::vector<std::string>{".gorvi-rename-journal", "k.yaml"}));
  // An old key without files: migration and recovery run, then a plain save.
  ASSERT_TRUE(Rename(dir_, "ghost", group("g", "Old key has no file")));
  EXPECT_EQ(points, std::vector<std::string>{});
  // The older journal was moved and undone: no file carries "q" and there are no backups, so only
  // the journal itself disappears.
  EXPECT_EQ(entries(), (std::vector<std::string>{"g.yaml", "k.yaml"}));
  EXPECT_EQ(loaded(), (std::vector<std::string>{"g=Old key has no file", "k=Same slug"}));

  // Validation comes before any change to the folder.
  auto st = Rename(dir_, "k", rules::Group{});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "validate filter: group 1: group key is required");
}

// A rename of "k" (kept in a.yaml, plus a broken k.yaml named after it) to
// "n", stopped at each point; the next load must leave one consistent filter.
TEST_F(FilterRename, RecoveryAfterACrashAtEveryPoint) {
  struct Case {
    // An empty name matches no point, so the child runs the rename to its end.
    const char* point;
    bool hidingFails;  // the backup name of k.yaml is blocked, forcing a rollback
    std::vector<std::string> filters;
    std::vector<std::string> files;
  } cases[] = {
      {"prepared", false, {"k=Old"}, {"a.yaml", "k.yaml"}},
      {"saved", false, {"k=Old"}, {"a.yaml", "k.yaml"}},
      {"committed", false, {"n=New"}, {"n.yaml"}},
      {"hid-one", false, {"n=New"}, {"n.yaml"}},
      {"hidden", false, {"n=New"}, {"n.yaml"}},
      {"rolling-back", true, {"k=Old"}, {".tarvo-backup-k.yaml", "a.yaml", "k.yaml"}},
      {"", false, {"n=New"}, {"n.yaml"}},  // no crash
  };
  const std::string oldA = filterYAML("k", "Old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    fs::remove_all(dir_);
    put("a.yaml", oldA);
    put("k.yaml", kBroken);
    if (c.hidingFails) {
      // The folder holds "busy" and cannot be removed. k.yaml is second in the list after the
      // valid a.yaml, so one file is already hidden when the rollback starts.
      fs::create_directories(fs::path(dir_) / ".tarvo-backup-k.yaml" / "busy");
    }
    // The rename runs in a child because _exit skips destructors and cleanup, which leaves the
    // folder as a crash would.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string point = c.point;
      renameCrashHookForTesting() = [point](std::string_view p) {
        if (p == point) ::_exit(0);
      };
      // Returning at all means the hook did not fire. That is right only for the empty point with
      // the expected outcome; otherwise code 3 fails the parent's check.
      auto st = Rename(dir_, "k", group("n", "New"));
      ::_exit(point.empty() && (st.has_value() != c.hidingFails) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the rename did not reach its point";

    // This load runs the recovery in the parent, on what the child left behind.
    EXPECT_EQ(loaded(), c.filters);
    std::vector<std::string> files = c.files;
    if (c.hidingFails) {
      // The blocking folder survives because restoring and removing backups both skip folders.
      EXPECT_TRUE(fs::is_directory(path(".tarvo-backup-k.yaml")));
    }
    EXPECT_EQ(entries(), files);
    // After an undo the broken file must be back as well, byte for byte.
    if (c.filters.front() == "k=Old") {
      EXPECT_EQ(read("a.yaml"), oldA);
      EXPECT_EQ(read("k.yaml"), kBroken);
    }
    // Running the recovery again changes nothing.
    EXPECT_EQ(loaded(), c.filters);
    EXPECT_EQ(entries(), files);
  }
}

// Both filters exist in each case, so the ones left after the load show how the journal was read:
// k alone means undone, n alone means finished, both means nothing was removed.
TEST_F(FilterRename, JournalForms) {
  struct Case {
    const char* journal;
    std::vector<std::string> filters;  // empty: the load fails
  } cases[] = {
      {"commit\nk\nn\n", {"n=New"}},
      {"k\nn\n", {"n=New"}},                       // two keys read as a commit
      {"x\nk\nn\n", {"k=Old", "n=New"}},           // no state word: a commit of x to k
      {"prepare\r\nk\r\nn\r\n", {"k=Old"}},        // carriage returns are trimmed
      {"rollback\nk\nn\n", {"k=Old"}},
      {"\n  prepare\n k \n n \n\n", {"k=Old"}},
      {"commit\nk\nmissing\n", {"k=Old", "n=New"}},  // no new file: the old ones stay
      {"k\n", {}},
      {"", {}},
      {"prepare\n \nn\n", {}},
      {"k\n\t\nn\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journal);
    fs::remove_all(dir_);
    put("a.yaml", filterYAML("k", "Old"));
    put("n.yaml", filterYAML("n", "New"));
    put(".tarvo-rename-journal", c.journal);
    if (c.filters.empty()) {
      // Loads twice to show that a refused journal is not removed by the first failure.
      for (int i = 0; i < 2; ++i) {
        auto r = Load(dir_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "invalid filter rename journal");
      }
      // A key change runs the recovery before its own work, so it stops at the same journal and
      // leaves it unchanged.
      auto st = Rename(dir_, "k", group("z"));
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), "invalid filter rename journal");
      EXPECT_EQ(read(".tarvo-rename-journal"), c.journal);
      EXPECT_TRUE(Save(dir_, group("saved")));  // a save never runs the recovery
      continue;
    }
    EXPECT_EQ(loaded(), c.filters);
    EXPECT_FALSE(exists(".tarvo-rename-journal"));
  }
}

// Without a journal the backups are leftovers: old.yaml is not brought back, and the bare prefix
// goes too.
TEST_F(FilterRename, BackupsWithoutAJournalAreRemoved) {
  put("k.yaml", filterYAML("k"));
  put(".tarvo-backup-old.yaml", filterYAML("old"));
  put(".tarvo-backup-", "bare prefix");
  fs::create_directories(fs::path(dir_) / ".tarvo-backup-dir");  // folders are left alone
  EXPECT_EQ(loaded(), std::vector<std::string>{"k=L"});
  EXPECT_EQ(entries(), (std::vector<std::string>{".tarvo-backup-dir", "k.yaml"}));
}

TEST_F(FilterRename, RestoreMovesBackupsBackUnlessTheNameIsTaken) {
  put("a.yaml", filterYAML("a", "Current"));
  put(".tarvo-backup-a.yaml", filterYAML("a", "Backup"));
  put(".tarvo-backup-b.yaml", filterYAML("b", "Backup"));
  put(".tarvo-backup-", "bare prefix");
  put("n.yaml", filterYAML("n"));
  // The undo deletes n.yaml, brings b.yaml back, and drops the backup of a.yaml because that name
  // is in use.
  put(".tarvo-rename-journal", "prepare\nb\nn\n");
  EXPECT_EQ(loaded(), (std::vector<std::string>{"a=Current", "b=Backup"}));
  // The bare prefix is still there since a restore skips it, having no name to move it to.
  EXPECT_EQ(entries(), (std::vector<std::string>{".tarvo-backup-", "a.yaml", "b.yaml"}));
}

TEST_F(FilterRename, LegacyArtifactsMoveAtTheNextKeyChange) {
  put("n.yaml", filterYAML("n", "Half done"));
  put("z.yaml", filterYAML("z", "Z"));
  // Describes an unfinished change from k to n: n.yaml is the new file and a.yaml the hidden old
  // one.
  put(".gorvi-rename-journal", "prepare\nk\nn\n");
  put(".gorvi-backup-a.yaml", filterYAML("k", "Old"));
  // A load leaves them alone.
  EXPECT_EQ(loaded(), (std::vector<std::string>{"n=Half done", "z=Z"}));
  EXPECT_EQ(entries(), (std::vector<std::string>{".gorvi-backup-a.yaml", ".gorvi-rename-journal", "n.yaml", "z.yaml"}));

  // The current backup name is taken: that legacy backup stays.
  put(".gorvi-backup-b.yaml", "legacy");
  // The migrated journal says "prepare", so this current backup is restored in the same undo and
  // turns up as b.yaml.
  put(".tarvo-backup-b.yaml", filterYAML("b", "Current backup"));
  ASSERT_TRUE(Rename(dir_, "z", group("y", "Y")));
  // The legacy rename was undone (n removed, a.yaml back) before this one ran.
  EXPECT_EQ(loaded(), (std::vector<std::string>{"k=Old", "b=Current backup", "y=Y"}));
  // Only the blocked older backup is left hidden. The filters above are listed by file name (a, b,
  // y), not by key.
  EXPECT_EQ(entries(), (std::vector<std::string>{".gorvi-backup-b.yaml", "a.yaml", "b.yaml", "y.yaml"}));
}

TEST_F(FilterRename, FailureWhileHidingRollsBack) {
  put("a.yaml", filterYAML("k", "Old"));
  put("k.yaml", kBroken);
  const std::string blocked = path(".tarvo-backup-k.yaml");
  fs::create_directories(fs::path(blocked) / "busy");
  auto st = Rename(dir_, "k", group("n", "New"));
  ASSERT_FALSE(st);
  // No "hide filter" prefix, as reserving the name failed and not the move, and no tail, as the
  // undo succeeded.
  EXPECT_EQ(st.error().message(), "remove stale filter backup: remove " + blocked + ": directory not empty");
  EXPECT_EQ(entries(), (std::vector<std::string>{".tarvo-backup-k.yaml", "a.yaml", "k.yaml"}));
  EXPECT_EQ(loaded(), std::vector<std::string>{"k=Old"});
}

TEST_F(FilterRename, FailedMoveIsReportedWithTheFileName) {
  put("a.yaml", filterYAML("k", "Old"));
  put("k.yaml", kBroken);
  // The second old file vanishes while the first is hidden.
  renameCrashHookForTesting() = [this](std::string_view p) {
    // "hid-one" fires after a.yaml is hidden and before k.yaml's turn. Its backup name can be
    // reserved, but the move finds no file.
    if (p == "hid-one") ::unlink(path("k.yaml").c_str());
  };
  auto st = Rename(dir_, "k", group("n", "New"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "hide filter k.yaml: rename " + path("k.yaml") + " " + path(".tarvo-backup-k.yaml") +
                                      ": no such file or directory");
  // a.yaml was moved back and n.yaml deleted; k.yaml is missing because the test itself removed
  // it.
  EXPECT_EQ(entries(), std::vector<std::string>{"a.yaml"});
  EXPECT_EQ(loaded(), std::vector<std::string>{"k=Old"});
}

TEST_F(FilterRename, FailedRollbackLeavesItsJournalForTheNextLoad) {
  put("a.yaml", filterYAML("k", "Old"));
  put("k.yaml", kBroken);
  const std::string blocked = path(".tarvo-backup-k.yaml");
  fs::create_directories(fs::path(blocked) / "busy");
  // a.yaml cannot come back: a folder took its name.
  renameCrashHookForTesting() = [this](std::string_view p) {
    // At this point the rollback journal is written but nothing is restored yet. A file cannot be
    // renamed over a folder, so moving a.yaml back fails.
    if (p == "rolling-back") fs::create_directories(fs::path(path("a.yaml")) / "busy");
  };
  auto st = Rename(dir_, "k", group("n", "New"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "remove stale filter backup: remove " + blocked +
                                      ": directory not empty; delete new: <nil>; restore old: restore " + path("a.yaml") +
                                      ": rename " + path(".tarvo-backup-a.yaml") + " " + path("a.yaml") +
                                      ": is a directory");
  // An incomplete undo keeps its journal, which now says "rollback", and a.yaml is still hidden.
  EXPECT_EQ(read(".tarvo-rename-journal"), "rollback\nk\nn\n");
  renameCrashHookForTesting() = nullptr;

  // With the name free again, the load reads that journal and completes the undo.
  fs::remove_all(path("a.yaml"));
  EXPECT_EQ(loaded(), std::vector<std::string>{"k=Old"});
  EXPECT_EQ(entries(), (std::vector<std::string>{".tarvo-backup-k.yaml", "a.yaml", "k.yaml"}));
}

TEST_F(FilterRename, CommitWithUnremovableOldFileKeepsTheJournal) {
  put("n.yaml", filterYAML("n", "New"));
  fs::create_directories(fs::path(dir_));
  put("a.yaml", filterYAML("k", "Old"));
  put(".tarvo-rename-journal", "commit\nk\nn\n");
  ::chmod(dir_.c_str(), 0500);  // nothing can be removed
  // Root is not bound by the folder's mode, so the failure cannot be produced; the mode is put
  // back before skipping.
  if (::geteuid() == 0) {
    ::chmod(dir_.c_str(), 0700);
    GTEST_SKIP() << "root removes files from a read-only folder";
  }
  auto r = Load(dir_);
  ::chmod(dir_.c_str(), 0700);
  ASSERT_FALSE(r);
  // Listing and reading still work with mode 0500, so the recovery gets as far as removing the
  // first old file.
  EXPECT_EQ(r.error().message(), "remove old filter a.yaml: remove " + path("a.yaml") + ": permission denied");
  EXPECT_TRUE(exists(".tarvo-rename-journal"));
  // Once the folder is writable again, the same journal carries the change to its end.
  EXPECT_EQ(loaded(), std::vector<std::string>{"n=New"});
}

}  // namespace
}  // namespace tarvo::filterstore
