/*
 * Runs the filter store's operations on a real folder below a temporary root and checks both what
 * a load gives and which files remain. Filter files are planted with put or written by Save, then
 * judged by loaded, which goes through Load, or by entries, which only lists names. Since loaded
 * takes the store lock and can finish a pending key change, tests that hold the lock or plant a
 * journal look at the folder directly instead. The later tests cover the lock itself: its path,
 * waiting, deadlines and refusal of a foreign lock file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "base/context.hpp"
#include "filterstore/store_testing.hpp"
#include "testing/status_testing.hpp"
#include "yamlutil/yaml.hpp"

namespace tarvo::filterstore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FilterStoreTest;
using testing::filterYAML;
using testing::group;
using testing::kFilterHeader;

using FilterStore = FilterStoreTest;

TEST_F(FilterStore, MissingFolderLoadsEmptyAndCreatesNothing) {
  auto r = LoadContext(Context::Background(), dir_);
  ASSERT_OK(r);
  EXPECT_TRUE(r->Groups.empty());
  auto has = HasFilters(dir_);
  ASSERT_TRUE(has);
  EXPECT_FALSE(*has);
  EXPECT_FALSE(fs::exists(dir_));
  // Not even the lock file may appear, so a load has to notice the missing folder before it opens
  // the store lock.
  EXPECT_FALSE(fs::exists(storeLockPath(dir_)));
}

TEST_F(FilterStore, WritingOperationsCreateTheFolderOwnerOnly) {
  // Deleting an unknown key, renaming one that was never stored and importing an empty list all
  // have to succeed, and each still creates the folder.
  const std::vector<std::function<Status(const std::string&)>> ops = {
      [](const std::string& d) { return Save(d, group("k")); },
      [](const std::string& d) { return Delete(d, "k"); },
      [](const std::string& d) { return Rename(d, "old", group("k")); },
      [](const std::string& d) -> Status {
        auto r = EnsureContext(Context::Background(), d, {});
        if (!r) return Fail(r.error());
        return {};
      },
  };
  for (std::size_t i = 0; i < ops.size(); ++i) {
    // The parent "f0", "f1" and so on is missing too, so more than one level has to be created.
    // Each folder has a lock file of its own, which the loop unlinks because TearDown removes only
    // that of dir_.
    const std::string d = (root_ / ("f" + std::to_string(i)) / "filters").string();
    ASSERT_TRUE(ops[i](d)) << i;
    struct stat st;
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << i;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << i;
    ::unlink(storeLockPath(d).c_str());
  }
}

TEST_F(FilterStore, FolderThatIsAFile) {
  std::ofstream(dir_) << "not a folder";
  auto r = Load(dir_);
  ASSERT_FALSE(r);
  // A load creates nothing when the path is missing, yet when a file stands there it reports the
  // same folder step as a save.
  EXPECT_EQ(r.error().message(), "create filters directory: mkdir " + dir_ + ": not a directory");
  auto s = Save(dir_, group("k"));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("create filters directory: ")) << s.error().message();
}

TEST_F(FilterStore, WhichEntriesAreFilterFilesAndTheirKeys) {
  const fs::path outside = root_ / "outside.yaml";
  std::ofstream(outside) << filterYAML("linked");
  // A "key" in the file wins over its name. Without one, the key comes from the name: the
  // extension goes in any letter case, but ".filter" only in lower case, so "news.FILTER.yaml"
  // gives "news-filter". The rest is normalised, as "News Today" to "news-today".
  struct Case {
    std::string name;
    std::string content;  // empty: made by `make`
    std::vector<std::string> want;
  } cases[] = {
      {"news.yaml", filterYAML(""), {"news=L"}},
      {"news.filter.yml", filterYAML(""), {"news=L"}},
      {"News Today.YAML", filterYAML(""), {"news-today=L"}},
      {"news.FILTER.yaml", filterYAML(""), {"news-filter=L"}},
      {"K.YML", filterYAML(""), {"k=L"}},
      {"named.yaml", filterYAML("Other Key"), {"other-key=L"}},
      {".hidden.yaml", filterYAML("hidden"), {}},
      {"notes.txt", filterYAML("txt"), {}},
      {"yaml", filterYAML("bare"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh folder, the files of earlier cases would show up in the list of this one.
    fs::remove_all(dir_);
    put(c.name, c.content);
    EXPECT_EQ(loaded(), c.want);
  }

  // A folder or a link named like a filter file is never read.
  fs::remove_all(dir_);
  fs::create_directories(fs::path(dir_) / "dir.yaml");
  fs::create_symlink(outside, path("link.yaml"));
  // The link's target is a valid filter with the key "linked", so an empty result shows that the
  // link was passed over, not that its content was rejected.
  EXPECT_EQ(loaded(), std::vector<std::string>{});
}

TEST_F(FilterStore, SavedFileLayoutAndPermissionBits) {
  // The first header line has 16 bytes and the second 80, newlines included.
  EXPECT_EQ(kFilterHeader.size(), 96u);
  rules::Group g = group(" Sport ", "  Sport  ", "tenis");
  g.Include = {"legacy"};  // ignored: the group has rules
  ASSERT_TRUE(Save(dir_, g));
  EXPECT_EQ(entries(), std::vector<std::string>{"sport.yaml"});
  // The comparison is byte for byte, so it also pins the trimmed label, the indentation and the
  // absence of "legacy".
  EXPECT_EQ(read("sport.yaml"), kFilterHeader +
                                    "key: sport\n"
                                    "label: Sport\n"
                                    "rules:\n"
                                    "    - include:\n"
                                    "          - tenis\n");
  EXPECT_EQ(mode("sport.yaml"), 0600u);
  EXPECT_EQ(g.Key, " Sport ");  // the caller's copy is untouched

  ::chmod(path("sport.yaml").c_str(), 0644);
  ASSERT_TRUE(Save(dir_, group("sport", "Sport 2")));
  // Only a new file gets 0600. Saving over an existing one keeps the bits it has, here those set
  // by the chmod above.
  EXPECT_EQ(mode("sport.yaml"), 0644u);
  EXPECT_EQ(loaded(), std::vector<std::string>{"sport=Sport 2"});
}

TEST_F(FilterStore, SaveRefusesAnInvalidGroup) {
  rules::Group g;
  g.Label = "!!!";
  auto st = Save(dir_, g);
  ASSERT_FALSE(st);
  // Neither the empty key nor the label "!!!" yields a usable key.
  EXPECT_EQ(st.error().message(), "validate filter: group 1: group key is required");
  rules::Group noRules;
  noRules.Key = "k";
  st = Save(dir_, noRules);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "validate filter: group 1: group \"k\" has no rules");
  // Validation comes before any filter file is written. The list is also empty when the folder
  // does not exist, so this does not tell whether it was created.
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

// The longest key is the one whose file a later key change can still hide
// as its backup: one byte more saves, but can no longer be renamed.
TEST_F(FilterStore, TheLongestKeyCanBeSavedAndRenamed) {
  const long nameMax = ::pathconf(fs::path(dir_).parent_path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 0);
  const std::size_t limit = MaxKeyBytes(dir_);  // the folder does not exist yet: its parent's limit
  // With a name limit of 255 this is 255 - 14 - 5 = 236: the backup name ".tarvo-backup-" + key +
  // ".yaml" then fills the limit exactly.
  EXPECT_EQ(limit, static_cast<std::size_t>(nameMax) - std::string(".tarvo-backup-").size() - 5);
  ASSERT_TRUE(Save(dir_, group("x")));
  EXPECT_EQ(MaxKeyBytes(dir_), limit);

  const std::string longest(limit, 'a');
  ASSERT_TRUE(Save(dir_, group(longest, "Longest")));
  ASSERT_TRUE(Rename(dir_, longest, group("short", "Longest")));
  // The way back matters as well: the first rename has the longest key as its source, this one as
  // its target.
  ASSERT_TRUE(Rename(dir_, "short", group(longest, "Longest")));
  EXPECT_EQ(loaded(), (std::vector<std::string>{longest + "=Longest", "x=x"}));

  const std::string over(limit + 1, 'b');
  // With a limit of 255 the key has 237 bytes. Its file name has 242 and fits, but the backup name
  // would have 256, so only the rename fails.
  ASSERT_TRUE(Save(dir_, group(over, "Over")));
  auto st = Rename(dir_, over, group("other", "Over"));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("too long"), std::string::npos) << st.error().message();
}

TEST_F(FilterStore, TwoFilesOfOneKey) {
  put("a.yaml", filterYAML("k", "First"));
  put("b.yaml", filterYAML("k", "Second"));
  EXPECT_EQ(loaded(), std::vector<std::string>{"k=First"});
  ASSERT_TRUE(Save(dir_, group("k", "Saved")));
  // The first file in name order supplies the loaded filter and is also the one a save writes
  // into; "b.yaml" is removed and no "k.yaml" appears.
  EXPECT_EQ(entries(), std::vector<std::string>{"a.yaml"});
  EXPECT_EQ(loaded(), std::vector<std::string>{"k=Saved"});
}

TEST_F(FilterStore, BrokenFilesAreReusedOrRemoved) {
  // An empty file and one without rules are passed over; a save of their
  // name key writes into them.
  put("empty.yaml", "");
  put("norules.yaml", "label: Nothing\n");
  EXPECT_EQ(loaded(), std::vector<std::string>{});
  ASSERT_TRUE(Save(dir_, group("empty")));
  ASSERT_TRUE(Save(dir_, group("norules")));
  EXPECT_EQ(entries(), (std::vector<std::string>{"empty.yaml", "norules.yaml"}));
  EXPECT_EQ(loaded(), (std::vector<std::string>{"empty=empty", "norules=norules"}));
}

// A file that does not decode can be assigned a key only by its name, so "k.yaml" counts as "k"
// and is tolerated because "other.yaml" carries that key.
TEST_F(FilterStore, UndecodableFileToleratedOnlyWhileItsKeyIsCarried) {
  put("k.yaml", "key: [unclosed\n");
  put("other.yaml", filterYAML("k", "Other"));
  EXPECT_EQ(loaded(), std::vector<std::string>{"k=Other"});
  ASSERT_TRUE(Save(dir_, group("k", "Saved")));
  // The save prefers the file that decodes and removes the broken one, although the broken one has
  // the key's own name.
  EXPECT_EQ(entries(), std::vector<std::string>{"other.yaml"});
  EXPECT_EQ(loaded(), std::vector<std::string>{"k=Saved"});

  // The name gives the key "k-2", not a second file of "k", so the stored "k" does not excuse it
  // and the whole load fails.
  put("k-2.yaml", "colour: red\n");  // unknown key: does not decode strictly
  auto r = Load(dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "parse filter k-2.yaml: yaml: unmarshal errors:\n  line 1: field colour not found in type rules::Group");
}

TEST_F(FilterStore, AFilterKeepsAFileOfAnotherName) {
  put("old.yaml", filterYAML("k", "Old"));
  ASSERT_TRUE(Save(dir_, group("k", "New")));
  // The second save has to find "old.yaml" again by the key inside it; a search by name alone
  // would add a "k.yaml".
  ASSERT_TRUE(Save(dir_, group("k", "Newer")));
  EXPECT_EQ(entries(), std::vector<std::string>{"old.yaml"});
  EXPECT_EQ(loaded(), std::vector<std::string>{"k=Newer"});
}

TEST_F(FilterStore, NewFileNamesAvoidEveryTakenName) {
  fs::create_directories(fs::path(dir_) / "k.yaml");  // a folder takes the name
  const fs::path outside = root_ / "target";
  std::ofstream(outside) << "untouched";
  fs::create_symlink(outside, path("k-2.yaml"));  // so does a link, never followed
  put("k-3.yaml", filterYAML("unrelated"));
  // The folder takes "k.yaml", the link "k-2.yaml" and another filter "k-3.yaml", so the first
  // free name is "k-4.yaml".
  ASSERT_TRUE(Save(dir_, group("k")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("k-4.yaml"))));
  EXPECT_TRUE(fs::is_symlink(path("k-2.yaml")));
  std::ifstream in(outside);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "untouched");
  // "k-3.yaml" sorts before "k-4.yaml", so "unrelated" comes first although its key is the greater
  // one.
  EXPECT_EQ(loaded(), (std::vector<std::string>{"unrelated=L", "k=k"}));  // in file-name order

  // Deleting leaves the link and the folder alone.
  ASSERT_TRUE(Delete(dir_, "K"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"k-2.yaml", "k-3.yaml", "k.yaml"}));
}

TEST_F(FilterStore, DeleteRemovesEveryFileOfTheKey) {
  put("a.yaml", filterYAML("k"));
  put("b.yaml", filterYAML("k"));
  put("k.yaml", "rules: oops\n");  // broken, named after the key
  put("keep.yaml", filterYAML("keep"));
  // The key is normalised before the search, so " K " finds the files of "k".
  ASSERT_TRUE(Delete(dir_, " K "));
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.yaml"});
  ASSERT_TRUE(Delete(dir_, "nothing-here"));
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.yaml"});
}

TEST_F(FilterStore, SaveAndDeleteLeaveAPendingJournalAlone) {
  put(".tarvo-rename-journal", "commit\nold\nnew\n");
  put(".tarvo-backup-old.yaml", filterYAML("old"));
  ASSERT_TRUE(Save(dir_, group("other")));
  ASSERT_TRUE(Delete(dir_, "other"));
  // Reading the result with loaded would defeat the test, since a load settles the pending change
  // and so touches these two files.
  EXPECT_EQ(entries(), (std::vector<std::string>{".tarvo-backup-old.yaml", ".tarvo-rename-journal"}));
}

TEST_F(FilterStore, LegacyImport) {
  put("stored.yaml", filterYAML("stored", "Stored"));
  const std::string before = read("stored.yaml");
  struct stat st0;
  ::stat(path("stored.yaml").c_str(), &st0);
  // "Stored" normalises to the key "stored", which already has a file, so its legacy label must
  // not replace the stored one.
  auto r = EnsureContext(Context::Background(), dir_,
                         {group("Stored", "Legacy"), group("dup", "First"), group("dup", "Second"), group("fresh")});
  ASSERT_OK(r);
  std::vector<std::string> keys;
  for (const auto& g : r->Groups) keys.push_back(g.Key + "=" + g.Label);
  EXPECT_EQ(keys, (std::vector<std::string>{"dup=First", "fresh=fresh", "stored=Stored"}));
  EXPECT_EQ(read("stored.yaml"), before);
  struct stat st1;
  ::stat(path("stored.yaml").c_str(), &st1);
  // Equal bytes would not reveal a file replaced by an identical copy; a changed inode number
  // does.
  EXPECT_EQ(st0.st_ino, st1.st_ino) << "a stored filter was rewritten";

  // An invalid legacy group ends the import; those before it stay saved.
  rules::Group bad;
  bad.Key = "bad";
  auto failed = EnsureContext(Context::Background(), dir_, {group("before"), bad, group("after")});
  ASSERT_FALSE(failed);
  // The bad group is second in the list but is reported as group 1, because the import validates
  // each group by itself.
  EXPECT_EQ(failed.error().message(), "group 1: group \"bad\" has no rules");
  EXPECT_TRUE(exists("before.yaml"));
  EXPECT_FALSE(exists("after.yaml"));
}

TEST_F(FilterStore, EndedContextStopsLoadSaveAndImport) {
  put("k.yaml", filterYAML("k"));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // Nobody holds the lock here, so an ended context has to stop the operation even when there is
  // nothing to wait for.
  auto r = LoadContext(ctx, dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");
  auto s = SaveContext(ctx, dir_, group("new"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "context canceled");
  EXPECT_FALSE(exists("new.yaml"));
  auto e = EnsureContext(ctx, dir_, {group("legacy")});
  ASSERT_FALSE(e);
  EXPECT_FALSE(exists("legacy.yaml"));
}

TEST_F(FilterStore, LockPathNamesTheAbsoluteFolder) {
  const std::string p = storeLockPath(dir_);
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp && *tmp ? tmp : "/tmp";
  // The temporary folder's path is escaped so that a dot in it matches only a dot. The 16 digits
  // are the first 8 bytes of the SHA-256 of the absolute folder path, two digits per byte.
  EXPECT_TRUE(std::regex_match(p, std::regex(std::regex_replace(base, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                             "/tarvo-filter-[0-9a-f]{16}\\.lock")))
      << p;
  const std::string cwd = fs::current_path();
  // Relative paths resolve against the working directory, which belongs to the whole process and
  // is therefore put back below.
  fs::current_path(root_);
  EXPECT_EQ(storeLockPath("filters"), p);
  // There is no "x" under root_, so the path has to be cleaned as text, not resolved on disk.
  EXPECT_EQ(storeLockPath("./x/../filters/"), p);
  fs::current_path(cwd);
  EXPECT_NE(storeLockPath(dir_ + "2"), p);
}

TEST_F(FilterStore, LockExcludesOperationsOfOneProcess) {
  fs::create_directories(dir_);
  auto held = acquireStoreLock(Context::Background(), dir_);
  ASSERT_OK(held);
  struct stat st;
  ASSERT_EQ(::stat(storeLockPath(dir_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A load with a deadline gives up soon after it.  The clock is read before
  // the deadline is set, so the time taken can never be less than the timeout.
  const auto start = std::chrono::steady_clock::now();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  auto r = LoadContext(ctx, dir_);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 1s);

  // Delete waits until the lock is free.
  put("k.yaml", filterYAML("k"));
  std::atomic<bool> done{false};
  std::jthread deleter([&] {
    EXPECT_TRUE(Delete(dir_, "k"));
    done = true;
  });
  // This gives the thread time to reach the lock. Should it start late, the two checks below still
  // hold, so a slow machine cannot make them fail.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(exists("k.yaml"));
  { auto release = std::move(*held); }
  // The block above moves the lock into a local that ends at once, which frees it. Delete takes no
  // context, so with the lock still held this join would never return.
  deleter.join();
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(exists("k.yaml"));
}

TEST_F(FilterStore, RenameAndDeleteGiveUpAtTheirDeadlineChangingNothing) {
  put("k.yaml", filterYAML("k"));
  auto held = acquireStoreLock(Context::Background(), dir_);
  ASSERT_TRUE(held) << held.error().message();
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
    auto st = DeleteContext(ctx, dir_, "k");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "context deadline exceeded");
  }
  {
    // A new context is needed: the first one has run out, and with it the rename would fail
    // without having waited.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
    auto st = RenameContext(ctx, dir_, "k", group("m"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "context deadline exceeded");
  }
  EXPECT_TRUE(exists("k.yaml"));
  EXPECT_FALSE(exists("m.yaml"));
  { auto release = std::move(*held); }
  auto [ctx, cancel] = WithTimeout(Context::Background(), 5s);
  // The same calls succeed once the lock is free, so the failures above came from the lock alone.
  ASSERT_TRUE(RenameContext(ctx, dir_, "k", group("m")));
  EXPECT_TRUE(exists("m.yaml"));
  ASSERT_TRUE(DeleteContext(ctx, dir_, "m"));
  EXPECT_FALSE(exists("m.yaml"));
}

TEST_F(FilterStore, LockFileMustBeOursAndNoLink) {
  fs::create_directories(dir_);
  const std::string lock = storeLockPath(dir_);
  ::unlink(lock.c_str());
  const fs::path elsewhere = root_ / "elsewhere";
  // The link's target does not exist, so an open that followed it would create the file, which the
  // check on elsewhere would reveal.
  fs::create_symlink(elsewhere, lock);
  auto r = Load(dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "refuse filter store lock " + lock + ": it is a symbolic link");
  EXPECT_FALSE(fs::exists(elsewhere)) << "the link was followed";
  ::unlink(lock.c_str());

  if (::geteuid() != 0) GTEST_SKIP() << "giving the lock file to another user needs root";
  { std::ofstream(lock) << ""; }
  // The owner is compared with the effective user, which is 0 at this point, so a regular file of
  // user 65534 has to be refused.
  ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
  r = Load(dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "refuse filter store lock " + lock + ": not a regular file owned by the current user");
  ::unlink(lock.c_str());
}

}  // namespace
}  // namespace tarvo::filterstore
