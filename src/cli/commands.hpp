// Shared pieces of the command handlers.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "appconfig/config.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "cli/flags.hpp"
#include "database/database.hpp"
#include "ingest/ingest.hpp"
#include "rules/rules.hpp"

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
