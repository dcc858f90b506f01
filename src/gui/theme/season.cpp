// Seasons by the local calendar and the seasonal colour theme.
#include <time.h>

#include "gui/theme/theme.hpp"

namespace tarvo::gui {

namespace {

// Chooses a colour theme from the local date. A time is broken into local calendar parts, its
// month selects a season name, and that name selects a pair of palettes from the table.
// NextSeasonChange applies the same month boundaries in reverse, giving the moment when the choice
// next changes, so the two must be edited together.
constexpr Rgba rgb(std::uint32_t v) {
  return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
}

struct SeasonPalettes {
  std::string_view name;
  Palette light, dark;
};

// primary, background, input_background, menu_background, separator, foreground, placeholder
constexpr SeasonPalettes kSeasons[] = {
    {"spring",
     {rgb(0x4f8a5b), rgb(0xf1f7f0), rgb(0xffffff), rgb(0xe3efe2), rgb(0xc8dcc7), rgb(0x243326), rgb(0x637466)},
     {rgb(0x8fcb9b), rgb(0x1e2a21), rgb(0x28382b), rgb(0x17211a), rgb(0x35483a), rgb(0xdcebdd), rgb(0x9db3a1)}},
    {"summer",
     {rgb(0xe08a1e), rgb(0xfff9e9), rgb(0xfffff7), rgb(0xf6ebcb), rgb(0xe8d9ae), rgb(0x3a2e16), rgb(0x7b6a43)},
     {rgb(0xffc857), rgb(0x2a2417), rgb(0x352d1d), rgb(0x211c12), rgb(0x4a3d24), rgb(0xf7e9c6), rgb(0xb9a779)}},
    {"autumn",
     {rgb(0xb85c2e), rgb(0xfbf0e6), rgb(0xfff9f4), rgb(0xf3e1d1), rgb(0xe4c7b2), rgb(0x3a2418), rgb(0x82614e)},
     {rgb(0xe59a62), rgb(0x2a1d17), rgb(0x34241c), rgb(0x211712), rgb(0x4a342a), rgb(0xf0dccf), rgb(0xb89580)}},
    {"winter",
     {rgb(0x3c7fa3), rgb(0xedf4f8), rgb(0xffffff), rgb(0xe0ebf2), rgb(0xc7d9e5), rgb(0x1d2c36), rgb(0x5e7482)},
     {rgb(0x8fc7e8), rgb(0x19242c), rgb(0x22313b), rgb(0x131c22), rgb(0x304450), rgb(0xdcebf4), rgb(0x96aebd)}},
};

using Clock = std::chrono::system_clock;

struct tm localParts(Clock::time_point t) {
  time_t secs = Clock::to_time_t(t);
  struct tm parts {};
  // localtime_r fills the caller's struct, where localtime would use a static buffer shared
  // between threads.
  localtime_r(&secs, &parts);
  return parts;
}

// Local midnight of the first day of `month` (0-based) in `year` (since 1900).
Clock::time_point localMidnight(int year, int month) {
  struct tm parts {};
  parts.tm_year = year;
  parts.tm_mon = month;
  parts.tm_mday = 1;
  // -1 lets mktime work out whether daylight saving applies; 0 would shift a summer midnight by an
  // hour in zones that use it.
  parts.tm_isdst = -1;
  return Clock::from_time_t(mktime(&parts));
}

}  // namespace

std::string SeasonName(Clock::time_point t) {
  switch (localParts(t).tm_mon) {
    case 2:
    case 3:
    case 4:
      return "spring";
    case 5:
    case 6:
    case 7:
      return "summer";
    case 8:
    case 9:
    case 10:
      return "autumn";
    // Months 11, 0 and 1: winter runs over the turn of the year.
    default:
      return "winter";
  }
}

Schema seasonForDate(Clock::time_point t) {
  const std::string name = SeasonName(t);
  Schema s;
  s.Key = "season";
  s.Label = "Season";
  for (const SeasonPalettes& p : kSeasons) {
    // The names in the table must match those SeasonName returns, or the palettes stay empty.
    if (p.name == name) {
      s.Light = p.light;
      s.Dark = p.dark;
    }
  }
  s.Style = Style{10, 3, 5, false};
  return s;
}

Clock::time_point NextSeasonChange(Clock::time_point t) {
  const int year = localParts(t).tm_year;
  // The fifth date serves December: on 15 December the other four have passed and the next change
  // is in March of the following year.
  const Clock::time_point candidates[] = {localMidnight(year, 2), localMidnight(year, 5), localMidnight(year, 8),
                                          localMidnight(year, 11), localMidnight(year + 1, 2)};
  for (Clock::time_point c : candidates) {
    // Strictly later, so a call at the very moment of a change returns the one after it and a
    // timer set from it moves on.
    if (c > t) return c;
  }
  return candidates[4];
}

}  // namespace tarvo::gui
