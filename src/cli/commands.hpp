// Shared pieces of the command handlers.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/flags.hpp"

namespace tarvo::cli {

// The four path flags every command but help and version shares.
struct commonFlags {
  std::string db;
  std::string config;
  std::string sources;
  std::string rules;
};

// Registers --db, --config, --sources and --rules with the default paths.
commonFlags* addCommon(FlagSet& fs, commonFlags& c);

// Refuses positional arguments left after the flags.
Status checkArgs(const FlagSet& fs);

// A request to end the process with `code` and nothing more printed (flag
// parse failures and -h, whose output the parser has written already).
struct ExitRequest {
  int code;
};

// What a command handler gets.
struct Invocation {
  std::vector<std::string> args;
  std::ostream& out;
  std::ostream& err;
};

// Parses the arguments into `fs`; on -h or a parse failure the returned
// error carries an ExitRequest.
Status parseFlags(FlagSet& fs, Invocation& inv);

Status runGUI(Invocation& inv);
Status runInit(Invocation& inv);
Status runFetch(Invocation& inv);
Status runList(Invocation& inv);
Status runMatch(Invocation& inv);
Status runGroups(Invocation& inv);
Status runExport(Invocation& inv);
Status runSidecars(Invocation& inv);

// The checks of an export's output path against the files the program manages.
Status validateExportPath(const std::string& out, const commonFlags& common);

}  // namespace tarvo::cli
