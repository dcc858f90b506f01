/*
 * Turns command-line arguments into typed values and prints the flag list. Registering a flag
 * stores the default in the caller's variable at once and keeps, under the flag's name, a setter
 * that writes through the pointer; the variable must therefore outlive the parsing, and flags must
 * be registered before it. Parse finds the setter for each argument, and the setters for numbers
 * and durations go through parseInt and parseDuration. Errors and help requests append the usage
 * text to the caller's diagnostic string, where formatDuration shows duration defaults.
 */
#include "cli/internal.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/quote.hpp"

namespace tarvo::cli {

namespace {

// Letters count on from 10 in either case, and 99 is above any base used here, so the single test
// d >= base rejects both foreign characters and digits too large for the base.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

// Takes off the sign, then the prefix, then gathers the magnitude unsigned: "-0x1F" gives base 16,
// 1 * 16 + 15 = 31, and so -31.
Result<int64_t> parseInt(std::string_view s) {
  const Error syntax("parse error");
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Fail(syntax);
  int base = 10;
  bool prefixed = false;
  if (s[0] == '0' && s.size() > 1) {
    // Setting bit 0x20 lowers a letter's case, so "0X1F" is read like "0x1F".
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
      prefixed = true;
    } else {
      // A plain leading zero means octal: "017" is 15, and "08" is a syntax error.
      base = 8;
      s.remove_prefix(1);
      prefixed = true;  // the leading 0 counts as a digit before "_"
    }
  }
  // "_" may only separate digits (or follow a base prefix).
  char prev = prefixed ? '_' + 1 : '_';  // at the start "_" is not allowed unless prefixed
  bool any = false;
  uint64_t v = 0;
  // A negative value may reach 2^63, one more than a positive one.
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                             : uint64_t(std::numeric_limits<int64_t>::max());
  bool overflow = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (prev == '_') return Fail(syntax);
      prev = c;
      continue;
    }
    int d = digitValue(c);
    if (d >= base) return Fail(syntax);
    prev = c;
    any = true;
    // Tests v * base + d > limit without computing it, since the product could wrap. An overflow
    // is only noted here, so a bad character further on is still reported as a syntax error.
    if (v > (limit - d) / base) {
      overflow = true;
    } else {
      v = v * base + d;
    }
  }
  if (prev == '_') return Fail(syntax);
  if (!any && !prefixed) return Fail(syntax);
  if (!any && base != 8) return Fail(syntax);  // "0x" alone
  if (overflow) return Fail("value out of range");
  // The magnitude 2^63 has no positive int64_t to negate, so the minimum is returned directly.
  if (neg) return v == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

// Adds up number and unit pairs in whatever order they come: "1m30s" is 60 s + 30 s, or
// 90000000000 ns.
Result<Duration> parseDuration(std::string_view orig) {
  auto invalid = [&] { return Fail("time: invalid duration " + quote(orig)); };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  // Accumulate in nanoseconds as an unsigned value; the limit is 2^63 (for -).
  const uint64_t maxNs = uint64_t(1) << 63;
  uint64_t total = 0;
  while (!s.empty()) {
    // Can fail only on the first pair, because the unit scan below stops at a digit, a dot or the
    // end.
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    uint64_t whole = 0;
    size_t i = 0;
    bool pre = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (whole > (maxNs - (s[i] - '0')) / 10) return invalid();
      whole = whole * 10 + (s[i] - '0');
      ++i;
      pre = true;
    }
    s.remove_prefix(i);
    uint64_t frac = 0;
    // The fraction is frac / scale: "1.5s" gives whole 1, frac 5 and scale 10, so 5 * (1000000000
    // / 10) ns are added to one second.
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      i = 0;
      bool overflowed = false;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (!overflowed) {
          if (frac > (std::numeric_limits<uint64_t>::max() / 10) - 9) {
            overflowed = true;  // extra digits are ignored
          } else {
            frac = frac * 10 + (s[i] - '0');
            scale *= 10;
          }
        }
        ++i;
        post = true;
      }
      s.remove_prefix(i);
    }
    // "1.s" and ".5s" are accepted, but a dot needs a digit on at least one side.
    if (!pre && !post) return invalid();
    i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return Fail("time: missing unit in duration " + quote(orig));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit;
    if (u == "ns") unit = 1;
    else if (u == "us" || u == "\u00b5s" || u == "\u03bcs") unit = 1000;
    else if (u == "ms") unit = 1000000;
    else if (u == "s") unit = 1000000000;
    else if (u == "m") unit = 60ull * 1000000000;
    else if (u == "h") unit = 3600ull * 1000000000;
    else return Fail("time: unknown unit " + quote(u) + " in duration " + quote(orig));
    // Checked before multiplying, so the product stays within 2^63.
    if (whole > maxNs / unit) return invalid();
    uint64_t v = whole * unit;
    if (frac > 0) {
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > maxNs) return invalid();
    }
    total += v;
    if (total > maxNs) return invalid();
  }
  if (neg) return Duration(total == maxNs ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(total));
  // Exactly 2^63 ns fits only with a minus sign.
  if (total > maxNs - 1) return invalid();
  return Duration(static_cast<int64_t>(total));
}

std::string formatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Subtracting from an unsigned zero gives the right magnitude even for the minimum, which cannot
  // be negated as int64_t.
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  // Prints u / 10^prec with trailing fractional zeros removed.
  auto fixed = [](uint64_t v, int prec) {
    // Zeros are added in front until a digit stands before the point: 500000000 with prec 9
    // becomes "0500000000" and prints as "0.5".
    std::string digits = std::to_string(v);
    if (prec == 0) return digits;
    while (static_cast<int>(digits.size()) <= prec) digits.insert(digits.begin(), '0');
    std::string whole = digits.substr(0, digits.size() - prec);
    std::string frac = digits.substr(digits.size() - prec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return frac.empty() ? whole : whole + "." + frac;
  };
  std::string out;
  if (u < 1000000000ull) {
    if (u < 1000) out = std::to_string(u) + "ns";
    else if (u < 1000000) out = fixed(u, 3) + "\u00b5s";
    else out = fixed(u, 6) + "ms";
  } else {
    uint64_t secsNs = u % 60000000000ull;
    uint64_t mins = u / 60000000000ull;
    out = fixed(secsNs, 9) + "s";
    if (mins > 0) {
      uint64_t h = mins / 60;
      // Minutes are printed whenever there are hours, even when zero: 3600 seconds give "1h0m0s".
      out = std::to_string(mins % 60) + "m" + out;
      if (h > 0) out = std::to_string(h) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

void FlagSet::String(std::string* target, const std::string& name, std::string def, std::string usage) {
  *target = def;
  flags_[name] = Flag{"string", std::move(usage), def, def.empty(), [target](std::string_view v) -> Status {
                        *target = std::string(v);
                        return {};
                      }};
}

void FlagSet::Int(int64_t* target, const std::string& name, int64_t def, std::string usage) {
  *target = def;
  flags_[name] = Flag{"int", std::move(usage), std::to_string(def), def == 0, [target](std::string_view v) -> Status {
                        auto r = parseInt(v);
                        // On a bad number the target keeps its earlier value.
                        if (!r) return Fail(r.error());
                        *target = *r;
                        return {};
                      }};
}

void FlagSet::Duration(cli::Duration* target, const std::string& name, cli::Duration def, std::string usage) {
  *target = def;
  flags_[name] = Flag{"duration", std::move(usage), formatDuration(def), def.count() == 0,
                      [target](std::string_view v) -> Status {
                        auto r = parseDuration(v);
                        if (!r) return Fail("parse error");
                        *target = *r;
                        return {};
                      }};
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (!f.typeName.empty()) line += " " + f.typeName;
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string usage = f.usage;
    // The replacement is six characters long and itself starts with a newline; stepping past it
    // keeps the search from finding that newline again.
    for (size_t p = 0; (p = usage.find('\n', p)) != std::string::npos; p += 6) usage.replace(p, 1, "\n    \t");
    line += usage;
    if (!f.zeroDefault) {
      line += f.typeName == "string" ? " (default " + quote(f.defText) + ")" : " (default " + f.defText + ")";
    }
    out += line + "\n";
  }
  return out;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::string& diag) {
  size_t i = 0;
  auto fail = [&](const std::string& msg) {
    diag += msg + "\n" + Usage();
    return Outcome::Failed;
  };
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" is not a flag; it stays among the remaining arguments.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    // Only the first "=" splits, so "-q=a=b" has the value "a=b", and "-q=" has an empty value and
    // does not take the next argument.
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Looked at only after the lookup fails, so a command may define its own help or h flag.
      if (name == "help" || name == "h") {
        diag += Usage();
        return Outcome::Help;
      }
      return fail("flag provided but not defined: -" + name);
    }
    // The next argument is taken even if it starts with a dash, which lets "-limit -5" pass on -5.
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return fail("flag needs an argument: -" + name);
    // Setters run as their flags are met: a repeated flag keeps its last value, and values set
    // before an error stay set.
    if (auto st = it->second.set(value); !st) {
      return fail("invalid value " + quote(value) + " for flag -" + name + ": " + st.error().message());
    }
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::Parsed;
}

}  // namespace tarvo::cli
