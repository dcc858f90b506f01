// Building blocks of normalisation and matching, shared by the module's
// sources and its tests.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "rules/rules.hpp"

namespace tarvo::rules {

// The term key of a text: Normalize under the two switches, letters and
// decimal digits kept, "+" and "#" as the words "plus" and "sharp", every
// other code point a word break; single spaces between words.
std::string normalizeWords(std::string_view s, bool caseSensitive, bool distinguishScripts);

// Normalises one group in place (trimming, keys, legacy terms, field and
// term clean-up, subfilters) and prepares it. On failure the group is left
// partly normalised.
Status normalizeGroup(Group& g);

// Normalises every group in place and refuses duplicate group keys.
Status validate(Rules& r);

// Rules made from a legacy group's own include, exclude and field lists.
std::vector<Rule> legacyRules(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                              const std::vector<std::string>& fields, bool requireAll, bool caseSensitive,
                              bool distinguishScripts);

// Refuses a field name other than title, description or content.
Status validateRuleFields(const std::vector<std::string>& fields);
// Trimmed, lower-cased known names, each once, in first-given order.
std::vector<std::string> cleanFields(const std::vector<std::string>& fields);
// Trimmed terms without blanks, empty term keys or repeated term keys.
std::vector<std::string> cleanTermList(const std::vector<std::string>& terms, bool caseSensitive,
                                       bool distinguishScripts);

// Whether a term occurs in a text, both in term-key form: a phrase (a term
// with a space) as consecutive whole words, a term of fewer than 4 code
// points as a whole word, a longer one as the beginning of a word. This is
// the plain definition; EvalContext answers the same question from an index.
bool matchTerm(std::string_view text, std::string_view term);

// The prepared fields of a rule as bits: 1 title, 2 description, 4 content.
unsigned fieldMask(const Rule& r);

// The prepared rules matched in order; with requireAll every rule must match.
MatchResult matchRules(const std::vector<Rule>& rules, bool requireAll, EvalContext& ctx);

// 32-bit FNV-1a.
std::uint32_t fnv1a32(std::string_view bytes);

// Matched include terms as written, each once (exact text), in the order
// of first appearance.
class TermList {
 public:
  void add(std::string term);
  std::vector<std::string> take() { return std::move(terms_); }
  bool empty() const { return terms_.empty(); }

 private:
  std::vector<std::string> terms_;
  std::unordered_set<std::string> seen_;  // filled once the list grows long
};

// Rules::Evaluate rule by rule, without the index: the plain definition.
std::vector<Match> evaluatePlain(const std::vector<Group>& groups, const Item& item);

// The term index of the groups' prepared rules (index.cpp).
std::shared_ptr<const RuleIndex> buildIndex(const std::vector<Group>& groups);
// Whether the groups are those the index was built from: the same
// preparations in the same places.
bool indexMatches(const RuleIndex& index, const std::vector<Group>& groups);
// Rules::Evaluate through the index; the groups must match it.
std::vector<Match> evaluateIndexed(const RuleIndex& index, const std::vector<Group>& groups, const Item& item);

inline bool isLead(unsigned char c) { return (c & 0xC0) != 0x80; }

// Hash of an index key, taken eight bytes at a time (little-endian), so
// that it can also be built up byte by byte along a word (KeyHasher).
inline constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t kMul = 0xff51afd7ed558ccdull;
inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;

inline std::uint64_t mixChunk(std::uint64_t h, std::uint64_t w) {
  h = (h ^ w) * kMul;
  return h ^ (h >> 32);
}

inline std::uint32_t finishHash(std::uint64_t h, std::size_t n) {
  h ^= n * kSeed;
  h ^= h >> 29;
  h *= 0xc4ceb9fe1a85ec53ull;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

inline std::uint64_t load4(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

// The last n bytes (1 to 7) of p[0..size) as a little-endian chunk, the
// rest zero. Reads stay inside the text; overlapping reads agree.
inline std::uint64_t loadTail(const char* p, std::size_t size, std::size_t n) {
  const char* t = p + size - n;
  if (size >= 8) return load8(p + size - 8) >> (8 * (8 - n));
  if (n >= 4) return load4(t) | (load4(t + n - 4) << (8 * (n - 4)));
  auto b = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(t[i])) << (8 * i); };
  return b(0) | b(n / 2) | b(n - 1);
}

// Whether a byte of w is a space.
inline bool hasSpace(std::uint64_t w) {
  std::uint64_t x = w ^ (kOnes * ' ');
  return ((x - kOnes) & ~x & (kOnes * 0x80)) != 0;
}

// The hash of a key, and whether it holds a space.
inline std::uint32_t hashKey(std::string_view s, bool* space = nullptr) {
  std::uint64_t h = kSeed;
  bool sp = false;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w = load8(s.data() + i);
    sp = sp || hasSpace(w);
    h = mixChunk(h, w);
  }
  if (i < s.size()) {
    std::uint64_t w = loadTail(s.data(), s.size(), s.size() - i);  // zero bytes are no spaces
    sp = sp || hasSpace(w);
    h = mixChunk(h, w);
  }
  if (space != nullptr) *space = sp;
  return finishHash(h, s.size());
}

// hashKey of every prefix of a text, one byte at a time.
struct KeyHasher {
  std::uint64_t h = kSeed;
  std::uint64_t tail = 0;
  std::size_t n = 0;
  void add(unsigned char b) {
    tail |= static_cast<std::uint64_t>(b) << (8 * (n & 7));
    if ((++n & 7) == 0) {
      h = mixChunk(h, tail);
      tail = 0;
    }
  }
  std::uint32_t value() const { return finishHash((n & 7) ? mixChunk(h, tail) : h, n); }
};

}  // namespace tarvo::rules
