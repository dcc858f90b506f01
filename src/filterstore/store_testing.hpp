// Shared fixture of the filter store tests: a fresh filters folder per
// test, file helpers and groups to store.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filterstore/internal.hpp"
#include "filterstore/store.hpp"
#include "testing/files_testing.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::filterstore::testing {

namespace fs = std::filesystem;

inline const std::string kFilterHeader =
    "# tarvo filter.\n"
    "# One filter per YAML file. Edit in the app or exchange files with other users.\n";

// A valid group with one rule.
inline rules::Group group(const std::string& key, const std::string& label = "", const std::string& term = "x") {
  rules::Group g;
  g.Key = key;
  g.Label = label.empty() ? key : label;
  rules::Rule r;
  r.Include = {term};
  g.Rules = {r};
  return g;
}

// The YAML of a valid filter file, optionally without "key".
inline std::string filterYAML(const std::string& key, const std::string& label = "L") {
  std::string s = key.empty() ? "" : "key: " + key + "\n";
  return s + "label: " + label + "\nrules:\n  - include: [x]\n";
}

class FilterStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    dir_ = (root_ / "filters").string();
  }
  void TearDown() override {
    renameCrashHookForTesting() = nullptr;
    ::unlink(storeLockPath(dir_).c_str());
  }

  std::string path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
  void put(const std::string& name, const std::string& content) const {
    tarvo::testing::writeFile(path(name), content);
  }
  std::string read(const std::string& name) const { return tarvo::testing::readFile(path(name)); }
  bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(path(name))); }
  mode_t mode(const std::string& name) const {
    struct stat st {};
    ::lstat(path(name).c_str(), &st);
    return st.st_mode & 0777;
  }
  // Every entry of the folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    if (!fs::exists(dir_)) return out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The keys and labels of what a load gives.
  std::vector<std::string> loaded() const {
    auto r = Load(dir_);
    EXPECT_OK(r);
    std::vector<std::string> out;
    if (r) {
      for (const auto& g : r->Groups) out.push_back(g.Key + "=" + g.Label);
    }
    return out;
  }

  fs::path root_;
  tarvo::testing::TempDir tmp_;
  std::string dir_;
};

}  // namespace tarvo::filterstore::testing
