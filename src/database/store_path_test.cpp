// The store's path as the kernel reads it: whatever its spelling, one file
// is opened, its legacy file adopted from beside it and its two locks
// shared by every handle.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "database/database.hpp"
#include "database/database_testing.hpp"
#include "database/internal.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::database {
namespace {

namespace fs = std::filesystem;
using testing::makeItem;
using testing::putItem;
using testing::TempDir;

Context bg() { return Context::Background(); }

int64_t items(DB& db) {
  auto n = CountItems(bg(), db);
  EXPECT_OK(n);
  return n ? *n : -1;
}

// A legacy store in folder whose last items are only in its log, as the
// earlier layout left a store it had open.
void makeLegacy(const fs::path& folder, const TempDir& scratch) {
  const fs::path made = scratch.file("legacy/zimbet.db");
  auto db = OpenContext(bg(), made.string());
  ASSERT_OK(db);
  for (int i = 0; i < 3; ++i) putItem(*db, makeItem(7, fmt::format("old{}", i), "Stara vest"));
  ASSERT_TRUE(fs::exists(made.string() + "-wal"));
  fs::copy_file(made, folder / "zimbet.db");
  fs::copy_file(made.string() + "-wal", folder / "zimbet.db-wal");
  ASSERT_OK(db->Close());
}

// The regular files under home outside `kept`, links not followed.
std::vector<std::string> filesOutside(const fs::path& home, const fs::path& kept) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    if (!fs::is_regular_file(e.symlink_status())) continue;
    if (e.path().parent_path() != kept) out.push_back(e.path().string());
  }
  return out;
}

struct CurrentFolder {
  explicit CurrentFolder(const fs::path& to) : was(fs::current_path()) { fs::current_path(to); }
  ~CurrentFolder() { fs::current_path(was); }
  fs::path was;
};

struct Spelling {
  const char* name;
  // Makes the links under home and returns the path to open, relative to
  // home/real when `relative`.
  std::function<std::string(const fs::path& home)> make;
  const char* file = "morvask.db";  // the name the kernel's path ends in
  bool existing = false;            // the store is there before
  bool relative = false;
};

const std::vector<Spelling>& spellings() {
  static const std::vector<Spelling> all = {
      {"a link to the file",
       [](const fs::path& h) {
         fs::create_directories(h / "L");
         fs::create_symlink(h / "real/data/morvask.db", h / "L/morvask.db");
         return (h / "L/morvask.db").string();
       },
       "morvask.db", true},
      {"a dangling link to the file",
       [](const fs::path& h) {
         fs::create_directories(h / "L");
         fs::create_symlink("../real/data/morvask.db", h / "L/morvask.db");
         return (h / "L/morvask.db").string();
       }},
      {"a link that renames the file",
       [](const fs::path& h) {
         fs::create_directories(h / "L");
         fs::create_symlink(h / "real/data/other.db", h / "L/morvask.db");
         return (h / "L/morvask.db").string();
       },
       "other.db"},
      {"a link to its folder",
       [](const fs::path& h) {
         fs::create_directory_symlink(h / "real/data", h / "F");
         return (h / "F/morvask.db").string();
       }},
      {"a relative path", [](const fs::path&) { return std::string("data/morvask.db"); }, "morvask.db", false, true},
      {".. after a folder link",
       [](const fs::path& h) {
         fs::create_directories(h / "real/data/sub");
         fs::create_directory_symlink(h / "real/data/sub", h / "real/x");
         return (h / "real/x/../morvask.db").string();
       }},
  };
  return all;
}

// Each spelling, with and without a legacy store beside the kernel's file:
// the store opened is the kernel's, a legacy store is adopted from beside
// it (or its log set aside there when the store exists) and nothing is
// made anywhere else; a handle by the spelling and one by the kernel's
// path share the maintenance and the ".migrating" lock.
TEST(StorePath, EverySpellingOpensTheKernelsStoreAndAdoptsBesideIt) {
  for (const Spelling& sp : spellings()) {
    for (bool legacy : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", sp.name, legacy ? ", with a legacy store" : ""));
      TempDir dir, scratch;
      const fs::path home = fs::canonical(dir.file(""));
      const fs::path data = home / "real/data";
      fs::create_directories(data);
      const std::string kernel = (data / sp.file).string();
      const bool adopts = std::string_view(sp.file) == "morvask.db";
      if (sp.existing) {
        auto made = OpenContext(bg(), kernel);
        ASSERT_OK(made);
        putItem(*made, makeItem(1, "new", "Nova vest"));
        ASSERT_OK(made->Close());
      }
      if (legacy) makeLegacy(data, scratch);
      const std::string path = sp.make(home);

      std::optional<CurrentFolder> cwd;
      if (sp.relative) cwd.emplace(home / "real");
      auto db = OpenContext(bg(), path);
      ASSERT_OK(db);
      EXPECT_EQ(FilePath(*db), kernel);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kernel)));
      const bool adopted = legacy && adopts && !sp.existing;
      EXPECT_EQ(items(*db), (sp.existing ? 1 : 0) + (adopted ? 3 : 0));
      EXPECT_EQ(fs::exists(data / "zimbet.db"), legacy && !adopted);
      EXPECT_EQ(fs::exists(data / "zimbet.db-wal.orphan"), legacy && adopts && sp.existing);
      EXPECT_EQ(fs::is_regular_file(fs::symlink_status(kernel + ".migrating")), adopts);
      EXPECT_EQ(filesOutside(home, data), std::vector<std::string>{});

      auto other = OpenContext(bg(), kernel);
      ASSERT_OK(other);
      {
        auto held = MaintenanceLock::Acquire(bg(), *db);
        ASSERT_OK(held);
        auto tried = MaintenanceLock::Try(*other);
        ASSERT_OK(tried);
        EXPECT_FALSE(tried->has_value());
      }
      if (adopts) {
        auto release = acquireMigrationLock(bg(), kernel);
        ASSERT_OK(release);
        auto [ctx, cancel] = WithTimeout(bg(), std::chrono::milliseconds(100));
        auto waited = OpenContext(ctx, path);
        ASSERT_FALSE(waited);
        EXPECT_TRUE(Is(waited.error(), ErrDeadlineExceeded())) << waited.error().message();
        (*release)();
      }
      ASSERT_OK(other->Close());
      ASSERT_OK(db->Close());
    }
  }
}

// A link at the ".migrating" lock's path, dangling or not, is never
// opened: the open fails with a line naming the lock file, and nothing is
// made where the link points.
TEST(StorePath, ALinkAtTheMigrationLockCreatesNothing) {
  for (bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    TempDir dir;
    const std::string store = dir.file("morvask.db");
    const std::string lock = store + ".migrating";
    const std::string target = dir.file("elsewhere/target");
    if (!dangling) {
      fs::create_directories(dir.file("elsewhere"));
      std::ofstream(target) << "";
    }
    fs::create_symlink(target, lock);
    auto db = OpenContext(bg(), store);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message(), "lock file " + lock + ": is a symbolic link");
    EXPECT_EQ(fs::exists(fs::symlink_status(target)), !dangling);
    EXPECT_FALSE(fs::exists(store));
  }
}

// A store file with two names opens, and the open says so in one line
// naming the file it was opened by.
TEST(StorePath, AStoreFileWithTwoNamesIsSaid) {
  TempDir dir;
  const std::string store = dir.file("morvask.db"), second = dir.file("copy.db");
  {
    auto db = OpenContext(bg(), store);
    ASSERT_OK(db);
    ASSERT_OK(db->Close());
  }
  fs::create_hard_link(store, second);
  for (const std::string& name : {store, second}) {
    std::vector<std::string> said;
    {
      testing::StderrWatch err;
      auto db = OpenContext(bg(), name);
      ASSERT_OK(db);
      ASSERT_OK(db->Close());
      said = err.messages();
    }
    EXPECT_EQ(said, std::vector<std::string>{"tarvo: " + fs::canonical(name).string() +
                                             " has 2 names (hard links): open the store by one of them only"});
  }
}

}  // namespace
}  // namespace tarvo::database
