// Feed bookkeeping: fetch states, renames, deletes and the reconciliation of
// the stored feeds with the configured source list. Feeds are known by
// their source ID; URLs are compared by their canonical key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "database/database.hpp"

namespace tarvo::database {

// Records the outcome of one fetch (now, in UTC) for the feed.
Status RecordFetch(const Context& ctx, DB& db, int64_t feedID, std::string_view title, std::string_view url,
                   std::string_view lastError);

// Gives the feed's items and fetch state a new source name; rows that hold
// it already are not written.
Status RenameFeed(const Context& ctx, DB& db, int64_t feedID, std::string_view title);

// Deletes every item of the feed (read-later ones too) and its fetch state.
Status DeleteFeed(const Context& ctx, DB& db, int64_t feedID);

Result<int64_t> CountFeedItems(const Context& ctx, DB& db, int64_t feedID);

// Every fetch state by feed ID.
Result<std::map<int64_t, FeedFetchState>> FetchStates(const Context& ctx, DB& db);

// Brings the stored feeds in line with the configured ones (feed ID ->
// URL): a changed URL drops the feed's unflagged items and fetch state,
// feeds no longer configured lose theirs, and feeds without a stored URL
// get the configured one. An empty map changes nothing. True when a row
// changed.
Result<bool> ReconcileFeedsChanged(const Context& ctx, DB& db, const std::map<int64_t, std::string>& configured);
Status ReconcileFeeds(const Context& ctx, DB& db, const std::map<int64_t, std::string>& configured);

// Gives a feed without a stored URL the configured one; true when a row
// changed.
Result<bool> BackfillFeedURL(const Context& ctx, DB& db, int64_t feedID, std::string_view url);

}  // namespace tarvo::database
