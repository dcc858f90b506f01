#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the mask and
  // only the command's signal watcher takes these signals.
  tarvo::cli::blockTerminationSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarvo::cli::Main(args, std::cout, std::cerr);
}
