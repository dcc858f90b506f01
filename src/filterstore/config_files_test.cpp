// Every reader of a configuration file against what is not a plain file of
// acceptable size: a link to an endless device, a FIFO, a folder, and files
// one byte over and exactly at the limit. Each call runs in a child process
// with a deadline, so a reader that blocks or reads without end fails here.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "appconfig/config.hpp"
#include "config/sources.hpp"
#include "filterstore/internal.hpp"
#include "filterstore/store.hpp"
#include "rules/rules.hpp"
#include "yamlutil/yaml.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kLimit = yamlutil::kMaxDocumentBytes;

// The outcome ("ok" or the error's message) of `fn` run in a child, or
// "timed out" when it takes longer than `limit`.
std::string inChild(std::chrono::milliseconds limit, const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = fn();
    for (std::size_t done = 0; done < out.size();) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      timedOut = true;
      break;
    }
    char buf[4096];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (timedOut) return "timed out";
  if (!WIFEXITED(status)) return "child died";
  return out;
}

template <class R>
std::string outcome(const R& r) {
  return r ? "ok" : r.error().message();
}

// Every entry under `root` with its type and size: what a reader must leave.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string desc = std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_size);
    if (S_ISLNK(st.st_mode)) desc += ":" + fs::read_symlink(e.path()).string();
    out[fs::relative(e.path(), root).string()] = desc;
  }
  return out;
}

class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tarvo-config-files-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ConfigFiles, ReadersRefuseNonFilesAndOversizeAtOnce) {
  // One reader: where its file lives in a case folder, and the call.
  struct Reader {
    std::string kind, file;
    std::function<std::string(const fs::path&)> read;
  };
  const Reader readers[] = {
      {"config", "config.yaml",
       [](const fs::path& d) {
         return outcome(appconfig::EnsureContext(Context::Background(), (d / "config.yaml").string(),
                                                 appconfig::Settings{}));
       }},
      {"sources", "sources.yaml",
       [](const fs::path& d) { return outcome(config::LoadDocumentWithRepair((d / "sources.yaml").string())); }},
      {"rules", "rules.yaml", [](const fs::path& d) { return outcome(rules::Load((d / "rules.yaml").string())); }},
      {"filter", "filters/x.yaml",
       [](const fs::path& d) { return outcome(filterstore::Load((d / "filters").string())); }},
      {"journal", "filters/.tarvo-rename-journal",
       [](const fs::path& d) { return outcome(filterstore::Load((d / "filters").string())); }},
  };
  enum class Make { DevZero, Fifo, Folder, Over, At };
  const std::pair<std::string, Make> shapes[] = {
      {"devzero", Make::DevZero}, {"fifo", Make::Fifo}, {"folder", Make::Folder},
      {"over", Make::Over},       {"at", Make::At},
  };
  auto want = [](const Reader& r, const std::string& shape, const std::string& p) -> std::string {
    const std::string notFile = "read " + p + ": not a regular file";
    const std::string folder = "read " + p + ": is a directory";
    const std::string big = "yaml: document larger than 64 MiB";
    const std::string zeros = "yaml: line 1: control characters are not allowed";
    if (r.kind == "filter") {
      // The listing takes only regular files: the others are not filters.
      if (shape == "over") return "parse filter x.yaml: " + big;
      if (shape == "at") return "parse filter x.yaml: " + zeros;
      return "ok";
    }
    std::string wrap = r.kind == "sources" ? "read sources: " : r.kind == "rules" ? "read rules: " : "";
    std::string parse = "parse " + p + ": ";
    if (r.kind == "journal") {
      wrap = "read filter rename journal: ";
      if (shape == "over") return wrap + p + ": file larger than 64 MiB";
      if (shape == "at") return "invalid filter rename journal";
    }
    if (shape == "devzero" || shape == "fifo") return wrap + notFile;
    if (shape == "folder") return wrap + folder;
    if (shape == "over") return parse + big;
    return parse + zeros;
  };

  for (const Reader& r : readers) {
    for (const auto& [shape, make] : shapes) {
      const fs::path dir = root_ / (r.kind + "-" + shape);
      const fs::path p = dir / r.file;
      fs::create_directories(p.parent_path());
      switch (make) {
        case Make::DevZero: fs::create_symlink("/dev/zero", p); break;
        case Make::Fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); break;
        case Make::Folder: fs::create_directory(p); break;
        case Make::Over:
        case Make::At:  // sparse: zeros, costing no disk
          std::ofstream(p, std::ios::binary).flush();
          fs::resize_file(p, make == Make::Over ? kLimit + 1 : kLimit);
          break;
      }
      const auto before = snapshot(dir);
      // Short: a reader that reads /dev/zero without end grows fast.
      const std::string got = inChild(30s, [&] { return r.read(dir); });
      EXPECT_EQ(got, want(r, shape, p.string())) << r.kind << " " << shape;
      EXPECT_EQ(snapshot(dir), before) << r.kind << " " << shape;
      ::unlink(filterstore::storeLockPath((dir / "filters").string()).c_str());
    }
  }
}

TEST_F(ConfigFiles, LinksToRegularFilesStillRead) {
  fs::create_directories(root_ / "real");
  std::ofstream(root_ / "real" / "config.yaml") << "settings:\n  language: de\n";
  std::ofstream(root_ / "real" / "sources.yaml") << "sources:\n  - name: A\n    url: https://example.com/feed\n";
  fs::create_symlink(root_ / "real" / "config.yaml", root_ / "config.yaml");
  fs::create_symlink(root_ / "real" / "sources.yaml", root_ / "sources.yaml");
  auto cfg = appconfig::Load((root_ / "config.yaml").string());
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Settings.Language, "de");
  auto doc = config::LoadDocumentWithRepair((root_ / "sources.yaml").string());
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->Doc.Sources.size(), 1u);
}

}  // namespace
}  // namespace tarvo
