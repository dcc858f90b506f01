/*
 * Holds the readers of integers and durations and the flag parser to tables of inputs with their
 * expected values or exact messages. The parser tests build a small flag set, run one argument
 * list through it and compare the outcome, the variables written, the diagnostic text and the
 * arguments left over. The usage test skips parsing and compares the whole printed text. Message
 * and layout are compared literally, so a change of wording or spacing in the parser fails here.
 */
#include "cli/internal.hpp"

#include <gtest/gtest.h>

namespace tarvo::cli {
namespace {

using namespace std::chrono_literals;

TEST(Flags, ParseInt) {
  // Accepted spellings stand beside near misses. 017 is octal, 1*8 + 7 = 15, so 08 fails on a
  // digit that octal lacks. An underscore may follow a base prefix (0x_ff) but may not lead,
  // double or trail. Both ends of int64_t parse, and one past the upper end gets its own message.
  struct Case {
    const char* in;
    int64_t want;
    const char* err;  // nullptr when it parses
  } cases[] = {
      {"30", 30, nullptr},        {"-5", -5, nullptr},         {"+7", 7, nullptr},
      {"0x1F", 31, nullptr},      {"0o17", 15, nullptr},       {"017", 15, nullptr},
      {"0b101", 5, nullptr},      {"1_000", 1000, nullptr},    {"0x_ff", 255, nullptr},
      {"0", 0, nullptr},          {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"", 0, "parse error"},     {"5x", 0, "parse error"},    {"08", 0, "parse error"},
      {"0x", 0, "parse error"},   {"_1", 0, "parse error"},    {"1__0", 0, "parse error"},
      {"1_", 0, "parse error"},   {"1.5", 0, "parse error"},   {" 1", 0, "parse error"},
      {"9223372036854775808", 0, "value out of range"},
  };
  for (const auto& c : cases) {
    auto r = parseInt(c.in);
    if (c.err) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.err) << c.in;
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
}

TEST(Flags, ParseAndFormatDuration) {
  struct Case {
    const char* in;
    Duration want;
    // The normalised form, which may differ from the input: 3601s is 1h + 0m + 1s and prints as
    // 1h0m1s.
    const char* printed;
  } ok[] = {
      {"25s", 25s, "25s"},
      {"1m30s", 90s, "1m30s"},
      {"1h", 1h, "1h0m0s"},
      {"3601s", 3601s, "1h0m1s"},
      {"1.5s", 1500ms, "1.5s"},
      {".5m", 30s, "30s"},
      {"100ms", 100ms, "100ms"},
      {"2us", 2us, "2\u00b5s"},
      {"3\u00b5s", 3us, "3\u00b5s"},
      {"-2s", -2s, "-2s"},
      {"0", 0s, "0s"},
      {"1h2m3.25s", 1h + 2min + 3250ms, "1h2m3.25s"},
  };
  for (const auto& c : ok) {
    auto r = parseDuration(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.in;
    EXPECT_EQ(formatDuration(*r), c.printed) << c.in;
  }
  // A number needs a unit even at the end, as in "1s5"; the plain "0" above is the exception.
  // 9999999999h is about 3.6e22 ns, far beyond the 9.2e18 a 64-bit count holds.
  for (const char* bad : {"5", "", "s", "1x", "1.s.", "-", "9999999999h", "1s5"}) {
    EXPECT_FALSE(parseDuration(bad)) << bad;
  }
  EXPECT_EQ(parseDuration("5").error().message(), "time: missing unit in duration \"5\"");
}

struct Parsed {
  FlagSet::Outcome outcome;
  std::string diag;
  std::string s;
  int64_t n;
  std::vector<std::string> rest;
};

// The flags write through the addresses of p's members, so p must stay in place until Parse
// returns. The leftover arguments are copied because Args() refers into fs, which ends with this
// function.
Parsed parse(std::vector<std::string> args) {
  FlagSet fs("demo");
  Parsed p{};
  fs.String(&p.s, "name", "dflt", "a name");
  fs.String(&p.s, "alias", "", "alias of --name");
  fs.Int(&p.n, "limit", 30, "a limit");
  p.outcome = fs.Parse(args, p.diag);
  p.rest = fs.Args();
  return p;
}

TEST(Flags, Syntax) {
  // "rest" ends the flags, so the later --limit 7 is left over and n keeps 5.
  auto p = parse({"-limit", "5", "--name=x", "rest", "--limit", "7"});
  EXPECT_EQ(p.outcome, FlagSet::Outcome::Parsed);
  EXPECT_EQ(p.n, 5);
  EXPECT_EQ(p.s, "x");
  EXPECT_EQ(p.rest, (std::vector<std::string>{"rest", "--limit", "7"}));

  // The "--" itself is dropped from the leftovers, and --limit behind it stays unread, so n shows
  // its default of 30.
  p = parse({"--name", "-looks-like-a-flag", "--", "--limit", "9"});
  EXPECT_EQ(p.s, "-looks-like-a-flag");  // the next argument is the value, whatever it is
  EXPECT_EQ(p.n, 30);
  EXPECT_EQ(p.rest, (std::vector<std::string>{"--limit", "9"}));

  p = parse({"--name", "a", "--alias", "b"});
  EXPECT_EQ(p.s, "b");  // two flags on one variable: the last one wins

  // A lone dash is a positional argument, not a flag with an empty name.
  p = parse({"-", "x"});
  EXPECT_EQ(p.rest, (std::vector<std::string>{"-", "x"}));
  p = parse({"--name="});
  EXPECT_EQ(p.outcome, FlagSet::Outcome::Parsed);
  EXPECT_EQ(p.s, "");
}

TEST(Flags, HelpAndFailures) {
  for (const char* h : {"-h", "-help", "--h", "--help"}) {
    auto p = parse({h});
    EXPECT_EQ(p.outcome, FlagSet::Outcome::Help) << h;
    EXPECT_TRUE(p.diag.starts_with("Usage of demo:\n")) << h;
  }
  // Messages about a known or unknown flag name it with one dash however it was typed; syntax
  // errors quote the argument unchanged.
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--limit"}, "flag needs an argument: -limit"},
      {{"--limit", "abc"}, "invalid value \"abc\" for flag -limit: parse error"},
      {{"---limit=1"}, "bad flag syntax: ---limit=1"},
      {{"-=1"}, "bad flag syntax: -=1"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    EXPECT_EQ(p.outcome, FlagSet::Outcome::Failed) << c.firstLine;
    EXPECT_EQ(p.diag.substr(0, p.diag.find('\n')), c.firstLine);
    // The leading line feed in the search text proves that the usage starts on a line of its own
    // after the message.
    EXPECT_NE(p.diag.find("\nUsage of demo:\n"), std::string::npos);
  }
}

// Registration order differs from the expected sorted order. Both string flags share s, yet -db
// still prints its own default, so the default text belongs to the flag and not to the variable.
// Zero and empty defaults print no "(default ...)".
TEST(Flags, UsageListsEveryFlagWithTypeAndDefault) {
  FlagSet fs("fetch");
  std::string s;
  int64_t n;
  Duration d;
  fs.String(&s, "db", "/x/data/morvask.db", "path to the morvask SQLite database");
  fs.Duration(&d, "timeout", 25s, "per-feed HTTP timeout");
  fs.Int(&n, "retention-days", 0, "delete items older than N days (0 keeps all)");
  fs.String(&s, "q", "", "optional search text");
  EXPECT_EQ(fs.Usage(),
            "Usage of fetch:\n"
            "  -db string\n"
            "    \tpath to the morvask SQLite database (default \"/x/data/morvask.db\")\n"
            "  -q string\n"
            "    \toptional search text\n"
            "  -retention-days int\n"
            "    \tdelete items older than N days (0 keeps all)\n"
            "  -timeout duration\n"
            "    \tper-feed HTTP timeout (default 25s)\n");
}

}  // namespace
}  // namespace tarvo::cli
