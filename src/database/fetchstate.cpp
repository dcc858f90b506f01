// The fetch state of each feed (feed_fetches).

#include "database/database.hpp"
#include "database/internal.hpp"

namespace tarvo::database {

// Works on a connection the caller already holds, so the write can join that caller's transaction;
// RecordFetch below leases one for a single call.
Status recordFetchOn(sql::Conn& c, int64_t feedID, std::string_view title, std::string_view url,
                     std::string_view lastError) {
  // The row offered replaces all four values on a conflict, so an empty lastError clears the error
  // of an earlier fetch. The conflict clause needs feed_id to be unique.
  auto st = c.prepareCached(
      "INSERT INTO feed_fetches (feed_id, title, url, last_fetched_at, last_error)\n"
      "VALUES (?, ?, ?, ?, ?)\n"
      "ON CONFLICT(feed_id) DO UPDATE SET\n"
      "title = excluded.title,\n"
      "url = excluded.url,\n"
      "last_fetched_at = excluded.last_fetched_at,\n"
      "last_error = excluded.last_error");
  if (!st) return Fail(st.error());
  st->bindAll(feedID, title, url, nowRFC3339(), lastError);
  if (auto r = st->exec(); !r) return Fail(r.error());
  return {};
}

Status RecordFetch(const Context& ctx, DB& db, int64_t feedID, std::string_view title, std::string_view url,
                   std::string_view lastError) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  return recordFetchOn(*c, feedID, title, url, lastError);
}

// An error while stepping discards the rows read so far, so callers get either the whole map or
// the error. With no rows stored the map is empty, which is not an error.
Result<std::map<int64_t, FeedFetchState>> FetchStates(const Context& ctx, DB& db) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare(
      "SELECT feed_id, title, url, last_fetched_at, last_error\n"
      "FROM feed_fetches");
  if (!st) return Fail(st.error());
  std::map<int64_t, FeedFetchState> out;
  for (;;) {
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    FeedFetchState s;
    s.FeedID = st->i64(0);
    s.Title = st->text(1);
    s.URL = st->text(2);
    s.LastFetchedAt = st->text(3);
    s.LastError = st->text(4);
    out[s.FeedID] = std::move(s);
  }
}

}  // namespace tarvo::database
