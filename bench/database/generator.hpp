// Builds a realistic item store for benchmarks: feeds in Serbian Latin and
// Cyrillic, items as fetch runs produce them (one feed's new items per
// batch), filter memberships from a rule set of 20 filters, some items
// read-later and many read.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "rules/rules.hpp"

namespace tarvo::bench {

struct StoreShape {
  int64_t items = 20000;
  int feeds = 200;
  int itemsPerFetch = 25;    // new items per feed and fetch round
  int daysSpan = 365;        // publication times spread over this many days before now
  double readShare = 0.6;    // items stored as read
  double flaggedShare = 0.01;
  double contentShare = 0.3;  // items that carry a full content text
  uint64_t seed = 42;
  std::string guidSuffix;  // added to every GUID, to make items new to a store built before
  int64_t now = 0;  // Unix time the publication times count back from; 0: the clock when a generator starts
};

// The 20 filters (a few with subfilters) the generated items are matched by.
rules::Rules benchRules();

// Generates the items of the store batch by batch, in fetch order.
class ItemGenerator {
 public:
  explicit ItemGenerator(const StoreShape& shape);

  // The next batch: the new items of one feed in one fetch round, without
  // their filter keys. Empty once all items are generated.
  std::vector<database::FeedItemWithGroups> nextBatch();

  // The feed's display name.
  std::string feedTitle(int feedID) const;

 private:
  std::string sentence(int minWords, int maxWords, bool inCyrillic, size_t topic);
  StoreShape shape_;
  std::mt19937_64 rng_;
  int64_t made_ = 0;
  int round_ = 0;
  int feed_ = 0;
  int64_t now_;
};

// Fills `db` with shape.items items through InsertItemsWithGroupsWithRules,
// each batch's keys computed with the rules first as a fetch run does.
// Returns the total time spent inside the insert calls (seconds) and the
// time spent evaluating rules (seconds).
struct BuildTimes {
  double insertSeconds = 0;
  double insertCPUSeconds = 0;  // the calling thread's CPU time inside the insert calls
  double rulesSeconds = 0;
  int64_t inserted = 0;
  int64_t batches = 0;
};
Result<BuildTimes> buildStore(const Context& ctx, database::DB& db, const StoreShape& shape,
                              const rules::Rules& rules, const std::function<void(int64_t)>& progress = {});

}  // namespace tarvo::bench
