// The command line: picks a command from the first argument, runs it and
// turns its result into an exit status.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tarvo::cli {

// Runs the program with the arguments after the program name; returns the
// exit status (0, 1 or 2).  Standard output and the error stream are passed in.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage text, exactly as "help" prints it.
const std::string& usageText();

// Blocks SIGINT and SIGTERM in the calling thread; threads started later
// inherit the mask. Called by main first thing, before any thread starts,
// so that only a command's signal watcher takes them.
void blockTerminationSignals();

}  // namespace tarvo::cli
