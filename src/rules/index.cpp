// Evaluating a whole rule set through an index of its terms.
//
// The index maps lookup keys to terms, and terms to the rules whose include
// or exclude lists hold them. An item's words look up the terms they
// satisfy, and only the rules with a matched include term are evaluated, so
// the work grows with the item and its matches, not with the rule set.
//
// Lookups run on one form of the item's texts, the one with both switches
// off (the folded form). Keys are bucketed by their first 4 code points, or
// by their whole first word when it is shorter: a word of 4 code points or
// more can only meet keys beginning like it (a word-prefix term has at
// least 4), and a shorter one only keys whose first word it is. So each
// word makes one hash lookup and compares itself, and for phrases the text
// from it on, with the few keys of its bucket. For rules with both switches
// off a hit is a match. Terms of rules with a switch set are keyed by the
// folded form of their key; a hit there is a candidate, confirmed on the
// item's own words brought to the rule's form.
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
#include "text/text.hpp"

namespace tarvo::rules {

namespace {

constexpr int kFieldCount = 3;

// Word classes of code points, as normalizeWords sees them; kUnsafe for a
// code point outside the safe set.
constexpr std::uint8_t kUnsafe = 0, kWordChar = 1, kBreakChar = 2, kWordSign = 3;

std::uint8_t wordClass(char32_t cp) {
  if (cp < 0x80) {
    if (text::IsAsciiAlnum(static_cast<char>(cp))) return kWordChar;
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
  std::uint32_t begin, end;
};

using Spans = std::vector<Span>;

// The class of the code point at p[i] (kUnsafe for an invalid byte), and
// its size.
inline std::uint8_t classAt(const SafeTable& table, std::string_view s, std::size_t i, std::size_t& size) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    size = 1;
    return table.at(c);
  }
  if (c >= 0xC2 && c < 0xE0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
    size = 2;
    return table.at((char32_t(c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
  }
  text::Rune r = text::DecodeRune(s, i);
  size = r.size;
  return r.valid ? table.at(r.cp) : kUnsafe;
}

// Whether every code point of s is safe; then also the byte spans of its
// words, split as normalizeWords splits them ("+" and "#" words of their own).
bool safeWords(std::string_view s, const SafeTable& table, Spans& spans) {
  if (s.size() > UINT32_MAX) return false;
  spans.reserve(s.size() / 4 + 1);  // about one word in five bytes or more
  auto add = [&](std::size_t begin, std::size_t end) {
    spans.push_back(Span{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)});
  };
  std::size_t i = 0, size = 0;
  while (i < s.size()) {
    std::uint8_t cls = classAt(table, s, i, size);
    if (cls == kUnsafe) return false;
    if (cls == kWordChar) {
      const std::size_t start = i;
      for (i += size; i < s.size() && classAt(table, s, i, size) == kWordChar;) i += size;
      add(start, i);
      continue;
    }
    if (cls == kWordSign) add(i, i + 1);
    i += size;
  }
  return true;
}

bool sameBytes(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (load8(a + i) != load8(b + i)) return false;
  }
  return i == n || loadTail(a, n, n - i) == loadTail(b, n, n - i);
}

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += isLead(static_cast<unsigned char>(c));
  return n;
}

// Up to 8 bytes from p as a little-endian number, the rest zero.
std::uint64_t tailBytes(const char* p, std::size_t n) {
  if (n >= 8) return load8(p);
  return n == 0 ? 0 : loadTail(p, n, n);
}

// The bytes a word is bucketed by: its first 4 code points, or all of it.
std::size_t bucketBytes(const char* p, std::size_t len) {
  unsigned cps = 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (isLead(static_cast<unsigned char>(p[k])) && ++cps == 4) return k;
  }
  return len;
}

int comboOf(const Rule& r) { return (r.caseSensitive ? 2 : 0) | (r.distinguishScripts ? 1 : 0); }

const std::string& fieldText(const Item& item, int f) {
  return f == 0 ? item.Title : f == 1 ? item.Description : item.Content;
}

}  // namespace

struct RuleIndex {
  enum Kind : std::uint8_t { kWhole, kPrefix, kPhrase };

  struct Term {
    std::uint32_t uses = 0, usesEnd = 0;  // includeUses[uses, usesEnd): rules including it
    std::uint32_t words = 1;
    std::uint8_t combo = 0;  // comboOf its rules; 0: a hit is a match
    Kind kind = kWhole;
  };

  struct TermText {
    std::string key;     // the term key under its rule's switches
    std::string folded;  // the lookup form: key with both switches off
  };

  struct IndexedRule {
    std::uint32_t owner = 0;
    std::uint32_t include = 0, exclude = 0, end = 0;  // termRefs: [include, exclude) in order, then exclusions
    std::uint32_t labels = 0;                         // include terms with a label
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

  // A folded key of some terms: a word equals it (kWhole), begins with it
  // (kPrefix), or the text from a word on begins with it and a word ends
  // there (kPhrase).
  struct Key {
    // The key's bytes after the bucket's (up to 8, little-endian), and the
    // mask of those present: most keys are told apart by them alone.
    std::uint64_t next = 0, nextMask = 0;
    std::uint32_t at = 0, len = 0;  // into keys
    std::uint32_t acts = 0, actsEnd = 0;  // terms: acts[acts, actsEnd)
    Kind kind = kWhole;
  };

  // The keys beginning with the same bytes.
  struct Bucket {
    std::uint32_t at = 0, len = 0;      // the bytes, into keys
    std::uint32_t first = 0, last = 0;  // bucketKeys[first, last)
  };

  std::vector<Term> terms;
  std::vector<TermText> texts;  // parallel to terms
  std::vector<std::uint32_t> includeUses;
  std::vector<IndexedRule> rules;
  std::vector<std::uint32_t> termRefs;
  std::vector<std::uint32_t> labelIds;   // parallel to termRefs: an include term's label
  std::vector<std::string_view> labels;  // by label id (one per distinct text), into labelText
  std::string labelText;
  std::vector<Owner> owners;
  std::vector<std::uint32_t> strictRules;  // rules with a switch set

  // Open addressing over the buckets: each slot holds the hash of a
  // bucket's bytes in the high half (never 0) and the bucket in the low
  // half; 0 is a free slot. Slots are 8 bytes, so the table stays small.
  std::vector<std::uint64_t> slots;
  int shift = 64;
  std::vector<Bucket> buckets;
  std::vector<Key> bucketKeys;
  std::vector<std::uint32_t> acts;
  std::string keys;

  unsigned fields = 0;        // fields any rule reads
  unsigned strictFields = 0;  // fields rules with a switch set read

  static std::uint64_t tag(std::uint32_t hash) { return static_cast<std::uint64_t>(hash | 1u) << 32; }

  std::size_t slotOf(std::uint32_t hash) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> shift);
  }

  const Bucket* find(const char* p, std::size_t len) const {
    const std::uint32_t hash = hashKey(std::string_view(p, len));
    const std::size_t mask = slots.size() - 1;
    const std::uint64_t want = tag(hash);
    for (std::size_t i = slotOf(hash);; i = (i + 1) & mask) {
      const std::uint64_t slot = slots[i];
      if (slot == 0) return nullptr;
      if ((slot & ~0xFFFFFFFFull) != want) continue;
      const Bucket& b = buckets[static_cast<std::uint32_t>(slot)];
      if (b.len == len && sameBytes(keys.data() + b.at, p, len)) return &b;
    }
  }
};

std::shared_ptr<const RuleIndex> buildIndex(const std::vector<Group>& groups) {
  auto ix = std::make_shared<RuleIndex>();
  std::unordered_map<std::string, std::uint32_t> termIds;  // combo digit + key
  std::vector<std::vector<std::uint32_t>> uses;
  std::unordered_map<std::string, std::uint32_t> labelIds;  // by text
  std::vector<std::pair<std::size_t, std::size_t>> labelAt;  // into labelText, by label id
  auto labelOf = [&](const std::string& label) {
    auto [it, added] = labelIds.try_emplace(label, static_cast<std::uint32_t>(labelAt.size()));
    if (added) {
      labelAt.emplace_back(ix->labelText.size(), label.size());
      ix->labelText += label;
    }
    return it->second;
  };

  auto termOf = [&](const std::string& key, int combo) {
    std::string id = std::to_string(combo);
    id += key;
    auto [it, added] = termIds.try_emplace(std::move(id), static_cast<std::uint32_t>(ix->terms.size()));
    if (added) {
      RuleIndex::Term t;
      t.combo = static_cast<std::uint8_t>(combo);
      t.words = static_cast<std::uint32_t>(std::count(key.begin(), key.end(), ' ') + 1);
      t.kind = t.words > 1 ? RuleIndex::kPhrase : codePoints(key) < 4 ? RuleIndex::kWhole : RuleIndex::kPrefix;
      ix->terms.push_back(t);
      ix->texts.push_back({key, combo == 0 ? key : normalizeWords(key, false, false)});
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
      x.labels = static_cast<std::uint32_t>(std::min(r.include.size(), r.includeLabel.size()));
      for (std::size_t i = 0; i < r.include.size(); ++i) {
        std::uint32_t t = termOf(r.include[i], x.combo);
        ix->termRefs.push_back(t);
        ix->labelIds.push_back(i < x.labels ? labelOf(r.includeLabel[i]) : 0);
        uses[t].push_back(ruleId);
      }
      x.exclude = static_cast<std::uint32_t>(ix->termRefs.size());
      for (const std::string& key : r.exclude) {
        ix->termRefs.push_back(termOf(key, x.combo));
        ix->labelIds.push_back(0);
      }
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

  for (auto [at, size] : labelAt) ix->labels.push_back(std::string_view(ix->labelText).substr(at, size));
  for (std::size_t t = 0; t < ix->terms.size(); ++t) {
    RuleIndex::Term& term = ix->terms[t];
    term.uses = static_cast<std::uint32_t>(ix->includeUses.size());
    ix->includeUses.insert(ix->includeUses.end(), uses[t].begin(), uses[t].end());
    term.usesEnd = static_cast<std::uint32_t>(ix->includeUses.size());
  }

  // Buckets of keys, and the terms of each kind and key.
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::uint32_t>>> bucketed;
  for (std::size_t t = 0; t < ix->terms.size(); ++t) {
    // An empty folded key has no word of safe code points: it never
    // matches a safe field.
    const std::string& folded = ix->texts[t].folded;
    if (folded.empty()) continue;
    const std::size_t firstWord = std::min(folded.find(' '), folded.size());
    std::string bucket = folded.substr(0, bucketBytes(folded.data(), firstWord));
    std::string kindAndKey(1, static_cast<char>(ix->terms[t].kind));
    kindAndKey += folded;
    bucketed[bucket][kindAndKey].push_back(static_cast<std::uint32_t>(t));
  }
  std::size_t capacity = 16;
  while (capacity < bucketed.size() * 2) capacity *= 2;
  ix->slots.assign(capacity, 0);
  ix->shift = 64 - std::countr_zero(capacity);
  for (const auto& [bytes, keyed] : bucketed) {
    RuleIndex::Bucket b;
    b.at = static_cast<std::uint32_t>(ix->keys.size());
    b.len = static_cast<std::uint32_t>(bytes.size());
    ix->keys += bytes;
    b.first = static_cast<std::uint32_t>(ix->bucketKeys.size());
    for (const auto& [kindAndKey, ids] : keyed) {
      RuleIndex::Key k;
      const std::string_view key = std::string_view(kindAndKey).substr(1);
      const std::size_t extra = std::min<std::size_t>(8, key.size() - bytes.size());
      k.next = tailBytes(key.data() + bytes.size(), extra);
      k.nextMask = extra == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * extra)) - 1;
      k.kind = static_cast<RuleIndex::Kind>(kindAndKey[0]);
      k.at = static_cast<std::uint32_t>(ix->keys.size());
      k.len = static_cast<std::uint32_t>(kindAndKey.size() - 1);
      ix->keys.append(kindAndKey, 1);
      k.acts = static_cast<std::uint32_t>(ix->acts.size());
      ix->acts.insert(ix->acts.end(), ids.begin(), ids.end());
      k.actsEnd = static_cast<std::uint32_t>(ix->acts.size());
      ix->bucketKeys.push_back(k);
    }
    b.last = static_cast<std::uint32_t>(ix->bucketKeys.size());
    const std::uint32_t hash = hashKey(bytes);
    std::size_t i = ix->slotOf(hash);
    while (ix->slots[i] != 0) i = (i + 1) & (capacity - 1);
    ix->slots[i] = RuleIndex::tag(hash) | ix->buckets.size();
    ix->buckets.push_back(b);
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
      : ix_(ix),
        groups_(groups),
        item_(item),
        ctx_(item),
        termFields_(ix.terms.size(), 0),
        touched_((ix.rules.size() + 63) / 64, 0),
        byRule_(touched_.size(), 0) {}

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
      const std::uint32_t words = probeField(f);
      // The spans stand for the folded words only while they are as many.
      if (safe_[f] && (ix_.strictFields & (1u << f)) && words != spans_[f].size()) safe_[f] = false;
    }
    unsigned unsafe = 0;
    for (int f = 0; f < kFieldCount; ++f) {
      if ((ix_.strictFields & (1u << f)) && !safe_[f]) unsafe |= 1u << f;
    }
    if (unsafe != 0) {
      for (std::uint32_t r : ix_.strictRules) {
        if (ix_.rules[r].fields & unsafe) {
          touch(r);
          byRule_[r / 64] |= std::uint64_t{1} << (r % 64);
        }
      }
    }
    return collect();
  }

 private:
  void touch(std::uint32_t rule) { touched_[rule / 64] |= std::uint64_t{1} << (rule % 64); }

  // Looks up every word of a folded field; returns the number of words.
  std::uint32_t probeField(int f) {
    const std::string& text = folded_[f];
    const char* base = text.data();
    const std::size_t size = text.size();
    std::uint32_t word = 0;
    for (std::size_t start = 0; start < size; ++word) {
      const char* space = static_cast<const char*>(std::memchr(base + start, ' ', size - start));
      const std::size_t stop = space != nullptr ? static_cast<std::size_t>(space - base) : size;
      probeWord(f, start, stop - start, word);
      start = stop + 1;
    }
    return word;
  }

  void probeWord(int f, std::size_t start, std::size_t len, std::uint32_t word) {
    const std::string& text = folded_[f];
    const char* p = text.data() + start;
    const std::size_t head = bucketBytes(p, len);
    const RuleIndex::Bucket* b = ix_.find(p, head);
    if (b == nullptr) return;
    const std::size_t after = start + head;
    const std::uint64_t next = tailBytes(text.data() + after, std::min<std::size_t>(8, text.size() - after));
    for (std::uint32_t i = b->first; i < b->last; ++i) {
      const RuleIndex::Key& k = ix_.bucketKeys[i];
      if ((next & k.nextMask) != k.next) continue;
      switch (k.kind) {
        case RuleIndex::kWhole:
          if (k.len != len) continue;
          break;
        case RuleIndex::kPrefix:
          if (k.len > len) continue;
          break;
        case RuleIndex::kPhrase: {
          const std::size_t end = start + k.len;
          if (end > text.size() || (end < text.size() && text[end] != ' ')) continue;
          break;
        }
      }
      // Bytes past the first 8 after the bucket's.
      if (k.len > head + 8 && !sameBytes(ix_.keys.data() + k.at + head + 8, p + head + 8, k.len - head - 8)) continue;
      for (std::uint32_t a = k.acts; a < k.actsEnd; ++a) hit(ix_.acts[a], f, word);
    }
  }

  void hit(std::uint32_t t, int f, std::uint32_t word) {
    const auto bit = static_cast<std::uint8_t>(1u << f);
    if (termFields_[t] & bit) return;
    const RuleIndex::Term& term = ix_.terms[t];
    if (term.combo != 0 && (!safe_[f] || !confirm(term, ix_.texts[t].key, f, word))) return;
    if (termFields_[t] == 0) {
      for (std::uint32_t u = term.uses; u < term.usesEnd; ++u) touch(ix_.includeUses[u]);
    }
    termFields_[t] |= bit;
  }

  // Whether a candidate of a term with a switch set is a match: the item's
  // own words from `word` on, in the term's form.
  bool confirm(const RuleIndex::Term& term, std::string_view key, int f, std::uint32_t word) {
    if (word + term.words > spans_[f].size()) return false;
    if (term.kind == RuleIndex::kPrefix) return exactWord(term.combo, f, word).starts_with(key);
    for (std::uint32_t w = word;; ++w) {
      std::size_t space = key.find(' ');
      if (exactWord(term.combo, f, w) != key.substr(0, space)) return false;
      if (space == std::string_view::npos) return true;
      key.remove_prefix(space + 1);
    }
  }

  // The word in the switches' form. A word of safe letters and digits keeps
  // them all, so its form is its term-key form; a "+" or "#" word is spelled
  // out.
  std::string_view exactWord(int combo, int f, std::uint32_t word) {
    const Span s = spans_[f][word];
    const std::string_view own = std::string_view(fieldText(item_, f)).substr(s.begin, s.end - s.begin);
    if (own == "+") return "plus";
    if (own == "#") return "sharp";
    const bool caseSensitive = kCombos[combo][0];
    const bool ascii = text::IsAscii(own);
    if (ascii && caseSensitive) return own;
    Words& words = exact_[(combo - 1) * kFieldCount + f];
    if (words.at.empty()) words.at.assign(spans_[f].size(), {0, kNotYet});
    auto& [at, len] = words.at[word];
    if (len == kNotYet) {
      at = words.text.size();
      if (ascii) {
        for (char c : own) words.text.push_back(text::AsciiLower(c));
      } else {
        words.text += text::Normalize(own, caseSensitive, kCombos[combo][1]);
      }
      len = words.text.size() - at;
    }
    return std::string_view(words.text).substr(at, len);
  }

  // Matched include terms as written, each text once, in order: label ids,
  // copied out once per match.
  class Picked {
   public:
    void add(std::uint32_t label) {
      constexpr std::size_t kLinear = 32;
      if (ids_.size() < kLinear) {
        if (std::find(ids_.begin(), ids_.end(), label) != ids_.end()) return;
      } else {
        if (seen_.empty()) seen_.insert(ids_.begin(), ids_.end());
        if (!seen_.insert(label).second) return;
      }
      ids_.push_back(label);
    }
    std::vector<std::string> take(const RuleIndex& ix) const {
      std::vector<std::string> out;
      out.reserve(ids_.size());
      for (std::uint32_t id : ids_) out.emplace_back(ix.labels[id]);
      return out;
    }
    void clear() {
      ids_.clear();
      seen_.clear();
    }

   private:
    std::vector<std::uint32_t> ids_;
    std::unordered_set<std::uint32_t> seen_;
  };

  // A touched rule's result, its terms added to `picked` when it matches.
  bool ruleMatches(std::uint32_t id, const Rule& rule, Picked& picked) {
    if (byRule_[id / 64] & (std::uint64_t{1} << (id % 64))) {
      MatchResult m = rule.Match(ctx_);
      if (!m) return false;
      // The terms are copies of the rule's labels, which are all different.
      const RuleIndex::IndexedRule& x = ix_.rules[id];
      for (const std::string& t : m.Terms) {
        auto at = std::find(rule.includeLabel.begin(), rule.includeLabel.begin() + x.labels, t);
        if (at != rule.includeLabel.begin() + x.labels) picked.add(ix_.labelIds[x.include + (at - rule.includeLabel.begin())]);
      }
      return true;
    }
    const RuleIndex::IndexedRule& x = ix_.rules[id];
    // Whether terms matched is gathered without a branch per term: which
    // ones did is anybody's guess.
    unsigned vetoed = 0;
    for (std::uint32_t e = x.exclude; e < x.end; ++e) vetoed |= termFields_[ix_.termRefs[e]];
    if (vetoed & x.fields) return false;
    bool any = false;
    for (std::uint32_t from = x.include; from < x.exclude; from += 64) {
      const std::uint32_t to = std::min(from + 64, x.exclude);
      std::uint64_t hits = 0;
      for (std::uint32_t i = from; i < to; ++i) {
        hits |= static_cast<std::uint64_t>((termFields_[ix_.termRefs[i]] & x.fields) != 0) << (i - from);
      }
      any = any || hits != 0;
      for (; hits != 0; hits &= hits - 1) {
        const std::uint32_t i = from + static_cast<std::uint32_t>(std::countr_zero(hits));
        if (i - x.include < x.labels) picked.add(ix_.labelIds[i]);
      }
    }
    return any;
  }

  // The matches of the owners of touched rules, in rule-set order.
  std::vector<Match> collect() {
    std::vector<std::uint32_t> touched;
    touched.reserve(64);
    for (std::size_t w = 0; w < touched_.size(); ++w) {
      for (std::uint64_t bits = touched_[w]; bits != 0; bits &= bits - 1) {
        touched.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
      }
    }
    std::vector<Match> out;
    out.reserve(touched.size());
    Picked picked;
    std::int64_t matchedGroup = -1;
    for (std::size_t i = 0; i < touched.size();) {
      const std::uint32_t ownerId = ix_.rules[touched[i]].owner;
      std::size_t j = i;
      while (j < touched.size() && ix_.rules[touched[j]].owner == ownerId) ++j;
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
        const std::uint32_t id = touched[k];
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
        out.push_back(Match{g.Key, g.Label, picked.take(ix_), {}, {}});
      } else {
        out.push_back(Match{SubfilterKey(g.Key, s->Key), s->Label, picked.take(ix_), g.Key, g.Label});
      }
    }
    return out;
  }

  // Words of a field in one switch combination, worked out when needed.
  static constexpr std::size_t kNotYet = static_cast<std::size_t>(-1);
  struct Words {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> at;  // into text; kNotYet: not yet
  };

  const RuleIndex& ix_;
  const std::vector<Group>& groups_;
  const Item& item_;
  EvalContext ctx_;  // for rules matched rule by rule
  std::array<std::string, kFieldCount> folded_;
  std::array<bool, kFieldCount> safe_{true, true, true};
  std::array<Spans, kFieldCount> spans_;
  std::array<Words, 3 * kFieldCount> exact_;  // by switch combination (1 to 3) and field
  std::vector<std::uint8_t> termFields_;      // fields each term matched in
  std::vector<std::uint64_t> touched_;  // bit per rule: has a matched include term, or is matched rule by rule
  std::vector<std::uint64_t> byRule_;   // bit per rule: matched rule by rule
};

}  // namespace

std::vector<Match> evaluateIndexed(const RuleIndex& ix, const std::vector<Group>& groups, const Item& item) {
  return IndexedEvaluation(ix, groups, item).run();
}

}  // namespace tarvo::rules
