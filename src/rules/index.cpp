// Evaluating a whole rule set through an index of its terms.
//
// The index maps lookup keys to terms, and terms to the rules whose include
// or exclude lists hold them. An item's words look up the terms they
// satisfy, and only the rules with a matched include term are evaluated, so
// the work grows with the item and its matches, not with the rule set.
//
// Lookups run on one form of the item's texts, the one with both switches
// off (the folded form). A word looks up its whole self (whole-word terms,
// word-prefix terms equal to it, the first word of phrases) and its
// prefixes of 4 code points or more (word-prefix terms), the latter only as
// long as the index holds a longer prefix term beginning with them. For
// rules with both switches off a hit is a match. Terms of rules with a
// switch set are keyed by the folded form of their key; a hit there is a
// candidate, confirmed on the item's own words brought to the rule's form.
//
// A candidate is found for every real match when all code points of the
// field are safe: left alone by NFC, mapped under every switch combination
// to safe code points of their own word class (letter or digit, "+" or "#",
// word break), and brought to one folded form from each of their forms.
// Then every form of such a text has the same words in the same places,
// and folding a form gives the folded form word by word, so a term that
// matches a form matches the folded form with its folded key, at the same
// word. Safe code points are worked out from the text module at first use.
// A field holding any other code point is matched rule by rule for the
// rules with a switch set that read it.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rules/internal.hpp"
#include "rules/rules.hpp"
#include "text/fold.hpp"
#include "text/unicode.hpp"

namespace tarvo::rules {

namespace {

constexpr int kFieldCount = 3;

// Word classes of code points, as normalizeWords sees them; kUnsafe for a
// code point outside the safe set.
constexpr std::uint8_t kUnsafe = 0, kWordChar = 1, kBreakChar = 2, kWordSign = 3;

std::uint8_t wordClass(char32_t cp) {
  if (cp < 0x80) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')) return kWordChar;
    return cp == '+' || cp == '#' ? kWordSign : kBreakChar;
  }
  return text::IsLetter(cp) || text::IsDigit(cp) ? kWordChar : kBreakChar;
}

// Code points checked for safety: Latin, Greek, Cyrillic and Armenian, the
// Latin and Greek additions, punctuation, currency, letter-like symbols,
// number forms and arrows. Everything else counts as unsafe.
constexpr std::pair<char32_t, char32_t> kCheckedRanges[] = {{0x0000, 0x0530}, {0x1E00, 0x2200}};
constexpr char32_t kTableEnd = 0x2200;

constexpr bool kCombos[4][2] = {{false, false}, {false, true}, {true, false}, {true, true}};

class SafeTable {
 public:
  SafeTable() : cls_(kTableEnd, kUnsafe) {
    // Left alone by NFC in any sequence of such code points: NFC quick
    // check Yes and combining class 0.
    std::vector<bool> candidate(kTableEnd, false);
    for (auto [from, to] : kCheckedRanges) {
      for (char32_t cp = from; cp < to; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        auto c = static_cast<UChar32>(cp);
        candidate[cp] = u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) == UNORM_YES && u_getCombiningClass(c) == 0;
      }
    }
    // Each candidate's own test; the code points of its forms are kept for
    // the closure below.
    std::vector<std::pair<char32_t, std::vector<char32_t>>> images;
    for (char32_t cp = 0; cp < kTableEnd; ++cp) {
      if (!candidate[cp]) continue;
      std::vector<char32_t> seen;
      if (keepsClass(cp, candidate, seen)) images.emplace_back(cp, std::move(seen));
    }
    for (const auto& [cp, _] : images) cls_[cp] = wordClass(cp);
    // Every code point of every form must be safe itself.
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& [cp, seen] : images) {
        if (cls_[cp] == kUnsafe) continue;
        for (char32_t x : seen) {
          if (cls_[x] == kUnsafe) {
            cls_[cp] = kUnsafe;
            changed = true;
            break;
          }
        }
      }
    }
  }

  std::uint8_t at(char32_t cp) const { return cp < kTableEnd ? cls_[cp] : kUnsafe; }

 private:
  // Whether every form of cp is non-empty, made of candidates of cp's word
  // class ("+" and "#" stay as they are), and folds to cp's folded form.
  static bool keepsClass(char32_t cp, const std::vector<bool>& candidate, std::vector<char32_t>& seen) {
    const std::string s = text::EncodeUtf8(cp);
    const std::string folded = text::Normalize(s, false, false);
    const std::uint8_t cls = wordClass(cp);
    for (const auto& combo : kCombos) {
      const std::string form = text::Normalize(s, combo[0], combo[1]);
      if (form.empty()) return false;
      if (cls == kWordSign && form != s) return false;
      for (std::size_t i = 0; i < form.size();) {
        text::Rune r = text::DecodeRune(form, i);
        if (!r.valid || r.cp >= kTableEnd || !candidate[r.cp] || wordClass(r.cp) != cls) return false;
        seen.push_back(r.cp);
        i += r.size;
      }
      if (text::Normalize(form, false, false) != folded) return false;
    }
    return true;
  }

  std::vector<std::uint8_t> cls_;
};

const SafeTable& safeTable() {
  static const SafeTable table;
  return table;
}

// Byte range of one word in a field's own text.
struct Span {
  std::size_t begin, end;
};

// Whether every code point of s is safe; then also the byte spans of its
// words, split as normalizeWords splits them ("+" and "#" words of their own).
bool safeWords(std::string_view s, const SafeTable& table, std::vector<Span>& spans) {
  std::size_t i = 0, start = 0;
  bool inWord = false;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::uint8_t cls;
    std::size_t size = 1;
    if (c < 0x80) {
      cls = table.at(c);
    } else if (c >= 0xC2 && c < 0xE0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      cls = table.at((char32_t(c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
      size = 2;
    } else {
      text::Rune r = text::DecodeRune(s, i);
      if (!r.valid) return false;
      cls = table.at(r.cp);
      size = r.size;
    }
    if (cls == kUnsafe) return false;
    if (cls == kWordChar) {
      if (!inWord) start = i;
      inWord = true;
    } else {
      if (inWord) spans.push_back({start, i});
      inWord = false;
      if (cls == kWordSign) spans.push_back({i, i + 1});
    }
    i += size;
  }
  if (inWord) spans.push_back({start, s.size()});
  return true;
}

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += isLead(static_cast<unsigned char>(c));
  return n;
}

int comboOf(const Rule& r) { return (r.caseSensitive ? 2 : 0) | (r.distinguishScripts ? 1 : 0); }

const std::string& fieldText(const Item& item, int f) {
  return f == 0 ? item.Title : f == 1 ? item.Description : item.Content;
}

}  // namespace

struct RuleIndex {
  enum Kind : std::uint8_t { kWhole, kPrefix, kPhrase };

  struct Term {
    std::string key;        // the term key under its rule's switches
    std::string folded;     // the lookup form: key with both switches off
    std::uint32_t uses = 0, usesEnd = 0;  // includeUses[uses, usesEnd): rules including it
    std::uint32_t words = 1;
    bool longPhrase = false;  // a folded phrase of three words or more
    std::uint8_t combo = 0;  // comboOf its rules; 0: a hit is a match
    Kind kind = kWhole;
  };

  struct IndexedRule {
    std::uint32_t owner = 0;
    std::uint32_t include = 0, exclude = 0, end = 0;  // termRefs: [include, exclude) in order, then exclusions
    std::uint8_t fields = 0;
    std::uint8_t combo = 0;
  };

  // A group or a subfilter, in rule-set order: a group, then its subfilters.
  struct Owner {
    std::uint32_t group = 0;
    std::int32_t subfilter = -1;  // -1 for the group itself
    std::uint32_t firstRule = 0, ruleCount = 0;
    std::uint32_t subfilters = 0;  // a group's number of subfilters
    std::uint64_t preparation = 0;
  };

  // One lookup key of the hash table.
  struct Entry {
    std::uint32_t hash = 0;
    std::uint32_t keyLen = 0;  // 0: free slot (keys are never empty)
    std::size_t keyAt = 0;     // into keys
    // acts[whole, prefix): terms met by a whole word equal to the key, or
    // for a key of two words, phrases beginning with those two words;
    // acts[prefix, end): prefix terms with this key, met by a word equal to
    // it or beginning with it.
    std::uint32_t whole = 0, prefix = 0, end = 0;
    bool inner = false;    // a proper prefix of a longer prefix term's key
    bool phrases = false;  // the first word of a phrase
  };

  std::vector<Term> terms;
  std::vector<std::uint32_t> includeUses;
  std::vector<IndexedRule> rules;
  std::vector<std::uint32_t> termRefs;
  std::vector<Owner> owners;
  std::vector<std::uint32_t> strictRules;  // rules with a switch set

  std::vector<Entry> slots;
  int shift = 64;
  std::string keys;
  std::vector<std::uint32_t> acts;
  std::size_t maxKeyLen = 0;

  unsigned fields = 0;        // fields any rule reads
  unsigned strictFields = 0;  // fields rules with a switch set read

  std::size_t slotOf(std::uint32_t hash) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> shift);
  }

  const Entry* find(const char* p, std::size_t len, std::uint32_t hash) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = slotOf(hash);; i = (i + 1) & mask) {
      const Entry& e = slots[i];
      if (e.keyLen == 0) return nullptr;
      if (e.hash == hash && e.keyLen == len && std::memcmp(keys.data() + e.keyAt, p, len) == 0) return &e;
    }
  }
};

std::shared_ptr<const RuleIndex> buildIndex(const std::vector<Group>& groups) {
  auto ix = std::make_shared<RuleIndex>();
  std::unordered_map<std::string, std::uint32_t> termIds;  // combo digit + key
  std::vector<std::vector<std::uint32_t>> uses;

  auto termOf = [&](const std::string& key, int combo) {
    std::string id = std::to_string(combo);
    id += key;
    auto [it, added] = termIds.try_emplace(std::move(id), static_cast<std::uint32_t>(ix->terms.size()));
    if (added) {
      RuleIndex::Term t;
      t.key = key;
      t.combo = static_cast<std::uint8_t>(combo);
      t.folded = combo == 0 ? key : normalizeWords(key, false, false);
      t.words = static_cast<std::uint32_t>(std::count(key.begin(), key.end(), ' ') + 1);
      t.kind = t.words > 1 ? RuleIndex::kPhrase : codePoints(key) < 4 ? RuleIndex::kWhole : RuleIndex::kPrefix;
      t.longPhrase = std::count(t.folded.begin(), t.folded.end(), ' ') >= 2;
      ix->terms.push_back(std::move(t));
      uses.emplace_back();
    }
    return it->second;
  };

  auto addOwner = [&](std::uint32_t group, std::int32_t subfilter, const std::vector<Rule>& rules,
                      std::uint64_t preparation, std::size_t subfilters) {
    const auto ownerId = static_cast<std::uint32_t>(ix->owners.size());
    RuleIndex::Owner o;
    o.group = group;
    o.subfilter = subfilter;
    o.firstRule = static_cast<std::uint32_t>(ix->rules.size());
    o.ruleCount = static_cast<std::uint32_t>(rules.size());
    o.subfilters = static_cast<std::uint32_t>(subfilters);
    o.preparation = preparation;
    ix->owners.push_back(o);
    for (const Rule& r : rules) {
      const auto ruleId = static_cast<std::uint32_t>(ix->rules.size());
      RuleIndex::IndexedRule x;
      x.owner = ownerId;
      x.combo = static_cast<std::uint8_t>(comboOf(r));
      x.fields = static_cast<std::uint8_t>(fieldMask(r));
      x.include = static_cast<std::uint32_t>(ix->termRefs.size());
      for (const std::string& key : r.include) {
        std::uint32_t t = termOf(key, x.combo);
        ix->termRefs.push_back(t);
        uses[t].push_back(ruleId);
      }
      x.exclude = static_cast<std::uint32_t>(ix->termRefs.size());
      for (const std::string& key : r.exclude) ix->termRefs.push_back(termOf(key, x.combo));
      x.end = static_cast<std::uint32_t>(ix->termRefs.size());
      ix->fields |= x.fields;
      if (x.combo != 0) {
        ix->strictFields |= x.fields;
        ix->strictRules.push_back(ruleId);
      }
      ix->rules.push_back(x);
    }
  };

  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& grp = groups[g];
    const auto gi = static_cast<std::uint32_t>(g);
    addOwner(gi, -1, grp.rules, grp.preparation.id, grp.Subfilters.size());
    for (std::size_t s = 0; s < grp.Subfilters.size(); ++s) {
      const Subfilter& sub = grp.Subfilters[s];
      addOwner(gi, static_cast<std::int32_t>(s), sub.rules, sub.preparation.id, 0);
    }
  }

  for (std::size_t t = 0; t < ix->terms.size(); ++t) {
    RuleIndex::Term& term = ix->terms[t];
    term.uses = static_cast<std::uint32_t>(ix->includeUses.size());
    ix->includeUses.insert(ix->includeUses.end(), uses[t].begin(), uses[t].end());
    term.usesEnd = static_cast<std::uint32_t>(ix->includeUses.size());
  }

  // The lookup keys: a term's folded key, a phrase's first two folded words
  // (and its first word, marked), and the prefixes of 4 code points or more
  // of prefix terms' keys.
  struct Keyed {
    std::vector<std::uint32_t> whole, prefix;
    bool inner = false, phrases = false;
  };
  std::unordered_map<std::string, Keyed> keyed;
  for (std::size_t t = 0; t < ix->terms.size(); ++t) {
    const RuleIndex::Term& term = ix->terms[t];
    // An empty folded key has no word of safe code points: it never
    // matches a safe field.
    if (term.folded.empty()) continue;
    const auto id = static_cast<std::uint32_t>(t);
    if (term.kind == RuleIndex::kPrefix) {
      keyed[term.folded].prefix.push_back(id);
      std::size_t cps = 0;
      for (std::size_t k = 0; k + 1 < term.folded.size(); ++k) {
        if (!isLead(static_cast<unsigned char>(term.folded[k + 1]))) continue;
        if (++cps >= 4) keyed[term.folded.substr(0, k + 1)].inner = true;
      }
    } else if (term.kind == RuleIndex::kPhrase) {
      const std::size_t first = term.folded.find(' ');
      if (first == std::string::npos) continue;  // folded to one word: never met in a safe field
      keyed[term.folded.substr(0, first)].phrases = true;
      keyed[term.folded.substr(0, term.folded.find(' ', first + 1))].whole.push_back(id);
    } else {
      keyed[term.folded].whole.push_back(id);
    }
  }
  std::size_t capacity = 16;
  while (capacity < keyed.size() * 2) capacity *= 2;
  ix->slots.assign(capacity, RuleIndex::Entry{});
  ix->shift = 64 - std::countr_zero(capacity);
  for (auto& [key, k] : keyed) {
    RuleIndex::Entry e;
    e.hash = hashKey(key);
    e.keyLen = static_cast<std::uint32_t>(key.size());
    e.keyAt = ix->keys.size();
    ix->keys += key;
    e.whole = static_cast<std::uint32_t>(ix->acts.size());
    ix->acts.insert(ix->acts.end(), k.whole.begin(), k.whole.end());
    e.prefix = static_cast<std::uint32_t>(ix->acts.size());
    ix->acts.insert(ix->acts.end(), k.prefix.begin(), k.prefix.end());
    e.end = static_cast<std::uint32_t>(ix->acts.size());
    e.inner = k.inner;
    e.phrases = k.phrases;
    ix->maxKeyLen = std::max(ix->maxKeyLen, key.size());
    std::size_t i = ix->slotOf(e.hash);
    while (ix->slots[i].keyLen != 0) i = (i + 1) & (capacity - 1);
    ix->slots[i] = e;
  }
  if (ix->strictFields != 0) safeTable();  // worked out now rather than on the first item
  return ix;
}

bool indexMatches(const RuleIndex& ix, const std::vector<Group>& groups) {
  std::size_t k = 0;
  for (const Group& g : groups) {
    if (k >= ix.owners.size()) return false;
    const RuleIndex::Owner& o = ix.owners[k++];
    if (o.preparation != g.preparation.id || o.ruleCount != g.rules.size() || o.subfilters != g.Subfilters.size())
      return false;
    for (const Subfilter& s : g.Subfilters) {
      const RuleIndex::Owner& so = ix.owners[k++];
      if (so.preparation != s.preparation.id || so.ruleCount != s.rules.size()) return false;
    }
  }
  return k == ix.owners.size();
}

namespace {

// One evaluation of an item through the index.
class IndexedEvaluation {
 public:
  IndexedEvaluation(const RuleIndex& ix, const std::vector<Group>& groups, const Item& item)
      : ix_(ix), groups_(groups), item_(item), ctx_(item), termFields_(ix.terms.size(), 0), ruleState_(ix.rules.size(), 0) {}

  std::vector<Match> run() {
    if (ix_.strictFields != 0) {
      const SafeTable& table = safeTable();
      for (int f = 0; f < kFieldCount; ++f) {
        if (ix_.strictFields & (1u << f)) safe_[f] = safeWords(fieldText(item_, f), table, spans_[f]);
      }
    }
    for (int f = 0; f < kFieldCount; ++f) {
      if (!(ix_.fields & (1u << f))) continue;
      folded_[f] = normalizeWords(fieldText(item_, f), false, false);
      // The spans stand for the folded words only while they are as many.
      if ((ix_.strictFields & (1u << f)) && safe_[f]) {
        const std::string& w = folded_[f];
        const std::size_t words = w.empty() ? 0 : static_cast<std::size_t>(std::count(w.begin(), w.end(), ' ')) + 1;
        safe_[f] = words == spans_[f].size();
      }
      probeField(f);
    }
    unsigned unsafe = 0;
    for (int f = 0; f < kFieldCount; ++f) {
      if ((ix_.strictFields & (1u << f)) && !safe_[f]) unsafe |= 1u << f;
    }
    if (unsafe != 0) {
      for (std::uint32_t r : ix_.strictRules) {
        if (ix_.rules[r].fields & unsafe) touch(r, kRuleByRule);
      }
    }
    std::sort(touched_.begin(), touched_.end());
    return collect();
  }

 private:
  static constexpr std::uint8_t kTouched = 1, kRuleByRule = 2;

  void touch(std::uint32_t rule, std::uint8_t how) {
    if (ruleState_[rule] == 0) touched_.push_back(rule);
    ruleState_[rule] |= how;
  }

  void probeField(int f) {
    const std::string& text = folded_[f];
    std::size_t start = 0;
    std::size_t stop = text.find(' ');
    if (stop == std::string::npos) stop = text.size();
    std::uint32_t word = 0;
    while (start < text.size()) {
      std::size_t next = stop + 1 < text.size() ? text.find(' ', stop + 1) : std::string::npos;
      if (next == std::string::npos) next = text.size();
      probeWord(f, start, stop - start, next, word);
      start = stop + 1;
      stop = next;
      ++word;
    }
  }

  // Looks up the word text[start, start + len) and its prefixes, and with
  // the next word (ending at `next`) the phrases it begins.
  void probeWord(int f, std::size_t start, std::size_t len, std::size_t next, std::uint32_t word) {
    const std::string& text = folded_[f];
    const char* p = text.data() + start;
    KeyHasher hasher;
    bool prefixes = true;
    unsigned cps = 0;
    const std::size_t limit = std::min(len, ix_.maxKeyLen);
    for (std::size_t k = 0; k < limit; ++k) {
      hasher.add(static_cast<unsigned char>(p[k]));
      if (!prefixes) {
        if (len > ix_.maxKeyLen) break;
        continue;
      }
      if (k + 1 < len && !isLead(static_cast<unsigned char>(p[k + 1]))) continue;
      if (++cps < 4 || k + 1 == len) continue;
      const RuleIndex::Entry* e = ix_.find(p, k + 1, hasher.value());
      if (e == nullptr) {
        prefixes = false;
        continue;
      }
      for (std::uint32_t a = e->prefix; a < e->end; ++a) hit(ix_.acts[a], f, start, word);
      prefixes = e->inner;
    }
    if (len > ix_.maxKeyLen) return;
    const RuleIndex::Entry* e = ix_.find(p, len, hasher.value());
    if (e == nullptr) return;
    for (std::uint32_t a = e->whole; a < e->end; ++a) hit(ix_.acts[a], f, start, word);
    const std::size_t pair = next - start;
    if (!e->phrases || start + len == text.size() || pair > ix_.maxKeyLen) return;
    for (std::size_t k = len; k < pair; ++k) hasher.add(static_cast<unsigned char>(p[k]));
    if (const RuleIndex::Entry* pe = ix_.find(p, pair, hasher.value())) {
      for (std::uint32_t a = pe->whole; a < pe->prefix; ++a) hit(ix_.acts[a], f, start, word);
    }
  }

  void hit(std::uint32_t t, int f, std::size_t start, std::uint32_t word) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << f);
    if (termFields_[t] & bit) return;
    const RuleIndex::Term& term = ix_.terms[t];
    if (term.kind == RuleIndex::kPhrase && term.longPhrase) {
      const std::string& text = folded_[f];
      const std::size_t end = start + term.folded.size();
      if (end > text.size() || (end < text.size() && text[end] != ' ') ||
          text.compare(start, term.folded.size(), term.folded) != 0) {
        return;
      }
    }
    if (term.combo != 0 && (!safe_[f] || !confirm(term, f, word))) return;
    if (termFields_[t] == 0) {
      for (std::uint32_t u = term.uses; u < term.usesEnd; ++u) touch(ix_.includeUses[u], kTouched);
    }
    termFields_[t] |= bit;
  }

  // Whether a candidate of a term with a switch set is a match: the item's
  // own words from `word` on, in the term's form.
  bool confirm(const RuleIndex::Term& term, int f, std::uint32_t word) {
    if (word + term.words > spans_[f].size()) return false;
    if (term.kind == RuleIndex::kPrefix) return exactWord(term.combo, f, word).starts_with(term.key);
    std::string_view key = term.key;
    for (std::uint32_t w = word;; ++w) {
      std::size_t space = key.find(' ');
      if (exactWord(term.combo, f, w) != key.substr(0, space)) return false;
      if (space == std::string_view::npos) return true;
      key.remove_prefix(space + 1);
    }
  }

  const std::string& exactWord(int combo, int f, std::uint32_t word) {
    Words& words = exact_[(combo - 1) * kFieldCount + f];
    if (words.text.empty()) {
      words.text.resize(spans_[f].size());
      words.done.resize(spans_[f].size(), false);
    }
    if (!words.done[word]) {
      const Span s = spans_[f][word];
      std::string_view own = std::string_view(fieldText(item_, f)).substr(s.begin, s.end - s.begin);
      // A word of safe letters and digits keeps them all: its form is the
      // term-key form. A "+" or "#" word is spelled out.
      if (own == "+") {
        words.text[word] = "plus";
      } else if (own == "#") {
        words.text[word] = "sharp";
      } else {
        words.text[word] = text::Normalize(own, kCombos[combo][0], kCombos[combo][1]);
      }
      words.done[word] = true;
    }
    return words.text[word];
  }

  // Matched include terms as written, each text once, in order: views of
  // the prepared labels, copied out once per match.
  class Picked {
   public:
    void add(std::string_view t) {
      constexpr std::size_t kLinear = 16;
      if (views_.size() < kLinear) {
        if (std::find(views_.begin(), views_.end(), t) != views_.end()) return;
      } else {
        if (seen_.empty()) seen_.insert(views_.begin(), views_.end());
        if (!seen_.insert(t).second) return;
      }
      views_.push_back(t);
    }
    std::vector<std::string> take() {
      std::vector<std::string> out(views_.begin(), views_.end());
      views_.clear();
      seen_.clear();
      return out;
    }
    void clear() {
      views_.clear();
      seen_.clear();
    }

   private:
    std::vector<std::string_view> views_;
    std::unordered_set<std::string_view> seen_;
  };

  // A touched rule's result, its terms added to `picked` when it matches.
  bool ruleMatches(std::uint32_t id, const Rule& rule, Picked& picked) {
    if (ruleState_[id] & kRuleByRule) {
      MatchResult m = rule.Match(ctx_);
      if (!m) return false;
      // The terms are copies of the rule's labels, which are all different.
      for (const std::string& t : m.Terms) {
        auto at = std::find(rule.includeLabel.begin(), rule.includeLabel.end(), t);
        if (at != rule.includeLabel.end()) picked.add(*at);
      }
      return true;
    }
    const RuleIndex::IndexedRule& x = ix_.rules[id];
    for (std::uint32_t e = x.exclude; e < x.end; ++e) {
      if (termFields_[ix_.termRefs[e]] & x.fields) return false;
    }
    bool any = false;
    const std::size_t labels = std::min<std::size_t>(x.exclude - x.include, rule.includeLabel.size());
    for (std::size_t i = 0; i < labels; ++i) {
      if (!(termFields_[ix_.termRefs[x.include + i]] & x.fields)) continue;
      picked.add(rule.includeLabel[i]);
      any = true;
    }
    return any;
  }

  // The matches of the owners of touched rules, in rule-set order.
  std::vector<Match> collect() {
    std::vector<Match> out;
    Picked picked;
    std::int64_t matchedGroup = -1;
    for (std::size_t i = 0; i < touched_.size();) {
      const std::uint32_t ownerId = ix_.rules[touched_[i]].owner;
      std::size_t j = i;
      while (j < touched_.size() && ix_.rules[touched_[j]].owner == ownerId) ++j;
      const RuleIndex::Owner& o = ix_.owners[ownerId];
      const Group& g = groups_[o.group];
      const Subfilter* s = o.subfilter >= 0 ? &g.Subfilters[static_cast<std::size_t>(o.subfilter)] : nullptr;
      const std::size_t first = i;
      i = j;
      if (s != nullptr && matchedGroup != o.group) continue;  // a subfilter counts only under its matched group
      const bool requireAll = s != nullptr ? s->RequireAll : g.RequireAll;
      // An untouched rule has no matched include term.
      if (requireAll && j - first != o.ruleCount) continue;
      const std::vector<Rule>& prepared = s != nullptr ? s->rules : g.rules;
      picked.clear();
      bool any = false, failed = false;
      for (std::size_t k = first; k < j; ++k) {
        const std::uint32_t id = touched_[k];
        if (ruleMatches(id, prepared[id - o.firstRule], picked)) {
          any = true;
        } else if (requireAll) {
          failed = true;
          break;
        }
      }
      if (failed || !any) continue;
      if (s == nullptr) {
        matchedGroup = o.group;
        out.push_back(Match{g.Key, g.Label, picked.take(), {}, {}});
      } else {
        out.push_back(Match{SubfilterKey(g.Key, s->Key), s->Label, picked.take(), g.Key, g.Label});
      }
    }
    return out;
  }

  struct Words {
    std::vector<std::string> text;
    std::vector<bool> done;
  };

  const RuleIndex& ix_;
  const std::vector<Group>& groups_;
  const Item& item_;
  EvalContext ctx_;  // for rules matched rule by rule
  std::array<std::string, kFieldCount> folded_;
  std::array<bool, kFieldCount> safe_{true, true, true};
  std::array<std::vector<Span>, kFieldCount> spans_;
  std::array<Words, 3 * kFieldCount> exact_;  // by switch combination (1 to 3) and field
  std::vector<std::uint8_t> termFields_;      // fields each term matched in
  std::vector<std::uint8_t> ruleState_;
  std::vector<std::uint32_t> touched_;
};

}  // namespace

std::vector<Match> evaluateIndexed(const RuleIndex& ix, const std::vector<Group>& groups, const Item& item) {
  return IndexedEvaluation(ix, groups, item).run();
}

}  // namespace tarvo::rules
