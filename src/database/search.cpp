// Item reads, the search behind the news list and exports, setters and counts.

#include "database/database.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "database/internal.hpp"
#include "text/text.hpp"

namespace tarvo::database {

namespace {

// The order is a contract with scanItem, which reads by position: a column added, dropped or moved
// here needs the same change there and, if both lists carry it, in kListColumns.
constexpr std::string_view kFullColumns =
    "id, feed_id, feed_title, guid, title, link, description, content, content_full_at, content_etag, "
    "content_last_modified, image_url, published_at, fetched_at, flagged, read";
// The full list without the five columns scanItem skips for a summary, the rest in the same order.
constexpr std::string_view kListColumns =
    "id, feed_id, feed_title, guid, title, link, image_url, published_at, fetched_at, flagged, read";

// FTS5's trigram tokenizer needs three code points to match anything.
constexpr size_t kMinFTSCodePoints = 3;

// Zero asks for the default of 50. A negative limit means no limit and passes through unchanged,
// so callers test for it before they bind the result.
int64_t effectiveLimit(int64_t limit) { return limit == 0 ? 50 : limit; }

// Room reserved ahead for a result: the effective limit, at most 10000.
size_t preallocCapacity(int64_t limit) {
  // Without a limit the size of the result is unknown, so nothing is reserved and the vector grows
  // as rows arrive.
  if (limit < 0) return 0;
  int64_t n = effectiveLimit(limit);
  return static_cast<size_t>(n > 10000 ? 10000 : n);
}

// The instr condition on the derived column the two options choose, and its
// argument.
std::pair<std::string_view, std::string> searchCondition(std::string_view text, bool caseSensitive,
                                                         bool distinguishScripts) {
  std::string_view cond;
  if (caseSensitive && distinguishScripts) {
    cond = "instr(COALESCE(search_text_exact, ''), ?) > 0";
  } else if (caseSensitive) {
    cond = "instr(COALESCE(search_text_case, ''), ?) > 0";
  } else if (distinguishScripts) {
    cond = "instr(COALESCE(search_text_lower, ''), ?) > 0";
  } else {
    cond = "instr(COALESCE(search_text, ''), ?) > 0";
  }
  // The needle is normalized with the same two options that chose the column, so both sides are in
  // the same form. If one changed without the other, instr would compare unlike texts and miss
  // matches.
  return {cond, text::Normalize(text, caseSensitive, distinguishScripts)};
}

// Reads every row of a prepared item query.
Result<std::vector<FeedItem>> readItems(sql::Stmt& st, bool summary, int64_t limit) {
  std::vector<FeedItem> items;
  items.reserve(preallocCapacity(limit));
  for (;;) {
    auto row = st.step();
    // A failed step discards the rows read so far: the caller gets the error and no partial list.
    if (!row) return Fail(row.error());
    if (!*row) break;
    items.push_back(scanItem(st, summary));
  }
  return items;
}

// The plain listing: no condition, the given order and limit.
Result<std::vector<FeedItem>> queryItems(const Context& ctx, DB& db, int64_t limit, bool summary,
                                         std::string_view sort) {
  std::string q = fmt::format("SELECT {} FROM feed_items ORDER BY {}", itemColumns(summary), itemOrder(sort));
  // The placeholder and its bind below hang on the same condition and must stay together; a
  // negative limit leaves out both.
  if (limit >= 0) q += " LIMIT ?";
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare(q);
  if (!st) return Fail(st.error());
  if (limit >= 0) st->bind(1, effectiveLimit(limit));
  return readItems(*st, summary, limit);
}

Result<std::vector<FeedItem>> listItems(const Context& ctx, DB& db, int64_t limit, bool summary) {
  if (auto s = validateQueryLimit(limit); !s) return Fail(s.error());
  return queryItems(ctx, db, limit, summary, SortDateDesc);
}

Result<int64_t> countQuery(const Context& ctx, DB& db, std::string_view q) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  return sql::queryInt(*c, q);
}

}  // namespace

// Just the upper bound is tested: zero (the default) and negative values (no limit) pass.
Status validateQueryLimit(int64_t limit) {
  if (limit > MaxQueryLimit) return Fail(fmt::format("query limit {} exceeds maximum {}", limit, MaxQueryLimit));
  return {};
}

std::string normalizeSearchText(std::string_view t) { return text::CollapseSpace(t); }

std::string_view itemColumns(bool summary) { return summary ? kListColumns : kFullColumns; }

// Each order ends in id DESC, so items that tie on the other keys keep a fixed order: of two with
// the same date, 9 comes before 7, even when dates ascend. A sort value not known here falls
// through to newest first.
std::string itemOrder(std::string_view sort) {
  if (sort == SortDateAsc) return TARVO_EFFECTIVE_DATE " ASC, id DESC";
  if (sort == SortTitleAsc) {
    return TARVO_TITLE_ORDER_PREFIX ", COALESCE(title_sort, '') ASC, " TARVO_EFFECTIVE_DATE " DESC, id DESC";
  }
  if (sort == SortSourceAsc) return "COALESCE(feed_title_sort, '') ASC, " TARVO_EFFECTIVE_DATE " DESC, id DESC";
  return TARVO_EFFECTIVE_DATE " DESC, id DESC";
}

// In FTS5 a quoted string is a phrase, so words such as AND or a star in the text are not read as
// operators. A quote inside is doubled: a"b becomes "a""b".
std::string ftsPhrase(std::string_view folded) {
  std::string out = "\"";
  for (char ch : folded) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

// The summary flag must be the one the SELECT list was built with, since the positions depend on
// it.
FeedItem scanItem(const sql::Stmt& row, bool summary) {
  FeedItem it;
  int i = 0;
  it.ID = row.i64(i++);
  it.FeedID = row.i64(i++);
  it.FeedTitle = row.text(i++);
  it.GUID = row.text(i++);
  it.Title = row.text(i++);
  it.Link = row.text(i++);
  // Skipping these five moves the rest forward: image_url is at position 6 in a summary row and at
  // 11 in a full one.
  if (!summary) {
    it.Description = row.text(i++);
    it.Content = row.text(i++);
    it.ContentFullAt = row.text(i++);
    it.ContentETag = row.text(i++);
    it.ContentLastModified = row.text(i++);
  }
  it.ImageURL = row.text(i++);
  it.PublishedAt = row.text(i++);
  it.FetchedAt = row.text(i++);
  it.Flagged = row.i64(i++) != 0;
  it.Read = row.i64(i++) != 0;
  return it;
}

// Past kMaxBoundIDs the whole list travels as one JSON array in a single parameter, so the
// statement's parameter count stays bounded. idListArgs must switch at the same size, or
// placeholders and arguments no longer pair up.
std::string idListSQL(size_t n) {
  if (n > kMaxBoundIDs) return "SELECT value FROM json_each(?)";
  return placeholders(n);
}

std::vector<SqlArg> idListArgs(const std::vector<int64_t>& ids) {
  std::vector<SqlArg> args;
  if (ids.size() > kMaxBoundIDs) {
    std::string json = "[";
    // The IDs 4 and 9 would give the text [4,9], which json_each turns back into one row per ID.
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i) json += ',';
      json += fmt::format("{}", ids[i]);
    }
    json += ']';
    args.emplace_back(std::move(json));
    return args;
  }
  args.assign(ids.begin(), ids.end());
  return args;
}

// The ID must be the first column of the statement. No rows gives an empty list, not an error.
Result<std::vector<int64_t>> readIDs(sql::Stmt& st) {
  std::vector<int64_t> ids;
  for (;;) {
    auto row = st.step();
    if (!row) return Fail(row.error());
    if (!*row) return ids;
    ids.push_back(st.i64(0));
  }
}

// Arguments go in by position, so their order must be that of the question marks in the SQL text.
void bindArgs(sql::Stmt& st, const std::vector<SqlArg>& args) {
  int i = 0;
  for (const SqlArg& a : args) {
    // SQLite numbers parameters from 1, hence the step before the bind.
    ++i;
    if (const auto* n = std::get_if<int64_t>(&a)) {
      st.bind(i, *n);
    } else {
      st.bind(i, std::get<std::string>(a));
    }
  }
}

namespace {

// Whether the text goes through the full-text index; the folded text.
bool usesFTS(const SearchQuery& query, const std::string& textValue, const std::string& folded) {
  // Folded text no longer carries the differences these options ask for, so either one sends the
  // search to the instr conditions instead.
  const bool anyOption = query.Options.CaseSensitive || query.Options.DistinguishScripts;
  // The length is taken after folding, because the folded text is what gets matched: "ab" is
  // searched with instr, "abc" through the index.
  return !textValue.empty() && !anyOption && text::CountCodePoints(folded) >= kMinFTSCodePoints;
}

// The match count from which an order walk costs less than the sort: a walk
// reads about limit * items / matches order entries, the sort reads every
// match's row (some sixteen times an entry's cost), so the two meet at the
// square root of limit * items / 16.
int64_t walkThreshold(int64_t limit, int64_t items) {
  // With a limit of 50 and 80000 items this is the root of 250000, so 500 matches. The product is
  // formed in doubles, where large factors cannot overflow an integer.
  const double t = std::sqrt(static_cast<double>(limit) * static_cast<double>(items) / 16.0);
  // At least 1: on an empty table the root is 0, and zero matches would then count as having
  // reached the threshold.
  return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(t)));
}

// Whether a filter key's listing may walk the order: the key is the only
// condition besides the unread-only mode, so its memberships alone say how
// soon the walk reaches the limit.
bool groupWalkable(const SearchQuery& query, const std::string& textValue) {
  // FeedIDs counts as a condition as soon as it is set, even to an empty list.
  return !query.GroupKey.empty() && textValue.empty() && !query.FeedIDs && !query.FlaggedOnly;
}

}  // namespace

// Runs small bounded look-ups on the caller's connection to choose between walking the sort order
// and collecting the matches first. The result fits just the query it was made for, as
// buildSearchQuery takes plan.matches as the complete text matches.
Result<SearchPlan> planSearch(sql::Conn& c, const SearchQuery& query) {
  SearchPlan plan;
  // A walk gains by stopping at the limit; with no limit there is nothing to stop it early, so no
  // look-up is spent.
  if (query.Limit < 0) return plan;
  const std::string textValue = normalizeSearchText(query.Text);
  const std::string folded = text::Fold(textValue);
  const bool fts = usesFTS(query, textValue, folded);
  // For other query shapes the default plan is returned before any SQL runs. Text that uses the
  // index is planned by its matches even when a group key is set too.
  if (!fts && !groupWalkable(query, textValue)) return plan;
  // The highest ID stands in for the number of items: an index look-up
  // instead of a count of the table.
  auto items = sql::queryInt(c, "SELECT COALESCE(MAX(id), 0) FROM feed_items");
  if (!items) return Fail(items.error());
  // A limit of 0 is weighed as 50, the same number buildSearchQuery binds.
  const int64_t threshold = walkThreshold(effectiveLimit(query.Limit), *items);
  if (fts) {
    // The matches up to the cut-off, kept: when they end before it, they
    // are all of them, and the query looks the items up by ID instead of
    // matching a second time.
    auto st = c.prepare("SELECT rowid FROM feed_items_fts WHERE feed_items_fts MATCH ? LIMIT ?");
    if (!st) return Fail(st.error());
    // The threshold is the LIMIT, so a very common word costs no more than that many index rows.
    st->bindAll(ftsPhrase(folded), threshold);
    auto ids = readIDs(*st);
    if (!ids) return Fail(ids.error());
    // At the cut-off there may be more matches, so the list cannot be used and is dropped. With a
    // threshold of 500, 499 IDs are the complete set and 500 mean a walk. Feed, flag and unread
    // filters are not counted in here.
    if (static_cast<int64_t>(ids->size()) >= threshold) {
      plan.walkOrder = true;
    } else {
      plan.matches = std::move(*ids);
    }
    return plan;
  }
  // The inner LIMIT ends the counting at the threshold, so the count never exceeds it and reaching
  // it is enough to decide. The unread form tests item_read in the memberships, without reading
  // the items.
  auto st = c.prepare(
      query.UnreadOnly
          ? "SELECT COUNT(*) FROM (SELECT 1 FROM feed_item_groups WHERE group_key = ? AND item_read = 0 LIMIT ?)"
          : "SELECT COUNT(*) FROM (SELECT 1 FROM feed_item_groups WHERE group_key = ? LIMIT ?)");
  if (!st) return Fail(st.error());
  st->bindAll(query.GroupKey, threshold);
  auto row = st->step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(ErrNoRows());
  plan.walkOrder = st->i64(0) >= threshold;
  return plan;
}

// Runs the same look-ups as planSearch but keeps just the choice; any matches read on the way are
// dropped.
Result<bool> searchWalksOrder(sql::Conn& c, const SearchQuery& query) {
  auto plan = planSearch(c, query);
  if (!plan) return Fail(plan.error());
  return plan->walkOrder;
}

// A plan made this way carries no matches, so an index search that does not walk takes the join
// with feed_items_fts.
BuiltQuery buildSearchQuery(const SearchQuery& query, bool walkOrder) {
  SearchPlan plan;
  plan.walkOrder = walkOrder;
  return buildSearchQuery(query, plan);
}

BuiltQuery buildSearchQuery(const SearchQuery& query, const SearchPlan& plan) {
  BuiltQuery b;
  // Derived exactly as in planSearch, so both come to the same answer on whether the index is
  // used.
  const std::string textValue = normalizeSearchText(query.Text);
  const std::string folded = text::Fold(textValue);
  const bool useFTS = usesFTS(query, textValue, folded);
  // The plan's walkOrder is tested against the query's shape again, so a walk that this query
  // cannot take is ignored. The group walk and the text walk exclude each other through useFTS.
  const bool walkGroup = plan.walkOrder && !useFTS && groupWalkable(query, textValue);
  const bool walkOrder = plan.walkOrder && useFTS;
  // Points into the caller's plan; the IDs are not copied here.
  const std::vector<int64_t>* matches = useFTS && !walkOrder && plan.matches ? &*plan.matches : nullptr;

  std::string source = "feed_items";
  // In a group walk the join is left out, so that feed_items can be read in sort order and each
  // item tested by the EXISTS condition below.
  if (!query.GroupKey.empty() && !walkGroup) {
    source += " JOIN feed_item_groups ON feed_item_groups.item_id = feed_items.id";
  }
  if (useFTS && !walkOrder && matches == nullptr) {
    source += " JOIN feed_items_fts ON feed_items_fts.rowid = feed_items.id";
  }
  b.text = fmt::format("SELECT {} FROM {}", itemColumns(query.Summary), source);

  // Each condition with placeholders is pushed together with its arguments, in the same order. A
  // new condition must do the same, or later values bind to the wrong question marks.
  std::vector<std::string> conds;
  if (!textValue.empty()) {
    if (matches != nullptr) {
      // The matches read while choosing the plan, looked up by ID.
      conds.push_back(fmt::format("id IN ({})", idListSQL(matches->size())));
      for (SqlArg& a : idListArgs(*matches)) b.args.push_back(std::move(a));
    } else if (walkOrder) {
      // "+id": the matches are a set to test each item against, never the
      // list of IDs to look items up by.
      conds.emplace_back("+id IN (SELECT rowid FROM feed_items_fts WHERE feed_items_fts MATCH ?)");
      b.args.emplace_back(ftsPhrase(folded));
    } else if (useFTS) {
      // Reached when the plan has neither a walk nor matches, as for a query without a limit.
      conds.emplace_back("feed_items_fts MATCH ?");
      b.args.emplace_back(ftsPhrase(folded));
    } else {
      auto [cond, arg] =
          searchCondition(textValue, query.Options.CaseSensitive, query.Options.DistinguishScripts);
      conds.emplace_back(cond);
      b.args.emplace_back(std::move(arg));
    }
  }
  // Search and SearchEach return before this point when the list is set but empty.
  if (query.FeedIDs) {
    conds.push_back(fmt::format("feed_id IN ({})", idListSQL(query.FeedIDs->size())));
    for (SqlArg& a : idListArgs(*query.FeedIDs)) b.args.push_back(std::move(a));
  }
  if (query.FlaggedOnly) conds.emplace_back("flagged = 1");
  if (query.UnreadOnly) conds.emplace_back("read = 0");
  if (walkGroup) {
    // Each item of the order is looked up in the memberships by its key.
    conds.emplace_back(
        "EXISTS (SELECT 1 FROM feed_item_groups WHERE feed_item_groups.item_id = feed_items.id"
        " AND feed_item_groups.group_key = ?)");
    b.args.emplace_back(query.GroupKey);
  } else if (!query.GroupKey.empty()) {
    conds.emplace_back("feed_item_groups.group_key = ?");
    b.args.emplace_back(query.GroupKey);
  }
  for (size_t i = 0; i < conds.size(); ++i) {
    // Flagged and unread together give " WHERE flagged = 1 AND read = 0"; with no conditions the
    // clause is left out.
    b.text += i == 0 ? " WHERE " : " AND ";
    b.text += conds[i];
  }
  b.text += " ORDER BY ";
  b.text += itemOrder(query.Sort);
  if (query.Limit >= 0) {
    b.text += " LIMIT ?";
    // The last placeholder in the text, so its argument must be the last one added.
    b.args.emplace_back(effectiveLimit(query.Limit));
  }
  return b;
}

Result<FeedItem> GetItem(const Context& ctx, DB& db, int64_t id) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare(fmt::format("SELECT {} FROM feed_items WHERE id = ?", kFullColumns));
  if (!st) return Fail(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(ErrNoRows());
  return scanItem(*st, false);
}

Result<std::vector<FeedItem>> ListItems(const Context& ctx, DB& db, int64_t limit) {
  return listItems(ctx, db, limit, false);
}

Result<std::vector<FeedItem>> Search(const Context& ctx, DB& db, const SearchQuery& query) {
  if (auto s = validateQueryLimit(query.Limit); !s) return Fail(s.error());
  const std::string textValue = normalizeSearchText(query.Text);
  // A list that is set but empty selects no feed and so no items, whereas an unset list means no
  // feed filter.
  if (query.FeedIDs && query.FeedIDs->empty()) return std::vector<FeedItem>{};
  // With nothing to filter by there is nothing to plan, and the plain listing applies the same
  // sort and limit.
  if (textValue.empty() && !query.FeedIDs && !query.FlaggedOnly && query.GroupKey.empty() && !query.UnreadOnly) {
    return queryItems(ctx, db, query.Limit, query.Summary, query.Sort);
  }
  // One connection is held from the plan to the last row. The plan may carry IDs read just before,
  // and letting go in between could allow a change to the items they were matched on.
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto plan = planSearch(*c, query);
  if (!plan) return Fail(plan.error());
  BuiltQuery b = buildSearchQuery(query, *plan);
  auto st = c->prepare(b.text);
  if (!st) return Fail(st.error());
  bindArgs(*st, b.args);
  return readItems(*st, query.Summary, query.Limit);
}

Result<std::vector<FeedItem>> SearchItemsFolded(const Context& ctx, DB& db, std::string_view text, int64_t limit) {
  SearchQuery q;
  q.Text = std::string(text);
  q.Limit = limit;
  return Search(ctx, db, q);
}

Result<std::vector<FeedItem>> SearchItemsFoldedSummary(const Context& ctx, DB& db, std::string_view text,
                                                       int64_t limit) {
  SearchQuery q;
  q.Text = std::string(text);
  q.Limit = limit;
  q.Summary = true;
  return Search(ctx, db, q);
}

Status SearchEach(const Context& ctx, DB& db, const SearchQuery& query, const ItemVisitor& visit) {
  if (auto s = validateQueryLimit(query.Limit); !s) return s;
  // As in Search, an empty feed list matches nothing; visit is not called and the result is
  // success.
  if (query.FeedIDs && query.FeedIDs->empty()) return {};
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto plan = planSearch(*c, query);
  if (!plan) return Fail(plan.error());
  BuiltQuery b = buildSearchQuery(query, *plan);
  auto st = c->prepare(b.text);
  if (!st) return Fail(st.error());
  bindArgs(*st, b.args);
  // Rows are handed over as they are read instead of being collected, so memory does not grow with
  // the result. If a later step fails, visit has already seen the earlier rows.
  for (;;) {
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (!*row) return {};
    // Calling an empty std::function would throw, so the row is dropped before it is even scanned.
    if (!visit) continue;
    auto more = visit(scanItem(*st, query.Summary));
    if (!more) return Fail(more.error());
    // A visitor that ends the walk early still gives success; the caller cannot tell this from
    // reaching the last row.
    if (!*more) return {};
  }
}

// An ID that does not exist updates no row and still gives success, as the number of changed rows
// is not looked at.
Status SetItemRead(const Context& ctx, DB& db, int64_t id, bool read) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare("UPDATE feed_items SET read = ? WHERE id = ?");
  if (!st) return Fail(Wrap("update item read state", st.error()));
  st->bindAll(read, id);
  if (auto r = st->exec(); !r) return Fail(Wrap("update item read state", r.error()));
  return {};
}

Result<int64_t> SetFeedsRead(const Context& ctx, DB& db, const std::vector<int64_t>& feedIDs, bool read) {
  if (feedIDs.empty()) return 0;
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  // The last condition leaves out items already in the wanted state, so the count is of real
  // changes: of 10 items with 4 unread, marking as read returns 4.
  auto st = c->prepare(fmt::format("UPDATE feed_items SET read = ? WHERE feed_id IN ({}) AND read <> ?",
                                   idListSQL(feedIDs.size())));
  if (!st) return Fail(Wrap("update feeds read state", st.error()));
  // The state is bound twice, before and after the IDs, following the question marks. For feeds 3
  // and 8 as separate parameters, marking as read binds 1, 3, 8, 1.
  std::vector<SqlArg> args{int64_t{read}};
  for (SqlArg& a : idListArgs(feedIDs)) args.push_back(std::move(a));
  args.emplace_back(int64_t{read});
  bindArgs(*st, args);
  auto n = st->exec();
  if (!n) return Fail(Wrap("update feeds read state", n.error()));
  return *n;
}

// Like SetItemRead, succeeds without a change when the ID does not exist.
Status SetItemFlagged(const Context& ctx, DB& db, int64_t id, bool flagged) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare("UPDATE feed_items SET flagged = ? WHERE id = ?");
  if (!st) return Fail(Wrap("update item flag", st.error()));
  st->bindAll(flagged, id);
  if (auto r = st->exec(); !r) return Fail(Wrap("update item flag", r.error()));
  return {};
}

Result<int64_t> CountFlaggedScoped(const Context& ctx, DB& db, bool unreadOnly) {
  return countQuery(ctx, db,
                    unreadOnly ? "SELECT COUNT(*) FROM feed_items WHERE flagged = 1 AND read = 0"
                               : "SELECT COUNT(*) FROM feed_items WHERE flagged = 1");
}

Result<std::map<int64_t, int64_t>> CountUnreadByFeed(const Context& ctx, DB& db) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare("SELECT feed_id, COUNT(*) FROM feed_items WHERE read = 0 GROUP BY feed_id");
  if (!st) return Fail(st.error());
  std::map<int64_t, int64_t> out;
  for (;;) {
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    // GROUP BY yields one row per feed, so no entry is overwritten.
    out[st->i64(0)] = st->i64(1);
  }
}

// An exact count of the rows, unlike the highest ID that planSearch takes as its estimate, which
// stays above the count when IDs have gaps.
Result<int64_t> CountItems(const Context& ctx, DB& db) { return countQuery(ctx, db, "SELECT COUNT(*) FROM feed_items"); }

}  // namespace tarvo::database
