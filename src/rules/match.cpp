// Matching items against prepared rules, rule by rule: Rule, Subfilter and
// Group matching, and the plain walk of a rule set that Evaluate falls back
// on when its index does not fit the groups (index.cpp has the indexed one).
//
// Every term test asks whether a term key occurs in the term-key form of
// some of an item's fields. The evaluation context answers it from an index
// built once per switch combination: a hash table holding each word of
// fewer than 4 code points (whole-word terms) and each prefix of 4 or more
// code points of every longer word (word-prefix terms), with a bit per field
// the entry came from, and a second bit per field when the entry is a whole
// word. One lookup then serves all fields of a rule. A phrase is searched in
// the padded texts of only those fields that hold each of its words; very
// long terms are searched directly.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rules/internal.hpp"
#include "rules/rules.hpp"

namespace tarvo::rules {

namespace {

constexpr unsigned kTitle = 1, kDescription = 2, kContent = 4;
constexpr int kFieldCount = 3;
constexpr unsigned kFieldBits = 7;
// Entry bits: the field bits, then the same bits for a whole word.
constexpr int kWholeShift = 3;

// Prefixes longer than this are not indexed; longer terms are searched.
constexpr std::size_t kMaxIndexedBytes = 48;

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
    std::uint32_t hash = 0;
    std::uint8_t len = 0;  // at most kMaxIndexedBytes
    std::uint8_t mask = 0;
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

  // Room for `entries` more entries without growing.
  void reserve(std::size_t entries) {
    std::size_t need = std::bit_ceil(std::max<std::size_t>(64, (used + entries) * 2));
    if (need > slots.size()) rehash(need);
  }

  void insert(const char* p, std::size_t len, std::uint32_t hash, unsigned bit) {
    if ((used + 1) * 2 > slots.size()) rehash(std::max<std::size_t>(64, slots.size() * 2));
    std::size_t mask = slots.size() - 1;
    for (std::size_t i = indexOf(hash);; i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (s.p == nullptr) {
        s = Slot{p, hash, static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(bit)};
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
      KeyHasher hasher;
      unsigned cps = 0;
      for (std::size_t k = 0; k < len; ++k) {
        hasher.add(static_cast<unsigned char>(p[start + k]));
        if (k + 1 < len && !isLead(static_cast<unsigned char>(p[start + k + 1]))) continue;
        if (++cps >= 4) {
          if (k + 1 > kMaxIndexedBytes) break;
          insert(p + start, k + 1, hasher.value(), k + 1 == len ? bit | (bit << kWholeShift) : bit);
        }
      }
      if (cps < 4) insert(p + start, len, hasher.value(), bit | (bit << kWholeShift));
      start = stop + 1;
    }
  }

  // Whether the term key occurs in any of the fields of `mask` (all built).
  bool has(std::string_view term, unsigned mask) const {
    if (term.empty()) return false;
    bool phrase = false;
    const std::uint32_t hash = hashKey(term, &phrase);
    if (phrase) {
      mask &= phraseFields(term, mask);
    } else if (term.size() <= kMaxIndexedBytes) {
      // Whole-word and word-prefix terms alike: a key of fewer than 4 code
      // points only meets whole words, a longer one only prefixes.
      return (lookup(term, hash) & mask & kFieldBits) != 0;
    }
    for (int f = 0; f < kFieldCount; ++f) {
      if ((mask & (1u << f)) && !padded[f].empty() && findAtWordStart(padded[f], term, phrase)) return true;
    }
    return false;
  }

  // The fields of `mask` that hold every word of the phrase as a whole word
  // (a word too long to be indexed is not checked).
  unsigned phraseFields(std::string_view phrase, unsigned mask) const {
    std::size_t start = 0;
    while (mask != 0 && start < phrase.size()) {
      std::size_t stop = phrase.find(' ', start);
      if (stop == std::string_view::npos) stop = phrase.size();
      std::string_view word = phrase.substr(start, stop - start);
      if (word.size() <= kMaxIndexedBytes) mask &= lookup(word, hashKey(word)) >> kWholeShift;
      start = stop + 1;
    }
    return mask;
  }
};

EvalContext::EvalContext(const Item& item) : item_(item) {}
EvalContext::~EvalContext() = default;

EvalContext::Form& EvalContext::form(bool caseSensitive, bool distinguishScripts, unsigned fieldMask) {
  auto& slot = forms_[(caseSensitive ? 2 : 0) | (distinguishScripts ? 1 : 0)];
  if (!slot) slot = std::make_unique<Form>();
  Form& fm = *slot;
  if ((fieldMask & ~fm.built & kFieldBits) == 0) return fm;
  // About one entry for every two bytes of text: size the table once for
  // ordinary items. Long texts repeat their words, so past a limit the
  // table grows with the entries it really gets.
  constexpr std::size_t kReserveLimit = 1 << 15;
  std::size_t bytes = 0;
  for (int f = 0; f < kFieldCount; ++f) {
    if ((fieldMask & ~fm.built) & (1u << f)) bytes += fieldText(item_, f).size();
  }
  fm.reserve(std::min(bytes / 2, kReserveLimit));
  for (int f = 0; f < kFieldCount; ++f) {
    unsigned bit = 1u << f;
    if ((fieldMask & bit) && !(fm.built & bit)) fm.build(item_, f, caseSensitive, distinguishScripts);
  }
  return fm;
}

bool matchTerm(std::string_view text, std::string_view term) {
  if (text.empty() || term.empty()) return false;
  if (term.find(' ') != std::string_view::npos) {
    std::string t, p;
    t.reserve(text.size() + 2);
    t.append(1, ' ').append(text).append(1, ' ');
    p.reserve(term.size() + 2);
    p.append(1, ' ').append(term).append(1, ' ');
    return t.find(p) != std::string::npos;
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

unsigned fieldMask(const Rule& r) {
  unsigned mask = 0;
  for (const std::string& f : r.fields) mask |= fieldBit(f);
  return mask;
}

MatchResult Rule::Match(EvalContext& ctx) const {
  if (include.empty()) return {};
  const unsigned mask = fieldMask(*this);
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

void TermList::add(std::string term) {
  // Few terms are searched in the list; a set takes over for many.
  constexpr std::size_t kLinear = 16;
  bool dup;
  if (terms_.size() < kLinear) {
    dup = std::find(terms_.begin(), terms_.end(), term) != terms_.end();
  } else {
    if (seen_.empty()) seen_.insert(terms_.begin(), terms_.end());
    dup = !seen_.insert(term).second;
  }
  if (!dup) terms_.push_back(std::move(term));
}

MatchResult matchRules(const std::vector<Rule>& rules, bool requireAll, EvalContext& ctx) {
  TermList terms;
  bool any = false;
  for (const Rule& r : rules) {
    MatchResult m = r.Match(ctx);
    if (!m) {
      if (requireAll) return {};
      continue;
    }
    any = true;
    for (std::string& t : m.Terms) terms.add(std::move(t));
  }
  if (!any) return {};
  return MatchResult{true, terms.take()};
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

namespace {

// The word of a term key that an item matching the term must hold inside a
// run of letters and digits of its folded field: a matching term's every
// word is, or (a term's last word) begins, a word of the field's term key,
// and such a word is a run of Fold of the field unless it is a "+" or "#"
// spelled out. So any word of the term will do that is not a beginning of
// "plus" or "sharp"; the longest of at least 3 code points (the full-text
// index finds nothing shorter) is taken. Empty when there is none.
std::string_view requiredWord(std::string_view key) {
  std::string_view best;
  std::size_t bestCps = 0;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t stop = key.find(' ', start);
    if (stop == std::string_view::npos) stop = key.size();
    const std::string_view word = key.substr(start, stop - start);
    start = stop + 1;
    std::size_t cps = 0;
    for (char c : word) cps += isLead(static_cast<unsigned char>(c));
    if (cps < 3 || std::string_view("plus").starts_with(word) || std::string_view("sharp").starts_with(word)) continue;
    if (cps > bestCps) {
      best = word;
      bestCps = cps;
    }
  }
  return best;
}

// The required words of one rule's include terms; absent when a term has none
// or the rule's terms are not in folded form.
std::optional<std::vector<std::string>> ruleWords(const Rule& r) {
  if (r.caseSensitive || r.distinguishScripts) return std::nullopt;
  std::vector<std::string> words;
  for (const std::string& key : r.include) {
    const std::string_view w = requiredWord(key);
    if (w.empty()) return std::nullopt;
    words.emplace_back(w);
  }
  return words;
}

}  // namespace

std::optional<std::vector<std::string>> RequiredWords(const Group& group) {
  std::vector<std::string> words;
  if (group.RequireAll) {
    // Every rule must match: the words of any one rule do; the one with the
    // fewest terms is taken.
    std::optional<std::vector<std::string>> fewest;
    for (const Rule& r : group.rules) {
      auto w = ruleWords(r);
      if (w && (!fewest || w->size() < fewest->size())) fewest = std::move(w);
    }
    if (!group.rules.empty() && !fewest) return std::nullopt;
    if (fewest) words = std::move(*fewest);
  } else {
    // Some rule matches, so some include term of some rule does.
    for (const Rule& r : group.rules) {
      auto w = ruleWords(r);
      if (!w) return std::nullopt;
      words.insert(words.end(), w->begin(), w->end());
    }
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::vector<Match> evaluatePlain(const std::vector<Group>& groups, const Item& item) {
  std::vector<Match> out;
  EvalContext ctx(item);
  for (const Group& g : groups) {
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

std::vector<Match> Rules::Evaluate(const Item& item) const {
  if (index && indexMatches(*index, Groups)) return evaluateIndexed(*index, Groups, item);
  return evaluatePlain(Groups, item);
}

}  // namespace tarvo::rules
