// The deterministic YAML writer. Every choice here is fixed so that the
// same tree always gives the same bytes, and every string reads back as
// the same string.
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "yamlutil/yaml.hpp"

namespace tarvo::yamlutil {

namespace {

// Step for the value of a "key:" and for literal block lines. Collections after "-", "?" or ":"
// step in by two columns instead, so one path can mix both.
constexpr int kIndent = 4;
// Longest key written as "key:"; the reader refuses longer implicit keys.
constexpr std::size_t kMaxImplicitKey = 1000;
constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";

// Decodes one code point at s[i]; -1 for an ill-formed sequence, with
// `len` covering its longest valid prefix (at least one byte).
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // Set before any return, so a byte that cannot start a sequence still moves the caller's loop on
  // by one.
  len = 1;
  if (c < 0x80) return c;
  std::size_t need;
  char32_t cp;
  // Allowed range of the next continuation byte. E0, ED, F0 and F4 narrow it for the second byte
  // only; the loop widens it again once that byte has passed.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    // E0 followed by less than A0 would be an overlong form of a code point below 0x800.
    if (c == 0xE0) lo = 0xA0;
    // ED followed by A0 or more would decode to a surrogate.
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return static_cast<char32_t>(-1);
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return static_cast<char32_t>(-1);
    unsigned char cc = b(i + k);
    if (cc < lo || cc > hi) return static_cast<char32_t>(-1);
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits: C2 85 gives 0x02 << 6 | 0x05 = 0x85.
    cp = (cp << 6) | (cc & 0x3F);
    // Grows only once the byte is accepted. For E2 82 at the end of the text the failure leaves
    // len at 2, so both bytes become a single U+FFFD.
    len = k + 1;
  }
  return cp;
}

// Lies above 0x10FFFF, so printable() refuses it without a test of its own.
constexpr char32_t kBad = static_cast<char32_t>(-1);

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    if (decodeAt(s, i, len) == kBad) return false;
    i += len;
  }
  return true;
}

// `s`, or its copy in `repaired` with U+FFFD for each ill-formed sequence.
std::string_view validUtf8(std::string_view s, std::string& repaired) {
  // The result points into `s` or `repaired`, so both must outlive it.
  if (isValidUtf8(s)) return s;
  repaired.clear();
  repaired.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    if (decodeAt(s, i, len) == kBad) {
      repaired += "\xEF\xBF\xBD";
    } else {
      repaired.append(s.substr(i, len));
    }
    i += len;
  }
  return repaired;
}

// Characters that may stand unescaped in any scalar: printable, and not a
// line break or byte-order mark to the reader.
bool printable(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return true;
  // Refuses the controls below 0x20, tab and line feed included, and 0x7F to 0x9F.
  if (c < 0xA0) return false;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return c <= 0x10FFFF;
}

// Words that YAML 1.1 reads as booleans; quoting them keeps a string such as "no" a string for
// readers of that version.
bool isLegacyBool(std::string_view s) {
  if (s.size() > 3) return false;
  static constexpr std::string_view words[] = {"y",  "Y",  "yes", "Yes", "YES", "on", "On",  "ON",
                                               "n",  "N",  "no",  "No",  "NO",  "off", "Off", "OFF"};
  for (std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

// 2001-12-14 and what follows it.
bool looksTimestamp(std::string_view s) {
  // Moves i over at most `max` digits and reports whether it passed at least `min`. "20011-" stops
  // after four digits, then fails where the dash is due.
  auto digits = [&](std::size_t& i, std::size_t min, std::size_t max) {
    std::size_t start = i;
    while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start >= min;
  };
  std::size_t i = 0;
  if (!digits(i, 4, 4) || i >= s.size() || s[i++] != '-') return false;
  if (!digits(i, 1, 2) || i >= s.size() || s[i++] != '-') return false;
  // Text after the day is not looked at, so "2001-12-14 21:59:43" matches too.
  return digits(i, 1, 2);
}

// Whether `s` can stand bare and read back as the same string. It leans towards quoting, so even
// "-x" is refused. The empty test comes first because s[0] and s.back() are read later.
bool plainSafe(std::string_view s) {
  if (s.empty()) return false;
  if (ResolvePlain(s).type != ScalarType::String) return false;
  if (isLegacyBool(s) || looksTimestamp(s) || s == "<<") return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@` ").find(s[0]) != std::string_view::npos) return false;
  if (s.back() == ' ' || s.back() == ':') return false;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    // Inside plain text ": " would end a key and " #" would start a comment. "a:b" and "a#b" hold
    // neither and stay plain.
    if (c == ':' && i + 1 < s.size() && s[i + 1] == ' ') return false;
    if (c == '#' && i > 0 && s[i - 1] == ' ') return false;
    std::size_t len;
    if (!printable(decodeAt(s, i, len))) return false;
    i += len;
  }
  return true;
}

// Multi-line text that a literal block keeps exactly: the first line starts
// with neither blank nor tab (indentation is detected from it), no line ends
// in a tab, and nothing needs an escape.
bool literalSafe(std::string_view s) {
  // Also turns away empty text, which makes s[0] below valid.
  if (s.find('\n') == std::string_view::npos) return false;
  if (s[0] == '\n' || s[0] == ' ' || s[0] == '\t') return false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    char32_t c = decodeAt(s, i, len);
    if (c == '\t') {
      if (i + 1 == s.size() || s[i + 1] == '\n') return false;
    } else if (c != '\n' && !printable(c)) {
      return false;
    }
    i += len;
  }
  return true;
}

// The fallback style: it can hold any valid UTF-8 and stays on one line because line breaks become
// escapes. Keys rely on that.
std::string doubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    char32_t c = decodeAt(s, i, len);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\v': out += "\\v"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case 0x85: out += "\\N"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (printable(c)) {
          out.append(s.substr(i, len));
        } else if (c < 0x100) {
          out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
        } else {
          // Four digits are enough: with valid UTF-8 only FEFF, FFFE and FFFF get here.
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

// "|-", "|" or "|+" by the number of trailing line feeds, then the lines;
// empty lines carry no indentation. No final line feed.
std::string literal(std::string_view s, int indent) {
  std::size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  // The header tells the reader to keep no final line feed, one, or all of them.
  std::string out = trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
  std::string_view body = s;
  // Whoever calls renderScalar writes the last line feed. "kept\n\n" therefore yields "kept" and
  // one empty line here, and the caller's line feed completes the second break.
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  for (;;) {
    std::size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    out += '\n';
    if (!line.empty()) {
      out.append(static_cast<std::size_t>(indent), ' ');
      out.append(line);
    }
    if (nl == std::string_view::npos) break;
    body.remove_prefix(nl + 1);
  }
  return out;
}

bool uriChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("-_;/?:@&=+$.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string renderTag(std::string_view tag) {
  if (tag.starts_with(kCorePrefix)) {
    std::string_view rest = tag.substr(kCorePrefix.size());
    // An empty rest, or one with other characters, falls through to the verbatim "!<...>" form.
    bool simple = !rest.empty();
    for (char c : rest) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) simple = false;
    }
    if (simple) return "!!" + std::string(rest);
  }
  std::string out = "!<";
  for (char ch : tag) {
    auto c = static_cast<unsigned char>(ch);
    if (uriChar(c)) {
      out += ch;
    } else {
      // Works on bytes, so a space becomes %20 and '%' itself becomes %25.
      out += fmt::format("%{:02X}", static_cast<unsigned>(c));
    }
  }
  return out + ">";
}

// One scalar; `owner` is the column of its key or indicator, which literal
// content is indented under.
std::string renderScalar(const Node& n, int owner, bool allowLiteral) {
  if (n.isNone()) return "null";
  std::string valueRepaired, tagRepaired;
  const std::string_view value = validUtf8(n.value(), valueRepaired);
  const std::string_view tag = validUtf8(n.tag(), tagRepaired);
  ScalarValue v = ResolveScalar(n);
  if (v.type != ScalarType::String) {
    // Null, bool or number: the text, plain, as the reader resolves it.
    if (v.type == ScalarType::Null && value.empty()) return "null";
    // The tag is dropped when the bare text already resolves to the same type: !!int '7' becomes
    // 7, but !!float 1 keeps its tag.
    if (ResolvePlain(value).type == v.type) return std::string(value);
    return renderTag(tag) + " " + std::string(value);
  }
  std::string prefix;
  // These tags say no more than "string", which the styles below already convey. Other tags stay
  // in front.
  if (!tag.empty() && tag != "!" && tag != kStrTag) prefix = renderTag(tag) + " ";
  if (plainSafe(value)) return prefix.append(value);
  // Not for keys: a literal block spans several lines, and "key:" must fit on one.
  if (allowLiteral && literalSafe(value)) return prefix + literal(value, owner + kIndent);
  return prefix + doubleQuoted(value);
}

// Walks the tree depth first and appends to `out`. Empty collections are written in place as {} or
// [], since block style has no form for them. After a failure `out` holds partial text, which
// EncodeNode does not return.
class Writer {
 public:
  std::string out;

  Status document(const Node& n) {
    switch (n.kind()) {
      case NodeKind::Mapping:
        if (n.entries().empty()) {
          out += "{}\n";
          return {};
        }
        return mapping(n, 0, false, 1);
      case NodeKind::Sequence:
        if (n.items().empty()) {
          out += "[]\n";
          return {};
        }
        return sequence(n, 0, false, 1);
      default:
        out += renderScalar(n, 0, true);
        out += '\n';
        return {};
    }
  }

 private:
  static Status tooDeep() { return Fail(fmt::format("yaml: nesting deeper than {} levels", kMaxDepth)); }

  void pad(int indent) { out.append(static_cast<std::size_t>(indent), ' '); }

  // Whether `key` was written before in this mapping; remembers it.
  static bool twice(std::vector<std::string>& keys, std::unordered_set<std::string_view>& seen,
                    const std::string& key) {
    // Up to this many keys a scan is used. Storing the 16th copies all keys into `seen`, and later
    // lookups use the set. Its views need strings that do not move, hence the reserve in
    // mapping().
    constexpr std::size_t kLinear = 16;
    if (keys.size() < kLinear) {
      for (const std::string& k : keys) {
        if (k == key) return true;
      }
      keys.push_back(key);
      if (keys.size() == kLinear) seen.insert(keys.begin(), keys.end());
      return false;
    }
    if (seen.contains(key)) return true;
    keys.push_back(key);
    seen.insert(keys.back());
    return false;
  }

  // The value of "key:" at column `indent`.
  Status afterKey(const Node& n, int indent, int depth) {
    switch (n.kind()) {
      case NodeKind::Mapping:
        if (n.entries().empty()) {
          out += " {}\n";
          return {};
        }
        out += '\n';
        return mapping(n, indent + kIndent, false, depth + 1);
      case NodeKind::Sequence:
        if (n.items().empty()) {
          out += " []\n";
          return {};
        }
        out += '\n';
        return sequence(n, indent + kIndent, false, depth + 1);
      default:
        out += ' ';
        out += renderScalar(n, indent, true);
        out += '\n';
        return {};
    }
  }

  // The node after "-", "?" or ":" at column `indent`; collections start on
  // the same line, indented two columns past the indicator.
  Status afterIndicator(const Node& n, int indent, int depth) {
    switch (n.kind()) {
      case NodeKind::Mapping:
        if (n.entries().empty()) {
          out += " {}\n";
          return {};
        }
        out += ' ';
        return mapping(n, indent + 2, true, depth + 1);
      case NodeKind::Sequence:
        if (n.items().empty()) {
          out += " []\n";
          return {};
        }
        out += ' ';
        return sequence(n, indent + 2, true, depth + 1);
      default:
        out += ' ';
        out += renderScalar(n, indent, true);
        out += '\n';
        return {};
    }
  }

  Status mapping(const Node& n, int indent, bool firstInline, int depth) {
    if (depth > kMaxDepth) return tooDeep();
    std::vector<std::string> keys;
    keys.reserve(n.entries().size());           // `seen` points into it
    std::unordered_set<std::string_view> seen;  // once there are many keys
    bool first = true;
    for (const auto& [k, v] : n.entries()) {
      // With firstInline the indicator and its space already stand in front of the first entry, so
      // padding it would shift it.
      if (!first || !firstInline) pad(indent);
      first = false;
      if (k.kind() == NodeKind::Scalar || k.isNone()) {
        // Duplicates are compared as rendered text, so two keys with different invalid bytes
        // collide once both become U+FFFD, while the string "1" and the number 1 stay apart.
        std::string key = renderScalar(k, indent, false);
        if (twice(keys, seen, key)) return Fail(fmt::format("yaml: mapping key {} written twice", quote(key)));
        // Counts rendered bytes, quotes and escapes included. A longer key falls through to "?",
        // where afterIndicator renders it again and may pick a literal block.
        if (key.size() <= kMaxImplicitKey) {
          out += key;
          out += ':';
          if (auto st = afterKey(v, indent, depth); !st) return st;
          continue;
        }
      }
      out += '?';
      if (auto st = afterIndicator(k, indent, depth); !st) return st;
      pad(indent);
      out += ':';
      if (auto st = afterIndicator(v, indent, depth); !st) return st;
    }
    return {};
  }

  Status sequence(const Node& n, int indent, bool firstInline, int depth) {
    if (depth > kMaxDepth) return tooDeep();
    bool first = true;
    for (const Node& item : n.items()) {
      if (!first || !firstInline) pad(indent);
      first = false;
      out += '-';
      if (auto st = afterIndicator(item, indent, depth); !st) return st;
    }
    return {};
  }
};

}  // namespace

Result<std::string> EncodeNode(const Node& n) {
  Writer w;
  if (auto st = w.document(n); !st) return Fail(st.error());
  return std::move(w.out);
}

}  // namespace tarvo::yamlutil
