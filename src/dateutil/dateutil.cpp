#include "dateutil/dateutil.hpp"

#include <array>

#include <fmt/format.h>

#include "text/text.hpp"

namespace tarvo::dateutil {

namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct ZoneAbbrev {
  std::string_view name;
  int offset;
};

constexpr ZoneAbbrev kZones[] = {
    {"Z", 0},          {"UT", 0},         {"UTC", 0},        {"GMT", 0},        {"WET", 0},
    {"CET", 3600},     {"WEST", 3600},    {"EET", 7200},     {"CEST", 7200},    {"MSK", 10800},
    {"EEST", 10800},   {"AWST", 28800},   {"JST", 32400},    {"KST", 32400},    {"ACST", 34200},
    {"AEST", 36000},   {"ACDT", 37800},   {"AEDT", 39600},   {"NZST", 43200},   {"NZDT", 46800},
    {"EDT", -14400},   {"EST", -18000},   {"MDT", -21600},   {"MST", -25200},   {"PDT", -25200},
    {"PST", -28800},   {"AKDT", -28800},  {"AKST", -32400},  {"HST", -36000},
};

// The layouts, in the order they are tried. Codes: %a weekday, %A full
// weekday, %b month, %d two-digit day, %e day of one or two digits, %Y
// four-digit year, %y two-digit year, %m month number, %H hour of one or
// two digits, %M minute, %S second (a fraction may follow), %f a fraction
// that must be there, %z ±hhmm, %P "Z" or ±hhmm, %Q "Z" or ±hh:mm, %R ±hh:mm,
// %q "z" or ±hh:mm, %Z zone abbreviation. A space matches a run of spaces;
// other characters match themselves.
constexpr std::string_view kLayouts[] = {
    "%Y-%m-%dT%H:%M:%S%f%Q",       // RFC 3339 with fraction
    "%Y-%m-%dT%H:%M:%S%Q",         // RFC 3339
    "%a, %d %b %Y %H:%M:%S %z",    // RFC 1123, numeric zone
    "%a, %d %b %Y %H:%M:%S %Z",    // RFC 1123
    "%d %b %y %H:%M %z",           // RFC 822, numeric zone
    "%d %b %y %H:%M %Z",           // RFC 822
    "%a, %e %b %Y %H:%M:%S %z",    // RFC 1123, short day, numeric zone
    "%a, %e %b %Y %H:%M:%S %Z",    // RFC 1123, short day
    "%d %b %Y %H:%M:%S %z",        // RFC 1123 without weekday, numeric zone
    "%d %b %Y %H:%M:%S %Z",        // RFC 1123 without weekday
    "%Y-%m-%dT%H:%M:%S%Q",         // RFC 3339 once more (accepts nothing new)
    "%Y-%m-%dT%H:%M:%S%P",         // ISO 8601, ±hhmm
    "%Y-%m-%dT%H:%M:%S%f%P",       // ISO 8601 with fraction, ±hhmm
    "%Y-%m-%dT%H:%M:%S%R",         // ±hh:mm only
    "%Y-%m-%dt%H:%M:%S%q",         // RFC 3339 in lower case
    "%A, %d-%b-%y %H:%M:%S %Z",    // RFC 850
    "%a %b %e %H:%M:%S %Y",        // ANSI C
    "%a %b %e %H:%M:%S %Z %Y",     // Unix date
    "%a %b %e %H:%M:%S %z %Y",     // Unix date, numeric zone
    "%Y-%m-%dT%H:%M:%S",           // local form read as UTC
    "%Y-%m-%d %H:%M:%S",
    "%Y-%m-%d",
};

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int month, std::int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The instants whose UTC date has a four-digit year, 0000 to 9999: what the
// stored form can hold and read back.
constexpr std::int64_t kFirstSecond = daysFromCivil(0, 1, 1) * 86400;
constexpr std::int64_t kLastSecond = daysFromCivil(10000, 1, 1) * 86400 - 1;

struct Civil {
  std::int64_t year;
  int month, day, hour, minute, second, weekday;  // weekday 0 = Sunday
};

Civil civilFromSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  Civil c{};
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

// Reads a text against one layout.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<Time> read(std::string_view layout) {
    for (std::size_t i = 0; i < layout.size(); ++i) {
      char l = layout[i];
      bool ok;
      if (l == '%') {
        ok = field(layout[++i]);
      } else if (l == ' ') {
        ok = spaces();
      } else {
        ok = literal(l);
      }
      if (!ok) return std::nullopt;
    }
    if (pos_ != s_.size()) return std::nullopt;
    if (day_ > daysIn(month_, year_)) return std::nullopt;
    std::int64_t secs = daysFromCivil(year_, month_, day_) * 86400 + hour_ * 3600 + minute_ * 60 + second_;
    secs -= offset_;
    if (secs < kFirstSecond || secs > kLastSecond) return std::nullopt;
    return Time{secs, nanos_};
  }

 private:
  bool field(char code) {
    switch (code) {
      case 'a':
        return name(kWeekdays.data(), kWeekdays.size(), nullptr);
      case 'A':
        return name(kLongWeekdays.data(), kLongWeekdays.size(), nullptr);
      case 'b':
        return name(kMonths.data(), kMonths.size(), &month_);
      case 'd':
        return number(2, 2, day_) && day_ >= 1;
      case 'e':
        return number(1, 2, day_) && day_ >= 1;
      case 'm':
        return number(2, 2, month_) && month_ >= 1 && month_ <= 12;
      case 'Y': {
        int y = 0;
        if (!number(4, 4, y)) return false;
        year_ = y;
        return true;
      }
      case 'y': {
        int y = 0;
        if (!number(2, 2, y)) return false;
        year_ = y >= 69 ? 1900 + y : 2000 + y;
        return true;
      }
      case 'H':
        return number(1, 2, hour_) && hour_ <= 23;
      case 'M':
        return number(2, 2, minute_) && minute_ <= 59;
      case 'S':
        if (!number(2, 2, second_) || second_ > 59) return false;
        fraction();
        return true;
      case 'f':
        return hadFraction_;
      case 'z':
        return numericZone(false);
      case 'P':
        return letterZ('Z') || numericZone(false);
      case 'Q':
        return letterZ('Z') || numericZone(true);
      case 'R':
        return numericZone(true);
      case 'q':
        return letterZ('z') || numericZone(true);
      case 'Z':
        return abbreviation();
      default:
        return false;
    }
  }

  bool literal(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool spaces() {
    if (pos_ >= s_.size() || s_[pos_] != ' ') return false;
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    return true;
  }

  // Between minDigits and maxDigits decimal digits, as many as there are.
  bool number(int minDigits, int maxDigits, int& out) {
    int n = 0;
    int v = 0;
    while (n < maxDigits && pos_ < s_.size() && text::IsAsciiDigit(s_[pos_])) {
      v = v * 10 + (s_[pos_] - '0');
      ++pos_;
      ++n;
    }
    if (n < minDigits) return false;
    out = v;
    return true;
  }

  // "." or "," and digits after the seconds; the first nine count.
  void fraction() {
    if (pos_ + 1 >= s_.size() || (s_[pos_] != '.' && s_[pos_] != ',') || !text::IsAsciiDigit(s_[pos_ + 1])) return;
    ++pos_;
    int digits = 0;
    std::int32_t ns = 0;
    while (pos_ < s_.size() && text::IsAsciiDigit(s_[pos_])) {
      if (digits < 9) {
        ns = ns * 10 + (s_[pos_] - '0');
        ++digits;
      }
      ++pos_;
    }
    for (; digits < 9; ++digits) ns *= 10;
    nanos_ = ns;
    hadFraction_ = true;
  }

  // One of `names`, compared without regard to case; its index + 1 into `index`.
  bool name(const std::string_view* names, std::size_t count, int* index) {
    for (std::size_t i = 0; i < count; ++i) {
      std::string_view n = names[i];
      if (s_.size() - pos_ >= n.size() && text::AsciiEqualFold(s_.substr(pos_, n.size()), n)) {
        pos_ += n.size();
        if (index != nullptr) *index = static_cast<int>(i) + 1;
        return true;
      }
    }
    return false;
  }

  bool letterZ(char z) {
    if (pos_ < s_.size() && s_[pos_] == z) {
      ++pos_;
      offset_ = 0;
      return true;
    }
    return false;
  }

  // ±hhmm, or ±hh:mm with a colon.
  bool numericZone(bool colon) {
    if (pos_ >= s_.size() || (s_[pos_] != '+' && s_[pos_] != '-')) return false;
    int sign = s_[pos_] == '-' ? -1 : 1;
    ++pos_;
    int hh = 0;
    int mm = 0;
    if (!number(2, 2, hh)) return false;
    if (colon && !literal(':')) return false;
    if (!number(2, 2, mm)) return false;
    offset_ = sign * (hh * 3600 + mm * 60);
    return true;
  }

  // The longest run of capitals, one to five of them, found in the table.
  bool abbreviation() {
    std::size_t n = 0;
    while (pos_ + n < s_.size() && text::IsAsciiUpper(s_[pos_ + n])) ++n;
    if (n == 0 || n > 5) return false;
    auto off = zoneAbbrevOffset(s_.substr(pos_, n));
    if (!off) return false;
    pos_ += n;
    offset_ = *off;
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::int64_t year_ = 1970;
  int month_ = 1, day_ = 1, hour_ = 0, minute_ = 0, second_ = 0;
  std::int32_t nanos_ = 0;
  bool hadFraction_ = false;
  int offset_ = 0;
};

std::string formatYear(std::int64_t year) {
  return year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
}

}  // namespace

std::optional<int> zoneAbbrevOffset(std::string_view name) {
  for (const auto& z : kZones) {
    if (text::AsciiEqualFold(z.name, name)) return z.offset;
  }
  return std::nullopt;
}

std::optional<Time> Parse(std::string_view text) {
  std::string_view s = text::TrimSpace(text);
  if (s.empty()) return std::nullopt;
  for (std::string_view layout : kLayouts) {
    if (auto t = Reader(s).read(layout)) return t;
  }
  return std::nullopt;
}

std::optional<Time> ParseDateOnly(std::string_view text) {
  return Reader(text::TrimSpace(text)).read("%Y-%m-%d");
}

Time FromSysTime(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return Time{secs, static_cast<std::int32_t>(rem)};
}

Time Now() { return FromSysTime(std::chrono::system_clock::now()); }

std::string FormatRFC3339(Time t) {
  Civil c = civilFromSeconds(t.seconds);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", formatYear(c.year), c.month, c.day, c.hour, c.minute,
                     c.second);
}

std::string FormatRFC3339Nano(Time t) {
  std::string out = FormatRFC3339(t);
  if (t.nanos == 0) return out;
  std::string frac = fmt::format(".{:09}", t.nanos);
  while (frac.back() == '0') frac.pop_back();
  out.insert(out.size() - 1, frac);
  return out;
}

std::string FormatRFC1123Z(Time t) {
  Civil c = civilFromSeconds(t.seconds);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", kWeekdays[c.weekday], c.day, kMonths[c.month - 1],
                     formatYear(c.year), c.hour, c.minute, c.second);
}

}  // namespace tarvo::dateutil
