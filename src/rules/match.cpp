// Matching items against prepared rules.
//
// Every term test asks whether a term key occurs in the term-key form of
// some of an item's fields. The evaluation context answers it from an index
// built once per switch combination: a hash table holding each word of
// fewer than 4 code points (whole-word terms) and each prefix of 4 or more
// code points of every longer word (word-prefix terms), with a bit per field
// the entry came from. One lookup then serves all fields of a rule. Phrases
// and very long terms are searched in the padded field texts instead.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "rules/internal.hpp"
#include "rules/rules.hpp"

namespace tarvo::rules {

namespace {

constexpr unsigned kTitle = 1, kDescription = 2, kContent = 4;
constexpr int kFieldCount = 3;

// Prefixes longer than this are not indexed; longer terms are searched.
constexpr std::size_t kMaxIndexedBytes = 48;

constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint32_t foldHash(std::uint64_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }

bool isLead(unsigned char c) { return (c & 0xC0) != 0x80; }

unsigned fieldBit(std::string_view name) {
  if (name == "title") return kTitle;
  if (name == "description") return kDescription;
  if (name == "content") return kContent;
  return 0;
}

const std::string& fieldText(const Item& item, int f) {
  switch (f) {
    case 0:
      return item.Title;
    case 1:
      return item.Description;
    default:
      return item.Content;
  }
}

// Whether `term` occurs in the padded text (" w1 w2 ... ") after a space,
// and, when wholeEnd is set, before a space.
bool findAtWordStart(const std::string& padded, std::string_view term, bool wholeEnd) {
  std::string_view text = padded;
  std::size_t pos = 0;
  while ((pos = text.find(term, pos)) != std::string_view::npos) {
    bool startOk = pos > 0 && text[pos - 1] == ' ';
    bool endOk = !wholeEnd || (pos + term.size() < text.size() && text[pos + term.size()] == ' ');
    if (startOk && endOk) return true;
    ++pos;
  }
  return false;
}

}  // namespace

struct EvalContext::Form {
  struct Slot {
    const char* p = nullptr;  // into padded; nullptr for a free slot
    std::uint32_t len = 0;
    std::uint32_t hash = 0;
    unsigned mask = 0;
  };

  unsigned built = 0;
  std::array<std::string, kFieldCount> padded;  // " w1 w2 ... ", or empty
  std::vector<Slot> slots;
  std::size_t used = 0;
  int shift = 64;

  std::size_t indexOf(std::uint32_t hash) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> shift);
  }

  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots);
    slots.assign(capacity, Slot{});
    shift = 64 - std::countr_zero(capacity);
    for (const Slot& s : old) {
      if (s.p == nullptr) continue;
      std::size_t i = indexOf(s.hash);
      while (slots[i].p != nullptr) i = (i + 1) & (capacity - 1);
      slots[i] = s;
    }
  }

  void insert(const char* p, std::size_t len, std::uint32_t hash, unsigned bit) {
    if ((used + 1) * 2 > slots.size()) rehash(std::max<std::size_t>(64, slots.size() * 2));
    std::size_t mask = slots.size() - 1;
    for (std::size_t i = indexOf(hash);; i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (s.p == nullptr) {
        s = Slot{p, static_cast<std::uint32_t>(len), hash, bit};
        ++used;
        return;
      }
      if (s.hash == hash && s.len == len && std::memcmp(s.p, p, len) == 0) {
        s.mask |= bit;
        return;
      }
    }
  }

  unsigned lookup(std::string_view key, std::uint32_t hash) const {
    if (slots.empty()) return 0;
    std::size_t mask = slots.size() - 1;
    for (std::size_t i = indexOf(hash);; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (s.p == nullptr) return 0;
      if (s.hash == hash && s.len == key.size() && std::memcmp(s.p, key.data(), key.size()) == 0) return s.mask;
    }
  }

  void build(const Item& item, int f, bool caseSensitive, bool distinguishScripts) {
    const unsigned bit = 1u << f;
    built |= bit;
    std::string words = normalizeWords(fieldText(item, f), caseSensitive, distinguishScripts);
    if (words.empty()) return;
    std::string& text = padded[f];
    text.reserve(words.size() + 2);
    text.push_back(' ');
    text.append(words);
    text.push_back(' ');
    const char* p = text.data();
    const std::size_t end = text.size() - 1;
    std::size_t start = 1;
    while (start < end) {
      std::size_t stop = text.find(' ', start);
      const std::size_t len = stop - start;
      std::uint64_t h = kFnvBasis;
      unsigned cps = 0;
      for (std::size_t k = 0; k < len; ++k) {
        h = (h ^ static_cast<unsigned char>(p[start + k])) * kFnvPrime;
        if (k + 1 < len && !isLead(static_cast<unsigned char>(p[start + k + 1]))) continue;
        if (++cps >= 4) {
          if (k + 1 > kMaxIndexedBytes) break;
          insert(p + start, k + 1, foldHash(h), bit);
        }
      }
      if (cps < 4) insert(p + start, len, foldHash(h), bit);
      start = stop + 1;
    }
  }

  // Whether the term key occurs in any of the fields of `mask` (all built).
  bool has(std::string_view term, unsigned mask) const {
    if (term.empty()) return false;
    std::uint64_t h = kFnvBasis;
    unsigned cps = 0;
    bool phrase = false;
    for (char ch : term) {
      auto c = static_cast<unsigned char>(ch);
      h = (h ^ c) * kFnvPrime;
      cps += isLead(c);
      phrase = phrase || c == ' ';
    }
    if (phrase || (cps >= 4 && term.size() > kMaxIndexedBytes)) {
      for (int f = 0; f < kFieldCount; ++f) {
        if ((mask & (1u << f)) && !padded[f].empty() && findAtWordStart(padded[f], term, phrase)) return true;
      }
      return false;
    }
    return (lookup(term, foldHash(h)) & mask) != 0;
  }
};

EvalContext::EvalContext(const Item& item) : item_(item) {}
EvalContext::~EvalContext() = default;

EvalContext::Form& EvalContext::form(bool caseSensitive, bool distinguishScripts, unsigned fieldMask) {
  auto& slot = forms_[(caseSensitive ? 2 : 0) | (distinguishScripts ? 1 : 0)];
  if (!slot) slot = std::make_unique<Form>();
  Form& fm = *slot;
  for (int f = 0; f < kFieldCount; ++f) {
    unsigned bit = 1u << f;
    if ((fieldMask & bit) && !(fm.built & bit)) fm.build(item_, f, caseSensitive, distinguishScripts);
  }
  return fm;
}

bool matchTerm(std::string_view text, std::string_view term) {
  if (text.empty() || term.empty()) return false;
  if (term.find(' ') != std::string_view::npos) {
    std::string t = " " + std::string(text) + " ";
    return t.find(" " + std::string(term) + " ") != std::string::npos;
  }
  std::size_t cps = 0;
  for (char c : term) cps += isLead(static_cast<unsigned char>(c));
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t stop = text.find(' ', start);
    if (stop == std::string_view::npos) stop = text.size();
    std::string_view word = text.substr(start, stop - start);
    if (cps < 4 ? word == term : word.starts_with(term)) return true;
    start = stop + 1;
  }
  return false;
}

MatchResult Rule::Match(EvalContext& ctx) const {
  if (include.empty()) return {};
  unsigned mask = 0;
  for (const std::string& f : fields) mask |= fieldBit(f);
  if (mask == 0) return {};
  const EvalContext::Form& form = ctx.form(caseSensitive, distinguishScripts, mask);
  std::size_t first = 0;
  while (first < include.size() && !form.has(include[first], mask)) ++first;
  if (first == include.size()) return {};
  for (const std::string& term : exclude) {
    if (form.has(term, mask)) return {};
  }
  MatchResult out;
  out.Matched = true;
  for (std::size_t i = first; i < include.size() && i < includeLabel.size(); ++i) {
    if (i == first || form.has(include[i], mask)) out.Terms.push_back(includeLabel[i]);
  }
  return out;
}

MatchResult Rule::Match(const Item& item) const {
  EvalContext ctx(item);
  return Match(ctx);
}

MatchResult matchRules(const std::vector<Rule>& rules, bool requireAll, EvalContext& ctx) {
  MatchResult out;
  // Few terms are collected as a rule; a set takes over for many.
  constexpr std::size_t kLinear = 16;
  std::unordered_set<std::string> seen;
  bool any = false;
  for (const Rule& r : rules) {
    MatchResult m = r.Match(ctx);
    if (!m) {
      if (requireAll) return {};
      continue;
    }
    any = true;
    for (std::string& t : m.Terms) {
      bool dup;
      if (out.Terms.size() < kLinear) {
        dup = std::find(out.Terms.begin(), out.Terms.end(), t) != out.Terms.end();
      } else {
        if (seen.empty()) seen.insert(out.Terms.begin(), out.Terms.end());
        dup = !seen.insert(t).second;
      }
      if (!dup) out.Terms.push_back(std::move(t));
    }
  }
  if (!any) return {};
  out.Matched = true;
  return out;
}

MatchResult Subfilter::Match(EvalContext& ctx) const { return matchRules(rules, RequireAll, ctx); }

MatchResult Subfilter::Match(const Item& item) const {
  EvalContext ctx(item);
  return Match(ctx);
}

MatchResult Group::Match(EvalContext& ctx) const { return matchRules(rules, RequireAll, ctx); }

MatchResult Group::Match(const Item& item) const {
  EvalContext ctx(item);
  return Match(ctx);
}

std::vector<Match> Rules::Evaluate(const Item& item) const {
  std::vector<Match> out;
  EvalContext ctx(item);
  for (const Group& g : Groups) {
    MatchResult gm = g.Match(ctx);
    if (!gm) continue;
    out.push_back(rules::Match{g.Key, g.Label, std::move(gm.Terms), {}, {}});
    for (const Subfilter& s : g.Subfilters) {
      MatchResult sm = s.Match(ctx);
      if (!sm) continue;
      out.push_back(rules::Match{SubfilterKey(g.Key, s.Key), s.Label, std::move(sm.Terms), g.Key, g.Label});
    }
  }
  return out;
}

}  // namespace tarvo::rules
