// Cost of evaluating fetched items against a realistic filter set: 10,000
// news items (title, a description of a few hundred characters, some
// content; Latin and Cyrillic) against 50 filters of 4 rules with 8 include
// and 3 exclude terms each.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "rules/raw_testing.hpp"
#include "rules/rules.hpp"

namespace {

using namespace tarvo::rules;

constexpr std::size_t kItems = 10000;
constexpr int kGroups = 50;
constexpr int kRulesPerGroup = 4;
constexpr int kIncludes = 8;
constexpr int kExcludes = 3;

// Serbian news vocabulary, Latin script, lower case: ten topics of ten
// words each, which the filters look for.
constexpr std::size_t kTopics = 10, kTopicWords = 10;
const std::vector<std::string_view> kTopicVocabulary = {
    "vlada", "srbija", "predsednik", "ministar", "skupština", "zakon", "izbori", "stranka", "opozicija", "protest",
    "budžet", "plata", "penzija", "cene", "inflacija", "banka", "kredit", "evro", "dinar", "investicija",
    "policija", "sud", "presuda", "tužilaštvo", "korupcija", "afera", "uhapšen", "istraga", "kazna", "zatvor",
    "fudbal", "košarka", "tenis", "odbojka", "utakmica", "pobeda", "poraz", "gol", "trener", "reprezentacija",
    "đoković", "partizan", "zvezda", "prvenstvo", "liga", "turnir", "finale", "medalja", "olimpijada", "rekord",
    "škola", "učenici", "nastavnici", "fakultet", "studenti", "bolnica", "lekar", "zdravlje", "vakcina", "virus",
    "sneg", "kiša", "temperatura", "košava", "poplava", "suša", "oluja", "upozorenje", "meteorolozi", "toplota",
    "most", "autoput", "železnica", "voz", "aerodrom", "let", "saobraćaj", "gužva", "nesreća", "vozači",
    "pozorište", "film", "festival", "koncert", "izložba", "knjiga", "pisac", "nagrada", "muzej", "kultura",
    "telefon", "internet", "softver", "aplikacija", "kompanija", "fabrika", "radnici", "štrajk", "sindikat", "robot",
};

// Everyday words that fill the texts and that no filter asks for.
const std::vector<std::string_view> kFiller = {
    "je", "u", "na", "i", "da", "se", "za", "od", "sa", "o", "ali", "kao", "iz", "do", "po", "će", "su", "bi",
    "godine", "danas", "juče", "sutra", "rekao", "prema", "nakon", "tokom", "između", "više", "manje", "nove",
    "prvi", "drugi", "veliki", "mali", "grad", "zemlja", "ljudi", "deo", "vreme", "beograd", "novi", "sad", "niš",
    "kragujevac", "subotica", "čačak", "užice", "najavio", "izjavio", "saopštio", "održan", "počinje", "završen",
    "građani", "mesto", "centar", "ulica", "kuća", "dan", "nedelja", "mesec", "ponedeljak", "petak", "jutro",
    "večeras", "oko", "posle", "pre", "svi", "neki", "ovaj", "taj", "još", "samo", "već", "tako", "ovde", "tamo",
};

// Case endings that inflected forms add to a word.
const std::vector<std::string_view> kEndings = {"", "", "", "a", "e", "i", "u", "om", "ima", "ama", "skih"};

// Latin to Serbian Cyrillic, letter by letter (digraphs first).
std::string toCyrillic(std::string_view latin) {
  struct Pair {
    std::string_view from, to;
  };
  static const Pair kMap[] = {
      {"lj", "љ"}, {"nj", "њ"}, {"dž", "џ"}, {"a", "а"}, {"b", "б"}, {"c", "ц"}, {"č", "ч"}, {"ć", "ћ"},
      {"d", "д"},  {"đ", "ђ"},  {"e", "е"},  {"f", "ф"}, {"g", "г"}, {"h", "х"}, {"i", "и"}, {"j", "ј"},
      {"k", "к"},  {"l", "л"},  {"m", "м"},  {"n", "н"}, {"o", "о"}, {"p", "п"}, {"r", "р"}, {"s", "с"},
      {"š", "ш"},  {"t", "т"},  {"u", "у"},  {"v", "в"}, {"z", "з"}, {"ž", "ж"},
  };
  std::string out;
  std::size_t i = 0;
  while (i < latin.size()) {
    bool done = false;
    for (const Pair& p : kMap) {
      if (latin.substr(i).starts_with(p.from)) {
        out.append(p.to);
        i += p.from.size();
        done = true;
        break;
      }
    }
    if (!done) out.push_back(latin[i++]);
  }
  return out;
}

std::string capitalised(std::string w) {
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// Sentences of words of one topic among filler words, now and then a
// comma, a number or a capital.
std::string text(std::mt19937& rng, std::size_t topic, std::size_t minBytes, bool cyrillic) {
  std::string out;
  bool start = true;
  while (out.size() < minBytes) {
    std::string w;
    if (rng() % 4 == 0) {
      std::size_t t = rng() % 5 == 0 ? rng() % kTopics : topic;
      w = std::string(kTopicVocabulary[t * kTopicWords + rng() % kTopicWords]);
      w += kEndings[rng() % kEndings.size()];
    } else {
      w = std::string(kFiller[rng() % kFiller.size()]);
    }
    if (start || rng() % 9 == 0) w = capitalised(w);
    if (cyrillic) w = toCyrillic(w);
    if (!out.empty()) out.push_back(' ');
    out += w;
    start = false;
    switch (rng() % 14) {
      case 0:
        out += ",";
        break;
      case 1:
        out += ".";
        start = true;
        break;
      case 2:
        out += ' ';
        out += std::to_string(rng() % 2025);
        break;
      default:
        break;
    }
  }
  out += ".";
  return out;
}

const std::vector<Item>& items() {
  static const std::vector<Item> all = [] {
    std::mt19937 rng(20240601);
    std::vector<Item> out;
    out.reserve(kItems);
    for (std::size_t i = 0; i < kItems; ++i) {
      bool cyr = rng() % 2 == 0;
      std::size_t topic = rng() % kTopics;
      Item it;
      it.Title = text(rng, topic, 50, cyr);
      it.Description = text(rng, topic, 250 + rng() % 200, rng() % 3 == 0 ? !cyr : cyr);
      it.Content = rng() % 4 == 0 ? std::string() : text(rng, topic, 400 + rng() % 800, cyr);
      out.push_back(std::move(it));
    }
    return out;
  }();
  return all;
}

// A term of a topic as users write them: a stem, a whole word, or a phrase
// with a filler word, in either script.
std::string term(std::mt19937& rng, std::size_t topic) {
  std::string w(kTopicVocabulary[topic * kTopicWords + rng() % kTopicWords]);
  std::string t;
  switch (rng() % 5) {
    case 0:
      t = kFiller[18 + rng() % (kFiller.size() - 18)];
      t += ' ';
      t += w;
      break;
    case 1:
      t = w.size() > 6 ? w.substr(0, w.size() - 2) : w;
      break;
    default:
      t = w;
  }
  if (rng() % 4 == 0) t = toCyrillic(t);
  if (rng() % 3 == 0) t = capitalised(t);
  return t;
}

std::shared_ptr<const Rules> ruleSet() {
  static const std::shared_ptr<const Rules> set = [] {
    std::mt19937 rng(7);
    std::vector<Group> groups;
    for (int g = 0; g < kGroups; ++g) {
      Group grp;
      grp.Label = "Filter " + std::to_string(g + 1);
      grp.RequireAll = g % 10 == 9;
      grp.CaseSensitive = g % 7 == 3;
      grp.DistinguishScripts = g % 11 == 5;
      for (int r = 0; r < kRulesPerGroup; ++r) {
        Rule rule;
        // Look for the group's topic, leave out a neighbouring one.
        for (int k = 0; k < kIncludes; ++k) rule.Include.push_back(term(rng, g % kTopics));
        for (int k = 0; k < kExcludes; ++k) rule.Exclude.push_back(term(rng, (g + 1 + k) % kTopics));
        if (r == 3) rule.Fields = {"title"};
        grp.Rules.push_back(std::move(rule));
      }
      if (g % 5 == 0) {
        Subfilter s;
        s.Label = "Sub " + std::to_string(g + 1);
        s.Rules = {Rule{{}, {term(rng, g % kTopics), term(rng, g % kTopics)}, {}}};
        grp.Subfilters.push_back(std::move(s));
      }
      groups.push_back(std::move(grp));
    }
    auto r = New(groups);
    if (!r) std::abort();
    return std::make_shared<const Rules>(std::move(*r));
  }();
  return set;
}

void perItemCounters(benchmark::State& state, std::size_t perIteration) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * perIteration));
  state.counters["per_item"] = benchmark::Counter(static_cast<double>(perIteration),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

// Evaluate as the fetch run calls it: through the rule set's term index.
void BM_Evaluate(benchmark::State& state) {
  const auto& all = items();
  auto rules = ruleSet();
  std::size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (const Item& it : all) {
      auto m = rules->Evaluate(it);
      matches += m.size();
      benchmark::DoNotOptimize(m);
    }
  }
  perItemCounters(state, all.size());
  state.counters["matches_per_item"] = static_cast<double>(matches) / static_cast<double>(all.size());
}
BENCHMARK(BM_Evaluate)->Unit(benchmark::kMillisecond);

// The same rule by rule, without the term index: every group's rules tried
// on every item.
void BM_EvaluateRuleByRule(benchmark::State& state) {
  const auto& all = items();
  auto rules = ruleSet();
  for (auto _ : state) {
    for (const Item& it : all) benchmark::DoNotOptimize(raw::EvaluatePlain(rules->Groups, it));
  }
  perItemCounters(state, all.size());
}
BENCHMARK(BM_EvaluateRuleByRule)->Unit(benchmark::kMillisecond);

// The floor: the term-key forms of the three fields under one switch
// combination, which every evaluation needs at least once.
void BM_NormalizeFields(benchmark::State& state) {
  const auto& all = items();
  for (auto _ : state) {
    for (const Item& it : all) {
      benchmark::DoNotOptimize(raw::TermKeys(it.Title, false, false));
      benchmark::DoNotOptimize(raw::TermKeys(it.Description, false, false));
      benchmark::DoNotOptimize(raw::TermKeys(it.Content, false, false));
    }
  }
  perItemCounters(state, all.size());
}
BENCHMARK(BM_NormalizeFields)->Unit(benchmark::kMillisecond);

// For comparison: every rule normalising the item's fields on its own (a
// fresh context per rule), over the first 500 items.
void BM_ContextPerRule(benchmark::State& state) {
  const auto& all = items();
  const std::size_t n = 500;
  auto rules = ruleSet();
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) {
      for (const Group& g : rules->Groups) {
        for (const Rule& r : g.rules) benchmark::DoNotOptimize(r.Match(all[i]));
      }
    }
  }
  perItemCounters(state, n);
}
BENCHMARK(BM_ContextPerRule)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
