// Command-line flags: one set per command.  A flag is written with one or
// two dashes; its value follows after "=" or as the next argument; parsing
// stops at the first argument that is not a flag, or after "--".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tarvo::cli {

using Duration = std::chrono::nanoseconds;

// Reads "1m30s"-style durations: decimal numbers with units ns, us, µs, ms, s, m, h.
Result<Duration> parseDuration(std::string_view s);
// Prints a duration the way parseDuration reads it ("25s", "1m30s", "1.5s", "0s").
std::string formatDuration(Duration d);
// Reads an integer in base 0: decimal, or with a 0x, 0o, 0b or 0 prefix; "_" between digits.
Result<int64_t> parseInt(std::string_view s);

class FlagSet {
 public:
  enum class Outcome { Parsed, Help, Failed };

  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void String(std::string* target, const std::string& name, std::string def, std::string usage);
  void Int(int64_t* target, const std::string& name, int64_t def, std::string usage);
  void Duration(cli::Duration* target, const std::string& name, cli::Duration def, std::string usage);

  // Parses `args`; messages and the flag list go to `diag`.  Help and Failed
  // have already written what the user should see.
  Outcome Parse(const std::vector<std::string>& args, std::string& diag);

  // Arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  const std::string& Name() const { return name_; }
  // "Usage of <name>:" and one entry per flag, sorted by name.
  std::string Usage() const;

 private:
  struct Flag {
    std::string typeName;  // "string", "int", "duration"
    std::string usage;
    std::string defText;   // the default as printed
    bool zeroDefault = false;
    std::function<Status(std::string_view)> set;
  };
  std::string name_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace tarvo::cli
