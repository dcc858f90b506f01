// The command line's own steps: the flag parser, the JSON writer, the
// signal-cancelled command context and the pieces the command handlers
// share. Declared for the module's sources and tests only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "appconfig/config.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "cli/cli.hpp"
#include "database/database.hpp"
#include "desktoplib/library.hpp"
#include "ingest/ingest.hpp"
#include "rules/rules.hpp"

namespace tarvo::cli {

// --------------------------------------------------------------------------
// Command-line flags: one set per command.  A flag is written with one or
// two dashes; its value follows after "=" or as the next argument; parsing
// stops at the first argument that is not a flag, or after "--".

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

// --------------------------------------------------------------------------
// A small JSON writer for the command line's summaries: members on their own
// lines, two blanks of indentation per level, "[]" and "{}" for empty
// containers, and "<", ">" and "&" escaped as \u003c, \u003e and \u0026 so
// that the output is safe to embed in HTML.

// Appends `s` as a JSON string literal. Invalid UTF-8 bytes become \ufffd;
// U+2028 and U+2029 are escaped as well.
void appendJSONString(std::string& out, std::string_view s);

class jsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The name of the next member of the open object.
  void key(std::string_view name);
  void string(std::string_view s);
  void integer(int64_t v);

  // The text written so far; complete once every container is closed.
  const std::string& text() const { return out_; }

 private:
  void beforeValue();
  void close(char bracket);

  struct Level {
    bool any = false;  // a member or element was written
  };
  std::string out_;
  std::vector<Level> open_;
  bool afterKey_ = false;
};

// --------------------------------------------------------------------------
// The command context: a cancellation context that ends on an interrupt or
// termination signal. The signals are blocked in every thread (main blocks
// them before any thread starts) and taken by one watcher thread with
// sigwait, so no handler runs at an arbitrary point of the program.

// A context that a watcher thread cancels when SIGINT or SIGTERM arrives.
// stop() ends the watch and waits for the watcher; the destructor stops too.
class CommandContext {
 public:
  CommandContext();
  ~CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  const Context& ctx() const { return ctx_; }
  // Ends the signal watch; idempotent. The context stays as it is.
  void stop();

 private:
  explicit CommandContext(std::pair<Context, CancelFunc> c);
  Context ctx_;
  CancelFunc cancel_;
  std::jthread watcher_;
};

// --------------------------------------------------------------------------
// Shared pieces of the command handlers.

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
// parseFlags, then checkArgs.
Status prepare(FlagSet& fs, Invocation& inv);
// The value check of --limit.
Status checkLimit(int64_t limit);

Status runGUI(Invocation& inv);
Status runInit(Invocation& inv);
Status runFetch(Invocation& inv);
Status runList(Invocation& inv);
Status runMatch(Invocation& inv);
Status runGroups(Invocation& inv);
Status runExport(Invocation& inv);
Status runSidecars(Invocation& inv);

// The desktop's library beside the executable, opened on the first call;
// the same outcome on every later one. Fails with "the desktop is not
// installed: ..." when the file is missing, "the desktop library cannot be
// used: ..." when it does not load or does not fit.
Result<const desktoplib::Library*> desktopLibrary();

// The checks of an export's output path against the files the program manages.
Status validateExportPath(const std::string& out, const commonFlags& common);

// The folder "filters" beside the settings file.
std::string filtersDir(const commonFlags& common);

// Settings and filters for a command that may create them: "config.yaml"
// ensured, the filters folder loaded, legacy filters (the settings file's
// old list, else the legacy rules file while no filter is stored) imported
// and the settings file rewritten after an import.
struct FilterSet {
  rules::Rules Rules;
  appconfig::Config Config;
};
Result<FilterSet> loadFilterSet(const Context& ctx, const commonFlags& common);
Result<rules::Rules> loadRuleSet(const Context& ctx, const commonFlags& common);

// The checks "gui" makes before the desktop starts; creates no settings or
// filter file.
Status validateExistingConfig(const commonFlags& common);

// Prints an item's lines: id and title, link, feed title and publication
// time, one line per match, an empty line.
void printItem(std::ostream& out, const std::vector<rules::Match>& matches, const database::FeedItem& item);

// The matches under exactly `key`; all of them for an empty key.
std::vector<rules::Match> filterMatches(std::vector<rules::Match> matches, const std::string& key);

// One row of the filter table: key, label and the include terms of the rules.
void printRuleRow(std::ostream& out, const std::string& key, const std::string& label,
                  const std::vector<rules::Rule>& rules);

// The JSON record "fetch" prints (without its final line feed).
std::string fetchSummary(const std::vector<ingest::fetchrun::Result>& results, int64_t pruned, int64_t retentionDays);

// `s` padded with blanks on the right to `width` code points; longer texts
// are kept whole.
std::string padRight(std::string_view s, size_t width);

}  // namespace tarvo::cli
