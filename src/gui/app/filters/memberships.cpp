// Filter memberships of the stored items: the start-up check, the full
// rebuild, the clean-up of keys no filter defines and the deletion of a
// removed filter's memberships.
#include "gui/app/filters/memberships.hpp"

#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <span>
#include <thread>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"

namespace tarvo::gui {

membershipWriteLock::membershipWriteLock() { database::LockMembershipWrites(); }
membershipWriteLock::~membershipWriteLock() { database::UnlockMembershipWrites(); }

std::function<void(int64_t)>& membershipPassHookForTesting() {
  static std::function<void(int64_t)> hook;
  return hook;
}

namespace {

// Threads that match one chunk, the calling one included.
unsigned matchThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores / 2, 1u, 3u);
}

// A chunk smaller than this is matched on the calling thread alone.
constexpr size_t kParallelChunkItems = 256;

// The next chunk of item texts, read on a thread of its own while the
// caller matches the previous one. Joined before it goes, also when the
// caller leaves by an exception.
class chunkRead {
 public:
  using reader = std::function<Result<std::vector<database::ItemText>>()>;
  // `through`: the last ID the chunk covers, when known before it is read.
  chunkRead(reader read, int64_t through)
      : through_(through), read_(std::move(read)), thread_([this] {
          try {
            database::BackgroundCalls background;
            result_ = read_();
          } catch (...) {
            failure_ = std::current_exception();
          }
        }) {}

  Result<std::vector<database::ItemText>> take() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(result_);
  }
  int64_t through() const { return through_; }
  chunkRead(const chunkRead&) = delete;  // the thread holds `this`
  chunkRead& operator=(const chunkRead&) = delete;

 private:
  int64_t through_;
  reader read_;
  Result<std::vector<database::ItemText>> result_{};
  std::exception_ptr failure_;
  std::jthread thread_;  // last: it starts once the others exist
};

// Where a pass takes its items from: every item up to upToID in ID order,
// or, when `only` is given, the items of that ascending ID list.
struct itemSource {
  const Context& ctx;
  database::DB& db;
  int64_t upToID;
  const std::vector<int64_t>* only;

  // Starts reading the chunk after the item `afterID` (0: the first) into
  // `next`; false, with `next` left empty, when nothing is left.
  bool readAfter(std::optional<chunkRead>& next, int64_t afterID) const {
    if (only == nullptr) {
      if (afterID >= upToID) return false;
      next.emplace([this, afterID] { return database::ItemTextsAfter(ctx, db, afterID, upToID, kMembershipChunkItems); },
                   0);
      return true;
    }
    auto from = std::upper_bound(only->begin(), only->end(), afterID);
    if (from == only->end()) return false;
    const auto n = static_cast<size_t>(std::min<int64_t>(only->end() - from, kMembershipChunkItems));
    std::span<const int64_t> ids(&*from, n);
    next.emplace([this, ids] { return database::ItemTextsOf(ctx, db, ids); }, ids.back());
    return true;
  }
};

Result<membershipPass> matchItems(const Context& ctx, database::DB& db, const std::vector<rules::Group>& groups,
                                  int64_t upToID, const std::vector<int64_t>* only,
                                  const std::function<bool()>& current) {
  membershipPass out;
  out.groups.resize(groups.size());
  if (groups.empty()) return out;
  // The groups as one prepared rule set: Evaluate looks each item's terms
  // up in its index rather than trying every rule of every group.
  auto indexed = rules::New(groups);
  if (!indexed) return Fail(indexed.error());
  std::unordered_map<std::string, size_t> groupAt;
  for (size_t g = 0; g < groups.size(); ++g) groupAt.emplace(indexed->Groups[g].Key, g);
  const auto& hook = membershipPassHookForTesting();
  database::BackgroundCalls background;
  const unsigned threads = matchThreads();

  std::vector<std::vector<rules::Match>> found;
  const itemSource source{ctx, db, upToID, only};
  std::optional<chunkRead> next;
  source.readAfter(next, 0);
  while (next) {
    // A list's chunk may come back short or empty (items deleted
    // meanwhile); the list goes on after the last ID it asked for.
    const int64_t through = next->through();
    auto chunk = next->take();
    next.reset();
    if (!chunk) return Fail(chunk.error());
    if (through == 0 && chunk->empty()) break;
    // The store reads the next chunk while this one is matched.
    source.readAfter(next, through != 0 ? through : chunk->back().ID);
    out.itemsRead += static_cast<int64_t>(chunk->size());
    for (const database::ItemText& it : *chunk) {
      if (hook) hook(it.ID);
      if (!current()) {
        out.stopped = true;
        return out;
      }
    }
    // Slices of the chunk on a few threads, each item's matches in its own
    // slot; `current` is asked again for each item, so a pass superseded
    // meanwhile ends early.
    const size_t n = chunk->size();
    found.assign(n, {});
    std::atomic<bool> stopped{false};
    auto matchSlice = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) {
        if (stopped.load(std::memory_order_relaxed)) return;
        if (!current()) {
          stopped = true;
          return;
        }
        found[i] = indexed->Evaluate((*chunk)[i].Text);
      }
    };
    const size_t slices = n < kParallelChunkItems ? 1 : threads;
    {
      std::vector<std::exception_ptr> failures(slices);
      std::vector<std::jthread> helpers;
      for (size_t s = 1; s < slices; ++s) {
        helpers.emplace_back([&, s] {
          try {
            matchSlice(n * s / slices, n * (s + 1) / slices);
          } catch (...) {
            failures[s] = std::current_exception();
            stopped = true;
          }
        });
      }
      try {
        matchSlice(0, n / slices);
      } catch (...) {
        failures[0] = std::current_exception();
        stopped = true;
      }
      helpers.clear();  // joins
      for (const auto& f : failures) {
        if (f) std::rethrow_exception(f);
      }
    }
    if (stopped) {
      out.stopped = true;
      return out;
    }
    for (size_t i = 0; i < n; ++i) {
      for (const rules::Match& m : found[i]) {
        auto g = groupAt.find(m.ParentKey.empty() ? m.Key : m.ParentKey);
        if (g != groupAt.end()) out.groups[g->second][m.Key].push_back((*chunk)[i].ID);
      }
    }
  }
  return out;
}

}  // namespace

Result<membershipPass> matchItemsUpTo(const Context& ctx, database::DB& db, const std::vector<rules::Group>& groups,
                                      int64_t upToID, const std::function<bool()>& current) {
  return matchItems(ctx, db, groups, upToID, nullptr, current);
}

Result<membershipPass> matchGroupUpTo(const Context& ctx, database::DB& db, const rules::Group& group, int64_t upToID,
                                      const std::function<bool()>& current) {
  // The words of the group as the pass prepares it.
  auto prepared = rules::New({group});
  if (!prepared) return Fail(prepared.error());
  const std::optional<std::vector<std::string>> words = rules::RequiredWords(prepared->Groups.front());
  if (!words || upToID <= 0) return matchItems(ctx, db, {group}, upToID, nullptr, current);
  // The candidates in ranges of IDs, each a read of its own, so that other
  // store calls go between them. Read one by one, more than a third of the
  // items cost more than the pass over all of them in ID order.
  std::vector<int64_t> candidates;
  {
    database::BackgroundCalls background;
    for (int64_t after = 0; after < upToID; after += kCandidateRangeIDs) {
      if (!current()) {
        membershipPass stopped;
        stopped.groups.resize(1);
        stopped.stopped = true;
        return stopped;
      }
      auto ids = database::ItemsWithAnyWord(ctx, db, *words, after, std::min(upToID, after + kCandidateRangeIDs));
      if (!ids) return Fail(ids.error());
      candidates.insert(candidates.end(), ids->begin(), ids->end());
      if (candidates.size() > static_cast<size_t>(upToID / 3)) {
        return matchItems(ctx, db, {group}, upToID, nullptr, current);
      }
    }
  }
  return matchItems(ctx, db, {group}, upToID, &candidates, current);
}

void desktop::ensureGroupMemberships() {
  if (db == nullptr) return;
  std::shared_ptr<const rules::Rules> rules = ruleSet;
  std::string fingerprint = rules::Fingerprint(rules);
  const uint64_t generation = filterGeneration.load();
  background([this, rules = std::move(rules), fingerprint = std::move(fingerprint), generation] {
    const Context ctx = shutdownContext();
    if (!fingerprint.empty()) {
      auto stored = database::GetState(ctx, *db, database::FilterGroupsSignatureKey);
      // A failed read counts as a mismatch.
      if (stored && *stored && **stored == fingerprint) {
        filterTagsReady = true;
        return;
      }
    }
    if (!rules || rules->Groups.empty()) {
      if (!fingerprint.empty()) (void)database::SetState(ctx, *db, database::FilterGroupsSignatureKey, fingerprint);
      filterTagsReady = true;
      return;
    }
    auto current = rebuildGroupMemberships(ctx, rules->Groups, generation);
    if (!current) {
      logError("Failed to rebuild filter memberships", current.error());
      runUI([this, err = current.error()] { view->showError(gui::tr("Greška u filterima"), err); });
      return;
    }
    if (!*current) return;
    filterTagsReady = true;
    if (!fingerprint.empty()) (void)database::SetState(ctx, *db, database::FilterGroupsSignatureKey, fingerprint);
    post([this] { view->reloadItems(); });
  });
}

Result<bool> desktop::rebuildGroupMemberships(const Context& ctx, const std::vector<rules::Group>& groups,
                                              uint64_t generation) {
  if (groups.empty()) return isCurrent(filterGeneration, generation);
  if (db == nullptr) return Fail("rebuild filter memberships: no database");
  std::lock_guard writers(filterWriteMu);
  membershipWriteLock storeLock;

  const auto moved = [&] { return ctx.Done() || !isCurrent(filterGeneration, generation); };
  // An error that only reports the end of the context is a stop, not a failure.
  const auto failed = [&](const Error& err) -> Result<bool> {
    if (ctx.Done()) return false;
    return Fail(err);
  };

  database::BackgroundCalls background;
  auto maxID = database::MaxItemID(ctx, *db);
  if (!maxID) return failed(maxID.error());

  // One pass over the items up to maxID for all the groups.
  auto pass = matchItemsUpTo(ctx, *db, groups, *maxID, [&] { return !moved(); });
  if (!pass) return failed(pass.error());
  if (pass->stopped || moved()) return false;

  for (size_t g = 0; g < groups.size(); ++g) {
    if (moved()) return false;
    {
      std::lock_guard rulesLock(filterMu);
      if (!isCurrent(filterGeneration, generation)) return false;
    }
    auto st = database::ReplaceFilterMembershipsUpToInStepsLocked(ctx, *db, groups[g].Key, pass->groups[g], *maxID);
    if (!st) return failed(st.error());
  }
  return isCurrent(filterGeneration, generation);
}

Status desktop::cleanupGroupTagsFor(const Context& ctx, const rules::Rules& rules) {
  if (db == nullptr) return {};
  std::map<std::string, bool> keys;
  for (const rules::Group& g : rules.Groups) {
    keys[g.Key] = true;
    for (const rules::Subfilter& sub : g.Subfilters) keys[rules::SubfilterKey(g.Key, sub.Key)] = true;
  }
  return database::CleanupStaleGroupMemberships(ctx, *db, keys);
}

Status desktop::cleanupGroupTagsForCurrentRules(const Context& ctx) {
  if (db == nullptr) return {};
  const uint64_t generation = filterGeneration.load();
  std::lock_guard writers(filterWriteMu);
  std::shared_ptr<const rules::Rules> rules;
  {
    std::lock_guard rulesLock(filterMu);
    if (!isCurrent(filterGeneration, generation)) return {};
    rules = ruleSet;  // never changed in place: holding it is a copy
  }
  return cleanupGroupTagsFor(ctx, rules ? *rules : rules::Rules{});
}

bool desktop::filterKeyExists(std::string_view key) {
  std::lock_guard rulesLock(filterMu);
  return ruleSet && ruleSet->ResolveFilterKey(key).has_value();
}

Status desktop::deleteUnusedFilterMemberships(const Context& ctx, std::string_view key, bool wholeGroup) {
  if (db == nullptr) return {};
  std::lock_guard writers(filterWriteMu);
  // A key a filter defines again (a key changed back) keeps its memberships.
  if (filterKeyExists(key)) return {};
  return wholeGroup ? database::DeleteFilterMemberships(ctx, *db, key) : database::DeleteGroupMembership(ctx, *db, key);
}

void desktop::setFilterStateIfCurrent(const Context& ctx, std::string_view signature) {
  if (signature.empty() || db == nullptr) return;
  std::string fingerprint;
  {
    std::lock_guard rulesLock(filterMu);
    fingerprint = rules::Fingerprint(ruleSet);
  }
  if (fingerprint == signature) (void)database::SetState(ctx, *db, database::FilterGroupsSignatureKey, signature);
}

}  // namespace tarvo::gui
