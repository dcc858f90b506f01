// Black-box tests of the commands: the built executable runs in a fresh
// folder (all four path flags and TMPDIR point into it) and the test checks
// its output, exit status and the files it leaves behind. Stores are seeded
// through the store's own API.  Where a command has already been run through
// the executable, further variants of it call the program's entry in this
// process (Sandbox::call): another start of the program would prove nothing more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/context.hpp"
#include "cli/cli.hpp"
#include "database/database.hpp"
#include "dateutil/dateutil.hpp"
#include "httpx/loopback_testing.hpp"
#include "testing/status_testing.hpp"

// spawn walks this list to build the environment of the program it starts; POSIX leaves its
// declaration to the program that uses it.
extern char** environ;

namespace tarvo::cli {
namespace {

namespace fs = std::filesystem;

// What one command left behind, filled in by Sandbox::wait for a started process and by
// Sandbox::call for a run in this process. After wait, -1 in `code` means that the process did not
// exit by itself, for example because a signal ended it.
struct Ran {
  int code = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, so a test that must tell a missing file
// from an empty one needs fs::exists as well. Binary mode keeps the bytes exactly as they were
// written.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Makes the parent folders first, so that a test can lay down files before any command has created
// the home folder. Earlier content is replaced, and the stream closes on return, so a command run
// next sees the whole text.
void spit(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

// Looks at the entry itself and does not follow a link. A missing entry gives 0, which fails a
// comparison with 0600 or 0700 instead of throwing; the mask drops the file type and leaves the
// permission bits.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Every entry under `root`, relative, with "/" after folders.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // The directory iterator throws on a missing folder, while a test may well ask about one that a
  // command was right not to create.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    // The set sorts the names, so comparisons do not depend on the order in which the file system
    // lists them.
    out.insert(e.is_directory() ? rel + "/" : rel);
  }
  return out;
}

// A fresh folder with the program's files and its own TMPDIR.
class Sandbox {
 public:
  // mkdtemp replaces the X's inside `tmpl` itself, so afterwards the string holds the real name.
  // The canonical form has no links in it, even where the system's temporary folder is one. Only
  // tmp() is created: the home folder stays absent, so that tests can see what a command makes
  // there.
  Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "tarvo-cmd-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    root_ = fs::canonical(tmpl);
    fs::create_directories(tmp());
  }
  ~Sandbox() { fs::remove_all(root_); }
  // The destructor deletes the folder, so a copy going away would take it from under the object
  // still in use.
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  fs::path root() const { return root_; }
  fs::path tmp() const { return root_ / "tmp"; }
  // The managed files live one level below the root, apart from tmp() and the captured output.
  // That way tree(home()) shows only what the test and the commands put there.
  fs::path home() const { return root_ / "home"; }
  std::string db() const { return (home() / "data/morvask.db").string(); }
  std::string config() const { return (home() / "config.yaml").string(); }
  std::string sources() const { return (home() / "sources.yaml").string(); }
  std::string rules() const { return (home() / "rules/groups.yaml").string(); }
  fs::path filters() const { return home() / "filters"; }

  // The command, the four path flags, then `extra`.
  Ran run(const std::string& command, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args{command, "--db", db(), "--config", config(), "--sources", sources(),
                                  "--rules", rules()};
    // The extras come after the four path flags, so a test can give --db or --sources a second
    // time to replace the sandbox's path; this relies on the last value of a repeated flag
    // winning.
    args.insert(args.end(), extra.begin(), extra.end());
    return runRaw(args);
  }

  // Like run, but the command runs in this process, with TMPDIR pointing into
  // the sandbox as for the executable; paths given must be absolute.
  Ran call(const std::string& command, const std::vector<std::string>& extra = {}) const {
    // The list starts with the command and has no program name, which is what Main receives; for
    // the executable, spawn puts the program's path in front.
    std::vector<std::string> args{command, "--db", db(), "--config", config(), "--sources", sources(),
                                  "--rules", rules()};
    args.insert(args.end(), extra.begin(), extra.end());
    const char* saved = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned. The
    // optional keeps an unset variable apart from one set to an empty text, so that the state put
    // back is the one found.
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TMPDIR", tmp().c_str(), 1);
    std::ostringstream out, err;
    Ran r;
    r.code = Main(args, out, err);
    // Without this step the next Sandbox of this process would be created inside this one's tmp(),
    // because fs::temp_directory_path reads TMPDIR. It would then show up in tree(tmp()) and
    // vanish with this sandbox.
    if (before) {
      ::setenv("TMPDIR", before->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // Runs the executable (TARVO_EXE, or `exe`) in the sandbox folder.
  Ran runRaw(const std::vector<std::string>& args, std::string exe = "") const {
    // One run at a time in a sandbox: each start writes to the same two capture files, which wait
    // reads and removes.
    pid_t pid = spawn(args, exe);
    return wait(pid);
  }

  // Starts the program and returns without waiting, so that a test can act on the running process.
  // The caller must hand the pid to wait, which collects both the exit status and the output.
  pid_t spawn(const std::vector<std::string>& args, std::string exe = "") const {
    // TARVO_EXE has to be set when no path is given, since its value is assigned without a check.
    if (exe.empty()) exe = std::getenv("TARVO_EXE");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Input comes from /dev/null, so a command that tried to read would get an end of file rather
    // than hang. Output goes to files rather than pipes, so nothing has to drain it while the
    // program runs, however much it prints.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (root_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Relative arguments such as "news.xml" are thereby resolved in the sandbox. The capture files
    // are given by absolute paths and do not depend on this step.
    posix_spawn_file_actions_addchdir_np(&fa, root_.c_str());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // The inherited TMPDIR is left out before the sandbox's own is added. With two entries of
      // one name, a lookup could find the inherited one and the program would put its lock file
      // outside the sandbox.
      if (!std::string_view(*e).starts_with("TMPDIR=")) env.emplace_back(*e);
    }
    env.push_back("TMPDIR=" + tmp().string());
    // These pointers lead into the strings of `env`, so `env` must be complete before they are
    // taken: adding to it later could move the strings. Both this array and `argv` must end in a
    // null pointer.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{exe.data()};
    // The cast only satisfies the signature of posix_spawn, which takes non-const pointers but
    // does not change the texts.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself and does not report through errno. An ASSERT
    // cannot be used here because it returns without a value, and this function must return a pid.
    EXPECT_EQ(rc, 0);
    return pid;
  }

  // Blocks until the process has ended, so the captures are complete when they are read. They are
  // then removed, and nothing of this run is left to be taken for the output of the next.
  Ran wait(pid_t pid) const {
    int status = 0;
    ::waitpid(pid, &status, 0);
    Ran r;
    // An end by a signal becomes -1, which keeps it apart from the exit status 1 of a reported
    // error; the interrupt test depends on the difference.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(root_ / "stdout");
    r.err = slurp(root_ / "stderr");
    fs::remove(root_ / "stdout");
    fs::remove(root_ / "stderr");
    return r;
  }

 private:
  fs::path root_;
};

// Items for a seeded store; FetchedAt defaults to now.
database::FeedItem item(int64_t feed, std::string guid, std::string title, std::string link,
                        std::string published, std::string feedTitle = "Vesti") {
  database::FeedItem it;
  it.FeedID = feed;
  it.FeedTitle = std::move(feedTitle);
  it.GUID = std::move(guid);
  it.Title = std::move(title);
  it.Link = std::move(link);
  it.PublishedAt = std::move(published);
  // A fixed time later than the publication dates in SeededStore. An item without a date is
  // ordered by it and so comes first there, on any day the tests are run.
  it.FetchedAt = "2024-06-01T00:00:00Z";
  return it;
}

// Opening creates the store when it is absent, so this works before any command has run. The tests
// count on IDs following the order of `items`, from 1 in a new store. A failed ASSERT only leaves
// this function, not the test that called it.
void seed(const std::string& dbPath, const std::vector<database::FeedItem>& items) {
  auto db = database::OpenContext(Context::Background(), dbPath);
  ASSERT_OK(db);
  std::vector<database::FeedItemWithGroups> batch;
  for (const auto& it : items) batch.push_back({it, {}});
  auto n = database::InsertItemsWithGroupsWithRules(Context::Background(), *db, batch, nullptr);
  ASSERT_OK(n);
  // Every item has to be new to the store: if one were not inserted, the IDs and counts expected
  // by the tests would no longer fit.
  ASSERT_EQ(*n, static_cast<int64_t>(items.size()));
}

// The legacy form of the filters. "sport" stands before "ekonomija" here, so output in the order
// of file names can be told from output in the order of this text. The exclusion of "šah" belongs
// to the first rule of "sport" only, and "tenis" serves both a rule of "sport" and its subfilter.
constexpr std::string_view kRulesFile = R"(groups:
  - key: sport
    label: Sport
    rules:
      - include: [fudbal, košarka]
        exclude: [šah]
      - include: [tenis]
    subfilters:
      - key: tenis
        label: Tenis
        rules:
          - include: [tenis]
  - key: ekonomija
    label: Ekonomija i posao
    rules:
      - include: [berza]
)";

TEST(Commands, InitOnAFreshFolder) {
  Sandbox s;
  Ran r = s.run("init");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "morvask database ready: " + s.db() + " (0 items)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tree(s.home()), (std::set<std::string>{"config.yaml", "sources.yaml", "filters/", "data/",
                                                    "data/morvask.db", "data/morvask.db.migrating"}));
  for (const char* f : {"config.yaml", "sources.yaml", "data/morvask.db", "data/morvask.db.migrating"}) {
    EXPECT_EQ(modeOf(s.home() / f), 0600u) << f;
  }
  EXPECT_EQ(modeOf(s.filters()), 0700u);
  EXPECT_EQ(modeOf(s.home() / "data"), 0700u);
  // The one file a run leaves in TMPDIR is the lock of the filter store. The middle part of its
  // name is not fixed here, so only the beginning and the end are compared.
  std::set<std::string> tmp = tree(s.tmp());
  ASSERT_EQ(tmp.size(), 1u);
  EXPECT_TRUE(tmp.begin()->starts_with("tarvo-filter-") && tmp.begin()->ends_with(".lock")) << *tmp.begin();
  EXPECT_EQ(modeOf(s.tmp() / *tmp.begin()), 0600u);
  const std::string sources = slurp(s.sources());
  EXPECT_TRUE(sources.starts_with("# tarvo feed sources.\n")) << sources;
  EXPECT_NE(sources.find("\nsources: []\n"), std::string::npos) << sources;
  const std::string config = slurp(s.config());
  EXPECT_NE(config.find("language: en"), std::string::npos) << config;

  // A second run finds the files and does not read or rewrite sources.yaml.
  spit(s.sources(), "not: [valid");
  // The text put into sources.yaml is not valid YAML, so a command that parsed it could not pass
  // unnoticed. The seeded item moves the count from 0 to 1, which shows that init reports what the
  // existing store holds.
  seed(s.db(), {item(1, "g1", "Jedan", "https://example.com/1", "")});
  Ran again = s.call("init");
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "morvask database ready: " + s.db() + " (1 items)\n");
  EXPECT_EQ(slurp(s.sources()), "not: [valid");
}

TEST(Commands, LegacyFiltersAreImportedWhileNoFilterIsStored) {
  Sandbox s;
  spit(s.rules(), kRulesFile);
  Ran r = s.run("init");
  ASSERT_EQ(r.code, 0) << r.err;
  // One file for each top-level filter: the subfilter sport/tenis stays within sport.yaml and gets
  // no file of its own.
  EXPECT_EQ(tree(s.filters()), (std::set<std::string>{"ekonomija.yaml", "sport.yaml"}));
  EXPECT_EQ(modeOf(s.filters() / "sport.yaml"), 0600u);

  // The folder now holds filters: a changed legacy file is not imported again.
  const std::string extended =
      std::string(kRulesFile) + "  - key: kultura\n    label: Kultura\n    rules:\n      - include: [film]\n";
  // The added group fits on the end because kRulesFile ends with a line feed inside its list of
  // groups. If this file were imported again, kultura.yaml would make a third file.
  spit(s.rules(), extended);
  ASSERT_EQ(s.call("init").code, 0);
  EXPECT_EQ(tree(s.filters()).size(), 2u);

  // Without filter files the next command imports the legacy file again.
  fs::remove(s.filters() / "sport.yaml");
  // Both files have to go, since a single stored filter is enough to keep the legacy file from
  // being read.
  fs::remove(s.filters() / "ekonomija.yaml");
  Ran f = s.call("filters");
  ASSERT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(tree(s.filters()), (std::set<std::string>{"ekonomija.yaml", "kultura.yaml", "sport.yaml"}));
  EXPECT_EQ(slurp(s.rules()), extended);  // never changed by the import

  // A legacy list in config.yaml wins over the legacy file and is removed from it.
  Sandbox c;
  spit(c.config(), "settings:\n    language: sr\nfilters:\n  - key: nauka\n    label: Nauka\n    rules:\n      - include: [svemir]\n");
  spit(c.rules(), kRulesFile);
  Ran g = c.run("groups");
  ASSERT_EQ(g.code, 0) << g.err;
  // Both legacy places are filled, and only the filter from config.yaml arrives: the two are not
  // merged.
  EXPECT_EQ(tree(c.filters()), (std::set<std::string>{"nauka.yaml"}));
  const std::string config = slurp(c.config());
  // The line feed in the pattern limits the search to a key at the start of a line, that is, the
  // old top-level list. The language must survive the rewriting of the file.
  EXPECT_EQ(config.find("\nfilters:"), std::string::npos) << config;
  EXPECT_NE(config.find("language: sr"), std::string::npos) << config;
}

TEST(Commands, FiltersTable) {
  Sandbox s;
  // The added key has 23 characters, while the first column has 20 and one blank after it, and the
  // label is too long for its column too. Both must be printed whole and push the rest of their
  // row to the right rather than be cut.
  spit(s.rules(), std::string(kRulesFile) +
                      "  - key: dugacak-kljuc-filtera-x\n    label: Ćirilica ЖЂ dugačak naziv filtera\n"
                      "    rules:\n      - include: [a]\n");
  Ran r = s.run("filters");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "filter               label                        rules\n"
            "dugacak-kljuc-filtera-x Ćirilica ЖЂ dugačak naziv filtera a\n"
            "ekonomija            Ekonomija i posao            berza\n"
            "sport                Sport                        fudbal, košarka | tenis\n"
            "  sport/tenis        Tenis                        tenis\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(s.home() / "data"));  // never opens the database

  // On a fresh folder only the heading, with config.yaml and an empty filters folder made.
  Sandbox fresh;
  Ran e = fresh.call("filters");
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(e.out, "filter               label                        rules\n");
  EXPECT_EQ(tree(fresh.home()), (std::set<std::string>{"config.yaml", "filters/"}));
}

// A sandbox with the legacy rules and five items. GoogleTest builds a new fixture object for each
// test, so no test sees what another one changed.
class SeededStore : public ::testing::Test {
 protected:
  void SetUp() override {
    spit(s.rules(), kRulesFile);
    // The items get the IDs 1 to 5 in this order. Item 2 has no link, so its link line is left
    // out. Item 3 has no date and contains both "fudbal" and the excluded "šah". Item 5 matches no
    // filter and is written in Cyrillic, for the search across scripts.
    seed(s.db(), {
                     item(1, "a", "Fudbal večeras", "https://example.com/a", "2024-05-01T10:00:00Z"),
                     item(1, "b", "Tenis i fudbal", "", "2024-05-03T10:00:00Z"),
                     item(2, "c", "Šah i fudbal", "https://example.com/c", "", "Дневник"),
                     item(2, "d", "Berza raste", "https://example.com/d", "2024-05-02T10:00:00Z", "Дневник"),
                     item(2, "e", "Вести из Београда", "https://example.com/e", "2024-04-01T10:00:00Z"),
                 });
    // Publication dates order the items, an item without one by its fetch time.
  }
  Sandbox s;
};

// Filters come in the order of their files' names.
TEST_F(SeededStore, MatchPrintsItemsAndCounts) {
  // Item 3 contains "fudbal" but is excluded by "šah", and item 5 has no term, so 3 of 5 match.
  // Item 2 meets both rules of "sport", whose terms are joined on one line, and the subfilter gets
  // a line and a count of its own. The last two blank lines are the one that ends an item and the
  // one before the counts.
  Ran r = s.run("match");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[2] Tenis i fudbal\n"
            "    Vesti  2024-05-03T10:00:00Z\n"
            "    * Sport (fudbal, tenis)\n"
            "    * Sport / Tenis (tenis)\n"
            "\n"
            "[4] Berza raste\n"
            "    https://example.com/d\n"
            "    Дневник  2024-05-02T10:00:00Z\n"
            "    * Ekonomija i posao (berza)\n"
            "\n"
            "[1] Fudbal večeras\n"
            "    https://example.com/a\n"
            "    Vesti  2024-05-01T10:00:00Z\n"
            "    * Sport (fudbal)\n"
            "\n"
            "\n"
            "scanned 5 item(s), matched 3\n"
            "  ekonomija            1\n"
            "  sport                2\n"
            "    sport/tenis        1\n")
      << r.out;
}

TEST_F(SeededStore, MatchWithAFilterKey) {
  // --filter and --group set the same value, and the later one wins: only "sport" is shown. The
  // key is compared whole, so item 2 loses its sport/tenis line, and with a key given the counts
  // for each filter are left out.
  Ran g = s.call("match", {"--filter", "ekonomija", "--group", "sport"});
  ASSERT_EQ(g.code, 0) << g.err;
  EXPECT_EQ(g.out,
            "[2] Tenis i fudbal\n"
            "    Vesti  2024-05-03T10:00:00Z\n"
            "    * Sport (fudbal, tenis)\n"
            "\n"
            "[1] Fudbal večeras\n"
            "    https://example.com/a\n"
            "    Vesti  2024-05-01T10:00:00Z\n"
            "    * Sport (fudbal)\n"
            "\n"
            "\n"
            "scanned 5 item(s), matched 2\n");

  // The limit bounds the items scanned, not the matches found. The newest three are 3, 2 and 4,
  // and only item 2 among them matches, hence "scanned 3 item(s), matched 1".
  Ran sub = s.call("match", {"--group", "sport/tenis", "--limit", "3"});
  ASSERT_EQ(sub.code, 0) << sub.err;
  EXPECT_EQ(sub.out,
            "[2] Tenis i fudbal\n"
            "    Vesti  2024-05-03T10:00:00Z\n"
            "    * Sport / Tenis (tenis)\n"
            "\n"
            "\n"
            "scanned 3 item(s), matched 1\n");

  Ran unknown = s.call("match", {"--filter", "sprot"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "error: unknown filter \"sprot\"\n");
}

TEST(Commands, MatchRefusesAnUnknownFilterBeforeOpeningTheStore) {
  Sandbox s;
  Ran r = s.run("match", {"--filter", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: unknown filter \"x\"\n");
  // The missing data folder proves the order: the key is checked against the filters before the
  // store would be created.
  EXPECT_FALSE(fs::exists(s.home() / "data"));

  // Without filters: the count line only.
  seed(s.db(), {item(1, "a", "Nešto", "https://example.com/a", "")});
  Ran none = s.call("match");
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "\nscanned 1 item(s), matched 0\n");
}

TEST_F(SeededStore, ListOrderLimitAndSearch) {
  Ran r = s.run("list");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[3] Šah i fudbal\n"
            "    https://example.com/c\n"
            "    Дневник  \n"
            "\n"
            "[2] Tenis i fudbal\n"
            "    Vesti  2024-05-03T10:00:00Z\n"
            "\n"
            "[4] Berza raste\n"
            "    https://example.com/d\n"
            "    Дневник  2024-05-02T10:00:00Z\n"
            "\n"
            "[1] Fudbal večeras\n"
            "    https://example.com/a\n"
            "    Vesti  2024-05-01T10:00:00Z\n"
            "\n"
            "[5] Вести из Београда\n"
            "    https://example.com/e\n"
            "    Vesti  2024-04-01T10:00:00Z\n"
            "\n"
            "\n"
            "5 item(s)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(s.config()));  // list reads no settings

  Ran limited = s.call("list", {"--limit", "2"});
  EXPECT_TRUE(limited.out.starts_with("[3] ")) << limited.out;
  EXPECT_TRUE(limited.out.ends_with("\n2 item(s)\n")) << limited.out;

  // The search folds scripts and case both ways.
  struct Case {
    // `ids` holds the expected IDs in the order of the output, so a case checks the order as well
    // as the hits. "ВЕСТИ" finds item 5 alone, although items 1 and 2 come from a feed titled
    // "Vesti": a feed's title is not searched.
    std::string q;
    std::string ids;
  } cases[] = {
      {"beograd", "[5]"},
      {"ВЕСТИ", "[5]"},
      {"фудбал", "[3][2][1]"},
      {"sah", "[3]"},
      {"nema toga", ""},
  };
  for (const auto& c : cases) {
    Ran q = s.call("list", {"--q", c.q});
    ASSERT_EQ(q.code, 0) << q.err;
    std::string ids;
    std::istringstream lines(q.out);
    for (std::string line; std::getline(lines, line);) {
      // Only an item's first line starts with a bracket, as link and feed lines are indented. "[3]
      // Šah i fudbal" adds "[3]".
      if (line.starts_with("[")) ids += line.substr(0, line.find(']') + 1);
    }
    EXPECT_EQ(ids, c.ids) << c.q;
  }
}

TEST(Commands, ListOnAnEmptyStore) {
  Sandbox s;
  Ran r = s.run("list");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "\n0 item(s)\n");
  // list creates the store when there is none, but no settings, sources or filters folder.
  EXPECT_EQ(tree(s.home()), (std::set<std::string>{"data/", "data/morvask.db", "data/morvask.db.migrating"}));
}

TEST_F(SeededStore, ExportWritesTheDocument) {
  Ran r = s.run("export", {"--out", "news.xml", "--limit", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The two newest items are 3 and 2. Item 2 has no link and is exported all the same, while
  // "Berza", third in order, falls to the limit. The message repeats the path as it was given.
  EXPECT_EQ(r.out, "exported 2 item(s) to news.xml\n");
  const std::string doc = slurp(s.root() / "news.xml");
  EXPECT_EQ(modeOf(s.root() / "news.xml"), 0600u);
  EXPECT_TRUE(doc.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n")) << doc;
  EXPECT_NE(doc.find("    <link>https://example.com/c</link>\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<title>Tenis i fudbal</title>"), std::string::npos);
  EXPECT_EQ(doc.find("Berza"), std::string::npos);
  EXPECT_TRUE(doc.ends_with("</rss>"));
  EXPECT_FALSE(fs::exists(s.config()));  // no filter: no settings touched

  // With a filter the newest matching items, at most --limit of them.
  Ran f = s.run("export", {"--out", "sport.XML", "--filter", "sport", "--limit", "2", "--q", "fudbal"});
  ASSERT_EQ(f.code, 0) << f.err;
  // The limit counts after the filter. The search finds items 3, 2 and 1, the filter drops 3 for
  // "šah", and 2 and 1 remain. Had the limit been applied first, it would have kept 3 and 2, and
  // only one item would be exported. The name also shows that the extension may be in capitals.
  EXPECT_EQ(f.out, "exported 2 item(s) to sport.XML\n");
  const std::string sport = slurp(s.root() / "sport.XML");
  EXPECT_NE(sport.find("<title>Tenis i fudbal</title>"), std::string::npos) << sport;
  EXPECT_NE(sport.find("<title>Fudbal večeras</title>"), std::string::npos) << sport;
  EXPECT_EQ(sport.find("Šah"), std::string::npos) << sport;
  EXPECT_NE(sport.find("<link>https://example.com/a</link>\n    <description>"), std::string::npos);
}

// Another connection (a second fetch, the desktop's refresh, a backup tool)
// may hold the store's write lock: the commands that only read answer at
// once, from the last committed state.
TEST_F(SeededStore, ReadCommandsAnswerWhileAnotherConnectionWrites) {
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(s.db().c_str(), &writer), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, and the update stays uncommitted through the
  // whole loop. A reader must therefore neither wait nor show "Neupisano".
  ASSERT_EQ(sqlite3_exec(writer,
                         "BEGIN IMMEDIATE; UPDATE feed_items SET title = 'Neupisano', search_text = 'neupisano'"
                         " WHERE guid = 'a'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  struct Case {
    const char* command;
    std::vector<std::string> args;
    const char* want;  // a line of the output
  } cases[] = {
      {"list", {}, "[1] Fudbal večeras\n"},
      {"list", {"--q", "fudbal"}, "3 item(s)\n"},
      {"match", {}, "scanned 5 item(s), matched 3\n"},
      {"filters", {}, "sport "},
      {"export", {"--out", "news.xml"}, "exported 5 item(s) to news.xml\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The steady clock is not moved by changes to the system time, so the measured span can be
    // trusted for the bound below.
    const auto start = std::chrono::steady_clock::now();
    Ran r = s.run(c.command, c.args);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Neupisano"), std::string::npos) << r.out;
    // Far below the 5 s that a wait for the write lock would last.
    EXPECT_LT(took, std::chrono::seconds(3));
  }
  EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  // After the commit the new title is found. This shows that the update did hit item 1, and that
  // its absence before came from the open transaction.
  Ran after = s.call("list", {"--q", "neupisano"});
  EXPECT_NE(after.out.find("1 item(s)"), std::string::npos) << after.out;
}

TEST_F(SeededStore, ExportRefusals) {
  // An export file from before, which each refused command must leave with its old content.
  spit(s.root() / "keep.xml", "old");
  // In the second case the same file is named once relatively and once absolutely, and must still
  // be recognised as managed. In the last, "Tenis" finds item 2 only, which has no link, so no
  // item fulfils the condition.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--out", "keep.txt"}, "--out must use an .xml extension"},
      {{"--sources", "feeds.xml", "--out", (s.root() / "feeds.xml").string()},
       "--out must not overwrite managed file feeds.xml"},
      {{"--out", (s.filters() / "sub/x.xml").string()}, "--out must not be inside the filters directory"},
      {{"--out", "keep.xml", "--filter", "nope"}, "unknown filter \"nope\""},
      {{"--out", "keep.xml", "--q", "Tenis"}, "export needs at least one item with an http(s) link"},
  };
  for (const auto& c : cases) {
    // Through the executable because "keep.xml" and "feeds.xml" are relative: only a started
    // process has the sandbox as its working folder.
    Ran r = s.run("export", c.args);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.err + "\n");
  }
  EXPECT_EQ(slurp(s.root() / "keep.xml"), "old");
  EXPECT_FALSE(fs::exists(s.sources()));
  EXPECT_FALSE(fs::exists(s.filters() / "sub"));

  // A file beside the filters folder is fine.
  Ran beside = s.run("export", {"--out", (s.home() / "filters.xml").string()});
  // The name "filters.xml" begins with the folder's whole name, so a plain comparison of the
  // texts' beginnings would wrongly take it to be inside.
  EXPECT_EQ(beside.code, 0) << beside.err;
}

TEST(Commands, FetchWithoutSourcesFile) {
  Sandbox s;
  Ran r = s.run("fetch", {"--timeout", "1h"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"feeds\": 0,\n"
            "  \"pruned\": 0,\n"
            "  \"result\": [],\n"
            "  \"retention_days\": 0\n"
            "}\n");
  EXPECT_EQ(r.err, "");
  // fetch treats a missing list of sources as an empty one and does not create it, whereas it does
  // create the settings file and the store.
  EXPECT_FALSE(fs::exists(s.sources()));
  EXPECT_TRUE(fs::exists(s.config()));
  EXPECT_TRUE(fs::exists(s.db()));
}

// Sources on loopback and private addresses are refused by the address
// rule before any connection; a disabled source is only reported.
TEST(Commands, FetchRefusesNonPublicSources) {
  httpx::testing::LoopbackServer server;
  // The server would answer with a well-formed feed, so the expected failure can only come from
  // the address rule; the request count of 0 below confirms that nothing reached it.
  server.Server().Get("/feed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<rss version=\"2.0\"><channel><title>t</title></channel></rss>", "application/rss+xml");
  });
  server.Start();
  const std::string feedURL = server.URL("/feed?a=1&b=2");

  Sandbox s;
  // The first source has no ID and receives 8, one above the highest ID in the list, 7. The second
  // is disabled and has a private address, so any attempt to fetch it would show as an error in
  // its record.
  spit(s.sources(), fmt::format("sources:\n"
                                "    - name: Lokalni & test\n"
                                "      url: {}\n"
                                "    - id: 7\n"
                                "      name: Isključen\n"
                                "      url: http://10.0.0.1/rss\n"
                                "      type: rss\n"
                                "      enabled: false\n",
                                feedURL));
  Ran r = s.run("fetch", {"--timeout", "5s"});
  // The only enabled source failed, which makes the whole command fail; the JSON record is printed
  // to standard output nevertheless.
  EXPECT_EQ(r.code, 1);
  std::string escapedURL = feedURL;
  // One replacement is enough, since the URL contains a single ampersand.
  escapedURL.replace(escapedURL.find('&'), 1, "\\u0026");
  EXPECT_EQ(r.out, fmt::format("{{\n"
                               "  \"feeds\": 2,\n"
                               "  \"pruned\": 0,\n"
                               "  \"result\": [\n"
                               "    {{\n"
                               "      \"feed_id\": 8,\n"
                               "      \"name\": \"Lokalni \\u0026 test\",\n"
                               "      \"url\": \"{0}\",\n"
                               "      \"type\": \"auto\",\n"
                               "      \"fetched\": 0,\n"
                               "      \"inserted\": 0,\n"
                               "      \"error\": \"Get \\\"{0}\\\": host has no public addresses\"\n"
                               "    }},\n"
                               "    {{\n"
                               "      \"feed_id\": 7,\n"
                               "      \"name\": \"Isključen\",\n"
                               "      \"url\": \"http://10.0.0.1/rss\",\n"
                               "      \"type\": \"rss\",\n"
                               "      \"fetched\": 0,\n"
                               "      \"inserted\": 0\n"
                               "    }}\n"
                               "  ],\n"
                               "  \"retention_days\": 0\n"
                               "}}\n",
                               escapedURL));
  EXPECT_EQ(server.Requests(), 0);
  // The site icon fails the same way: one warning line, then the command's
  // error. The disabled source is not asked for one.
  const std::string warnings = "tarvo: favicon warnings: [Lokalni & test: no usable icon found]\n";
  EXPECT_TRUE(r.err.ends_with(warnings + "error: all 1 enabled feeds failed\n")) << r.err;
  // Two line feeds in all: together with the check above, no further line may come before the
  // warning.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  // The miss is remembered: the next fetch does not ask the site again.
  Ran again = s.run("fetch", {"--timeout", "5s"});
  EXPECT_EQ(again.err, "error: all 1 enabled feeds failed\n");

  // The repaired list (a missing ID) was saved back; the failure is the feed's fetch state.
  const std::string saved = slurp(s.sources());
  EXPECT_NE(saved.find("id: 8"), std::string::npos) << saved;
  {
    // The inner block closes this connection before the executable uses the same store again.
    auto db = database::OpenContext(Context::Background(), s.db());
    ASSERT_TRUE(db);
    auto states = database::FetchStates(Context::Background(), *db);
    ASSERT_TRUE(states);
    // One state for two sources: the disabled one leaves none. The stored error contains the URL
    // with its plain ampersand, because the escaping belongs to the JSON output only.
    ASSERT_EQ(states->size(), 1u);
    EXPECT_EQ(states->at(8).LastError, fmt::format("Get \"{}\": host has no public addresses", feedURL));
  }

  // Only disabled sources: nothing fails.
  spit(s.sources(), "sources:\n    - id: 7\n      name: Off\n      url: http://10.0.0.1/rss\n      enabled: false\n");
  Ran off = s.run("fetch");
  EXPECT_EQ(off.code, 0) << off.err;
  // A disabled source still counts in "feeds", but not among the enabled feeds whose failure would
  // fail the command.
  EXPECT_NE(off.out.find("\"feeds\": 1,"), std::string::npos) << off.out;
}

TEST(Commands, FetchPrunesByRetention) {
  Sandbox s;
  auto old = item(1, "old", "Staro", "https://example.com/old", "");
  // 40 days of 86400 seconds each, 3456000 seconds before now, which is well beyond the 30 days
  // kept below.
  old.FetchedAt = dateutil::FormatRFC3339(dateutil::Time{dateutil::Now().seconds - 40 * 86400, 0});
  auto oldFlagged = old;
  // Its own GUID makes this a separate item of the same feed; seed insists that all three are
  // inserted.
  oldFlagged.GUID = "old-flagged";
  auto fresh = item(1, "new", "Novo", "https://example.com/new", "");
  fresh.FetchedAt = dateutil::FormatRFC3339(dateutil::Now());
  seed(s.db(), {old, oldFlagged, fresh});
  {
    auto db = database::OpenContext(Context::Background(), s.db());
    ASSERT_TRUE(db);
    // ID 2 is `oldFlagged`, the second item of the batch.
    ASSERT_TRUE(database::SetItemFlagged(Context::Background(), *db, 2, true));
  }
  // Without --retention-days the default settings apply, under which nothing is pruned however old
  // it is.
  Ran keep = s.run("fetch");
  EXPECT_NE(keep.out.find("\"pruned\": 0,"), std::string::npos) << keep.out;
  Ran r = s.run("fetch", {"--retention-days", "30"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Items 1 and 2 are equally old, but only item 1 goes: the flag protects item 2, and item 3 is
  // recent. Two items are left for the list below.
  EXPECT_EQ(r.out, "{\n  \"feeds\": 0,\n  \"pruned\": 1,\n  \"result\": [],\n  \"retention_days\": 30\n}\n");
  Ran list = s.call("list");
  EXPECT_TRUE(list.out.ends_with("\n2 item(s)\n")) << list.out;
  EXPECT_EQ(list.out.find("[1] "), std::string::npos) << list.out;
}

// The values are the largest accepted ones where a bound is included: checkLimit refuses a limit
// above 1000000, not 1000000 itself. Both ways of writing a flag, with a blank and with "=", are
// used.
TEST(Commands, LimitsAtTheirBoundsAreAccepted) {
  Sandbox s;
  Ran list = s.call("list", {"--limit", "1000000"});
  EXPECT_EQ(list.code, 0) << list.err;
  Ran fetch = s.run("fetch", {"--timeout=3600s", "--retention-days", "365000"});
  EXPECT_EQ(fetch.code, 0) << fetch.err;
  EXPECT_NE(fetch.out.find("\"retention_days\": 365000\n"), std::string::npos) << fetch.out;
  Ran match = s.call("match", {"--limit=1000000"});
  EXPECT_EQ(match.code, 0) << match.err;
}

TEST(Commands, Sidecars) {
  Sandbox s;
  Ran missing = s.run("sidecars");
  EXPECT_EQ(missing.code, 0);
  EXPECT_EQ(missing.out, "no quarantined sidecars\n");
  // Asking for sidecars creates nothing, not even the home folder.
  EXPECT_FALSE(fs::exists(s.home()));

  const fs::path data = s.home() / "data";
  fs::create_directories(data / "zimbet.db-wal.orphan");  // a folder: not listed
  spit(data / "zimbet.db", "x");
  Ran none = s.call("sidecars");
  EXPECT_EQ(none.out, "no quarantined sidecars\n");

  // The first four names are listed, sorted by name; anything may follow ".orphan", as in
  // "orphan-1" and "orphanage". The last two are not: "zimbet.db-wal" lacks ".orphan", and
  // "other.orphan" is no sidecar of a database.
  for (const char* f : {"zimbet.db-shm.orphan", "zimbet.db-wal.orphan-1", "zimbet.db-journal.orphan",
                        "zimbet.db-wal.orphanage", "zimbet.db-wal", "other.orphan"}) {
    spit(data / f, "x");
  }
  Ran r = s.call("sidecars");
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string d = data.string();
  EXPECT_EQ(r.out, d + "/zimbet.db-journal.orphan\n" + d + "/zimbet.db-shm.orphan\n" + d +
                       "/zimbet.db-wal.orphan-1\n" + d + "/zimbet.db-wal.orphanage\n" +
                       "Inspect these files before manual recovery; only reattach a sidecar when it belongs to the "
                       "same database.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(data / "morvask.db"));

  // Through a link to the store's file: the folder it leads to.
  fs::create_directories(s.home() / "elsewhere");
  // The link's target does not exist, since the check above found no morvask.db. The command must
  // follow the link all the same and print the paths of the real folder, exactly as in `r`.
  fs::create_symlink(data / "morvask.db", s.home() / "elsewhere" / "morvask.db");
  Ran linked = s.call("sidecars", {"--db", (s.home() / "elsewhere" / "morvask.db").string()});
  EXPECT_EQ(linked.code, 0) << linked.err;
  EXPECT_EQ(linked.out, r.out);
}

TEST(Commands, BrokenConfigIsRefusedWithNothingCreated) {
  for (std::string command : {"init", "fetch", "match", "filters", "gui", "export"}) {
    Sandbox s;
    spit(s.config(), "language: [unclosed\n");
    std::vector<std::string> extra;
    // export reads the settings only when a filter is given; without one the broken file would go
    // unnoticed.
    if (command == "export") extra = {"--filter", "sport"};
    // The desktop only through the executable: this process must never open it.
    Ran r = command == "gui" ? s.run(command, extra) : s.call(command, extra);
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_TRUE(r.err.starts_with("error: parse " + s.config() + ": ")) << command << ": " << r.err;
    // The broken file is still the only entry, so no command got as far as creating the store or
    // the filters folder before refusing.
    EXPECT_EQ(tree(s.home()), std::set<std::string>{"config.yaml"}) << command;
    EXPECT_EQ(slurp(s.config()), "language: [unclosed\n");
  }
}

// The desktop's own tests run it past the hand-over; here only the checks
// that refuse to hand over, which never reach the desktop.
TEST(Commands, GuiChecksEverythingBeforeTheHandOver) {
  // `prepare` damages one file in a new sandbox. runGUI opens the desktop's library before it
  // checks the files, so the library must be loadable here: otherwise its own error would be
  // reported in place of "error: parse ".
  struct Case {
    std::string name;
    std::function<void(const Sandbox&)> prepare;
    std::string errPrefix;
  } cases[] = {
      {"broken filter file",
       [](const Sandbox& b) { spit(b.filters() / "sport.yaml", "key: sport\nlabel: [x\n"); },
       "error: "},
      {"broken legacy rules file", [](const Sandbox& b) { spit(b.rules(), "groups: {"); }, "error: parse "},
  };
  for (const auto& c : cases) {
    Sandbox b;
    c.prepare(b);
    auto before = tree(b.home());
    Ran g = b.run("gui");
    EXPECT_EQ(g.code, 1) << c.name;
    EXPECT_TRUE(g.err.starts_with(c.errPrefix)) << c.name << ": " << g.err;
    // The search starts at position 1 to skip the "error: " at the beginning. startupFailure
    // prints the message itself and returns an ExitRequest, so the caller must not print it a
    // second time.
    EXPECT_EQ(g.err.find("error: ", 1), std::string::npos) << c.name << ": reported once: " << g.err;
    EXPECT_EQ(tree(b.home()), before) << c.name;
  }
}

// Whether the process's main thread has `sig` blocked.
bool blocksSignal(pid_t pid, int sig) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) {
      // The kernel gives the mask in hexadecimal, with signal n at bit n - 1: SIGINT, 2, is bit 1
      // or 0x2, and SIGTERM, 15, is bit 14 or 0x4000.
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (sig - 1)) & 1;
    }
  }
  // Reached also when the process has no status file, for example because it is already gone; the
  // caller then just tries again until its attempts run out.
  return false;
}

// Holds the filter store's lock so that a command waits for it, then
// interrupts the command: it ends with the cancellation error.
TEST(Commands, AnInterruptEndsTheCommand) {
  for (int sig : {SIGINT, SIGTERM}) {
    Sandbox s;
    ASSERT_EQ(s.run("filters").code, 0);  // creates the lock file
    auto locks = tree(s.tmp());
    ASSERT_EQ(locks.size(), 1u);
    int fd = ::open((s.tmp() / *locks.begin()).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The braces set the fields not named below to zero. F_OFD_SETLK requires that of l_pid, and a
    // zero l_start makes the lock cover the first byte of the file.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    // A lock of this kind belongs to the open file description, so it conflicts with the program's
    // own lock and holds until it is released below or the descriptor is closed.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);

    // spawn rather than run, because the pid is needed while the command is still waiting for the
    // lock.
    pid_t pid = s.spawn({"fetch", "--db", s.db(), "--config", s.config(), "--sources", s.sources(), "--rules",
                         s.rules()});
    // Signal only once the program has blocked the signals for its watcher.
    for (int i = 0; i < 500 && !blocksSignal(pid, sig); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Blocking the signals comes before the wait for the lock, so the command gets a little more
    // time to reach it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, sig);
    // The lock is kept while the signal takes effect. Were it released at once, fetch could obtain
    // it and go on before noticing the cancellation.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fl.l_type = F_UNLCK;
    ::fcntl(fd, F_OFD_SETLK, &fl);
    ::close(fd);
    Ran r = s.wait(pid);
    // 1 and not -1: the command returned by itself with an error and was not killed by the signal.
    // The missing data folder shows that it stopped before opening the store.
    EXPECT_EQ(r.code, 1) << sig;
    EXPECT_EQ(r.out, "") << sig;
    EXPECT_EQ(r.err, "error: context canceled\n") << sig;
    EXPECT_FALSE(fs::exists(s.home() / "data")) << sig;
  }
}

}  // namespace
}  // namespace tarvo::cli
