// Reliability across processes: a writer killed at any moment never tears
// a configuration file, and concurrent processes never lose a save.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "appconfig/config.hpp"
#include "config/sources.hpp"
#include "filterstore/store_testing.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::filterstore {
namespace {

namespace fs = std::filesystem;
using testing::group;

using FilterStoreProcesses = testing::FilterStoreTest;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Two versions of each file, different in size.
struct Variant {
  appconfig::Config cfg;
  config::Document doc;
  rules::Group filter;
};

Variant variant(int v) {
  Variant out;
  out.cfg.Settings = appconfig::DefaultSettings();
  out.cfg.Settings.UserAgent = std::string(v ? 3000 : 10, 'u');
  for (int i = 0; i < (v ? 200 : 3); ++i) {
    config::Source s;
    s.ID = i + 1;
    s.Name = "feed " + std::to_string(i);
    s.URL = "https://example.com/" + std::to_string(i) + ".xml";
    out.doc.Sources.push_back(s);
  }
  out.filter = group("k", v ? std::string(2000, 'L') : "short");
  return out;
}

Status saveAll(const std::string& root, const std::string& filters, const Variant& v) {
  if (auto st = v.cfg.Save(root + "/config.yaml"); !st) return st;
  if (auto st = v.doc.Save(root + "/sources.yaml"); !st) return st;
  return Save(filters, v.filter);
}

TEST_F(FilterStoreProcesses, KilledWriterNeverTearsAFile) {
  const std::string root = root_.string();
  const Variant a = variant(0), b = variant(1);
  // The exact bytes of each version, written once by the same code.
  std::map<std::string, std::pair<std::string, std::string>> want;
  ASSERT_TRUE(saveAll(root, dir_, b));
  want["config.yaml"].second = slurp(root_ / "config.yaml");
  want["sources.yaml"].second = slurp(root_ / "sources.yaml");
  want["filters/k.yaml"].second = slurp(path("k.yaml"));
  ASSERT_TRUE(saveAll(root, dir_, a));
  want["config.yaml"].first = slurp(root_ / "config.yaml");
  want["sources.yaml"].first = slurp(root_ / "sources.yaml");
  want["filters/k.yaml"].first = slurp(path("k.yaml"));

  std::mt19937 rng(4242);
  for (int round = 0; round < 40; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) {
        if (!saveAll(root, dir_, i % 2 ? a : b)) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before it was killed";
    for (const auto& [name, versions] : want) {
      const std::string got = slurp(root_ / name);
      ASSERT_TRUE(got == versions.first || got == versions.second)
          << "round " << round << ": " << name << " torn or missing (" << got.size() << " bytes)";
    }
    // The filters folder holds the one file and loads (the lock died with its holder).
    auto loaded = Load(dir_);
    ASSERT_OK(loaded);
    ASSERT_EQ(loaded->Groups.size(), 1u);
    std::vector<std::string> files;
    for (const std::string& e : entries()) {
      if (!e.starts_with(".")) files.push_back(e);
    }
    ASSERT_EQ(files, std::vector<std::string>{"k.yaml"});
  }
}

// "a.yaml" holds another key, so a new filter "a" goes to "a-2.yaml", the
// very name a new filter "a-2" wants: without the lock two processes can
// both find the name free and one save overwrites the other.
TEST_F(FilterStoreProcesses, ConcurrentSavesAreNeverLost) {
  put("a.yaml", testing::filterYAML("other", "Other"));
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> kids;
    const std::vector<std::string> keys = {"a", "a-2", ""};  // "" is a reader
    for (const std::string& key : keys) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        char c;
        (void)::read(go[0], &c, 1);  // start together
        if (key.empty()) {
          for (int i = 0; i < 20; ++i) {
            if (!Load(dir_)) ::_exit(4);
          }
          ::_exit(0);
        }
        ::_exit(Save(dir_, group(key, "saved " + key)) ? 0 : 3);
      }
      kids.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // releases every child at once
    for (pid_t pid : kids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child failed";
    }
    std::vector<std::string> got = loaded();  // file names depend on who came first
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a-2=saved a-2", "a=saved a", "other=Other"}));
    ASSERT_TRUE(Delete(dir_, "a"));
    ASSERT_TRUE(Delete(dir_, "a-2"));
  }
}

}  // namespace
}  // namespace tarvo::filterstore
