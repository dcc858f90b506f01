/*
 * Turns the argument list into one command, runs it and maps its Status to an exit code. Main
 * chooses the command word, answers help and version itself, and hands the rest to a handler
 * through an Invocation holding the arguments and both streams. Handlers report failure by
 * returning it, so the "error: " line is written in one place.
 */
#include "cli/cli.hpp"

#include <ostream>

#include "base/quote.hpp"
#include "base/version.hpp"
#include "cli/internal.hpp"

namespace tarvo::cli {

const std::string& usageText() {
  static const std::string text =
      "tarvo - morvask RSS store with simple per-group rules\n"
      "\n"
      "Usage:\n"
      "  tarvo [gui] [flags]        open the desktop GUI (default)\n"
      "  tarvo <command> [flags]\n"
      "\n"
      "Commands:\n"
      "  gui       open the cross-platform desktop window (default)\n"
      "  init      create/upgrade the morvask SQLite database\n"
      "  fetch     fetch all enabled feeds from sources.yaml\n"
      "  list      list recent morvask items\n"
      "  match     apply filters and print matching items\n"
      "  filters   list configured filters (alias: groups)\n"
      "  export    export morvask items as an RSS 2.0 file\n"
      "  sidecars  list quarantined legacy SQLite sidecars\n"
      "  version   print version\n"
      "\n"
      "Common flags:\n"
      "  --db PATH        morvask database (default <exe>/data/morvask.db)\n"
      "  --config PATH    application settings and filters (default <exe>/config.yaml)\n"
      "  --sources PATH   feed list (default <exe>/sources.yaml)\n"
      "  --rules PATH     legacy filters imported while filters/ is empty (default <exe>/rules/groups.yaml)\n"
      "\n"
      "Examples:\n"
      "  tarvo\n"
      "  tarvo init\n"
      "  tarvo fetch\n"
      "  tarvo match --group biznis\n"
      "  tarvo gui\n";
  return text;
}

namespace {

using Handler = Status (*)(Invocation&);

// Matching is exact and case-sensitive; null tells Main that the word is unknown.
Handler handlerFor(const std::string& word) {
  if (word == "gui") return runGUI;
  if (word == "init") return runInit;
  if (word == "fetch") return runFetch;
  if (word == "list") return runList;
  if (word == "match") return runMatch;
  if (word == "filters" || word == "groups") return runGroups;
  if (word == "export") return runExport;
  if (word == "sidecars") return runSidecars;
  return nullptr;
}

Status runHelp(const std::vector<std::string>& args, std::ostream& out) {
  if (!args.empty()) return Fail("help takes no arguments");
  out << usageText();
  return {};
}

Status runVersion(const std::vector<std::string>& args, std::ostream& out) {
  if (!args.empty()) return Fail("version takes no arguments");
  out << "tarvo " << Version << "\n";
  return {};
}

}  // namespace

int Main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  std::string command;
  std::vector<std::string> args;
  if (argv.empty()) {
    command = "gui";
  } else if (argv[0] == "-h" || argv[0] == "--help") {
    command = "help";
  } else if (!argv[0].empty() && argv[0][0] == '-') {
    command = "gui";
    // The flag itself is an argument of the default command, so nothing is cut off: "--db x" runs
    // "gui" with both words.
    args = argv;
  } else {
    command = argv[0];
    args.assign(argv.begin() + 1, argv.end());
  }

  Status st;
  if (command == "help") {
    st = runHelp(args, out);
  } else if (command == "version") {
    st = runVersion(args, out);
  } else if (Handler h = handlerFor(command)) {
    // `args` is moved from here and must not be read after this point.
    Invocation inv{std::move(args), out, err};
    st = h(inv);
  } else {
    // The complaint goes to the error stream and the usage to standard output, with status 2 to
    // set it apart from a failed command.
    err << "unknown command " << quote(command) << "\n\n";
    err.flush();
    out << usageText();
    out.flush();
    return 2;
  }
  // Output is flushed before an error is written, so the two keep their order on a shared
  // terminal.
  out.flush();
  if (!st) {
    // An ExitRequest carries its own status and prints no "error: " line, as when a flag error
    // must end with 2.
    if (const ExitRequest* exit = As<ExitRequest>(st.error())) {
      err.flush();
      return exit->code;
    }
    err << "error: " << st.error().message() << "\n";
    err.flush();
    return 1;
  }
  err.flush();
  return 0;
}

}  // namespace tarvo::cli
