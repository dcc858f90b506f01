// The rule set's records: normalisation, validation, slugs, term keys,
// preparation, loading and the fingerprint.
#include "rules/rules.hpp"

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include "base/fileio.hpp"
#include "base/quote.hpp"
#include "rules/internal.hpp"
#include "text/text.hpp"
#include "yamlutil/yaml.hpp"

namespace tarvo::rules {

namespace {

// Doubles as the default: Rule::Prepare copies the array, in this order, into a rule that names no
// known field. Entries must be lower-case, because fieldKey lower-cases a name before it is
// compared.
constexpr std::string_view kFieldNames[] = {"title", "description", "content"};

bool isKnownField(std::string_view name) {
  for (std::string_view f : kFieldNames) {
    if (name == f) return true;
  }
  return false;
}

// Trimmed and lower-cased. The three field names are ASCII, and no other
// text lower-cases to one of them, so ASCII lower-casing decides the same.
std::string fieldKey(std::string_view name) { return text::AsciiLower(text::TrimSpace(name)); }

std::string trimmed(std::string_view s) { return std::string(text::TrimSpace(s)); }

// Whether a code point from U+0080 to U+07FF is a letter or a decimal digit.
bool isTwoByteWordChar(char32_t cp) {
  // Built once, on the first call, and indexed by the code point itself. There is no bounds check,
  // so cp must be below 0x800; entries under 0x80 stay false.
  static const std::array<bool, 0x800> table = [] {
    std::array<bool, 0x800> t{};
    for (char32_t c = 0x80; c < 0x800; ++c) t[c] = text::IsLetter(c) || text::IsDigit(c);
    return t;
  }();
  return table[cp];
}

// The NFD form of s; s itself when ICU cannot take it.
std::string toNfd(std::string s) {
  bool ascii = true;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  // ASCII text is already in NFD, and ICU takes the length as a signed 32-bit number, so a longer
  // string is returned as it came.
  if (ascii || s.size() > static_cast<std::size_t>(INT32_MAX)) return s;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || nfd == nullptr) return s;
  icu::StringPiece piece(s.data(), static_cast<std::int32_t>(s.size()));
  if (nfd->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return s;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(s.size()));
  // ICU functions do nothing when handed a failed status, so an error from the check above must be
  // cleared before normalising.
  status = U_ZERO_ERROR;
  nfd->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return s;
  return out;
}

// Term keys of the trimmed terms: no empty keys, no repeats.
std::vector<std::string> foldTerms(const std::vector<std::string>& terms, bool caseSensitive,
                                   bool distinguishScripts) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& t : terms) {
    std::string key = normalizeWords(text::TrimSpace(t), caseSensitive, distinguishScripts);
    // The set keeps a copy of the key, since the key itself is moved into the result next.
    if (key.empty() || !seen.insert(key).second) continue;
    out.push_back(std::move(key));
  }
  return out;
}

// Fills prepared with matching-ready copies and leaves src as it is. A rule whose include terms
// fold to nothing is left out, so positions in prepared need not equal those in src.
void prepareRules(const std::vector<Rule>& src, bool caseSensitive, bool distinguishScripts,
                  std::vector<Rule>& prepared, Preparation& preparation) {
  static std::atomic<std::uint64_t> last{0};
  // Gives each preparation a new id, starting at 1. Relaxed ordering is enough, because the atomic
  // increment alone keeps two threads from getting the same number.
  preparation.id = last.fetch_add(1, std::memory_order_relaxed) + 1;
  prepared.clear();
  for (const Rule& r : src) {
    Rule copy = r;
    copy.Prepare(caseSensitive, distinguishScripts);
    if (!copy.include.empty()) prepared.push_back(std::move(copy));
  }
}

// Steps 8 and 10.7: the field list checked and cleaned, the terms cleaned
// under the owner's switches. Returns the field error or whether a rule
// was left without include terms.
Result<bool> cleanRules(std::vector<Rule>& rules, bool caseSensitive, bool distinguishScripts,
                        const std::string& prefix) {
  for (Rule& r : rules) {
    // Must come before cleanFields, which drops unknown names silently and would hide the error.
    if (auto st = validateRuleFields(r.Fields); !st) return Fail(Wrap(prefix, st.error()));
    r.Fields = cleanFields(r.Fields);
    r.Include = cleanTermList(r.Include, caseSensitive, distinguishScripts);
    r.Exclude = cleanTermList(r.Exclude, caseSensitive, distinguishScripts);
    // Stops at once and leaves later rules uncleaned; normalizeGroup turns false into a failure.
    if (r.Include.empty()) return false;
  }
  return true;
}

// Lower-case hex, 64 digits, high half of a byte first; an empty string if the digest fails.
std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

// FNV-1a: xor first, then multiply, wrapping modulo 2^32. Slugify puts the result into keys, so
// changing this changes the slugs that carry a hash.
std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Reduces the normalised text to runs of letters and digits with single spaces between them: "c++,
// go" gives "c plus plus go". Text without letters, digits, "+" or "#" gives an empty key, which
// callers drop.
std::string normalizeWords(std::string_view s, bool caseSensitive, bool distinguishScripts) {
  const std::string n = text::Normalize(s, caseSensitive, distinguishScripts);
  const auto* in = reinterpret_cast<const unsigned char*>(n.data());
  const std::size_t size = n.size();
  // Room for every byte kept, and one space before each word; only a
  // spelled-out "+" or "#" writes more than it reads, and makes room first.
  std::string out(size + 1, '\0');
  std::size_t o = 0;
  bool gap = false;  // a word break is pending
  auto put = [&](const unsigned char* p, std::size_t len) {
    // The space is written when the next word arrives, not when the break is seen, so breaks at
    // the start, at the end or in a row leave no stray spaces.
    if (gap && o != 0) out[o++] = ' ';
    gap = false;
    std::memcpy(out.data() + o, p, len);
    o += len;
  };
  std::size_t i = 0;
  while (i < size) {
    const unsigned char c = in[i];
    if (c < 0x80) {
      if (text::IsAsciiAlnum(static_cast<char>(c))) {
        std::size_t j = i + 1;
        while (j < size && text::IsAsciiAlnum(static_cast<char>(in[j]))) ++j;
        put(in + i, j - i);
        i = j;
        continue;
      }
      if (c == '+' || c == '#') {
        // At most six bytes are written here, a space and "sharp"; the rest of the sum leaves room
        // for the unread input. For a lone "+", the buffer of 2 is below 0 + 7 + 1 = 8 and grows
        // to 16.
        if (out.size() < o + 7 + (size - i)) out.resize(2 * (o + 7 + (size - i)));
        gap = true;
        const std::string_view word = c == '+' ? "plus" : "sharp";
        put(reinterpret_cast<const unsigned char*>(word.data()), word.size());
      }
      // "+" and "#" reach this too, which splits the spelled-out word from what follows: "a+b"
      // becomes "a plus b".
      gap = true;
      ++i;
      continue;
    }
    std::size_t len;
    bool keep;
    // Shortcut for well-formed two-byte sequences, read from the table: C3 A9 gives (3 << 6) |
    // 0x29 = 0xE9. Lead bytes C0 and C1 are not valid UTF-8 and, like a cut-off sequence, go to
    // DecodeRune.
    if (c >= 0xC2 && c < 0xE0 && i + 1 < size && (in[i + 1] & 0xC0) == 0x80) {
      len = 2;
      keep = isTwoByteWordChar((char32_t(c & 0x1F) << 6) | (in[i + 1] & 0x3F));
    } else {
      text::Rune r = text::DecodeRune(n, i);
      len = r.size;
      // A malformed sequence counts as a word break. The loop advances by r.size, so that must be
      // at least 1 even then.
      keep = r.valid && (text::IsLetter(r.cp) || text::IsDigit(r.cp));
    }
    if (keep) {
      // No break is set after a kept character, so ASCII runs and non-ASCII letters written by
      // separate calls join into one word.
      put(in + i, len);
    } else {
      gap = true;
    }
    i += len;
  }
  out.resize(o);
  return out;
}

std::string Slugify(std::string_view s) {
  // NFD splits an accented letter into its base letter and marks; the loop skips the marks, so "é"
  // ends up as "e" instead of counting as a dropped letter.
  const std::string folded = toNfd(text::Fold(text::TrimSpace(s)));
  std::string out;
  bool dropped = false;
  bool lastSep = false;
  std::size_t i = 0;
  while (i < folded.size()) {
    text::Rune r = text::DecodeRune(folded, i);
    i += r.size;
    // A malformed byte becomes a separator, not a letter, so it does not by itself call for the
    // hash.
    char32_t cp = r.valid ? r.cp : text::kReplacementChar;
    if (text::IsMark(cp)) continue;
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      out.push_back(static_cast<char>(cp));
      lastSep = false;
      continue;
    }
    // Records that a letter or digit outside a-z and 0-9 was lost, which punctuation does not do.
    if (text::IsLetter(cp) || text::IsDigit(cp)) dropped = true;
    // No dash is written at the start or after another dash, so at most one trailing dash is left
    // to trim below.
    if (!out.empty() && !lastSep) {
      out.push_back('-');
      lastSep = true;
    }
  }
  std::size_t begin = out.find_first_not_of('-');
  if (begin == std::string::npos) {
    out.clear();
  } else {
    out = out.substr(begin, out.find_last_not_of('-') - begin + 1);
  }
  if (!dropped) return out;
  // The hash covers the whole folded text, not the slug, to tell apart names whose remaining ASCII
  // is equal. "go 東京" gives "go-" and eight hex digits; "東京" gives the digits alone.
  std::string hash = fmt::format("{:08x}", fnv1a32(folded));
  return out.empty() ? hash : out + "-" + hash;
}

// A slug cannot contain "/", so for normalised keys the joined form splits in one way only.
std::string SubfilterKey(std::string_view groupKey, std::string_view subfilterKey) {
  std::string k;
  k.reserve(groupKey.size() + 1 + subfilterKey.size());
  k.append(groupKey).append("/").append(subfilterKey);
  return k;
}

Status validateRuleFields(const std::vector<std::string>& fields) {
  for (const std::string& f : fields) {
    std::string name = fieldKey(f);
    // Blank names pass here and are dropped later by cleanFields.
    if (name.empty() || isKnownField(name)) continue;
    return Fail(fmt::format("unknown field {} (use title, description or content)", quote(f)));
  }
  return {};
}

// Keeps the order of first appearance: " Title", "content", "title" gives "title", "content". An
// empty result later means all three fields, through Rule::Prepare.
std::vector<std::string> cleanFields(const std::vector<std::string>& fields) {
  std::vector<std::string> out;
  for (const std::string& f : fields) {
    std::string name = fieldKey(f);
    if (!isKnownField(name)) continue;
    bool taken = false;
    for (const std::string& o : out) taken = taken || o == name;
    if (!taken) out.push_back(std::move(name));
  }
  return out;
}

// Compares terms by key but returns their trimmed spelling, unlike foldTerms. The first spelling
// wins: of "a+b" and "a plus b", which share a key, "a+b" stays.
std::vector<std::string> cleanTermList(const std::vector<std::string>& terms, bool caseSensitive,
                                       bool distinguishScripts) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& t : terms) {
    std::string term = trimmed(t);
    if (term.empty()) continue;
    std::string key = normalizeWords(term, caseSensitive, distinguishScripts);
    if (key.empty() || !seen.insert(std::move(key)).second) continue;
    out.push_back(std::move(term));
  }
  return out;
}

// Turns a group's flat lists into rules. With excludes or fields but no include terms it still
// returns one rule, which normalizeGroup then rejects for lacking include terms.
std::vector<Rule> legacyRules(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                              const std::vector<std::string>& fields, bool requireAll, bool caseSensitive,
                              bool distinguishScripts) {
  std::vector<std::string> inc = cleanTermList(include, caseSensitive, distinguishScripts);
  std::vector<std::string> exc = cleanTermList(exclude, caseSensitive, distinguishScripts);
  if (inc.empty() && exc.empty() && fields.empty()) return {};
  std::vector<Rule> out;
  // Includes a and b with exclude x become two rules here, a without x and b without x; otherwise
  // they form one rule listing both.
  if (requireAll && !inc.empty()) {
    for (const std::string& term : inc) {
      Rule r;
      r.Fields = fields;
      r.Include = {term};
      r.Exclude = exc;
      out.push_back(std::move(r));
    }
    return out;
  }
  Rule r;
  r.Fields = fields;
  r.Include = std::move(inc);
  r.Exclude = std::move(exc);
  out.push_back(std::move(r));
  return out;
}

// Works in place, so a group that fails may be left partly changed. The key is settled first
// because the label default and the error texts use it.
Status normalizeGroup(Group& g) {
  g.Key = trimmed(g.Key);
  g.Label = trimmed(g.Label);
  g.Description = trimmed(g.Description);
  if (g.Key.empty()) g.Key = Slugify(g.Label);
  // Slugging a key just made from the label is harmless: a slug has nothing left to drop, so no
  // second hash is added.
  g.Key = Slugify(g.Key);
  if (g.Key.empty()) return Fail("group key is required");
  if (g.Label.empty()) g.Label = g.Key;
  // Explicit rules win: when there are some, the flat lists are ignored and then cleared below.
  if (g.Rules.empty()) {
    g.Rules = legacyRules(g.Include, g.Exclude, g.Fields, g.RequireAll, g.CaseSensitive, g.DistinguishScripts);
  }
  const std::string gq = quote(g.Key);
  if (g.Rules.empty()) return Fail(fmt::format("group {} has no rules", gq));
  auto ok = cleanRules(g.Rules, g.CaseSensitive, g.DistinguishScripts, "group " + gq);
  if (!ok) return Fail(ok.error());
  if (!*ok) return Fail(fmt::format("group {} has a rule without include terms", gq));
  g.Include.clear();
  g.Exclude.clear();
  g.Fields.clear();

  // Subfilter keys need to be unique within their group only, since SubfilterKey puts the group
  // key in front.
  std::unordered_set<std::string> seen;
  for (Subfilter& s : g.Subfilters) {
    s.Key = Slugify(text::TrimSpace(s.Key));
    s.Label = trimmed(s.Label);
    s.Description = trimmed(s.Description);
    if (s.Key.empty()) s.Key = Slugify(s.Label);
    if (s.Key.empty()) return Fail(fmt::format("group {} has a subfilter without a key", gq));
    if (s.Label.empty()) s.Label = s.Key;
    const std::string sq = quote(s.Key);
    // Keys are compared as slugs, so "a b" and "a-b" collide.
    if (!seen.insert(s.Key).second) return Fail(fmt::format("group {} has duplicate subfilter key {}", gq, sq));
    if (s.Rules.empty()) return Fail(fmt::format("group {} subfilter {} has no rules", gq, sq));
    auto sok = cleanRules(s.Rules, s.CaseSensitive, s.DistinguishScripts, fmt::format("group {} subfilter {}", gq, sq));
    if (!sok) return Fail(sok.error());
    if (!*sok) return Fail(fmt::format("group {} subfilter {} has a rule without include terms", gq, sq));
  }
  // Comes last because it builds the matching form from the cleaned rules, those of the subfilters
  // included.
  g.Prepare();
  return {};
}

Status validate(Rules& r) {
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < r.Groups.size(); ++i) {
    Group& g = r.Groups[i];
    // Names the group by its position, counted from 1, since a failing group may have no key.
    if (auto st = normalizeGroup(g); !st) return Fail(Wrap(fmt::format("group {}", i + 1), st.error()));
    if (!seen.insert(g.Key).second) return Fail(fmt::format("duplicate group key {}", quote(g.Key)));
  }
  // Built once all groups have passed and been prepared, and not on failure.
  r.index = buildIndex(r.Groups);
  return {};
}

// Rebuilds the lower-case members from the capitalised ones, so it can be run again after a
// change. include and includeLabel run in parallel: entry i of one is the key of entry i of the
// other, so both must be pushed together.
void Rule::Prepare(bool ownerCaseSensitive, bool ownerDistinguishScripts) {
  caseSensitive = ownerCaseSensitive;
  distinguishScripts = ownerDistinguishScripts;
  include.clear();
  includeLabel.clear();
  std::unordered_set<std::string> seen;
  for (const std::string& t : Include) {
    std::string term = trimmed(t);
    std::string key = normalizeWords(term, caseSensitive, distinguishScripts);
    if (key.empty() || seen.contains(key)) continue;
    seen.insert(key);
    include.push_back(std::move(key));
    includeLabel.push_back(std::move(term));
  }
  exclude = foldTerms(Exclude, caseSensitive, distinguishScripts);
  fields.clear();
  for (const std::string& f : Fields) {
    std::string name = fieldKey(f);
    if (isKnownField(name)) fields.push_back(std::move(name));
  }
  if (fields.empty()) fields.assign(std::begin(kFieldNames), std::end(kFieldNames));
}

// Uses the subfilter's own switches, not those of its group.
void Subfilter::Prepare() { prepareRules(Rules, CaseSensitive, DistinguishScripts, rules, preparation); }

// Clears the flat lists without converting them, so legacyRules must have run before; terms held
// only there would be lost.
void Group::Prepare() {
  Include.clear();
  Exclude.clear();
  Fields.clear();
  prepareRules(Rules, CaseSensitive, DistinguishScripts, rules, preparation);
  for (Subfilter& s : Subfilters) s.Prepare();
}

Result<Rules> New(const std::vector<Group>& groups) {
  Rules r;
  // Validation rewrites this copy, and the caller's groups stay as they were.
  r.Groups = groups;
  if (auto st = validate(r); !st) return Fail(st.error());
  return r;
}

// Takes the same path through validate as New, so loaded rules are normalised, prepared and
// indexed as well. A file over the size limit or one that strict decoding refuses fails before
// that.
Result<Rules> Load(const std::string& path) {
  auto data = ReadFile(path, yamlutil::kMaxDocumentBytes);
  if (!data) return Fail(Wrap("read rules", data.error()));
  Rules r;
  if (auto st = yamlutil::DecodeStrict(*data, r); !st) return Fail(Wrap("parse " + path, st.error()));
  if (auto st = validate(r); !st) return Fail(st.error());
  return r;
}

// Hashes the YAML form after a fixed prefix, so a change to the prefix or the encoding changes the
// fingerprints. An empty result means that encoding or hashing failed.
std::string Rules::Fingerprint() const {
  auto yaml = yamlutil::Encode(*this);
  if (!yaml) return {};
  std::string bytes = "2\n";
  bytes += *yaml;
  return sha256Hex(bytes);
}

// A null pointer gives the same empty string as a failed fingerprint.
std::string Fingerprint(const std::shared_ptr<const Rules>& rules) { return rules ? rules->Fingerprint() : ""; }

std::shared_ptr<Rules> Clone(const std::shared_ptr<const Rules>& rules) {
  return rules ? std::make_shared<Rules>(rules->Clone()) : nullptr;
}

}  // namespace tarvo::rules
