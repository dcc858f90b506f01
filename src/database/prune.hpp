// Retention pruning and maintenance. Read-later items are never pruned.
#pragma once

#include <cstdint>
#include <string_view>

#include "database/database.hpp"

namespace tarvo::database {

// Carried by the error of a prune whose rows were deleted but whose
// optimisation failed (found with As<DeletedItems>).
struct DeletedItems {
  int64_t Count = 0;
};

// SQLite's optimisation, then a truncating WAL checkpoint (three tries).
Status Optimize(const Context& ctx, DB& db);

// Deletes unflagged items older than days (1 to 365000; other values prune
// nothing) by the effective date for basis "published", else by the fetch
// time. Returns the number deleted.
Result<int64_t> PruneOldBy(const Context& ctx, DB& db, int64_t days, std::string_view basis);
// PruneOldBy by fetch time.
Result<int64_t> PruneOld(const Context& ctx, DB& db, int64_t days);
// Keeps the newest perFeed unflagged items of each feed (0 or less: no cap).
Result<int64_t> PruneExcessPerFeed(const Context& ctx, DB& db, int64_t perFeed);

}  // namespace tarvo::database
