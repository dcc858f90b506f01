// Feed dates: reading the many forms feeds write into one instant in UTC,
// and writing instants in the forms the store and the export use.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::dateutil {

// An instant: whole seconds since 1970-01-01T00:00:00Z and nanoseconds
// within that second (0 to 999999999). Covers the years 0000 to 9999 the
// parser can give, and beyond.
struct Time {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;

  friend auto operator<=>(const Time&, const Time&) = default;
};

// A feed date in one of the accepted layouts (RFC 3339 and its variants,
// RFC 1123, RFC 822, RFC 850, ANSI C, Unix date, plain date and time),
// tried in a fixed order; surrounding white space is ignored. Refused
// texts give nothing.
std::optional<Time> Parse(std::string_view text);

// Midnight UTC of a date written as YYYY-MM-DD (surrounding white space ignored).
std::optional<Time> ParseDateOnly(std::string_view text);

// The offset from UTC in seconds of one of the known zone abbreviations
// (compared in upper case), or nothing.
std::optional<int> zoneAbbrevOffset(std::string_view name);

Time FromSysTime(std::chrono::system_clock::time_point t);
Time Now();

// RFC 3339 in UTC with whole seconds, "2006-01-02T15:04:05Z" (the form of stored times).
std::string FormatRFC3339(Time t);
// RFC 3339 in UTC with the fraction of a second when it is not zero,
// trailing zeros removed: "2006-01-02T15:04:05.5Z".
std::string FormatRFC3339Nano(Time t);
// RFC 1123 with a numeric zone in UTC: "Mon, 02 Jan 2006 15:04:05 +0000".
std::string FormatRFC1123Z(Time t);

}  // namespace tarvo::dateutil
