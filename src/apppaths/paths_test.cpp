/*
 * Checks the default locations derived from a root folder and the order in which the executable's
 * folder is looked up. The lookup test feeds a hand-made Environment and knocks out one source
 * after another, so each expectation there depends on the assignments before it. The last test
 * asks the running system instead.
 */
#include "apppaths/apppaths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace tarvo::apppaths {
namespace {

namespace fs = std::filesystem;

TEST(Paths, DefaultsFor) {
  Paths p = DefaultsFor("/opt/tarvo/");
  EXPECT_EQ(p.Root, "/opt/tarvo/");
  EXPECT_EQ(p.DataDir, "/opt/tarvo/data");
  EXPECT_EQ(p.DBPath, "/opt/tarvo/data/morvask.db");
  EXPECT_EQ(p.ConfigPath, "/opt/tarvo/config.yaml");
  EXPECT_EQ(p.SourcesPath, "/opt/tarvo/sources.yaml");
  EXPECT_EQ(p.RulesPath, "/opt/tarvo/rules/groups.yaml");
  Paths q = DefaultsFor("/opt/tarvo");
  EXPECT_EQ(q.DBPath, p.DBPath);
  EXPECT_EQ(q.RulesPath, p.RulesPath);

  // An empty root must give relative paths: "data", not "/data".
  Paths e = DefaultsFor("");
  EXPECT_EQ(e.Root, "");
  EXPECT_EQ(e.DataDir, "data");
  EXPECT_EQ(e.DBPath, "data/morvask.db");
  EXPECT_EQ(e.ConfigPath, "config.yaml");
  EXPECT_EQ(e.SourcesPath, "sources.yaml");
  EXPECT_EQ(e.RulesPath, "rules/groups.yaml");
}

TEST(Paths, ExecutableDirResolvesLinksAndFallsBack) {
  // The process id keeps test runs that overlap out of each other's folder.
  fs::path tmp = fs::temp_directory_path() / ("tarvo-paths-" + std::to_string(::getpid()));
  fs::create_directories(tmp / "real");
  fs::create_directories(tmp / "links");
  { std::FILE* f = std::fopen((tmp / "real" / "tarvo").c_str(), "w"); std::fclose(f); }
  fs::create_symlink(tmp / "real" / "tarvo", tmp / "links" / "tarvo");

  auto none = []() -> std::optional<std::string> { return std::nullopt; };
  auto some = [](std::string s) { return [s]() -> std::optional<std::string> { return s; }; };
  Environment e{
      .executable = some((tmp / "links" / "tarvo").string()),
      .userConfigDir = some("/cfg"),
      .homeDir = some("/home/u"),
      .tempDir = [] { return std::string("/tmpx"); },
  };
  // The expected side is made canonical too, since the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(ExecutableDir(e), fs::canonical(tmp / "real").string());

  e.executable = some("/no/such/dir/tarvo");  // unresolvable: kept as obtained
  EXPECT_EQ(ExecutableDir(e), "/no/such/dir");
  e.executable = none;
  EXPECT_EQ(ExecutableDir(e), "/cfg/tarvo");
  // An empty string counts as no answer, just like nullopt, so the search moves on to the home
  // folder.
  e.userConfigDir = some("");
  EXPECT_EQ(ExecutableDir(e), "/home/u/.tarvo");
  e.homeDir = none;
  EXPECT_EQ(ExecutableDir(e), "/tmpx/tarvo");
  fs::remove_all(tmp);
}

TEST(Paths, SystemExecutableIsThisTest) {
  std::string dir = ExecutableDir();
  EXPECT_TRUE(fs::exists(dir));
  EXPECT_EQ(Defaults().Root, dir);
}

}  // namespace
}  // namespace tarvo::apppaths
