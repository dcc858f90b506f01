// Item reads, search, read and read-later setters, and item counts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "database/database.hpp"

namespace tarvo::database {

// Called for each row of a walk: false ends the walk, an error ends it and
// is returned. It runs while the walk holds the connection: it must not
// call the store.
using ItemVisitor = std::function<Result<bool>(const FeedItem&)>;

// One item with all columns; ErrNoRows() when the ID does not exist.
Result<FeedItem> GetItem(const Context& ctx, DB& db, int64_t id);

// The newest items first, all columns.
Result<std::vector<FeedItem>> ListItems(const Context& ctx, DB& db, int64_t limit);

// The items matching the query, in its order.
Result<std::vector<FeedItem>> Search(const Context& ctx, DB& db, const SearchQuery& query);
// Search with only Text and Limit set; the Summary form reads list columns.
Result<std::vector<FeedItem>> SearchItemsFolded(const Context& ctx, DB& db, std::string_view text, int64_t limit);
Result<std::vector<FeedItem>> SearchItemsFoldedSummary(const Context& ctx, DB& db, std::string_view text,
                                                       int64_t limit);

// Hands the rows of the query one by one to visit (an empty visit reads and
// drops every row).
Status SearchEach(const Context& ctx, DB& db, const SearchQuery& query, const ItemVisitor& visit);

Status SetItemRead(const Context& ctx, DB& db, int64_t id, bool read);
// Marks every item of the feeds; returns how many items changed state.
Result<int64_t> SetFeedsRead(const Context& ctx, DB& db, const std::vector<int64_t>& feedIDs, bool read);
Status SetItemFlagged(const Context& ctx, DB& db, int64_t id, bool flagged);

// Flagged items, or only the unread ones among them.
Result<int64_t> CountFlaggedScoped(const Context& ctx, DB& db, bool unreadOnly);
// Unread items per feed; feeds without unread items have no entry.
Result<std::map<int64_t, int64_t>> CountUnreadByFeed(const Context& ctx, DB& db);
Result<int64_t> CountItems(const Context& ctx, DB& db);

}  // namespace tarvo::database
