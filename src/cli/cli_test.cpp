/*
 * Tests the command line in two ways: through Main with string streams, and by starting the built
 * executable with its output sent to files. The first is cheaper and serves the tables of
 * messages; the second is needed where the loader, the executable's own folder or a symbolic link
 * matters. Both give an Outcome, so the checks read alike. The executable's path comes from
 * TARVO_EXE, and the tests that write files work in temporary folders they remove at the end.
 */
#include "cli/cli.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "apppaths/apppaths.hpp"
#include "cli/internal.hpp"

extern char** environ;

namespace tarvo::cli {
namespace {

namespace fs = std::filesystem;

// A `code` of -1 stands for a process that did not exit normally, such as one ended by a signal.
struct Outcome {
  int code;
  std::string out, err;
};

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Outcome runInProcess(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = Main(args, out, err);
  return {code, out.str(), err.str()};
}

// Reads the environment on each call, so a test can point TARVO_EXE elsewhere between two runs.
std::string builtExecutable() {
  const char* exe = std::getenv("TARVO_EXE");
  if (exe == nullptr) ADD_FAILURE() << "TARVO_EXE is not set";
  return exe == nullptr ? std::string() : std::string(exe);
}

// Runs the built executable (or `exePath`) with separate standard output and error files.
Outcome runBinary(const std::vector<std::string>& args, const std::string& exePath = builtExecutable()) {
  const char* exe = exePath.c_str();
  // The process id keeps parallel test processes apart; calls within one process reuse the name,
  // which works because each call removes the folder before returning.
  fs::path dir = fs::temp_directory_path() / ("tarvo-cli-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string outPath = (dir / "out").string(), errPath = (dir / "err").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child reads from an empty input, so a command that waits for input cannot hang the test.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(exe)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, exe, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0);
  int status = 0;
  // Waiting comes before reading the files, as the child may still be writing until it ends.
  waitpid(pid, &status, 0);
  // Both files are read into the result here, before the folder that holds them goes.
  Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath), readFile(errPath)};
  fs::remove_all(dir);
  return r;
}

std::string expectedUsage() { return readFile(fs::path(TARVO_TESTDATA) / "usage.txt"); }

// The text is compared with a stored copy byte for byte, so a change to the usage needs the same
// change in usage.txt.
TEST(CommandLine, UsageTextIsExact) {
  EXPECT_EQ(usageText(), expectedUsage());
  Outcome r = runBinary({"help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, expectedUsage());
  EXPECT_EQ(r.err, "");
  // The last row shows that words after "-h" are dropped, whereas "help x" is an error.
  for (auto args : {std::vector<std::string>{"-h"}, {"--help"}, {"-h", "second"}}) {
    Outcome h = runInProcess(args);
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.out, expectedUsage());
    EXPECT_EQ(h.err, "");
  }
}

TEST(CommandLine, VersionAndUnknownCommand) {
  Outcome v = runBinary({"version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "tarvo 0.1.0\n");
  EXPECT_EQ(v.err, "");

  // Command words are case-sensitive, so "Fetch" is unknown although "fetch" exists.
  Outcome u = runBinary({"Fetch"});
  EXPECT_EQ(u.code, 2);
  EXPECT_EQ(u.err, "unknown command \"Fetch\"\n\n");
  EXPECT_EQ(u.out, expectedUsage());

  // An empty first argument is not the same as no argument: it is looked up as a command and
  // fails, and does not open the desktop.
  Outcome e = runInProcess({""});
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(e.err, "unknown command \"\"\n\n");
}

// Rows of the failure table: status, what standard output holds, the first
// line of the error stream.
TEST(CommandLine, FailureTable) {
  // Status 1 marks a refused value or argument, status 2 a flag that could not be parsed. Some
  // rows fix the order of checks: "--limit 0 extra" reports the extra word first, and a bad
  // timeout is reported before a bad retention. In "foo --limit 5" flag parsing stops at "foo", so
  // the whole rest counts as unexpected.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string errFirstLine;
  } cases[] = {
      {{"help", "x"}, 1, "error: help takes no arguments"},
      {{"version", "-h"}, 1, "error: version takes no arguments"},
      {{"list", "foo", "--limit", "5"}, 1, "error: unexpected arguments: foo --limit 5"},
      {{"list", "--limit", "0", "extra"}, 1, "error: unexpected arguments: extra"},
      {{"list", "--limit", "0"}, 1, "error: --limit must be positive"},
      {{"list", "--limit=1000001"}, 1, "error: --limit must be at most 1000000"},
      {{"match", "--limit", "-1"}, 1, "error: --limit must be positive"},
      {{"export", "--limit", "2000000"}, 1, "error: --limit must be at most 1000000"},
      {{"fetch", "--timeout", "3601s"}, 1, "error: --timeout must be at most 3600s"},
      {{"fetch", "--timeout", "0"}, 1, "error: --timeout must be positive"},
      {{"fetch", "--timeout=-1s"}, 1, "error: --timeout must be positive"},
      {{"fetch", "--retention-days", "-1"}, 1, "error: --retention-days must not be negative"},
      {{"fetch", "--retention-days", "365001"}, 1, "error: --retention-days must be at most 365000"},
      {{"fetch", "--timeout", "0", "--retention-days", "-1"}, 1, "error: --timeout must be positive"},
      {{"fetch", "--timeout", "5"}, 2, "invalid value \"5\" for flag -timeout: parse error"},
      {{"filters", "-x"}, 2, "flag provided but not defined: -x"},
      {{"groups", "--db"}, 2, "flag needs an argument: -db"},
      {{"init", "--limit", "1"}, 2, "flag provided but not defined: -limit"},
      {{"sidecars", "extra"}, 1, "error: unexpected arguments: extra"},
      {{"--bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"gui", "extra"}, 1, "error: unexpected arguments: extra"},
  };
  for (const auto& c : cases) {
    Outcome r = runInProcess(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.code, c.code) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.errFirstLine) << label;
    // With status 1 the error must be the only line; with status 2 more text may follow, so only
    // the first line is compared.
    if (c.code == 1) {
      EXPECT_EQ(r.err, c.errFirstLine + "\n") << label;
    }
  }
}

// A copy of the executable in a folder without the desktop's library, or
// with a file of its name that is no library: the commands that need no
// toolkit run; "gui" fails at once with a clear error and touches nothing.
TEST(CommandLine, RunsWithoutTheDesktopLibrary) {
  struct Case {
    std::string name;
    std::string library;  // the file beside the executable; empty: none
    // "{lib}" is replaced by the full library path, which is known only once the temporary folder
    // exists.
    std::string guiError;
  } cases[] = {
      {"absent", "", "error: the desktop is not installed: {lib}: cannot open shared object file: No such file or directory\n"},
      {"not a library", "not an ELF file\n", "error: the desktop library cannot be used: {lib}: "},
  };
  for (const auto& c : cases) {
    std::string tmpl = (fs::temp_directory_path() / "tarvo-nodesk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The canonical form is needed because the expected message holds the full path, which would
    // differ if the temporary folder were reached through a link.
    const fs::path root = fs::canonical(tmpl);
    const fs::path exe = root / "bin" / "tarvo";
    fs::create_directories(exe.parent_path());
    fs::copy_file(builtExecutable(), exe);
    const std::string lib = (exe.parent_path() / TARVO_DESKTOP_LIBRARY).string();
    // With an empty `library` no file is made, which is the "absent" case.
    if (!c.library.empty()) std::ofstream(lib) << c.library;
    const fs::path home = root / "home";
    // All four paths lie under `home`, apart from the executable in `bin`, so what a command
    // creates can be counted there.
    const std::vector<std::string> paths = {"--db", (home / "data/morvask.db").string(), "--config",
                                            (home / "config.yaml").string(), "--sources",
                                            (home / "sources.yaml").string(), "--rules",
                                            (home / "rules/groups.yaml").string()};
    auto with = [&](std::string command) {
      std::vector<std::string> args{std::move(command)};
      args.insert(args.end(), paths.begin(), paths.end());
      return args;
    };

    Outcome v = runBinary({"version"}, exe.string());
    EXPECT_EQ(v.code, 0) << c.name;
    EXPECT_EQ(v.out, "tarvo 0.1.0\n") << c.name;

    // The library is opened first: the broken settings file is not read and
    // nothing is created. Only from the executable's folder, not from the
    // loader's search path (which leads to the built library here).
    fs::create_directories(home);
    std::ofstream(home / "config.yaml") << "language: [unclosed\n";
    // runBinary passes this process's environment on, so the child's loader would find the real
    // library if it were looked up by name alone.
    const std::string builtDir = fs::path(builtExecutable()).parent_path().string();
    ::setenv("LD_LIBRARY_PATH", builtDir.c_str(), 1);
    Outcome g = runBinary(with("gui"), exe.string());
    ::unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(g.code, 1) << c.name;
    EXPECT_EQ(g.out, "") << c.name;
    std::string want = c.guiError;
    want.replace(want.find("{lib}"), 5, lib);
    // Only the start is compared, since the second case ends in a loader message that the table
    // leaves open.
    EXPECT_TRUE(g.err.starts_with(want)) << c.name << ": " << g.err;
    EXPECT_EQ(std::count(g.err.begin(), g.err.end(), '\n'), 1) << c.name << ": " << g.err;
    // The one entry is the settings file written above; a second would mean that "gui" had created
    // something.
    EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1) << c.name;
    // Without this, the commands below would meet the broken settings too.
    fs::remove(home / "config.yaml");

    Outcome l = runBinary(with("list"), exe.string());
    EXPECT_EQ(l.code, 0) << c.name << ": " << l.err;
    EXPECT_EQ(l.out, "\n0 item(s)\n") << c.name;
    // The count above found no data folder, so it is "list" that created the database.
    EXPECT_TRUE(fs::exists(home / "data/morvask.db")) << c.name;

    // "fetch" runs; only its site icons, which need the toolkit, are skipped, with a warning.
    std::ofstream(home / "sources.yaml")
        << "sources:\n    - id: 7\n      name: Off\n      url: http://10.0.0.1/rss\n      enabled: false\n";
    Outcome f = runBinary(with("fetch"), exe.string());
    EXPECT_EQ(f.code, 0) << c.name << ": " << f.err;
    // The only feed is disabled, yet the summary is expected to count it.
    EXPECT_NE(f.out.find("\"feeds\": 1,"), std::string::npos) << c.name << ": " << f.out;
    // The warning repeats the reason "gui" gave, so the "error: " prefix is cut from the expected
    // text before the search.
    EXPECT_NE(f.err.find(" tarvo: site icons skipped: " + want.substr(std::string("error: ").size())),
              std::string::npos)
        << c.name << ": " << f.err;
    // One line feed means the skipped icons are the sole complaint.
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << c.name << ": " << f.err;
    fs::remove_all(root);
  }
}

// Started through a symbolic link, the executable opens the library beside
// the file the link leads to: "gui" gets as far as the settings check.
TEST(CommandLine, FindsTheDesktopLibraryThroughALink) {
  std::string tmpl = (fs::temp_directory_path() / "tarvo-desklink-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path root = fs::canonical(tmpl);
  // Only the link is placed in this folder, with no library next to it, so a search beside the
  // link itself would fail.
  fs::create_symlink(builtExecutable(), root / "tarvo");
  const std::string config = (root / "config.yaml").string();
  std::ofstream(config) << "language: [unclosed\n";
  Outcome g = runBinary({"gui", "--config", config, "--db", (root / "data/morvask.db").string()},
                        (root / "tarvo").string());
  EXPECT_EQ(g.code, 1);
  // The settings are broken on purpose: their parse error shows that the library was opened, and
  // it ends the command before a window could appear.
  EXPECT_TRUE(g.err.starts_with("error: parse " + config + ": ")) << g.err;
  // The settings are checked before the database folder is created.
  EXPECT_FALSE(fs::exists(root / "data"));
  fs::remove_all(root);
}

// What the loader maps for the executable before main, as ldd lists it:
// neither the toolkit nor libcurl (opened when a download first needs it).
TEST(CommandLine, StartsWithoutTheToolkitOrLibcurl) {
  ::setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
  // With the variable set, the loader prints the libraries it would map and exits without running
  // the program, so the output is that listing.
  Outcome r = runBinary({"version"});
  ::unsetenv("LD_TRACE_LOADED_OBJECTS");
  EXPECT_EQ(r.code, 0);
  ASSERT_NE(r.out.find("libstdc++"), std::string::npos) << r.out;  // the listing, not the version
  for (const char* lib : {"libQt6", "libcurl", TARVO_DESKTOP_LIBRARY}) {
    EXPECT_EQ(r.out.find(lib), std::string::npos) << lib << " in\n" << r.out;
  }
}

TEST(CommandLine, FlagListsNameTheirSet) {
  Outcome r = runInProcess({"filters", "-x"});
  EXPECT_EQ(r.code, 2);
  // "filters" and "groups" share one handler, so the heading says "groups" even when the command
  // was typed as "filters".
  EXPECT_NE(r.err.find("\nUsage of groups:\n"), std::string::npos);
  for (const char* flag : {"-config", "-db", "-rules", "-sources"}) {
    EXPECT_NE(r.err.find(std::string("  ") + flag + " string\n"), std::string::npos) << flag;
  }
  // The expected default is computed in this process, which is why this case runs through Main:
  // both then resolve the same executable folder.
  std::string cfg = apppaths::Defaults().ConfigPath;
  EXPECT_NE(r.err.find("path to tarvo config.yaml (default \"" + cfg + "\")"), std::string::npos);

  // The executable for one spelling; the others in this process.
  for (const char* h : {"-h", "-help", "--h", "--help"}) {
    Outcome help = std::string_view(h) == "-h" ? runBinary({"fetch", h}) : runInProcess({"fetch", h});
    EXPECT_EQ(help.code, 0) << h;
    EXPECT_EQ(help.out, "") << h;
    // Help that was asked for ends with 0 but still goes to the error stream, unlike the general
    // usage text.
    EXPECT_TRUE(help.err.starts_with("Usage of fetch:\n")) << h;
    EXPECT_NE(help.err.find("  -timeout duration\n    \tper-feed HTTP timeout (default 25s)\n"), std::string::npos);
    EXPECT_NE(help.err.find("  -retention-days int\n"), std::string::npos);
  }
  Outcome ex = runInProcess({"export", "-h"});
  EXPECT_NE(ex.err.find("  -group string\n    \talias of --filter\n"), std::string::npos);
  EXPECT_NE(ex.err.find("  -out string\n    \toutput RSS file (default \"tarvo.xml\")\n"), std::string::npos);
  EXPECT_NE(ex.err.find("  -limit int\n    \tmaximum items to export (default 500)\n"), std::string::npos);
}

TEST(CommandLine, DefaultPathsSitBesideTheExecutable) {
  Outcome r = runBinary({"init", "-h"});
  // Links in TARVO_EXE are resolved first, because the defaults are built from the real folder.
  std::string exeDir = fs::canonical(std::getenv("TARVO_EXE")).parent_path().string();
  EXPECT_NE(r.err.find("(default \"" + exeDir + "/data/morvask.db\")"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(default \"" + exeDir + "/rules/groups.yaml\")"), std::string::npos);

  // Started through a symbolic link, the root is the link target's folder.
  fs::path links = fs::temp_directory_path() / ("tarvo-link-" + std::to_string(::getpid()));
  fs::create_directories(links);
  fs::create_symlink(std::getenv("TARVO_EXE"), links / "tarvo");
  // Copied into a string because the pointer from getenv may become invalid once setenv changes
  // the variable.
  std::string saved = std::getenv("TARVO_EXE");
  ::setenv("TARVO_EXE", (links / "tarvo").c_str(), 1);
  // The default argument of runBinary reads TARVO_EXE again here and so starts the link.
  Outcome viaLink = runBinary({"init", "-h"});
  ::setenv("TARVO_EXE", saved.c_str(), 1);
  fs::remove_all(links);
  EXPECT_NE(viaLink.err.find("(default \"" + exeDir + "/config.yaml\")"), std::string::npos) << viaLink.err;
}

// Calls the check directly, as most rows need paths that would be awkward to pass through a whole
// export run; the last step goes through Main.
TEST(CommandLine, ExportPathChecks) {
  fs::path root = fs::temp_directory_path() / ("tarvo-export-" + std::to_string(::getpid()));
  commonFlags c{(root / "data/morvask.db").string(), (root / "config.yaml").string(),
                (root / "sources.yaml").string(), (root / "rules/groups.yaml").string()};
  // The extension is matched without regard to case and taken from the end of the name, so
  // "report.xml.bak" is refused. The folder rule goes by whole elements: "filters/sub/x.xml" is
  // inside, while "filters.xml" and "filtersx/a.xml" are not.
  struct Case {
    std::string out;
    std::string err;  // empty: accepted
  } cases[] = {
      {(root / "REPORT.XML").string(), ""},
      {(root / "report.xml.bak").string(), "--out must use an .xml extension"},
      {(root / "dir.xml/").string(), "--out must use an .xml extension"},
      {(root / "noext").string(), "--out must use an .xml extension"},
      {(root / "filters/x.xml").string(), "--out must not be inside the filters directory"},
      {(root / "filters/sub/x.xml").string(), "--out must not be inside the filters directory"},
      {(root / "filters.xml").string(), ""},
      {(root / "filtersx/a.xml").string(), ""},
  };
  for (const auto& k : cases) {
    Status st = validateExportPath(k.out, c);
    if (k.err.empty()) {
      EXPECT_TRUE(st) << k.out << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << k.out;
      EXPECT_EQ(st.error().message(), k.err) << k.out;
    }
  }
  commonFlags xml = c;
  // A managed file must itself end in ".xml" here, or the extension check would refuse the path
  // before the overwrite check is reached.
  xml.sources = (root / "sources.xml").string();
  // The "./" makes the two spellings differ, so comparing the raw texts would miss the match.
  Status st = validateExportPath((root / "./sources.xml").string(), xml);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "--out must not overwrite managed file " + xml.sources);

  // An ".xml" name that leads to the database's "-wal" or "-shm" would
  // replace SQLite's own file: refused like the database itself.
  fs::create_directories(root / "data");
  for (const char* companion : {"-wal", "-shm"}) {
    const std::string target = c.db + companion;
    std::ofstream(target) << "sqlite";
    const fs::path link = root / (std::string("report") + companion + ".xml");
    // create_symlink fails if the name exists, so a link left by an earlier run is removed first.
    fs::remove(link);
    fs::create_symlink(target, link);
    st = validateExportPath(link.string(), c);
    ASSERT_FALSE(st) << companion;
    // The message names the file the link leads to, not the link that was passed.
    EXPECT_EQ(st.error().message(), "--out must not overwrite managed file " + target);
  }
  // Having "-wal" in the name is no reason to refuse; this is an ordinary file beside the
  // database.
  EXPECT_TRUE(validateExportPath((root / "data/morvask.db-wal.xml").string(), c));
  fs::remove_all(root);

  Outcome r = runInProcess({"export", "--out", "report.txt"});
  EXPECT_EQ(r.code, 1);
  // Through Main the same message gains the "error: " prefix and a line feed.
  EXPECT_EQ(r.err, "error: --out must use an .xml extension\n");
}

TEST(CommandLine, FilterAndGroupShareOneVariable) {
  // Both spellings are accepted in either order; the value checks still run after them.
  Outcome r = runInProcess({"match", "--filter", "a", "--group", "b", "--limit", "0"});
  // Reaching the limit check proves that both flags were parsed; which of the two values wins is
  // not tested here.
  EXPECT_EQ(r.err, "error: --limit must be positive\n");
}

}  // namespace
}  // namespace tarvo::cli
