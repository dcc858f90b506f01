// Scalar resolution, scalar decoding and the decoder's error list.
#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "yamlutil/yaml.hpp"

namespace tarvo::yamlutil {

namespace {

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The result for other characters is negative, and parseInt must test that before comparing with
  // the base as unsigned.
  return -1;
}

bool isNullWord(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Optional sign, then 0x / 0o / 0b / leading-0 octal / decimal digits.
std::optional<ScalarValue> parseInt(std::string_view s) {
  ScalarValue v;
  v.type = ScalarType::Int;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    v.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  // A lone "0" is too short for this branch and stays decimal.
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else {
      // "017" gives 15. "09" fails on the 9, and ResolvePlain then reads it as the float 9.
      base = 8;
      s.remove_prefix(1);
    }
    // A prefix without digits, such as "0x", is no integer.
    if (s.empty()) return std::nullopt;
  }
  std::uint64_t m = 0;
  for (char c : s) {
    int dv = digitValue(c);
    if (dv < 0 || static_cast<unsigned>(dv) >= base) return std::nullopt;
    // Tests before multiplying, so m cannot wrap. In base 10, 18446744073709551615 still fits;
    // with a last digit of 6 the text is refused here and ends up as a float.
    if (m > (UINT64_MAX - static_cast<unsigned>(dv)) / base) return std::nullopt;
    m = m * base + static_cast<unsigned>(dv);
  }
  v.magnitude = m;
  return v;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool looksFloat(std::string_view s) {
  std::size_t i = 0, n = s.size();
  auto digits = [&] {
    std::size_t start = i;
    while (i < n && isDigit(s[i])) ++i;
    return i - start;
  };
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t whole = digits();
  if (i < n && s[i] == '.') {
    ++i;
    // Digits may be missing on one side of the point, as in "1." or ".5", but not on both.
    if (digits() == 0 && whole == 0) return false;
  } else if (whole == 0) {
    return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Trailing text such as the "x" in "1.5x" makes the whole scalar a non-number.
  return i == n;
}

std::optional<double> specialFloat(std::string_view s) {
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") return HUGE_VAL;
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -HUGE_VAL;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::nan("");
  return std::nullopt;
}

template <class F>
std::optional<F> parseFloatText(std::string_view s) {
  // std::from_chars accepts a minus sign but no plus.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  F v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // A value outside the range of F is refused too, so a plain "1e999" stays a string in
  // ResolvePlain.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string withoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

// Tells whether text resolved as t may carry the core tag. An integer also satisfies "float", and
// ResolveScalar converts it. String never matches, since ResolveScalar falls back to a string
// anyway.
bool typeMatches(ScalarType t, std::string_view core) {
  switch (t) {
    case ScalarType::Null: return core == "null";
    case ScalarType::Bool: return core == "bool";
    case ScalarType::Int: return core == "int" || core == "float";
    case ScalarType::Float: return core == "float";
    case ScalarType::String: return false;
  }
  return false;
}

// The text of a value for a message: short, one line.
std::string snippet(std::string_view s) {
  std::string out;
  std::size_t cut = s.size();
  if (s.size() > 40) {
    // 37 bytes plus the dots make 40. The loop then steps back while the first dropped byte
    // continues a UTF-8 character: if a two-byte character fills bytes 36 and 37, cut becomes 36
    // and the character goes as a whole. Escapes are added afterwards and can make the result
    // longer.
    cut = 37;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  }
  for (std::size_t i = 0; i < cut; ++i) {
    char c = s[i];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  if (cut < s.size()) out += "...";
  return out;
}

std::string lineOf(const Node& n) { return n.line() > 0 ? fmt::format("line {}: ", n.line()) : std::string(); }

// These words count as booleans only when the target is a bool. ResolvePlain leaves them as
// strings, so an untyped "yes" is still text.
bool isTrueWord(std::string_view s) {
  return s == "y" || s == "Y" || s == "yes" || s == "Yes" || s == "YES" || s == "on" || s == "On" || s == "ON";
}
bool isFalseWord(std::string_view s) {
  return s == "n" || s == "N" || s == "no" || s == "No" || s == "NO" || s == "off" || s == "Off" || s == "OFF";
}

}  // namespace

ScalarValue ResolvePlain(std::string_view s) {
  ScalarValue v;
  if (isNullWord(s)) {
    v.type = ScalarType::Null;
    return v;
  }
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    v.type = ScalarType::Bool;
    v.boolean = s[0] == 't' || s[0] == 'T';
    return v;
  }
  if (auto f = specialFloat(s)) {
    v.type = ScalarType::Float;
    v.number = *f;
    return v;
  }
  // The null check above has taken the empty text, so there is a first character.
  char c = s[0];
  // Looks at the text before underscores are dropped: "_1" stays a string and does not turn into
  // 1.
  if (!(isDigit(c) || c == '+' || c == '-' || c == '.')) return v;
  std::string plain = withoutUnderscores(s);
  // Integers come first because looksFloat accepts bare digits as well.
  if (auto i = parseInt(plain)) return *i;
  if (looksFloat(plain)) {
    if (auto f = parseFloatText<double>(plain)) {
      v.type = ScalarType::Float;
      v.number = *f;
    }
  }
  return v;
}

ScalarValue ResolveScalar(const Node& n) {
  const std::string& tag = n.tag();
  if (tag.empty()) {
    // Without a tag, any style other than Plain means a string, so a quoted "12" is not a number.
    if (n.style() == ScalarStyle::Plain) return ResolvePlain(n.value());
    return ScalarValue{};
  }
  if (tag.starts_with(kCorePrefix)) {
    std::string_view core = std::string_view(tag).substr(kCorePrefix.size());
    // An explicit core tag overrides quoting: the text is resolved as if plain, and !!int "12" is
    // an integer.
    ScalarValue v = ResolvePlain(n.value());
    if (typeMatches(v.type, core)) {
      // !!float 3 becomes 3.0.
      if (core == "float" && v.type == ScalarType::Int) {
        double m = static_cast<double>(v.magnitude);
        v.number = v.negative ? -m : m;
        v.type = ScalarType::Float;
      }
      return v;
    }
  }
  // Reached by foreign tags, by !!str, and by text that does not fit its tag, such as !!int abc.
  return ScalarValue{};
}

std::string ShortTag(const Node& n) {
  const std::string& tag = n.tag();
  if (tag.starts_with(kCorePrefix)) return "!!" + tag.substr(kCorePrefix.size());
  // A bare "!" names no type, so it falls through to the kind; a scalar with it comes out as
  // "!!str".
  if (!tag.empty() && tag != "!") return tag;
  switch (n.kind()) {
    case NodeKind::Sequence: return "!!seq";
    case NodeKind::Mapping: return "!!map";
    case NodeKind::None: return "!!null";
    case NodeKind::Scalar: break;
  }
  switch (ResolveScalar(n).type) {
    case ScalarType::Null: return "!!null";
    case ScalarType::Bool: return "!!bool";
    case ScalarType::Int: return "!!int";
    case ScalarType::Float: return "!!float";
    case ScalarType::String: break;
  }
  return "!!str";
}

// ---------------------------------------------------------------------------
// Decoder

void Decoder::typeError(const Node& n, std::string_view target) {
  if (n.isScalar()) {
    errors_.push_back(
        fmt::format("{}cannot unmarshal {} `{}` into {}", lineOf(n), ShortTag(n), snippet(n.value()), target));
  } else {
    errors_.push_back(fmt::format("{}cannot unmarshal {} into {}", lineOf(n), ShortTag(n), target));
  }
}

void Decoder::unknownField(const Node& key, std::string_view record) {
  errors_.push_back(fmt::format("{}field {} not found in type {}", lineOf(key), snippet(key.value()), record));
}

void Decoder::fail(const Node& n, std::string_view message) { errors_.push_back(lineOf(n) + std::string(message)); }

Status Decoder::finish() const {
  // No recorded errors means success. Otherwise one message holds them all, in the order they were
  // recorded.
  if (errors_.empty()) return {};
  std::string msg = "yaml: unmarshal errors:";
  for (const std::string& e : errors_) {
    msg += "\n  ";
    msg += e;
  }
  return Fail(std::move(msg));
}

namespace detail {

void decodeString(Decoder& d, const Node& n, std::string& out) {
  // Null leaves the target as it was, here and in decodeBool; the numeric decoders return nullopt
  // for it without recording an error.
  if (n.isNull()) return;
  if (!n.isScalar()) {
    d.typeError(n, "string");
    return;
  }
  // Takes the text as written, not the resolved value: 0x1f stays "0x1f".
  out = n.value();
}

void decodeBool(Decoder& d, const Node& n, bool& out) {
  if (n.isNull()) return;
  if (n.isScalar()) {
    ScalarValue v = ResolveScalar(n);
    if (v.type == ScalarType::Bool) {
      out = v.boolean;
      return;
    }
    if (v.type == ScalarType::String) {
      if (isTrueWord(n.value())) {
        out = true;
        return;
      }
      if (isFalseWord(n.value())) {
        out = false;
        return;
      }
    }
  }
  d.typeError(n, "bool");
}

std::optional<std::int64_t> decodeSigned(Decoder& d, const Node& n, std::int64_t min, std::int64_t max,
                                         std::string_view name) {
  if (n.isNull()) return std::nullopt;
  if (n.isScalar()) {
    ScalarValue v = ResolveScalar(n);
    if (v.type == ScalarType::Int) {
      // Negating min directly would overflow for INT64_MIN, so it is shifted by one first. For min
      // = -128: -(-127) + 1 = 128.
      std::uint64_t limit = v.negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
      if (v.magnitude <= limit) {
        if (!v.negative) return static_cast<std::int64_t>(v.magnitude);
        // Negative zero needs its own case, because magnitude - 1 below would wrap.
        if (v.magnitude == 0) return 0;
        // Reaches INT64_MIN without overflow: 2^63 becomes -(2^63 - 1) - 1.
        return -static_cast<std::int64_t>(v.magnitude - 1) - 1;
      }
    } else if (v.type == ScalarType::Float) {
      // Fractions are cut toward zero, so 3.9 gives 3 and -3.9 gives -3.
      double t = std::trunc(v.number);
      // min is a power of two, so both bounds are exact doubles.
      if (t >= static_cast<double>(min) && t < -static_cast<double>(min)) {
        auto i = static_cast<std::int64_t>(t);
        if (i <= max) return i;
      }
    }
  }
  d.typeError(n, name);
  return std::nullopt;
}

std::optional<std::uint64_t> decodeUnsigned(Decoder& d, const Node& n, std::uint64_t max, std::string_view name) {
  if (n.isNull()) return std::nullopt;
  if (n.isScalar()) {
    ScalarValue v = ResolveScalar(n);
    if (v.type == ScalarType::Int) {
      // "-0" is accepted as zero; other negative integers are type errors.
      if ((!v.negative || v.magnitude == 0) && v.magnitude <= max) return v.magnitude;
    } else if (v.type == ScalarType::Float) {
      double t = std::trunc(v.number);
      // max + 1 is a power of two: exact as a double.
      double limit = static_cast<double>(max / 2 + 1) * 2.0;
      // -0.5 truncates to negative zero, which passes the test and gives 0.
      if (t >= 0 && t < limit) return static_cast<std::uint64_t>(t);
    }
  }
  d.typeError(n, name);
  return std::nullopt;
}

std::optional<double> decodeDouble(Decoder& d, const Node& n) {
  if (n.isNull()) return std::nullopt;
  if (n.isScalar()) {
    ScalarValue v = ResolveScalar(n);
    if (v.type == ScalarType::Int) {
      // Integers above 2^53 may be rounded here.
      double m = static_cast<double>(v.magnitude);
      return v.negative ? -m : m;
    }
    if (v.type == ScalarType::Float) return v.number;
  }
  d.typeError(n, "float64");
  return std::nullopt;
}

std::optional<float> decodeFloat(Decoder& d, const Node& n) {
  if (n.isNull()) return std::nullopt;
  if (n.isScalar()) {
    ScalarValue v = ResolveScalar(n);
    if (v.type == ScalarType::Int) {
      // Converts straight from the integer, so there is a single rounding.
      auto m = static_cast<float>(v.magnitude);
      return v.negative ? -m : m;
    }
    if (v.type == ScalarType::Float) {
      // Infinities and NaN have no digits to parse, so the resolved value is converted.
      if (!std::isfinite(v.number)) return static_cast<float>(v.number);
      // Read the text as a float directly: rounding through double could
      // miss the float the shortest text stands for.
      std::string plain = withoutUnderscores(n.value());
      // Covers text that is a number only in integer syntax, such as !!float 0x10, which resolved
      // to 16.
      if (!looksFloat(plain)) return static_cast<float>(v.number);
      // A value too large for a float, such as 1e300, yields nothing here and falls through to the
      // type error.
      if (auto f = parseFloatText<float>(plain)) return *f;
    }
  }
  d.typeError(n, "float32");
  return std::nullopt;
}

namespace {

// d.ddd...e±XX from to_chars' shortest scientific form, laid out as %g would
// with the shortest digits: exponent form below 1e-4 and from 1e+06 on.
std::string layoutFloat(std::string_view sci) {
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  // As in parseFloatText, the plus sign has to go before std::from_chars.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // 1e+06 stays in exponent form, with at least two exponent digits.
  if (exp < -4 || exp >= 6) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', std::abs(exp));
  }
  // 1.5e-03 has the digits "15" and exponent -3, so two zeros follow the point: 0.0015.
  if (exp < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  // Number of digits before the point. 1.5e+03 needs four, so "15" is padded to 1500; 1.2345e+02
  // needs three and becomes 123.45.
  auto whole = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0');
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

template <class F>
std::string formatAny(F v) {
  // NaN and infinities must leave first: std::to_chars writes them without the exponent that
  // layoutFloat looks for. They get spellings that specialFloat reads back.
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return layoutFloat(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

}  // namespace

std::string formatFloat(double v) { return formatAny(v); }
// The float overload keeps the shortest digits for a float: 0.1f gives 0.1, where widening to
// double would give 0.10000000149011612.
std::string formatFloat(float v) { return formatAny(v); }

std::string integerName(bool isSigned, std::size_t bits, bool isPlainInt) {
  std::string base = isSigned ? "int" : "uint";
  // The plain type drops its width: "int" against "int64" or "uint8".
  return isPlainInt ? base : base + std::to_string(bits);
}

std::string recordName(const std::type_info& t) {
  int status = 0;
  // The demangler allocates its result with malloc, so the pointer releases it with std::free.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  // If demangling fails, the raw type name is used.
  std::string s = status == 0 && name ? std::string(name.get()) : std::string(t.name());
  // Drops the seven characters of the outer namespace: "tarvo::sample::RGroup" becomes
  // "sample::RGroup".
  if (s.starts_with("tarvo::")) s.erase(0, 7);
  return s;
}

}  // namespace detail

}  // namespace tarvo::yamlutil
