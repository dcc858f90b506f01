/*
 * Checks that feed dates in many written forms come out as the right instant, and that instants
 * are written back in the stored and exported forms. The main table sends each text through Parse
 * and compares the formatted result with a literal, so a formatter fault can show up there as
 * well. Other tests compare raw seconds and nanoseconds, which helps to tell the two apart. The
 * tests share no state and can run in any order.
 */
#include "dateutil/dateutil.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::dateutil {
namespace {

// The parsed instant in RFC 3339 with its fraction, or "refused".
std::string parsed(std::string_view s) {
  // The zone is gone from the result because Parse has already subtracted it, and a zero fraction
  // is not printed: "15:04:05.000Z" comes back as "15:04:05Z".
  auto t = Parse(s);
  return t ? FormatRFC3339Nano(*t) : "refused";
}

// A text must match one layout up to its last byte. For "15:04:05 -0700" the offset is -25200
// seconds, and taking it away gives 22:04:05 UTC. Lower-case "gmt" is refused because the reader
// gathers only capitals before it looks in the zone table, while weekday and month names match in
// either case.
TEST(DateutilParse, Layouts) {
  // The input is a std::string so that the row with a NUL keeps all 11 bytes. A char pointer would
  // end at the NUL and leave a valid date.
  struct Case {
    std::string in;
    const char* want;
  };
  // Neighbouring rows mark the limits of a rule. "2 Jan 06" is refused because a one-digit day is
  // taken only by layouts with a weekday. Two-digit years turn at 69: 69 gives 1969, 68 gives
  // 2068. Midnight of 0000-01-01 at +01:00 is 23:00 UTC of the day before, outside the range,
  // while 01:00 at the same offset is exactly its first second.
  const Case cases[] = {
      // RFC 1123 with numeric zone and abbreviations.
      {"Mon, 02 Jan 2006 15:04:05 -0700", "2006-01-02T22:04:05Z"},
      {"Mon, 02 Jan 2006 15:04:05 EST", "2006-01-02T20:04:05Z"},
      {"Mon, 02 Jan 2006 15:04:05 GMT", "2006-01-02T15:04:05Z"},
      {"Mon, 02 Jan 2006 15:04:05 Z", "2006-01-02T15:04:05Z"},
      {"Mon, 02 Jan 2006 15:04:05 UT", "2006-01-02T15:04:05Z"},
      {"Mon, 02 Jan 2006 15:04:05 ACST", "2006-01-02T05:34:05Z"},
      {"Mon, 02 Jan 2006 15:04:05 NZDT", "2006-01-02T02:04:05Z"},
      {"Mon, 02 Jan 2006 15:04:05 CST", "refused"},
      {"Mon, 02 Jan 2006 15:04:05 CDT", "refused"},
      {"Mon, 02 Jan 2006 15:04:05 ABCDEF", "refused"},
      {"Mon, 02 Jan 2006 15:04:05 gmt", "refused"},
      {"Mon, 2 Jan 2006 15:04:05 +0000", "2006-01-02T15:04:05Z"},
      {"Mon, 2 Jan 2006 15:04:05 CET", "2006-01-02T14:04:05Z"},
      {"mon, 02 JAN 2006 15:04:05 +0100", "2006-01-02T14:04:05Z"},
      {"Tue, 02 Jan 2006 15:04:05 +0000", "2006-01-02T15:04:05Z"},  // weekday not checked
      {"Mon,  02  Jan 2006   15:04:05 +0000", "2006-01-02T15:04:05Z"},
      {"Mon, 02 Jan 2006 5:04:05 +0000", "2006-01-02T05:04:05Z"},
      {"Mon, 02 Jan 2006 15:04:05.25 +0000", "2006-01-02T15:04:05.25Z"},
      {"Mon,02 Jan 2006 15:04:05 +0000", "refused"},
      {"Mon, 02 Jan 2006 15:04 +0000", "refused"},
      {"Mon, 02 Jan 2006 15:04:05 +00:00", "refused"},
      // RFC 822 with two-digit years.
      {"02 Jan 06 15:04 +0200", "2006-01-02T13:04:00Z"},
      {"02 Jan 06 15:04 MSK", "2006-01-02T12:04:00Z"},
      {"02 Jan 69 00:00 +0000", "1969-01-02T00:00:00Z"},
      {"02 Jan 68 00:00 +0000", "2068-01-02T00:00:00Z"},
      {"2 Jan 06 15:04 +0200", "refused"},
      // RFC 1123 without weekday.
      {"02 Jan 2006 15:04:05 +0100", "2006-01-02T14:04:05Z"},
      {"02 Jan 2006 15:04:05 JST", "2006-01-02T06:04:05Z"},
      // RFC 3339 and ISO 8601 variants.
      {"2006-01-02T15:04:05Z", "2006-01-02T15:04:05Z"},
      {"2006-01-02T15:04:05.123456789+01:00", "2006-01-02T14:04:05.123456789Z"},
      {"2006-01-02T15:04:05,5Z", "2006-01-02T15:04:05.5Z"},
      {"2006-01-02T15:04:05.1234567891234Z", "2006-01-02T15:04:05.123456789Z"},
      {"2006-01-02T15:04:05.000Z", "2006-01-02T15:04:05Z"},
      {"2006-01-02T15:04:05-07:30", "2006-01-02T22:34:05Z"},
      {"2006-01-02T15:04:05+0100", "2006-01-02T14:04:05Z"},
      {"2006-01-02T15:04:05.5+0100", "2006-01-02T14:04:05.5Z"},
      {"2006-01-02t15:04:05z", "2006-01-02T15:04:05Z"},
      {"2006-01-02t15:04:05+01:00", "2006-01-02T14:04:05Z"},
      {"2006-01-02t15:04:05Z", "refused"},
      {"2006-01-02T15:04:05z", "refused"},
      {"2006-01-02T5:04:05Z", "2006-01-02T05:04:05Z"},
      {"2006-01-02T15:04:05.Z", "refused"},
      {"2006-01-02T15:04:05+01", "refused"},
      {"2006-1-02T15:04:05Z", "refused"},
      {"2006-01-02T15:4:05Z", "refused"},
      {"2006-01-02T15:04:5Z", "refused"},
      {"20060-01-02T15:04:05Z", "refused"},
      // RFC 850.
      {"Monday, 02-Jan-06 15:04:05 PST", "2006-01-02T23:04:05Z"},
      {"MONDAY, 02-jan-06 15:04:05 UTC", "2006-01-02T15:04:05Z"},
      {"Mon, 02-Jan-06 15:04:05 PST", "refused"},
      // ANSI C and Unix date forms.
      {"Mon Jan  2 15:04:05 2006", "2006-01-02T15:04:05Z"},
      {"Mon Jan 2 15:04:05 2006", "2006-01-02T15:04:05Z"},
      {"Mon Jan 02 15:04:05 2006", "2006-01-02T15:04:05Z"},
      {"Mon Jan 2 15:04:05 MSK 2006", "2006-01-02T12:04:05Z"},
      {"Mon Jan 2 15:04:05 -0700 2006", "2006-01-02T22:04:05Z"},
      {"Mon Jan 2 15:04:05 XYZ 2006", "refused"},
      // No zone: read as UTC.
      {"2006-01-02T15:04:05", "2006-01-02T15:04:05Z"},
      {"2006-01-02 15:04:05", "2006-01-02T15:04:05Z"},
      {"2006-01-02   15:04:05.75", "2006-01-02T15:04:05.75Z"},
      {"2006-01-02", "2006-01-02T00:00:00Z"},
      // Calendar and clock ranges.
      {"2006-02-30T00:00:00Z", "refused"},
      {"2006-02-29T00:00:00Z", "refused"},
      {"2004-02-29T00:00:00Z", "2004-02-29T00:00:00Z"},
      {"2000-02-29", "2000-02-29T00:00:00Z"},
      {"1900-02-29", "refused"},
      {"2006-04-31", "refused"},
      {"2006-13-01", "refused"},
      {"2006-00-01", "refused"},
      {"2006-01-00", "refused"},
      {"2006-01-02T24:00:00Z", "refused"},
      {"2006-01-02T23:60:00Z", "refused"},
      {"2006-01-02T23:59:60Z", "refused"},
      {"Mon, 32 Jan 2006 15:04:05 +0000", "refused"},
      {"Mon, 02 Foo 2006 15:04:05 +0000", "refused"},
      // Extremes of the four-digit year: in UTC it must stay within them,
      // or the stored form could not be read back.
      {"0000-01-01T00:00:00+01:00", "refused"},
      {"9999-12-31T23:59:59-01:00", "refused"},
      {"Fri, 31 Dec 9999 23:30:00 -0100", "refused"},
      {"0000-01-01T01:00:00+01:00", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"Fri, 31 Dec 9999 22:30:00 -0100", "9999-12-31T23:30:00Z"},
      // Surrounding white space, nothing else around.
      {"  2006-01-02T15:04:05Z\t\n", "2006-01-02T15:04:05Z"},
      {"\u00a02006-01-02\u3000", "2006-01-02T00:00:00Z"},
      {"", "refused"},
      {" \t ", "refused"},
      {"2006-01-02T15:04:05Z extra", "refused"},
      {"Mon, 02 Jan 2006 15:04:05 GMT today", "refused"},
      {"on 2006-01-02", "refused"},
      {std::string("2006-01-02\0", 11), "refused"},
      {"2006-01-02\xff", "refused"},
      {"yesterday", "refused"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed input tells which row
    // failed.
    EXPECT_EQ(parsed(c.in), c.want) << c.in;
  }
}

// The offsets are written out again here, so a changed entry in the parser's table has to be
// changed in both places.
TEST(DateutilParse, ZoneAbbreviations) {
  struct Case {
    const char* name;
    int offset;
  };
  const Case table[] = {
      {"Z", 0},         {"UT", 0},        {"UTC", 0},       {"GMT", 0},       {"WET", 0},
      {"CET", 3600},    {"WEST", 3600},   {"EET", 7200},    {"CEST", 7200},   {"MSK", 10800},
      {"EEST", 10800},  {"AWST", 28800},  {"JST", 32400},   {"KST", 32400},   {"ACST", 34200},
      {"AEST", 36000},  {"ACDT", 37800},  {"AEDT", 39600},  {"NZST", 43200},  {"NZDT", 46800},
      {"EDT", -14400},  {"EST", -18000},  {"MDT", -21600},  {"MST", -25200},  {"PDT", -25200},
      {"PST", -28800},  {"AKDT", -28800}, {"AKST", -32400}, {"HST", -36000},
  };
  for (const auto& z : table) {
    EXPECT_EQ(zoneAbbrevOffset(z.name), z.offset) << z.name;
    // The same offset when a date carries the abbreviation.
    auto t = Parse(std::string("02 Jan 2006 12:00:00 ") + z.name);
    // Stops before the next line dereferences an empty optional; a failure here also skips the
    // remaining rows.
    ASSERT_TRUE(t.has_value()) << z.name;
    // UTC is local time minus the offset: 12:00 EST, at -18000, is 17:00 UTC.
    EXPECT_EQ(t->seconds, Parse("2006-01-02T12:00:00Z")->seconds - z.offset) << z.name;
  }
  // The lookup itself ignores case, so "est" is found here although a date ending in "est" is
  // refused.
  EXPECT_EQ(zoneAbbrevOffset("est"), -18000);
  EXPECT_EQ(zoneAbbrevOffset("Cest"), 7200);
  // Names are compared whole, so neither "ESTX" nor "GMT+1" matches on its known beginning.
  for (const char* name : {"CST", "CDT", "IST", "", "ESTX", "GMT+1"}) {
    EXPECT_FALSE(zoneAbbrevOffset(name).has_value()) << name;
  }
}

TEST(DateutilParse, DateOnly) {
  auto t = ParseDateOnly(" 2024-03-01 ");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(FormatRFC3339(*t), "2024-03-01T00:00:00Z");
  // Month and day need exactly two digits and the year four. In "2024-03-011" the day takes "01"
  // and the leftover "1" causes the refusal, as any trailing time does.
  for (const char* bad : {"2024-3-1", "2024-03-01T00:00:00Z", "2024-03-01 00:00:00", "", "2023-02-29",
                          "24-03-01", "2024-03-011"}) {
    EXPECT_FALSE(ParseDateOnly(bad).has_value()) << bad;
  }
}

TEST(DateutilFormat, Forms) {
  Time t = *Parse("2024-01-02T03:04:05Z");
  EXPECT_EQ(t.seconds, 1704164645);
  EXPECT_EQ(FormatRFC3339(t), "2024-01-02T03:04:05Z");
  EXPECT_EQ(FormatRFC3339Nano(t), "2024-01-02T03:04:05Z");
  EXPECT_EQ(FormatRFC1123Z(t), "Tue, 02 Jan 2024 03:04:05 +0000");
  Time frac = *Parse("2024-01-02T03:04:05.120Z");
  // Digits are padded on the right to nine places: "120" becomes 120000000.
  EXPECT_EQ(frac.nanos, 120000000);
  EXPECT_EQ(FormatRFC3339(frac), "2024-01-02T03:04:05Z");  // whole seconds
  EXPECT_EQ(FormatRFC3339Nano(frac), "2024-01-02T03:04:05.12Z");
  EXPECT_EQ(FormatRFC3339Nano(Time{0, 1}), "1970-01-01T00:00:00.000000001Z");
  // The second before the epoch must borrow from the day: the remainder -1 becomes 86399, which is
  // 23:59:59 of day -1.
  EXPECT_EQ(FormatRFC3339(Time{-1, 0}), "1969-12-31T23:59:59Z");
  EXPECT_EQ(FormatRFC1123Z(Time{0, 0}), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(FormatRFC1123Z(*Parse("2024-05-01T10:00:00Z")), "Wed, 01 May 2024 10:00:00 +0000");
  EXPECT_EQ(FormatRFC1123Z(*Parse("2000-02-29T23:59:59Z")), "Tue, 29 Feb 2000 23:59:59 +0000");
  // Formatting and parsing agree over a wide span of days.
  for (std::int64_t s = -62135596800LL; s < 253402300800LL; s += 86399LL * 371) {
    // The span runs from year 1 to the end of 9999. Each step is 371 days less 371 seconds, so the
    // time of day slides back 6 minutes 11 seconds a round and the clock fields vary along with
    // the date.
    Time x{s, 0};
    // Parse returns an optional, and an empty one never equals x, so a refused text fails too.
    // Early years pass only because the year is padded to four digits, as in "0001".
    EXPECT_EQ(Parse(FormatRFC3339(x)), x) << FormatRFC3339(x);
    EXPECT_EQ(Parse(FormatRFC1123Z(x)), x) << FormatRFC1123Z(x);
  }
}

TEST(DateutilFormat, FromSysTime) {
  using namespace std::chrono;
  // The parentheses around Time{...} keep the macro from splitting its argument at the comma
  // inside the braces.
  EXPECT_EQ(FromSysTime(system_clock::time_point(seconds(1704164645) + nanoseconds(5))), (Time{1704164645, 5}));
  // Division truncates toward zero, giving 0 seconds and -1 nanosecond; the borrow turns that into
  // -1 and 999999999, keeping nanos from going negative.
  EXPECT_EQ(FromSysTime(system_clock::time_point(nanoseconds(-1))), (Time{-1, 999999999}));
  Time now = Now();
  // Needs a machine clock set later than 2 January 2024.
  EXPECT_GT(now.seconds, 1704164645);
}

TEST(DateutilParse, HostileInputsAreRefused) {
  std::string longDigits(1 << 16, '9');
  // All 65536 digits are consumed but only nine are counted, so the 32-bit nanoseconds cannot
  // overflow. With no zone, the text is read as UTC.
  EXPECT_EQ(parsed("2006-01-02T15:04:05." + longDigits), "2006-01-02T15:04:05.999999999Z");
  EXPECT_FALSE(Parse("2006-01-02T15:04:05." + longDigits + "x").has_value());
  EXPECT_EQ(parsed("2006-01-02T15:04:05." + longDigits + "Z"), "2006-01-02T15:04:05.999999999Z");
  EXPECT_FALSE(Parse(std::string(1 << 16, ' ') + "x").has_value());
  // A run of more than five capitals is refused before the table is searched.
  EXPECT_FALSE(Parse("Mon, 02 Jan 2006 15:04:05 " + std::string(1 << 10, 'A')).has_value());
  std::string junk;
  // 37 is odd, so the pattern passes through all 256 byte values before repeating, and is the same
  // on every run.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>(i * 37 % 256);
  for (std::size_t n = 0; n < junk.size(); n += 61) EXPECT_FALSE(Parse(junk.substr(n, 40)).has_value());
}

}  // namespace
}  // namespace tarvo::dateutil
