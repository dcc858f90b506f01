// The item store: one SQLite file with the fetched items of every feed, their
// filter memberships, the feeds' fetch states and a little application
// state. `OpenContext` creates or upgrades the file and returns the handle
// that every other store operation takes after its context.
//
// The handle holds exactly one connection. Statements of all threads run one
// after another on it; a transaction or an open cursor keeps it until it
// ends. A callback called during a read (`SearchEach`, `EachItem`) must not
// call the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "rules/rules.hpp"

namespace tarvo::database {

namespace sql {
struct Connection;
}

// One stored item. Times are RFC 3339 text in UTC.
struct FeedItem {
  int64_t ID = 0;
  int64_t FeedID = 0;
  std::string FeedTitle;
  std::string GUID;
  std::string Title;
  std::string Link;
  std::string Description;
  std::string Content;
  std::string ContentFullAt;
  std::string ContentETag;
  std::string ContentLastModified;
  std::string ImageURL;
  std::string PublishedAt;  // empty when the feed gave no usable date
  std::string FetchedAt;
  bool Flagged = false;  // kept for reading later
  bool Read = false;

  bool operator==(const FeedItem&) const = default;
};

// An item with the filter keys computed for it before it is stored.
struct FeedItemWithGroups {
  FeedItem Item;
  std::vector<std::string> GroupKeys;
};

// How the text of a search is compared.
struct SearchOptions {
  bool CaseSensitive = false;
  bool DistinguishScripts = false;  // Latin and Cyrillic letters kept apart
};

// The order of a search result; any text other than the four below orders
// as "date_desc".
using SortOrder = std::string;
inline constexpr std::string_view SortDateDesc = "date_desc";
inline constexpr std::string_view SortDateAsc = "date_asc";
inline constexpr std::string_view SortTitleAsc = "title_asc";
inline constexpr std::string_view SortSourceAsc = "source_asc";

// The largest accepted search or listing limit.
inline constexpr int64_t MaxQueryLimit = 1000000;

// One search. The default value means all items, newest first, at most 50,
// full columns.
struct SearchQuery {
  std::string Text;                             // white space collapsed; empty: no text condition
  std::optional<std::vector<int64_t>> FeedIDs;  // absent: all feeds; empty: no item at all
  std::string GroupKey;                         // only items with a membership under exactly this key
  bool FlaggedOnly = false;
  bool UnreadOnly = false;
  SearchOptions Options;
  SortOrder Sort;
  int64_t Limit = 0;     // 0: 50; negative: no limit; above MaxQueryLimit: refused
  bool Summary = false;  // list columns only (no description, content and content fields)
};

// The state of the last fetch of one feed.
struct FeedFetchState {
  int64_t FeedID = 0;
  std::string Title;
  std::string URL;
  std::string LastFetchedAt;
  std::string LastError;

  bool operator==(const FeedFetchState&) const = default;
};

struct OpenOptions {
  // Whether the open mends what a removal or prune that ended early (a
  // crash, a cancel) left in a current store: the table's indexes set
  // aside, the full-text index's triggers and merge settings. Never while
  // another handle's removal or prune runs, whose state that is. Off, the
  // store is read as it is and left to the next writer (MendStore); a new
  // store or an older layout is made current either way.
  bool mend = true;
};

// An open store. Movable, not copyable; closed when destroyed.
class DB {
 public:
  DB(DB&&) noexcept;
  DB& operator=(DB&&) noexcept;
  ~DB();

  // Closes the connection; every later call on the handle fails.
  Status Close();

  sql::Connection& connection() const { return *conn_; }

 private:
  friend Result<DB> OpenContext(const Context& ctx, std::string_view path, const OpenOptions& options);
  DB();
  std::unique_ptr<sql::Connection> conn_;
};

// Creates or upgrades the store at path and opens it.
Result<DB> OpenContext(const Context& ctx, std::string_view path, const OpenOptions& options = {});

// Mends, in short steps, what a removal or prune that ended early left
// (see OpenOptions); nothing while another handle's removal or prune runs,
// which puts its own state back at its end.
Status MendStore(const Context& ctx, DB& db);

// The error of a single-row read that found no row.
const Error& ErrNoRows();

// The file the store's connection has open; "" once the store is closed.
std::string FilePath(DB& db);

// --------------------------------------------------------------------------
// Item reads, search, read and read-later setters, and item counts.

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

// --------------------------------------------------------------------------
// Feed bookkeeping: fetch states, renames, deletes and the reconciliation of
// the stored feeds with the configured source list. Feeds are known by
// their source ID; URLs are compared by their canonical key.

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

// --------------------------------------------------------------------------
// Storing the items of one fetched feed.

// In one transaction under the membership write lock: inserts the items the
// store does not hold yet, with their GroupKeys as memberships, and merges
// the others (same feed ID and GUID) into their stored rows. With a rule
// set, a merged item's memberships are those the rules give its merged
// text; without one, its GroupKeys replace them when the item carries its
// full text. A repeated feed ID and GUID within the list is passed over.
// Returns how many items were new; on error nothing of the call is stored.
Result<int64_t> InsertItemsWithGroupsWithRules(const Context& ctx, DB& db, const std::vector<FeedItemWithGroups>& items,
                                               const rules::Rules* rules);

// --------------------------------------------------------------------------
// Store writes of several fetched feeds in one transaction: fewer commits,
// and one full-text index segment for all of them instead of one per feed.

struct DerivedItem;

// The items of one fetched feed with the derived text of each computed
// beforehand, on the caller's thread and outside the store's locks.
class PreparedItems {
 public:
  // keysFromRules: every item's GroupKeys are those that the rule set later
  // given to WriteBatch::InsertItems gives the item's own title, description
  // and content (as the fetch run computes them).
  PreparedItems(std::vector<FeedItemWithGroups> items, bool keysFromRules);
  PreparedItems(PreparedItems&&) noexcept;
  PreparedItems& operator=(PreparedItems&&) noexcept;
  ~PreparedItems();

  const std::vector<FeedItemWithGroups>& Items() const { return items_; }

 private:
  friend class WriteBatch;
  std::vector<FeedItemWithGroups> items_;
  std::vector<DerivedItem> derived_;
  bool keysFromRules_ = false;
};

// One write transaction (BEGIN IMMEDIATE) on the store's connection, under
// the membership write lock; both are held until the batch ends, and rolled
// back when it is destroyed without a successful Commit.
//
// Each call does what the store operation of its name does, with the same
// results and errors, but inside the batch: the items insert in a savepoint
// of its own, so that its failure takes back only its own writes. Its new
// items, counted at once, are stored by Commit together with those of the
// other calls (a single write of the full-text index for all of them); when
// that store fails, Commit fails with its error and nothing of the batch is
// stored, so the caller can write each call's work on its own instead. The
// context is checked before each call and each statement; SQLite's own
// interruption is off while the batch lives, because an interrupted write
// would roll back the whole transaction. A failure that still ends the
// transaction (SQLite does so on a full disk or an I/O error) leaves the
// batch closed: nothing of it is stored and every later call fails.
class LogCheckpointer;

class WriteBatch {
 public:
  // With a checkpointer, the commit leaves the write-ahead log to it (see
  // LogCheckpointer); it must outlive the batch.
  static Result<WriteBatch> Begin(const Context& ctx, DB& db, LogCheckpointer* checkpointer = nullptr);
  WriteBatch(WriteBatch&&) noexcept;
  WriteBatch& operator=(WriteBatch&&) = delete;
  ~WriteBatch();

  // RenameFeed.
  Status RenameFeed(int64_t feedID, std::string_view title);
  // RecordFetch.
  Status RecordFetch(int64_t feedID, std::string_view title, std::string_view url, std::string_view lastError);
  // InsertItemsWithGroupsWithRules.
  Result<int64_t> InsertItems(const PreparedItems& items, const rules::Rules* rules);

  // False once a failure ended the transaction.
  bool Open() const;
  // Commits everything; not interrupted by the context, so that what the
  // calls did is stored also when the context ended meanwhile.
  Status Commit();

 private:
  struct State;
  explicit WriteBatch(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Copies the store's write-ahead log back into its file from a connection
// and a thread of its own, after each commit of the write batches that are
// given it, instead of inside those commits (SQLite checkpoints in the
// commit that finds 1,000 pages in the log), so that the writer goes on
// with its next batch meanwhile. It never waits for the store's readers or
// writer; should it fall behind, a commit that finds 8,000 pages in the log
// checkpoints as usual. Without a second connection
// (the file cannot be opened, or the store is not in WAL mode) the commits
// checkpoint as usual.
class LogCheckpointer {
 public:
  explicit LogCheckpointer(DB& db);
  LogCheckpointer(const LogCheckpointer&) = delete;
  LogCheckpointer& operator=(const LogCheckpointer&) = delete;
  ~LogCheckpointer();  // after the checkpoint that is running, if any

  bool Active() const;
  // Asks for a checkpoint soon, after a commit; returns at once. The write
  // batches given the checkpointer ask for themselves.
  void request();
  // Waits until what was asked for is done.
  void idle();
  // A checkpoint that has the log start over (see restartLog in
  // internal.hpp), waited for.
  void restartLog(std::chrono::milliseconds wait);

 private:
  friend class WriteBatch;
  struct State;
  std::unique_ptr<State> s_;
};

// --------------------------------------------------------------------------
// Filter memberships: sidebar counts, the full item walk of a rebuild, the
// replacement and deletion of a filter's memberships, the clean-up of stale
// keys, and the process-wide membership write lock that orders all writers
// of memberships.

// The membership write lock: one for the whole process, not re-entrant. The
// item insert and the three deletes below take it themselves; a holder must
// not call them.
void LockMembershipWrites();
void UnlockMembershipWrites();

// The sidebar counts: memberships per filter key (only keys with at least
// one counted item), read-later items and all items; with unreadOnly each
// counts unread items only. Counted in short steps of at most about
// NavCountStepRows memberships, each holding the connection briefly, so a
// call that comes meanwhile waits for one step, not for the whole count;
// a write between two steps may show in some counts and not in others.
inline constexpr int64_t NavCountStepRows = 20000;
struct NavCountsResult {
  std::map<std::string, int64_t> Groups;
  int64_t Saved = 0;
  int64_t Total = 0;
};
Result<NavCountsResult> NavCounts(const Context& ctx, DB& db, bool unreadOnly);

// Every item, all columns, in ascending ID order.
Status EachItem(const Context& ctx, DB& db, const ItemVisitor& visit);

// At most `limit` items with an ID above afterID and at most upToID, all
// columns, in ascending ID order: a walk in chunks, each its own read, so
// that other calls get the connection between them.
Status EachItemAfter(const Context& ctx, DB& db, int64_t afterID, int64_t upToID, int64_t limit,
                     const ItemVisitor& visit);

// An item's ID and the text its filters are matched by.
struct ItemText {
  int64_t ID = 0;
  rules::Item Text;
};

// EachItemAfter reading only the ID, title, description and content: a row's
// later columns (its derived search texts, several times its content) are
// never read. The items are returned in ascending ID order.
Result<std::vector<ItemText>> ItemTextsAfter(const Context& ctx, DB& db, int64_t afterID, int64_t upToID,
                                             int64_t limit);

// The IDs after afterID up to upToID, ascending, of every item whose Fold of
// its title, description or content contains one of the words, and of some
// others: what the full-text index offers for the words, and every row it
// does not fully cover. Each word must have at least 3 code points, all
// letters or digits; no word gives only the rows the index does not cover.
Result<std::vector<int64_t>> ItemsWithAnyWord(const Context& ctx, DB& db, const std::vector<std::string>& words,
                                              int64_t afterID, int64_t upToID);

// ItemTextsAfter's columns of the items with these IDs, in their order;
// an ID without an item is passed over.
Result<std::vector<ItemText>> ItemTextsOf(const Context& ctx, DB& db, std::span<const int64_t> ids);

// The highest item ID, 0 for an empty store.
Result<int64_t> MaxItemID(const Context& ctx, DB& db);

// Replaces the memberships of filterKey and of the keys below it for items
// up to maxItemID with those of the map (key -> item IDs). The caller holds
// the membership write lock.
Status ReplaceFilterMembershipsUpToLocked(const Context& ctx, DB& db, std::string_view filterKey,
                                          const std::map<std::string, std::vector<int64_t>>& memberships,
                                          int64_t maxItemID);

// ReplaceFilterMembershipsUpToLocked in short steps that each hold the
// connection briefly: reads the stored memberships of filterKey and of the
// keys below it up to maxItemID, then deletes and records only the pairs
// that differ, at most MembershipStepRows of them per transaction. Between
// two steps a reader sees some items with their new memberships and the
// others with their old ones; once the call ends they are those of the map.
// When it fails or the context ends, the steps done so far stay. The
// caller holds the membership write lock.
inline constexpr int64_t MembershipStepRows = 2000;
Status ReplaceFilterMembershipsUpToInStepsLocked(const Context& ctx, DB& db, std::string_view filterKey,
                                                 const std::map<std::string, std::vector<int64_t>>& memberships,
                                                 int64_t maxItemID);

// The memberships of the key and of every key below it ("key/...").
Status DeleteFilterMemberships(const Context& ctx, DB& db, std::string_view filterKey);
// The memberships of exactly this key.
Status DeleteGroupMembership(const Context& ctx, DB& db, std::string_view filterKey);
// Deletes the memberships of every stored key not mapped to true.
Status CleanupStaleGroupMemberships(const Context& ctx, DB& db, const std::map<std::string, bool>& validKeys);

// Marks this thread's store calls, while it lives, as background work
// (counts, membership passes, pruning): while such a call waits for the
// connection, every other call that waits gets it first. Scopes nest.
class BackgroundCalls {
 public:
  BackgroundCalls();
  ~BackgroundCalls();
  BackgroundCalls(const BackgroundCalls&) = delete;
  BackgroundCalls& operator=(const BackgroundCalls&) = delete;

 private:
  bool previous_;
};

// --------------------------------------------------------------------------
// Retention pruning and maintenance. Read-later items are never pruned.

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

// --------------------------------------------------------------------------
// Small key-value application state kept in the store.

// The state key of the rules fingerprint the stored memberships belong to.
inline constexpr std::string_view FilterGroupsSignatureKey = "filter_groups_signature";

// The value under key, or nothing when the key was never stored.
Result<std::optional<std::string>> GetState(const Context& ctx, DB& db, std::string_view key);
// Inserts or replaces the value under key.
Status SetState(const Context& ctx, DB& db, std::string_view key, std::string_view value);

}  // namespace tarvo::database
