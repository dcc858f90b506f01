// The desktop end to end: RunContext in this process for what only the
// process can see (the window, the loading screen, the close paths), and the
// built executable in a fresh folder (offscreen, its own HOME and XDG
// folders) for files and exit status.
#include "gui/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/testing/files.hpp"
#include "gui/widgets/sidebar_split.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/error_dialog.hpp"
#include "gui/window/main_window.hpp"
#include "httpx/loopback_testing.hpp"

extern char** environ;

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::slurp;
using testing::spit;

// The window the run composed, reached through the record's view (checked:
// the run attaches a desktopWindow).
desktopWindow& composedWindow(desktop& d) {
  auto* w = dynamic_cast<desktopWindow*>(d.view.get());
  if (w == nullptr) std::abort();
  return *w;
}

// Every entry under `root`, relative, with "/" after folders.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    out.insert(e.is_directory() ? rel + "/" : rel);
  }
  return out;
}

const std::set<std::string> kFreshFiles = {"config.yaml", "data/", "data/morvask.db", "data/morvask.db.migrating",
                                           "filters/"};

constexpr std::string_view kConfigHeader =
    "# tarvo application configuration.\n"
    "# Edit settings here, or use the desktop Settings.\n"
    "# Filters are stored as separate YAML files in the filters/ directory.\n";

// The "config.yaml" the desktop writes with these values; the rest defaults.
std::string settingsBlock(std::string_view retentionEnabled, std::string_view parallel) {
  return std::string(kConfigHeader) +
         "settings:\n    retention_days: 30\n    retention_basis: fetched\n    retention_days_enabled: " +
         std::string(retentionEnabled) +
         "\n    max_items_enabled: false\n    max_items_per_source: 100\n    dark: true\n    font_scale: 1\n"
         "    load_images: true\n    disable_scripts: true\n    color_theme: tarvo\n    language: en\n"
         "    fetch_timeout_seconds: 15\n    parallel_feeds: " +
         std::string(parallel) +
         "\n    hide_read: false\n    sticky_search: false\n    feed_density: compact\n    scroll_speed: 1\n"
         "    user_agent: tarvo/0.1.0 (+https://tarvo.example/)\n";
}

// The built executable the end-to-end tests start; ctest passes it in
// TARVO_EXE. Empty when it is not set.
std::string builtExecutable() {
  const char* exe = std::getenv("TARVO_EXE");
  return exe == nullptr ? std::string() : std::string(exe);
}

constexpr const char* kNoExecutable =
    "TARVO_EXE is not set: run this test through ctest, or set TARVO_EXE to the built tarvo executable";

// A fresh folder for one run of the executable: the program's files under
// home/, and HOME, the XDG folders and TMPDIR of its own.
class Sandbox {
 public:
  Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "tarvo-gui-run-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = fs::canonical(tmpl);
    for (const char* d : {"tmp", "user", "xdg-config", "xdg-cache", "xdg-data", "xdg-runtime"}) {
      fs::create_directories(root_ / d);
    }
    fs::permissions(root_ / "xdg-runtime", fs::perms::owner_all);
  }
  ~Sandbox() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(root_);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  fs::path root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path prefs() const { return root_ / "xdg-config" / "tarvo" / "tarvo.conf"; }
  std::string db() const { return (home() / "data/morvask.db").string(); }
  std::string config() const { return (home() / "config.yaml").string(); }
  std::string sources() const { return (home() / "sources.yaml").string(); }
  std::string rules() const { return (home() / "rules/groups.yaml").string(); }
  fs::path filters() const { return home() / "filters"; }

  std::vector<std::string> flags() const {
    return {"--db", db(), "--config", config(), "--sources", sources(), "--rules", rules()};
  }

  // Starts the executable (TARVO_EXE, or `exe`) in the sandbox folder.
  void start(std::vector<std::string> args, std::string exe = "") {
    if (exe.empty()) exe = builtExecutable();
    ASSERT_FALSE(exe.empty()) << kNoExecutable;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (root_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, root_.c_str());
    const std::vector<std::pair<std::string, fs::path>> own = {
        {"HOME", root_ / "user"},
        {"TMPDIR", root_ / "tmp"},
        {"XDG_CONFIG_HOME", root_ / "xdg-config"},
        {"XDG_CACHE_HOME", root_ / "xdg-cache"},
        {"XDG_DATA_HOME", root_ / "xdg-data"},
        {"XDG_RUNTIME_DIR", root_ / "xdg-runtime"},
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv(*e);
      bool replaced = kv.starts_with("QT_QPA_PLATFORM=");
      for (const auto& [name, value] : own) replaced = replaced || kv.starts_with(name + "=");
      if (!replaced) env.emplace_back(kv);
    }
    for (const auto& [name, value] : own) env.push_back(name + "=" + value.string());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(rc, 0);
  }

  // Waits until `cond` holds or the process ended; false after 20 s.
  bool waitFor(const std::function<bool()>& cond) {
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until) {
      if (cond()) return true;
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return cond();
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // The exit status (-1 when killed by a signal or still running after 20 s).
  int finish() {
    if (pid_ > 0) {
      const auto until = Clock::now() + 20s;
      while (::waitpid(pid_, &status_, WNOHANG) != pid_) {
        if (Clock::now() > until) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status_, 0);
          pid_ = -1;
          return -1;
        }
        std::this_thread::sleep_for(5ms);
      }
      pid_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  std::string err() const { return slurp(root_ / "stderr"); }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// Starts the desktop, waits until it has written "config.yaml" (so it has
// reached RunContext), waits `after` more, then sends SIGTERM; returns the
// exit status.
int runUntilTerm(Sandbox& s, std::vector<std::string> args, std::chrono::milliseconds after, std::string exe = "",
                 fs::path config = {}) {
  if (config.empty()) config = s.config();
  s.start(std::move(args), std::move(exe));
  const bool ready = s.waitFor([&] { return slurp(config).starts_with(kConfigHeader); });
  EXPECT_TRUE(ready) << s.err();
  std::this_thread::sleep_for(after);
  s.signal(SIGTERM);
  return s.finish();
}

// The tests that start the built executable: without TARVO_EXE (ctest sets
// it) they fail at once, saying so.
class DesktopRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(builtExecutable().empty()) << kNoExecutable; }
};

TEST_F(DesktopRun, AFreshStartCreatesItsFilesAndNeverWritesThePreferenceStore) {
  // No legacy preferences: the defaults.
  Sandbox fresh;
  std::vector<std::string> args = fresh.flags();
  args.insert(args.begin(), "gui");
  EXPECT_EQ(runUntilTerm(fresh, args, 300ms), 0) << fresh.err();
  EXPECT_EQ(tree(fresh.home()), kFreshFiles);
  EXPECT_EQ(slurp(fresh.config()), settingsBlock("true", "5"));
  EXPECT_EQ(tree(fresh.root() / "xdg-config"), std::set<std::string>{});

  // Legacy preferences seed the new file, but the theme, dark mode and the
  // language are forced; the store is left byte for byte. A first argument
  // that is a flag opens the desktop too.
  Sandbox seeded;
  const std::string prefs =
      "[General]\nretention_days=0\nparallel_feeds=7\ntheme=light\nlanguage=sr\ncolor_theme=nord\n";
  spit(seeded.prefs(), prefs);
  EXPECT_EQ(runUntilTerm(seeded, seeded.flags(), 300ms), 0) << seeded.err();
  EXPECT_EQ(slurp(seeded.config()), settingsBlock("false", "7"));
  EXPECT_EQ(slurp(seeded.prefs()), prefs);
  EXPECT_EQ(tree(seeded.root() / "xdg-config"), (std::set<std::string>{"tarvo/", "tarvo/tarvo.conf"}));
}

TEST_F(DesktopRun, SigtermEndsItWithStatusZero) {
  struct Case {
    std::string name;
    std::chrono::milliseconds after;
  } cases[] = {
      {"on the loading screen", 0ms},
      {"after start-up", 2000ms},
  };
  for (const auto& c : cases) {
    Sandbox s;
    // The desktop writes the normalised settings back: a theme no registry has becomes "tarvo".
    spit(s.config(), "settings:\n    color_theme: no-such-theme\n    language: en\n    dark: false\n");
    s.start(s.flags());
    ASSERT_TRUE(s.waitFor([&] { return slurp(s.config()).find("color_theme: tarvo") != std::string::npos; }))
        << c.name << ": " << s.err();
    std::this_thread::sleep_for(c.after);
    const auto sent = Clock::now();
    s.signal(SIGTERM);
    EXPECT_EQ(s.finish(), 0) << c.name << ": " << s.err();
    EXPECT_LT(Clock::now() - sent, 5s) << c.name;
    EXPECT_EQ(tree(s.home()), kFreshFiles) << c.name;
  }
}

TEST_F(DesktopRun, LegacyFiltersMoveIntoTheFiltersFolder) {
  struct Case {
    std::string name;
    std::string config;  // "" for none
    std::string rules;   // the legacy rules file, "" for none
    std::set<std::string> want;
  } cases[] = {
      {"a list in config.yaml",
       "settings:\n    language: sr\nfilters:\n  - key: sport\n    label: Sport\n    rules:\n      - include: [fudbal]\n",
       "groups: {", {"sport.yaml"}},
      {"the legacy rules file while no filter is stored", "",
       "groups:\n  - key: posao\n    label: Posao\n    rules:\n      - include: [berza]\n", {"posao.yaml"}},
  };
  for (const auto& c : cases) {
    Sandbox s;
    if (!c.config.empty()) spit(s.config(), c.config);
    if (!c.rules.empty()) spit(s.rules(), c.rules);
    EXPECT_EQ(runUntilTerm(s, s.flags(), 300ms), 0) << c.name << ": " << s.err();
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(s.filters())) files.insert(e.path().filename().string());
    EXPECT_EQ(files, c.want) << c.name;
    const std::string config = slurp(s.config());
    EXPECT_EQ(config.find("filters:"), std::string::npos) << c.name;
    EXPECT_NE(config.find("settings:"), std::string::npos) << c.name;
    if (!c.rules.empty()) {
      EXPECT_EQ(slurp(s.rules()), c.rules) << c.name;  // the legacy file stays
    }
  }
}

TEST_F(DesktopRun, WithoutArgumentsItsFilesLieBesideTheExecutable) {
  Sandbox s;
  const fs::path exe = s.root() / "bin" / "tarvo";
  fs::create_directories(exe.parent_path());
  fs::copy_file(builtExecutable(), exe);
  // The desktop's library is found beside the executable, not where it was built.
  fs::copy_file(fs::path(builtExecutable()).parent_path() / TARVO_DESKTOP_LIBRARY,
                exe.parent_path() / TARVO_DESKTOP_LIBRARY);
  EXPECT_EQ(runUntilTerm(s, {}, 300ms, exe.string(), exe.parent_path() / "config.yaml"), 0) << s.err();
  std::set<std::string> want = kFreshFiles;
  want.insert("tarvo");
  want.insert(TARVO_DESKTOP_LIBRARY);
  EXPECT_EQ(tree(exe.parent_path()), want);
}

// --- In this process ---

// A store and the program's files in a fresh folder.
class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarvo-gui-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "data");
    auto db = database::OpenContext(Context::Background(), (dir_ / "data/morvask.db").string());
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
  }
  void TearDown() override {
    db_.reset();
    fs::remove_all(dir_);
    setLanguage("sr");
  }
  std::string config() const { return (dir_ / "config.yaml").string(); }
  std::string sources() const { return (dir_ / "sources.yaml").string(); }
  Status run(const Context& ctx, const runObserver& observer) {
    return runDesktop(ctx, *db_, config(), (dir_ / "rules/groups.yaml").string(), sources(),
                      (dir_ / "data").string(), &observer);
  }
  fs::path dir_;
  std::optional<database::DB> db_;
};

TEST_F(InProcess, ABrokenConfigEndsBeforeAnyWindow) {
  spit(config(), "settings: [unclosed\n");
  runObserver observer;
  bool shown = false;
  observer.windowShown = [&shown](desktop&) { shown = true; };
  Status st = run(Context::Background(), observer);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("parse " + config() + ": ")) << st.error().message();
  EXPECT_FALSE(shown);
  EXPECT_EQ(slurp(config()), "settings: [unclosed\n");
  EXPECT_FALSE(fs::exists(dir_ / "filters"));
}

TEST_F(InProcess, TheLoadingScreenIgnoresCloseAndTheRunningWindowCloses) {
  runObserver observer;
  bool closedEarly = true;
  QString title;
  QSize size;
  observer.windowShown = [&](desktop& d) {
    title = composedWindow(d).window->windowTitle();
    size = composedWindow(d).window->size();
    EXPECT_FALSE(composedWindow(d).window->close());  // the loading screen refuses
    closedEarly = !composedWindow(d).window->isVisible();
  };
  observer.startupDone = [](desktop& d) {
    EXPECT_TRUE(composedWindow(d).status);
    QTimer::singleShot(0, composedWindow(d).window, [&d] {
      EXPECT_TRUE(composedWindow(d).window->close());
      // The close ends any divider drag of the sidebar split for good.
      ASSERT_TRUE(composedWindow(d).mainSplit);
      EXPECT_TRUE(composedWindow(d).mainSplit->stopped());
    });
  };
  const auto start = Clock::now();
  Status st = run(Context::Background(), observer);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_FALSE(closedEarly);
  EXPECT_EQ(title, QStringLiteral("tarvo"));
  EXPECT_EQ(size, QSize(1220, 840));
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(InProcess, TheEndOfTheCommandContextClosesTheLoadingScreen) {
  // The context ends while the loading screen shows (start-up may still come
  // first when showing the window took longer than its delay).
  auto [ctx, cancel] = WithCancel(Context::Background());
  runObserver observer;
  observer.windowShown = [cancel = cancel](desktop&) { cancel(); };
  const auto start = Clock::now();
  Status st = run(ctx, observer);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_LT(Clock::now() - start, 20s);  // a loaded machine is slow; a hang is not
}

TEST_F(InProcess, APreparationFailureIsShownAndTheWindowStillCloses) {
  spit(sources(), "sources:\n  - {id: 1, name: A, url: 'https://a.example/feed'}\nnext_id: 2\n");
  spit(config(), "settings:\n    language: en\n    retention_days_enabled: true\n");
  ASSERT_TRUE(db_->Close());  // every store call now fails
  runObserver observer;
  std::string shown;
  observer.startupDone = [&shown](desktop& d) {
    auto* poll = new QTimer(composedWindow(d).window);
    QObject::connect(poll, &QTimer::timeout, composedWindow(d).window, [&d, &shown, poll] {
      auto dialogs = composedWindow(d).window->findChildren<errorDialog*>();
      if (dialogs.empty()) return;
      shown = dialogs.front()->text().toStdString();
      // Other store calls of the start (the news list's reload) fail too and
      // may write the status line after the dialog's error.
      EXPECT_FALSE(composedWindow(d).status->text().isEmpty());
      poll->stop();
      composedWindow(d).window->close();
    });
    poll->start(5);
  };
  Status st = run(Context::Background(), observer);
  ASSERT_TRUE(st) << st.error().message();
  const std::string title = gui::tr("Greška pri pripremi baze").toStdString();
  EXPECT_TRUE(shown.starts_with(title + ": ")) << shown;
  EXPECT_GT(shown.size(), title.size() + 2);
}

TEST_F(InProcess, ACloseDuringARefreshHidesTheWindowAtOnceAndEndsWithinASecond) {
  // One feed answers at once, three hang far longer than the bound.
  httpx::testing::LoopbackServer server;
  std::atomic<int> slowAsked{0};
  server.Server().Get("/fast", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Fast</title>"
        "<item><title>One</title><link>https://fast.example/1</link><guid>f1</guid></item>"
        "<item><title>Two</title><link>https://fast.example/2</link><guid>f2</guid></item>"
        "</channel></rss>",
        "application/rss+xml");
  });
  server.Server().Get(R"(/slow/\d)", [&](const httplib::Request&, httplib::Response& res) {
    slowAsked.fetch_add(1);
    server.Pause(30s);
    res.set_content("<rss version=\"2.0\"><channel><title>Slow</title></channel></rss>", "application/rss+xml");
  });
  server.Start();
  std::string doc = "sources:\n  - {id: 1, name: Fast, url: '" + server.URL("/fast", "fast.test") + "'}\n";
  for (int i = 2; i <= 4; ++i) {
    doc += "  - {id: " + std::to_string(i) + ", name: Slow" + std::to_string(i) + ", url: '" +
           server.URL("/slow/" + std::to_string(i), "slow.test") + "'}\n";
  }
  spit(sources(), doc + "next_id: 5\n");
  spit(config(), "settings:\n    language: en\n    parallel_feeds: 4\n    fetch_timeout_seconds: 60\n");

  runObserver observer;
  observer.windowShown = [](desktop& d) { d.testDialer = std::make_shared<httpx::testing::LoopbackDialer>(); };
  Clock::time_point closedAt{};
  Clock::duration closeCall{};
  bool hiddenAtOnce = false;
  int64_t workersAtClose = 0;
  observer.startupDone = [&](desktop& d) {
    d.fetchFeeds();
    auto* poll = new QTimer(composedWindow(d).window);
    QObject::connect(poll, &QTimer::timeout, composedWindow(d).window, [&, poll] {
      if (slowAsked.load() < 3) return;
      auto fast = database::CountFeedItems(Context::Background(), *d.db, 1);
      if (!fast || *fast < 2) return;
      poll->stop();
      workersAtClose = d.runningWorkers();
      closedAt = Clock::now();
      EXPECT_TRUE(composedWindow(d).window->close());
      closeCall = Clock::now() - closedAt;
      hiddenAtOnce = !composedWindow(d).window->isVisible();
    });
    poll->start(5);
  };
  const auto start = Clock::now();
  Status st = run(Context::Background(), observer);
  const auto ended = Clock::now();
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_NE(closedAt, Clock::time_point{}) << "the refresh never reached the slow feeds";
  EXPECT_GT(workersAtClose, 0);  // the refresh was still running
  EXPECT_TRUE(hiddenAtOnce);
  EXPECT_LT(closeCall, 100ms);  // the close handler does not wait for the workers
  EXPECT_LT(ended - closedAt, 1s);
  EXPECT_LT(ended - start, 20s);
  // The run's closing optimisation (on a big store a whole-table ANALYZE that
  // outlasts the bound) was dropped: it ends in a truncating checkpoint, and
  // the write-ahead log still holds what the refresh wrote.
  EXPECT_GT(std::filesystem::file_size(database::FilePath(*db_) + "-wal"), 0u);

  // The store closes cleanly and keeps what the refresh stored.
  ASSERT_TRUE(db_->Close());
  auto reopened = database::OpenContext(Context::Background(), (dir_ / "data/morvask.db").string());
  ASSERT_TRUE(reopened) << reopened.error().message();
  auto fast = database::CountFeedItems(Context::Background(), *reopened, 1);
  ASSERT_TRUE(fast) << fast.error().message();
  EXPECT_EQ(*fast, 2);
  db_.emplace(std::move(*reopened));
}

}  // namespace
}  // namespace tarvo::gui
