/*
 * Makes a synthetic news store for benchmarks: random items are put together from fixed word
 * lists, matched against a fixed rule set and inserted batch by batch. buildStore drives this by
 * drawing batches from an ItemGenerator until one comes back empty, filling in each item's filter
 * keys before the insert, and timing the two steps apart. One seeded random engine serves every
 * draw, so adding, removing or reordering a draw changes the items that follow. The topic words
 * here and the terms in benchRules are separate lists that must be kept in step, or items stop
 * matching the filters.
 */
#include "generator.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "database/database.hpp"

namespace tarvo::bench {

namespace {

// Each item is about one topic: a few of its words come from the topic,
// the rest are function words and neutral vocabulary, so that an item
// matches about one filter, as news items do. The first 20 topics are the
// filters' terms.
const std::vector<std::vector<std::string>> kTopics = {
    {"vlada", "skupština", "ministar"}, {"izbori", "glasanje"}, {"fudbal", "košarka", "utakmica", "liga", "trener"},
    {"cene", "banka", "kredit", "izvoz"}, {"struja", "gas"}, {"škola", "studenti"}, {"bolnica", "lekari"},
    {"saobraćaj", "most"}, {"kiša", "sneg", "vreme"}, {"beograd"}, {"selo", "poljoprivreda", "pšenica"},
    {"penzija", "plata"}, {"turisti", "more", "planina"}, {"festival", "koncert", "pozorište"}, {"film"},
    {"knjiga", "izložba"}, {"zagađenje", "vazduh", "voda"}, {"nauka", "istraživanje"},
    {"internet", "aplikacija", "tehnologija"}, {"sindikat", "štrajk", "radnici"},
    {"policija", "uhapšen", "nesreća"}, {"sud", "presuda", "advokat"}, {"granica", "carina"},
    {"vojska", "vežba"}, {"crkva", "praznik"}, {"požar", "vatrogasci"}, {"automobil", "benzin"},
    {"stanovi", "gradnja"}, {"hrana", "pijaca"}, {"životinje", "zoološki"},
};

const char* const kFunctionWords[] = {"i", "u", "na", "za", "je", "da", "se", "od", "sa", "po", "su", "će",
                                      "kao", "ali", "iz", "o", "do", "to", "ne", "bi", "pred", "posle"};

// "važno" and "hitno" are also the terms of the hitno subfilter in benchRules, so those terms turn
// up in items of any topic.
const char* const kNeutral[] = {
    "danas", "juče", "sutra", "novi", "stari", "veliki", "mali", "važno", "hitno", "kažu", "saopštio", "najavio",
    "građani", "ulica", "centar", "park", "firma", "dogovor", "sastanak", "godina", "mesec", "nedelja", "dan",
    "jutro", "veče", "ljudi", "deca", "žene", "muškarci", "posao", "novac", "milion", "dinara", "evra", "odluka",
    "predlog", "plan", "projekat", "rok", "početak", "kraj", "deo", "broj", "podaci", "izveštaj", "analiza",
    "stručnjaci", "javnost", "mediji", "pitanje", "odgovor", "razgovor", "izjava", "vest", "priča", "problem",
    "rešenje", "promena", "rast", "pad", "region", "zemlja", "svet", "evropa", "komšije", "put", "voz", "autobus",
    "stanica", "zgrada", "kuća", "prozor", "vrata", "mesto", "prostor", "vreme", "sat", "minut", "brzo", "sporo",
    "dobro", "loše", "lepo", "teško", "lako", "jako", "malo", "mnogo", "opet", "ponovo", "konačno", "možda",
    "sigurno", "zajedno", "odmah", "kasnije", "ranije", "prvi", "drugi", "treći", "poslednji", "sledeći",
    "nijedan", "svaki", "ceo", "pun", "prazan", "otvoren", "zatvoren", "poznat", "nepoznat", "lokalni",
    "državni", "javni", "privatni", "glavni", "sporedni", "njegov", "njihov", "džep", "ljubav", "njiva",
};

// Serbian Latin to Cyrillic, digraphs first.
std::string cyrillic(std::string_view latin) {
  // The first matching row wins, so row order matters: "njiva" becomes "њива", but with "n" ahead
  // of "nj" it would become "нјива". Only lower-case letters are listed, which is how the word
  // lists are written.
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"lj", "љ"}, {"nj", "њ"}, {"dž", "џ"}, {"a", "а"}, {"b", "б"}, {"c", "ц"}, {"č", "ч"}, {"ć", "ћ"},
      {"d", "д"},  {"đ", "ђ"},  {"e", "е"},  {"f", "ф"}, {"g", "г"}, {"h", "х"}, {"i", "и"}, {"j", "ј"},
      {"k", "к"},  {"l", "л"},  {"m", "м"},  {"n", "н"}, {"o", "о"}, {"p", "п"}, {"r", "р"}, {"s", "с"},
      {"š", "ш"},  {"t", "т"},  {"u", "у"},  {"v", "в"}, {"z", "з"}, {"ž", "ж"},
  };
  std::string out;
  size_t i = 0;
  while (i < latin.size()) {
    bool done = false;
    for (const auto& [from, to] : table) {
      if (latin.substr(i).starts_with(from)) {
        out += to;
        i += from.size();
        done = true;
        break;
      }
    }
    // A byte that starts no table entry is copied as it is. The step forward also keeps the loop
    // from stalling on it.
    if (!done) out += latin[i++];
  }
  return out;
}

const char* const kFeedNames[] = {"Vesti", "Дневник", "Glas", "Политика", "Info", "Експрес", "Kurir", "Нови лист",
                                  "Sport", "Економија"};

// The time is broken down in UTC, which is what makes the literal Z in the format correct. A
// four-digit year gives 20 characters, well within the buffer.
std::string rfc3339(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

rules::Rule include(std::vector<std::string> terms) {
  rules::Rule r;
  r.Include = std::move(terms);
  return r;
}

}  // namespace

rules::Rules benchRules() {
  struct Spec {
    const char* key;
    std::vector<std::string> terms;
  };
  // Position matters: subfilters are attached below by index, 0 for politika and 2 for sport, so
  // new entries belong after these. The sport terms leave out "liga" and "trener" from the
  // matching topic, because the subfilter carries them.
  const std::vector<Spec> specs = {
      {"politika", {"vlada", "skupština", "ministar"}}, {"izbori", {"izbori", "glasanje"}},
      {"sport", {"fudbal", "košarka", "utakmica"}},     {"ekonomija", {"cene", "banka", "kredit", "izvoz"}},
      {"energetika", {"struja", "gas"}},                {"obrazovanje", {"škola", "studenti"}},
      {"zdravlje", {"bolnica", "lekari"}},               {"saobracaj", {"saobraćaj", "most"}},
      {"vreme", {"kiša", "sneg", "vreme"}},              {"beograd", {"beograd"}},
      {"selo", {"selo", "poljoprivreda", "pšenica"}},    {"penzije", {"penzija", "plata"}},
      {"turizam", {"turisti", "more", "planina"}},       {"kultura", {"festival", "koncert", "pozorište"}},
      {"film", {"film"}},                                {"knjige", {"knjiga", "izložba"}},
      {"ekologija", {"zagađenje", "vazduh", "voda"}},    {"nauka", {"nauka", "istraživanje"}},
      {"tehnologija", {"internet", "aplikacija", "tehnologija"}}, {"rad", {"sindikat", "štrajk", "radnici"}},
  };
  std::vector<rules::Group> groups;
  for (const Spec& s : specs) {
    rules::Group g;
    g.Key = s.key;
    g.Label = s.key;
    g.Rules = {include(s.terms)};
    groups.push_back(std::move(g));
  }
  // Subfilters on two of them.
  rules::Subfilter liga;
  liga.Key = "liga";
  liga.Label = "Liga";
  liga.Rules = {include({"liga", "trener"})};
  groups[2].Subfilters = {liga};
  rules::Subfilter hitno;
  hitno.Key = "hitno";
  hitno.Label = "Hitno";
  hitno.Rules = {include({"hitno", "važno"})};
  groups[0].Subfilters = {hitno};
  // A rule set that is refused ends the process, so callers always get a usable one.
  auto r = rules::New(groups);
  if (!r) {
    fmt::print(stderr, "bench rules: {}\n", r.error().message());
    std::abort();
  }
  return *r;
}

// The reference time is fixed once here, so all items of a generator count back from the same
// moment. Repeating a data set takes a non-zero now as well as the same seed.
ItemGenerator::ItemGenerator(const StoreShape& shape) : shape_(shape), rng_(shape.seed) {
  now_ = shape.now != 0
             ? shape.now
             : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count();
}

// Names repeat after ten feeds and the appended ID keeps titles apart: feeds 1 and 11 become
// "Дневник 1" and "Дневник 11".
std::string ItemGenerator::feedTitle(int feedID) const {
  return fmt::format("{} {}", kFeedNames[feedID % (sizeof kFeedNames / sizeof kFeedNames[0])], feedID);
}

// The word count is uniform with both bounds included. Each word is a topic word with probability
// 0.12, a function word with 0.38 and a neutral one with 0.5. A title of 8 words thus has a topic
// word in about 64% of cases (1 - 0.88^8), while a description of 25 words has one in about 96%.
std::string ItemGenerator::sentence(int minWords, int maxWords, bool inCyrillic, size_t topic) {
  std::uniform_int_distribution<int> len(minWords, maxWords);
  std::uniform_real_distribution<double> unit(0, 1);
  const auto& topicWords = kTopics[topic];
  const int n = len(rng_);
  std::string out;
  for (int i = 0; i < n; ++i) {
    double u = unit(rng_);
    std::string word;
    if (u < 0.12) {
      word = topicWords[rng_() % topicWords.size()];
    } else if (u < 0.5) {
      word = kFunctionWords[rng_() % (sizeof kFunctionWords / sizeof kFunctionWords[0])];
    } else {
      word = kNeutral[rng_() % (sizeof kNeutral / sizeof kNeutral[0])];
    }
    if (inCyrillic) word = cyrillic(word);
    if (i) out += ' ';
    // Works on a single byte, so only ASCII initials are raised: "vlada" becomes "Vlada", while
    // "škola" starts with a two-byte letter and stays lower-case.
    if (i == 0 && !inCyrillic && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
    out += word;
  }
  return out;
}

// Feeds take turns, one batch each, until shape_.items is reached. With the default shape that is
// 800 batches, or four rounds over 200 feeds. feeds and itemsPerFetch must be at least 1: the wrap
// below tests for equality, and an empty batch means the end to the caller.
std::vector<database::FeedItemWithGroups> ItemGenerator::nextBatch() {
  std::vector<database::FeedItemWithGroups> batch;
  if (made_ >= shape_.items) return batch;
  const int feedID = feed_ + 1;
  std::uniform_real_distribution<double> unit(0, 1);
  // The last batch takes what is left: 60 items at 25 per fetch come as 25, 25 and 10.
  const int n = static_cast<int>(std::min<int64_t>(shape_.itemsPerFetch, shape_.items - made_));
  // Widened before multiplying, since the seconds of more than 24855 days don't fit a 32-bit int.
  const int64_t span = int64_t{shape_.daysSpan} * 86400;
  for (int i = 0; i < n; ++i) {
    const int64_t index = made_ + i;
    // Runs from 1.0 for the first item down to 1/items for the last, so item 10000 of 20000 is
    // dated half the span back. Up to an hour is then subtracted at random, which can put
    // neighbouring items out of date order.
    const double age = 1.0 - static_cast<double>(index) / static_cast<double>(shape_.items);  // older first
    const int64_t published = now_ - static_cast<int64_t>(age * static_cast<double>(span)) -
                              static_cast<int64_t>(unit(rng_) * 3600);
    // Even feeds write Cyrillic and odd ones Latin, with about one item in ten switched to the
    // other script.
    const bool inCyrillic = (feedID % 2 == 0) != (unit(rng_) < 0.1);
    // Drawn once per item, so title, description and content share a topic and point to the same
    // filter.
    const size_t topic = rng_() % kTopics.size();
    database::FeedItem it;
    it.FeedID = feedID;
    it.FeedTitle = feedTitle(feedID);
    // index counts across all feeds, so no GUID repeats within a run.
    it.GUID = fmt::format("https://feed{}.example.rs/vesti/{}{}", feedID, index, shape_.guidSuffix);
    it.Link = it.GUID;
    it.Title = sentence(5, 11, inCyrillic, topic);
    it.Description = sentence(25, 50, inCyrillic, topic);
    // The content words are drawn only when the test passes, so another contentShare also changes
    // the items after this one.
    if (unit(rng_) < shape_.contentShare) it.Content = sentence(80, 150, inCyrillic, topic);
    it.ImageURL = unit(rng_) < 0.5 ? fmt::format("https://img{}.example.rs/{}.jpg", feedID, index) : "";
    it.PublishedAt = unit(rng_) < 0.9 ? rfc3339(published) : "";
    it.FetchedAt = rfc3339(published + 600);
    // The newest 5% stay unread whatever readShare says: about the last 1000 of 20000.
    it.Read = age > 0.05 && unit(rng_) < shape_.readShare;
    it.Flagged = unit(rng_) < shape_.flaggedShare;
    batch.push_back({std::move(it), {}});
  }
  // Advanced only after the loop, because index is computed from the old value.
  made_ += n;
  if (++feed_ == shape_.feeds) {
    feed_ = 0;
    ++round_;
  }
  return batch;
}

namespace {

// CPU time of the calling thread, user and system; SQLite works on the
// caller's thread, so this is the insert's own work without the time the
// thread waited for a processor on a busy machine.
double threadCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

Result<BuildTimes> buildStore(const Context& ctx, database::DB& db, const StoreShape& shape,
                              const rules::Rules& rules, const std::function<void(int64_t)>& progress) {
  using Clock = std::chrono::steady_clock;
  ItemGenerator gen(shape);
  BuildTimes t;
  for (;;) {
    auto batch = gen.nextBatch();
    if (batch.empty()) break;
    auto r0 = Clock::now();
    for (auto& in : batch) {
      // Keys are added in the order the matches come, and must be in place before the insert below
      // receives the batch.
      for (rules::Match& m : rules.Evaluate({in.Item.Title, in.Item.Description, in.Item.Content})) {
        in.GroupKeys.push_back(std::move(m.Key));
      }
    }
    auto r1 = Clock::now();
    // Read inside the wall-clock interval from r1 to r2, so CPU and elapsed time cover the same
    // insert call.
    const double c1 = threadCPUSeconds();
    auto n = database::InsertItemsWithGroupsWithRules(ctx, db, batch, &rules);
    t.insertCPUSeconds += threadCPUSeconds() - c1;
    auto r2 = Clock::now();
    // The first failed insert ends the build, and the times gathered so far are dropped in favour
    // of the error.
    if (!n) return Fail(n.error());
    t.rulesSeconds += std::chrono::duration<double>(r1 - r0).count();
    t.insertSeconds += std::chrono::duration<double>(r2 - r1).count();
    // Adds the count the insert reports, not the batch size.
    t.inserted += *n;
    ++t.batches;
    // Called outside both timed intervals, so a slow callback doesn't distort the results. Batches
    // after the last multiple of 400 go unreported, and the caller reads the final count from the
    // returned value.
    if (progress && t.batches % 400 == 0) progress(t.inserted);
  }
  return t;
}

}  // namespace tarvo::bench
